// The rebuild of maxfiles.idx (rebuild.cpp).
#pragma once

// Keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries and renames a
// new index with the kept ones over maxfiles.idx. Whatever it ends with, the run state's
// EntryTable then holds the entries of maxfiles.idx as it stands, and the counters say how many
// were kept and dropped.
void RebuildIndex();
