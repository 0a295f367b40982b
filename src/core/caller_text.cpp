#include "core/caller_text.hpp"

#include <cstddef>

namespace tovra::native {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// Length of the well-formed UTF-8 sequence at the start of s (1 to 4), or 0 when it is not one.
// The ranges of the second byte exclude overlong forms (after E0 and F0), surrogates (after ED)
// and code points beyond U+10FFFF (after F4).
std::size_t utf8_sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80u) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80u, hi = 0xBFu;
    if (b0 >= 0xC2u && b0 <= 0xDFu) {
        n = 2;
    } else if (b0 >= 0xE0u && b0 <= 0xEFu) {
        n = 3;
        if (b0 == 0xE0u) lo = 0xA0u;
        if (b0 == 0xEDu) hi = 0x9Fu;
    } else if (b0 >= 0xF0u && b0 <= 0xF4u) {
        n = 4;
        if (b0 == 0xF0u) lo = 0x90u;
        if (b0 == 0xF4u) hi = 0x8Fu;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (!continuation(static_cast<unsigned char>(s[i]))) return 0;
    }
    return n;
}

// Appends the first character of a non-empty text under the rule and returns the number of
// bytes it took.
std::size_t append_first(std::string& out, std::string_view text) {
    const std::size_t n = text[0] == '\0' ? 0 : utf8_sequence_length(text);
    if (n > 0) {
        out.append(text.substr(0, n));
        return n;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(text[0]);
    out += '\\';
    out += 'x';
    out += kHex[b >> 4];
    out += kHex[b & 0x0Fu];
    return 1;
}

}  // namespace

std::string caller_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) text.remove_prefix(append_first(out, text));
    return out;
}

std::string caller_first_character(std::string_view text) {
    std::string out;
    if (!text.empty()) append_first(out, text);
    return out;
}

}  // namespace tovra::native
