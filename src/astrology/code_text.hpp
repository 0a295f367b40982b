// The text of a caller's code letter for an error message: the first character of the code as
// it stands when it begins with a whole UTF-8 character, else "\xNN" for its first byte, so the
// message stays valid UTF-8 whatever bytes arrived. ASCII letters give themselves.
#pragma once

#include <string>
#include <string_view>

namespace tovra::native {

std::string first_character_text(std::string_view code);

// The same rule over a whole text (a caller's mode word): each well-formed UTF-8 character as it
// stands, each other byte as "\xNN". ASCII text gives itself.
std::string whole_text(std::string_view text);

}  // namespace tovra::native
