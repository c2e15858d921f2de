// The reader of fbdump's JSON.
#include "tests/support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Parses by recursive descent: Document reads one Value, which calls String and itself for what is
// nested, and accepts the text only when nothing but blanks follows. All steps share the cursor
// at_, which moves forward only; a failure is passed up as false without rewinding, so the message
// shows where reading stopped. ParseJson turns that into a test failure, and PrintTo renders
// values for such messages.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // The document, or nullopt with the offset where reading failed in `error`.
  std::optional<Json> Document(std::string* error) {
    Json value;
    bool ok = Value(&value);
    Blanks();
    // For "{} x" the value ends at 2, Blanks moves to 3, and the leftover x makes the document
    // fail there.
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
  // A mismatch consumes the blanks but not the character, so the caller can try another one.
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
      const auto byte = static_cast<unsigned char>(text_[at_++]);
      if (byte == '"') return true;
      if (byte < 0x20 || byte >= 0x80) return false;
      if (byte != '\\') {
        *out += static_cast<char>(byte);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      // Parallel tables: 'n' is at index 5 of `simple`, and meant[5] is the newline.
      const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (escape != 'u') {
        size_t which = simple.find(escape);
        if (which == std::string::npos) return false;
        *out += meant[which];
        continue;
      }
      if (at_ + 4 > text_.size()) return false;
      const std::string hex = text_.substr(at_, 4);
      // Checked first because strtoul would also take a sign, blanks or a 0x prefix, or stop
      // early.
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
      const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
      if (code > 0xFF) return false;
      *out += static_cast<char>(code);
      at_ += 4;
    }
    return false;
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
      // "0" ends one past at_ and passes; "07" ends two past it and is refused.
      if (c == '0' && end != at_ + 1) return false;
      value->number = std::stoull(text_.substr(at_, end - at_));
      at_ = end;
      return true;
    }
    // The type needs no setting, as a fresh Json is already kNull.
    if (text_.compare(at_, 4, "null") == 0) {
      at_ += 4;
      return true;
    }
    if (Take('[')) {
      value->type = Json::kArray;
      // The empty array is settled here, so a comma in the loop must be followed by a value:
      // "[1,]" fails.
      if (Take(']')) return true;
      do {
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
        // The key is looked up before fields[key] below creates it; the other way round every key
        // would seem a duplicate.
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
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the test
  // goes on with null.
  EXPECT_TRUE(document.has_value()) << error;
  return document.value_or(Json{});
}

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
