// Texts of the base's records decoded from the board's code page, one character at a time, so
// that each character's bytes stay at hand for the escape of a text line.
#include "tools/code_page.h"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <map>

#include "common/support/format.h"

namespace {

// The longest character of any code page iconv knows, in bytes, and of its UTF-8 (a character
// of some code pages decodes to a base letter and a combining mark).
constexpr size_t kLongestCharacter = 8;
constexpr size_t kLongestUtf8 = 32;

// Whether the UTF-8 of one character begins with a control character: C0 (U+0000 to U+001F),
// DEL (U+007F) or C1 (U+0080 to U+009F).
bool IsControl(std::string_view utf8) {
  const auto first = static_cast<unsigned char>(utf8[0]);
  if (first < 0x20 || first == 0x7F) return true;
  return first == 0xC2 && utf8.size() > 1 && static_cast<unsigned char>(utf8[1]) < 0xA0;
}

}  // namespace

std::unique_ptr<CodePage> CodePage::Open(const std::string& name) {
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::unique_ptr<CodePage> page(new CodePage(converter));
  // Printable ASCII is taken as it is only where the code page maps it so, each byte asked.
  bool kept = true;
  for (char c = 0x20; c < 0x7F && kept; ++c) {
    page->ForEachCharacter(std::string_view(&c, 1), [&](std::string_view, std::string_view utf8) {
      kept = kept && utf8 == std::string_view(&c, 1);
    });
  }
  page->asciiKept_ = kept;
  page->MakeCaseFold();
  return page;
}

namespace {

// The code point of the one character that `utf8` holds, or none.
std::optional<char32_t> CodePoint(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(utf8[0]);
  const size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
  if (utf8.size() != length) return std::nullopt;
  char32_t point = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i)
    point = point << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  return point;
}

}  // namespace

void CodePage::MakeCaseFold() {
  for (size_t b = 0; b < fold_.size(); ++b) fold_[b] = static_cast<uint8_t>(b);
  // Each byte that is a character alone, by its code point.
  std::array<std::optional<char32_t>, 256> points;
  std::map<char32_t, uint8_t> byteOf;
  for (size_t b = 0; b < points.size(); ++b) {
    const char byte = static_cast<char>(b);
    ForEachCharacter(std::string_view(&byte, 1),
                     [&](std::string_view, std::string_view utf8) { points[b] = CodePoint(utf8); });
    if (points[b]) byteOf.emplace(*points[b], static_cast<uint8_t>(b));
  }
  // Unicode's case, whatever the locale of the process.
  const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  for (size_t b = 0; b < points.size(); ++b) {
    if (!points[b]) continue;
    const char32_t upper =
        unicode ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(*points[b]), unicode))
        : *points[b] >= 'a' && *points[b] <= 'z' ? *points[b] - 0x20
                                                 : *points[b];
    const auto found = byteOf.find(upper);
    if (found != byteOf.end()) fold_[b] = found->second;
  }
  if (unicode) freelocale(unicode);
}

CodePage::~CodePage() {
  iconv_close(converter_);
}

template <typename Each>
void CodePage::ForEachCharacter(std::string_view text, Each each) const {
  // Every text starts in the code page's initial shift state.
  iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (asciiKept_ && byte >= 0x20 && byte < 0x7F) {
      each(text.substr(at, 1), text.substr(at, 1));
      ++at;
      continue;
    }
    // The fewest bytes that iconv takes as a whole character; it leaves an incomplete one
    // (EINVAL) untaken, so that one more byte can be offered.
    char utf8[kLongestUtf8];
    size_t length = 1;
    bool mapped = false;
    size_t made = 0;
    for (; length <= kLongestCharacter && at + length <= text.size(); ++length) {
      char* in = const_cast<char*>(text.data() + at);
      size_t inLeft = length;
      char* out = utf8;
      size_t outLeft = sizeof utf8;
      const size_t done = iconv(converter_, &in, &inLeft, &out, &outLeft);
      if (done != static_cast<size_t>(-1) && inLeft == 0) {
        mapped = true;
        made = sizeof utf8 - outLeft;
        break;
      }
      if (errno != EINVAL) break;
    }
    if (mapped) {
      // A shift sequence alone makes no character.
      if (made > 0) each(text.substr(at, length), std::string_view(utf8, made));
      at += length;
    } else {
      each(text.substr(at, 1), std::string_view());
      iconv(converter_, nullptr, nullptr, nullptr, nullptr);
      ++at;
    }
  }
}

std::string CodePage::Text(std::string_view text) const {
  std::string shown;
  shown.reserve(text.size());
  ForEachCharacter(text, [&](std::string_view bytes, std::string_view utf8) {
    if (!utf8.empty() && !IsControl(utf8)) {
      shown += utf8;
      return;
    }
    for (char c : bytes) AppendFormat(&shown, "\\x%02X", static_cast<unsigned char>(c));
  });
  return shown;
}

std::optional<std::string> CodePage::Utf8(std::string_view text) const {
  std::string decoded;
  bool whole = true;
  ForEachCharacter(text, [&](std::string_view, std::string_view utf8) {
    whole = whole && !utf8.empty() && !IsControl(utf8);
    decoded += utf8;
  });
  if (!whole) return std::nullopt;
  return decoded;
}

std::string CodePage::Json(std::string_view text) const {
  std::string json = "\"";
  ForEachCharacter(text, [&](std::string_view, std::string_view utf8) {
    if (utf8.empty()) {
      json += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
    } else if (utf8 == "\"" || utf8 == "\\") {
      json += '\\';
      json += utf8;
    } else if (IsControl(utf8)) {
      // The control character's number: its one byte below 0x80, else (C1, 0xC2 and the
      // number) its second byte.
      const size_t bytes = static_cast<unsigned char>(utf8[0]) < 0x80 ? 1 : 2;
      AppendFormat(&json, "\\u%04X", static_cast<unsigned char>(utf8[bytes - 1]));
      json += utf8.substr(bytes);
    } else {
      json += utf8;
    }
  });
  json += '"';
  return json;
}

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (char c : bytes) AppendFormat(&hex, "%02x", static_cast<unsigned char>(c));
  return hex;
}

std::string JsonText(const CodePage& page, const char* key, std::string_view text) {
  return Format("\"%s\": %s, \"%sHex\": \"%s\"", key, page.Json(text).c_str(), key,
                HexBytes(text).c_str());
}
