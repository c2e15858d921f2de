// Checked printf-style formatting into std::string, and the escaping of control bytes.
#include "common/support/format.h"

#include <cstdio>

void AppendFormatV(std::string* out, const char* format, va_list args) {
  char small[256];
  va_list copy;
  // The first pass uses up the copy, so that `args` is still unread for the second pass a long
  // text needs.
  va_copy(copy, args);
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return;
  // The length excludes the terminating zero: 255 characters still fit, 256 take the second pass.
  if (static_cast<size_t>(length) < sizeof small) {
    out->append(small, static_cast<size_t>(length));
    return;
  }
  size_t old = out->size();
  // One byte more for the zero that vsnprintf writes, cut off again below. No argument may point
  // into `out`, whose buffer can move here.
  out->resize(old + static_cast<size_t>(length) + 1);
  std::vsnprintf(out->data() + old, static_cast<size_t>(length) + 1, format, args);
  out->resize(old + static_cast<size_t>(length));
}

void AppendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(out, format, args);
  va_end(args);
}

std::string Format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendFormatV(&out, format, args);
  va_end(args);
  return out;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsControlByte(c)) {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      // High four bits first: 0x7F gives digits 7 and 15, so "\x7F".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}
