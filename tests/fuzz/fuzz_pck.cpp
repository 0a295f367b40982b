// Binary PCK kernels as the handle opens and uses them: the catalog and every open-time check,
// then for each validated segment its type-2 payload read from the same stream, the evaluator of
// the three Euler angles built from it and the rotation at a few epochs inside its coverage.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "byte_stream.hpp"
#include "kernels/daf.hpp"
#include "kernels/pck.hpp"
#include "kernels/spk_payload.hpp"
#include "kernels/spk_segment.hpp"

using namespace tovra::native;

namespace {

void use_segment(const DafCatalog& catalog, const PckSegmentDescriptor& d, std::istream& in) {
    ChebyshevSegmentPayload payload;
    read_spk_chebyshev_payload(payload, in, d.start_address, d.end_address, catalog.little_endian, d.data_type,
                               false);
    const double start_jd = d.start_et / 86400.0 + 2451545.0;
    const double end_jd = d.end_et / 86400.0 + 2451545.0;
    SpkSegmentEvaluator evaluator(2, true, static_cast<std::uint64_t>(payload.record_count),
                                  static_cast<std::uint64_t>(payload.component_count),
                                  static_cast<std::uint64_t>(payload.coefficient_count), start_jd, end_jd,
                                  payload.init, payload.intlen, std::move(payload.coefficients));
    for (double f : {0.0, 1.0, 0.5, 0.37}) {
        const double t = start_jd + f * (end_jd - start_jd);
        NativePckKernelHandle::Angles angles{};
        try {
            evaluator.evaluate_position_split(t, 0.0, angles.data());
        } catch (const std::exception&) {
            continue;
        }
        pck_rotation_from_euler(angles);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One stream for the catalog and every segment, as the handle keeps it open: a failed read
    // is never cleared.
    tovra_fuzz::ByteStream in(data, size);
    DafCatalog catalog;
    std::vector<PckSegmentDescriptor> segments;
    try {
        segments = load_pck_segments(in, catalog);
    } catch (const std::exception&) {
        return 0;
    }
    std::size_t used = 0;
    for (const auto& d : segments) {
        if (++used > 16) break;
        try {
            use_segment(catalog, d, in);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
