#include "astrology/code_text.hpp"

#include <cstdio>

namespace tovra::native {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// Length of the well-formed UTF-8 sequence at the start of s (1 to 4), or 0 when it is not one
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, truncated).
std::size_t utf8_sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80u) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80u, hi = 0xBFu;  // allowed range of the second byte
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

}  // namespace

std::string first_character_text(std::string_view code) {
    if (code.empty()) return {};
    const std::size_t n = utf8_sequence_length(code);
    if (n > 0) return std::string(code.substr(0, n));
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(code[0])));
    return escaped;
}

std::string whole_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = utf8_sequence_length(text);
        const std::string character = first_character_text(text);
        out += character;
        text.remove_prefix(n > 0 ? n : 1);
    }
    return out;
}

}  // namespace tovra::native
