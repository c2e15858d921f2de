// The names of the file base's fixed files and of zub's own files, each spelled here once. They
// stand in the board's directory, the run's current directory. A fixed output is told from the
// others by its name's text (zub/outputs.cpp).
#pragma once

inline constexpr char kAreaDat[] = "area.dat";
inline constexpr char kIndex[] = "maxfiles.idx";
// An area's files.dat: this name in its download directory when the area names no files.bbs
// list, else its files.bbs path with this extension (FilesDatPath, records.h).
inline constexpr char kFilesDat[] = "files.dat";
inline constexpr char kFilesDatExtension[] = "dat";
inline constexpr char kOldIndex[] = "maxfiles.old";
// The scratch files that a new version of zub's files (the index, maxfiles.old, request.idx,
// the report) is written to before it is renamed into place: this prefix and two of
// kScratchDigits, from maxfiles.t00 to maxfiles.tzz.
inline constexpr char kScratchPrefix[] = "maxfiles.t";
inline constexpr char kScratchDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Where the old index's bytes are kept when the board changed it after the rename in a way that
// cannot be carried over to the new index.
inline constexpr char kLateIndex[] = "maxfiles.idx.late";
inline constexpr char kRequestIndex[] = "request.idx";
// The report of -D without a path, and the report when the path given does not open.
inline constexpr char kDefaultReport[] = "Dupe.txt";
// The run log without -L, and the log when the path given (or this one) does not open: a name of
// its own, which no match of zub.log's letters ignoring case leads back to zub.log.
inline constexpr char kDefaultLog[] = "zub.log";
inline constexpr char kFallbackLog[] = "zub-fallback.log";
