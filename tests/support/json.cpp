// The reader of fbdump's JSON.
#include "tests/support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Reads a whole JSON text by recursive descent into a Json tree, and writes such a tree back out.
// ParseJson runs Document, which calls Value; Value picks the form by the next character and calls
// itself for array items and object fields. The methods share the offset at_, which only moves
// forward, so a reader that has returned false cannot be resumed. Take skips blanks before the
// character it looks for, while the inside of a string is read byte by byte, blanks included.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // The document, or nullopt with the offset where reading failed in `error`.
  std::optional<Json> Document(std::string* error) {
    Json value;
    bool ok = Value(&value);
    Blanks();
    // Value stops behind the first complete value, so text left after it, as in "{} x", has to be
    // caught here.
    if (ok && at_ == text_.size()) return value;
    *error = "JSON fails at offset " + std::to_string(at_) + ": " + text_.substr(at_, 40);
    return std::nullopt;
  }

 private:
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte >= 0x80) {
        if (!Utf8Character(out)) return false;
        continue;
      }
      ++at_;
      if (byte != '\\') {
        *out += static_cast<char>(byte);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      // The two strings run in parallel: an escape's position in simple picks its byte in meant.
      // The letter n stands at index 5, and meant[5] is a line feed.
      const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (escape != 'u') {
        size_t which = simple.find(escape);
        if (which == std::string::npos) return false;
        *out += meant[which];
        continue;
      }
      unsigned long code = 0;
      if (!Hex4(&code)) return false;
      // A low half is consumed together with its high half further down, so one met here stands
      // alone.
      if (code >= 0xDC00 && code <= 0xDFFF) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned long low = 0;
        if (text_.compare(at_, 2, "\\u") != 0) return false;
        at_ += 2;
        if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      AppendUtf8(code, out);
    }
    return false;
  }
  // Four hex digits of a \u escape.
  bool Hex4(unsigned long* code) {
    if (at_ + 4 > text_.size()) return false;
    const std::string hex = text_.substr(at_, 4);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *code = std::strtoul(hex.c_str(), nullptr, 16);
    at_ += 4;
    return true;
  }
  // Relies on String to pass no surrogate and nothing past U+10FFFF. U+20AC takes the third branch
  // and becomes E2 82 AC.
  static void AppendUtf8(unsigned long code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // One character of UTF-8 in a string, taken as it is: the shortest form, no surrogate, at
  // most U+10FFFF.
  bool Utf8Character(std::string* out) {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    // A continuation byte in lead position (0x80 to 0xBF) gets length 0 and fails.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at_ + length > text_.size()) return false;
    unsigned long code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code that needs each length, indexed by length: C0 AF decodes to 0x2F with
    // length 2, which is below 0x80 and refused.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    out->append(text_, at_, length);
    at_ += length;
    return true;
  }
  bool Value(Json* value) {
    Blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      value->type = Json::kString;
      return String(&value->text);
    }
    if (c >= '0' && c <= '9') {
      value->type = Json::kNumber;
      size_t end = text_.find_first_not_of("0123456789", at_);
      // Refuses a leading zero: in 01 the digits end at at_ + 2.
      if (c == '0' && end != at_ + 1) return false;
      value->number = std::stoull(text_.substr(at_, end - at_));
      at_ = end;
      return true;
    }
    if (text_.compare(at_, 4, "null") == 0) {
      at_ += 4;
      return true;
    }
    if (Take('[')) {
      value->type = Json::kArray;
      if (Take(']')) return true;
      do {
        // The item is added first and filled in place. After a comma Value must find another item,
        // so [1,] fails at the bracket.
        value->items.emplace_back();
        if (!Value(&value->items.back())) return false;
      } while (Take(','));
      return Take(']');
    }
    if (Take('{')) {
      value->type = Json::kObject;
      if (Take('}')) return true;
      do {
        std::string key;
        Blanks();
        // The duplicate check has to come before fields[key] below, which inserts the key.
        if (!String(&key) || !Take(':') || value->fields.count(key)) return false;
        if (!Value(&value->fields[key])) return false;
      } while (Take(','));
      return Take('}');
    }
    return false;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

Json ParseJson(const std::string& text) {
  std::string error;
  std::optional<Json> document = JsonReader(text).Document(&error);
  // A non-fatal check: the test goes on after the failure, with a null value.
  EXPECT_TRUE(document.has_value()) << error;
  return document.value_or(Json{});
}

// GoogleTest finds this overload by argument-dependent lookup when it prints a Json. Strings go
// out as held, without escapes, and fields follow the map's key order, not that of the text.
void PrintTo(const Json& value, std::ostream* out) {
  switch (value.type) {
    case Json::kNull:
      *out << "null";
      break;
    case Json::kNumber:
      *out << value.number;
      break;
    case Json::kString:
      *out << '"' << value.text << '"';
      break;
    case Json::kArray:
      *out << '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) *out << ", ";
        PrintTo(value.items[i], out);
      }
      *out << ']';
      break;
    case Json::kObject: {
      *out << '{';
      const char* separator = "";
      for (const auto& [key, field] : value.fields) {
        *out << separator << '"' << key << "\": ";
        PrintTo(field, out);
        separator = ", ";
      }
      *out << '}';
      break;
    }
  }
}
