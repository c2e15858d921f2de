// How the file base compares names whatever their case: only the 26 ASCII letters fold, each to
// its other case; every other byte, those from 0x80 up included, stands for itself. The one home
// of this rule: path components found in any case, drive letters, names equal apart from case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool IsAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool IsAsciiLower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool IsAsciiLetter(char c) {
  return IsAsciiUpper(c) || IsAsciiLower(c);
}

// `c` with an ASCII letter in upper (lower) case; any other byte as it is.
constexpr char AsciiUpper(char c) {
  return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal apart from the case of their ASCII letters: of one length, and
// equal byte for byte once folded.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Upper-cases (lower-cases) the ASCII letters of the zero-terminated `text` in place.
inline void AsciiUpperInPlace(char* text) {
  for (char* p = text; *p; ++p) *p = AsciiUpper(*p);
}

// `text` with its ASCII letters in lower case.
inline std::string AsciiLowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}
