// Leap-second text kernels: the DELTET parser on arbitrary text, then UTC to ephemeris time with
// the parsed state around its first and last rows.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "byte_stream.hpp"
#include "kernels/lsk.hpp"

using namespace tovra::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tovra_fuzz::ByteStream in(data, size);
    LskState state;
    try {
        state = parse_naif_lsk(in, "fuzz.tls");
    } catch (const std::exception&) {
        return 0;
    }
    if (state.delta_at.empty()) return 0;
    const double epochs[] = {state.delta_at.front().first, state.delta_at.back().first,
                             state.delta_at.front().first - 1.0, state.delta_at.back().first + 0.5, 2451545.0};
    for (double jd : epochs) {
        try {
            utc_to_et_seconds_past_j2000(state, jd);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
