// The shared rule for outside text quoted in messages: whole UTF-8 characters kept, NUL and
// every byte outside a well-formed character written as \xNN.
#include <string>

#include "check.hpp"
#include "core/caller_text.hpp"

using namespace tovra::native;

namespace {

// Text with embedded NULs must be built with its length.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

void first_characters() {
    CHECK(caller_first_character("P") == "P");
    CHECK(caller_first_character("Placidus") == "P");
    CHECK(caller_first_character("\xc3\xa9t\xc3\xa9") == "\xc3\xa9");
    CHECK(caller_first_character("\xf0\x9f\x8f\xa0") == "\xf0\x9f\x8f\xa0");
    CHECK(caller_first_character("\xff") == "\\xff");
    CHECK(caller_first_character("\xc3") == "\\xc3");              // truncated
    CHECK(caller_first_character("\xc1\xbf") == "\\xc1");          // overlong
    CHECK(caller_first_character("\xe0\x80\xaf") == "\\xe0");      // overlong
    CHECK(caller_first_character("\xed\xa0\x80") == "\\xed");      // surrogate
    CHECK(caller_first_character("\xf4\x90\x80\x80") == "\\xf4");  // beyond U+10FFFF
    CHECK(caller_first_character("\x80") == "\\x80");
    CHECK(caller_first_character("") == "");
    CHECK(caller_first_character(bytes("\0P", 2)) == "\\x00");
    CHECK(caller_first_character(bytes("\0", 1)) == "\\x00");
}

void whole_texts() {
    CHECK(caller_text("") == "");
    CHECK(caller_text("top_hat") == "top_hat");
    CHECK(caller_text("\t\x7f") == "\t\x7f");  // other control characters are well-formed UTF-8
    CHECK(caller_text(bytes("a\0b", 3)) == "a\\x00b");
    CHECK(caller_text(bytes("\0\0", 2)) == "\\x00\\x00");
    CHECK(caller_text("ab\xff" "c\xc3\xa9\xf0\x9f\x98\x80") == "ab\\xffc\xc3\xa9\xf0\x9f\x98\x80");
    CHECK(caller_text("\xe2\x82") == "\\xe2\\x82");                  // truncated at the end
    CHECK(caller_text("\xed\xa0\x80x") == "\\xed\\xa0\\x80x");      // surrogate, byte by byte
    CHECK(caller_text("\xc0\xaf\x80") == "\\xc0\\xaf\\x80");        // overlong
    CHECK(caller_text("\xe6\x97\xa5\xe6\x9c\xac") == "\xe6\x97\xa5\xe6\x9c\xac");
    CHECK(caller_text("\xf0\x9f\x98") == "\\xf0\\x9f\\x98");         // truncated four-byte form
    CHECK(caller_text("\xf0\x9f\x98\x80\x80") == "\xf0\x9f\x98\x80\\x80");
}

}  // namespace

int main() {
    first_characters();
    whole_texts();
    return tovra_test::finish("test_caller_text");
}
