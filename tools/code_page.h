// The texts of the base's records (names, paths) are bytes of the board's code page (CP437,
// CP850: 0x9A is "Ü"). fbdump shows them decoded to UTF-8 through the C library's iconv, which
// knows the code pages; the files of the base themselves stay bytes.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CodePage {
 public:
  // The code page of iconv's name `name` ("437", "850", "CP437", "IBM850", "ISO-8859-1"), or
  // nothing when iconv does not know it.
  static std::unique_ptr<CodePage> Open(const std::string& name);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // `text` for a line of text: its characters in UTF-8, but each byte of a control character
  // (C0, DEL, C1) or of a sequence that the code page does not map as "\x" and two upper-case
  // hex digits, as the programs escape control bytes (EscapeControls), so that a text can
  // neither end a line nor forge one, nor send a terminal a command.
  std::string Text(std::string_view text) const;

  // `text` as a JSON string, quotes included: its characters in UTF-8, '"' and '\' escaped,
  // control characters as \u00HH, each sequence that the code page does not map as U+FFFD.
  std::string Json(std::string_view text) const;

  // `text` in UTF-8 as the board's texts were spelled after a migration to UTF-8 names: every
  // character decoded, none escaped. Nothing when a byte sequence does not map or a character
  // is a control character.
  std::optional<std::string> Utf8(std::string_view text) const;

  // The fold of case in the code page, byte for byte: the byte of each byte's upper-case letter
  // (0x81 "ü" to 0x9A "Ü" in CP437), the byte itself where it has none or the letter is not one
  // byte of the code page (the ASCII letters folded at least).
  const std::array<uint8_t, 256>& CaseFold() const { return fold_; }

 private:
  explicit CodePage(iconv_t converter) : converter_(converter) {}

  // Calls `each` for every character of `text`, in order, with its bytes and its UTF-8 (an empty
  // one when the code page does not map the bytes: then each byte comes on its own).
  template <typename Each>
  void ForEachCharacter(std::string_view text, Each each) const;

  // Fills fold_ from the decoding of each byte alone and Unicode's upper case.
  void MakeCaseFold();

  iconv_t converter_;
  bool asciiKept_ = false;  // printable ASCII bytes stand for themselves (not so in EBCDIC)
  std::array<uint8_t, 256> fold_{};
};

// `bytes` as lower-case hex digits, two per byte ("4d9a" for "M\x9A"), for a JSON string that
// keeps a text's bytes beside its characters.
std::string HexBytes(std::string_view bytes);

// A text of the base's records as two JSON members: `key` with its characters decoded from
// `page`, and `key` + "Hex" with its bytes ("name": "M\u00dcLL.ZIP" in CP437, "nameHex":
// "4d9a4c4c2e5a4950").
std::string JsonText(const CodePage& page, const char* key, std::string_view text);
