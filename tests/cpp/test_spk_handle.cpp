// Route hash values (fields sign-extended before the products) and the cache-bound parser
// against the C library's own strtoull, without touching the environment.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "check.hpp"
#include "kernels/spk_handle.hpp"

using namespace tovra::native;

namespace {

// strtoull in base 10, then the whole-text rule: no digit or anything left over gives 16.
std::uint64_t libc_bound(const char* text) {
    // Empty text gives the default 16 at once, before strtoull is called.
    if (*text == '\0') return 16;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    bool digit = false;
    // Only the span strtoull consumed is scanned, so a lone sign or whitespace counts as no digit;
    // where no conversion happens, end stays at text and the loop is empty.
    for (const char* p = text; p < end; ++p) digit = digit || (*p >= '0' && *p <= '9');
    // Leftover text such as "8 " or "12abc" gives 16. "-1" is accepted and negated modulo 2^64 to
    // the largest value, and overflow saturates at ULLONG_MAX, as strtoull defines.
    return (!digit || *end != '\0') ? 16 : static_cast<std::uint64_t>(value);
}

}  // namespace

int main() {
    struct HashCase {
        RouteSpec route;
        std::uint64_t hash;
    };
    // Values computed with unbounded integers reduced modulo 2^64.
    const HashCase hashes[] = {
        {{1, 2, 3}, 0x9u},
        {{-1, 0, 0}, 0xffffffffffffffffu},
        {{0, -1, 0}, 0xfffffffffffffffeu},
        {{0, 0, -1}, 0xfffffffffffffffcu},
        {{-2147483647 - 1, 2147483647, 13}, 0xffffffff7fffffcau},
        {{641, 688, 2}, 0x7e9u},
        {{-5, -7, -9}, 0xffffffffffffffd5u},
    };
    for (const HashCase& c : hashes) {
        // Each case is checked through the named function and through the std::hash
        // specialisation, which must agree after narrowing to size_t.
        CHECK(route_spec_hash(c.route) == c.hash);
        CHECK(std::hash<RouteSpec>{}(c.route) == static_cast<std::size_t>(c.hash));
    }

    // Swapping the first two fields must make a distinct key, and a different third field must not
    // be found.
    std::unordered_map<RouteSpec, int, RouteSpecHash> map;
    map[{641, 688, 2}] = 1;
    map[{688, 641, 2}] = 2;
    CHECK(map.size() == 2 && map.at({641, 688, 2}) == 1 && map.count({641, 688, 3}) == 0);

    // A null pointer gives the same 16 as empty text.
    CHECK(parse_segment_cache_limit(nullptr) == 16);
    const char* texts[] = {"",      "0",   "16",  " +7",  "  8",  "+8",   "\t\n\v\f\r9", "8 ", "-1", "-0",
                           "0x10",  "12abc", "abc", "+",  " ",    "- 5",  "+-3",  "007",
                           "18446744073709551615", "18446744073709551616", "99999999999999999999999",
                           "-18446744073709551615", "-99999999999999999999999", "1.5", "1e3"};
    for (const char* text : texts) {
        const bool same = parse_segment_cache_limit(text) == libc_bound(text);
        if (!same) std::fprintf(stderr, "  text: \"%s\"\n", text);
        CHECK(same);
    }
    // These results are fixed here independently of the strtoull reference.
    CHECK(parse_segment_cache_limit("-1") == UINT64_MAX);
    CHECK(parse_segment_cache_limit("8 ") == 16);
    CHECK(parse_segment_cache_limit("99999999999999999999999") == UINT64_MAX);
    return tovra_test::finish("test_spk_handle");
}
