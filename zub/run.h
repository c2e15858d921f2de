// A whole zub run (run.cpp).
#pragma once

// Runs zub with its command line; returns the exit code.
int RunZub(int argc, char** argv);
