// The escaping of control bytes in names and paths, at the edges of the ranges it covers.
#include "common/support/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControls, WritesExactlyTheControlBytesAsHex) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"FILE.ZIP", "FILE.ZIP"},
      {"", ""},
      {"\x01", "\\x01"},
      {"\x1F", "\\x1F"},
      {" ~", " ~"},  // 0x20 and 0x7E
      {"\x7F", "\\x7F"},
      {"\x80\xFF", "\x80\xFF"},
      {"\0"s, "\0"s},  // a zero byte ends a name before it is shown; it is no control byte here
      {"a\nb\r\n", "a\\x0Ab\\x0D\\x0A"},
      {"\\x0A", "\\x0A"},  // text that looks like an escape stays as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
    EXPECT_EQ(HasControlBytes(c.text), c.text != c.shown) << c.shown;
  }
}

}  // namespace
