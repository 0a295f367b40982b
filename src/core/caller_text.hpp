// Outside text (a caller's code letter, mode word, body name or path; a token read from a
// kernel file) as it is quoted in an error message. The message must stay valid UTF-8, since
// Python decodes it strictly, and must show every byte that arrived, since it travels as a C
// string. So: each well-formed UTF-8 character stays as it is, NUL is written "\x00", and every
// byte that does not belong to a well-formed character (a stray continuation byte, an overlong
// form, a surrogate, a code point beyond U+10FFFF, a truncated sequence) is written "\xNN" in
// lower-case hexadecimal. ASCII text other than NUL gives itself. Every message that echoes
// outside text goes through these two functions.
#pragma once

#include <string>
#include <string_view>

namespace tovra::native {

// The whole text, character by character under the rule above.
std::string caller_text(std::string_view text);

// Only the first character of the text under the rule above (a code of which only the first
// letter counts): a whole UTF-8 character, "\x00", or "\xNN" for a first byte that begins no
// well-formed character; the empty text gives the empty string.
std::string caller_first_character(std::string_view text);

}  // namespace tovra::native
