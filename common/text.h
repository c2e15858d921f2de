// Formatting into strings with printf-style format strings that are literals of the program.
#pragma once

#include <cstdarg>
#include <string>

// Appends the formatted text to `out`, whatever its length.
void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string* out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The formatted text, whatever its length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
