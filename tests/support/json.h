// A strict reader of the JSON that fbdump --check --json writes: objects, arrays, strings, whole
// numbers, null. Text outside them, a raw control byte or a byte from 0x80 up in a string, a key
// given twice or a \u escape above 0xFF fail. A \u00HH escape reads as the byte HH.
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
