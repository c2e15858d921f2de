// The power-cut mode of the test builds of zub and garno (zub_faults, garno_faults): it keeps,
// for the directory tree of a file base, what the program's calls have made durable, and at a
// chosen call stops the program as if the machine lost its power there.
//
// What is durable: a file's bytes as of its last fsync (as of the start for a file that was there
// then, nothing for a file made since); a directory's entries as of its last sync (as of the
// start). Everything the tree holds when the program starts counts as durable.
//
// The environment of such a build:
//   FB_POWERCUT_JOURNAL  a directory, empty, that receives the journal; the mode is on only
//                        when this is set
//   FB_POWERCUT_ROOT     the base's directory, whose tree is kept (the working directory when
//                        unset); its subdirectories are taken to stay as they are
//   FB_POWERCUT_AT       n: the n-th call of the system-call table is not made: the journal is
//                        written and the program ends at once with kPowerCutExit. Unset or 0:
//                        the program runs to its end and the journal is written at exit.
//
// The journal is the file "journal" and, per file, "<file>.durable" and "<file>.now": its durable
// bytes and the bytes it holds at the cut. A file is named by its inode and the generation of
// that inode ("<inode>.<n>"), since a new file may get the inode of a removed one. Lines of
// "journal":
//   calls <n>                the calls made
//   end cut <call>|exit      how the program ended: cut before a call (named as in the
//                            table), or at its exit
//   dir <path>               a directory of the tree ("." for the base's), then its entries:
//   durable <file> <name>    a file as of the directory's last sync
//   current <file> <name>    a file as the directory holds it at the cut
//   subdir <name>            a subdirectory
#pragma once

inline constexpr int kPowerCutExit = 86;
