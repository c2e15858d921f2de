// Formatting into strings with printf-style format strings that are literals of the program,
// and the escaping that keeps a name or path from the base on its own line.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Appends the formatted text to `out`, whatever its length.
void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string* out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The formatted text, whatever its length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` with every control byte (0x01 to 0x1F and 0x7F) written as "\x" and two upper-case hex
// digits ("\x0A"), so that a name or path taken from the base's files can neither end a line
// of the log, the report or the console nor forge one. Bytes from 0x80 up stay as they are (they
// are names in the original platform's code page); a text without control bytes comes back as
// it is. Escape first, then format: a field's width applies to the escaped text.
std::string EscapeControls(std::string_view text);

// Whether `c` is a control byte that EscapeControls writes out as "\x" and two digits.
inline bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// Whether `text` holds such a byte. Inline: a pass asks it of every record's name.
inline bool HasControlBytes(std::string_view text) {
  for (char c : text)
    if (IsControlByte(c)) return true;
  return false;
}
