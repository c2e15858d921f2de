// A strict reader of the JSON that fbdump --check --json writes: objects, arrays, strings, whole
// numbers, null. Text outside them, a raw control byte or bytes that are not UTF-8 in a string,
// a key given twice or a lone surrogate escape fail. Strings are read into UTF-8: a \uHHHH
// escape (or a pair of them for a character past U+FFFF) as its character's bytes.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

struct Json {
  enum Type { kNull, kNumber, kString, kArray, kObject } type = kNull;
  unsigned long long number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  bool operator==(const Json&) const = default;
};

// The document `text`; when it is none, a test failure that says where reading failed, and null.
Json ParseJson(const std::string& text);

// The value written back compactly, for the messages of failed comparisons.
void PrintTo(const Json& value, std::ostream* out);
