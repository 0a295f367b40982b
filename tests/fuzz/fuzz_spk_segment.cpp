// SPK segments as a kernel handle builds them: the catalog of the file, then for each descriptor
// of type 2, 3 or 13 its payload read from the same bytes, the evaluator built from it and a few
// evaluations inside the descriptor's coverage. Every failure must be a standard exception.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "byte_stream.hpp"
#include "kernels/daf.hpp"
#include "kernels/spk_payload.hpp"
#include "kernels/spk_segment.hpp"

using namespace tovra::native;

namespace {

// Start, end, middle and two inner points of the coverage, each also split into a whole day and
// a fraction, the way callers pass two-part epochs.
void evaluate_inside(const SpkSegmentEvaluator& evaluator, double start_jd, double end_jd) {
    const double fractions[] = {0.0, 1.0, 0.5, 0.37, 0.999};
    for (double f : fractions) {
        const double t = start_jd + f * (end_jd - start_jd);
        if (!std::isfinite(t)) continue;
        const double whole = std::floor(t);
        double position[3];
        double velocity[3];
        try {
            evaluator.evaluate_state_split(t, 0.0, position, velocity);
        } catch (const std::exception&) {
        }
        try {
            evaluator.evaluate_position_split(whole, t - whole, position);
        } catch (const std::exception&) {
        }
    }
}

void chebyshev_segment(const DafCatalog& catalog, const DafSegmentDescriptor& d, std::istream& in, bool reverse) {
    ChebyshevSegmentPayload payload;
    read_spk_chebyshev_payload(payload, in, d.start_i, d.end_i, catalog.little_endian, d.data_type, reverse);
    const auto [start_jd, end_jd] = find_descriptor_coverage(catalog.summaries, d.start_i, d.end_i, d.data_type);
    SpkSegmentEvaluator evaluator(d.data_type, !reverse, static_cast<std::uint64_t>(payload.record_count),
                                  static_cast<std::uint64_t>(payload.component_count),
                                  static_cast<std::uint64_t>(payload.coefficient_count), start_jd, end_jd,
                                  payload.init, payload.intlen, std::move(payload.coefficients));
    evaluate_inside(evaluator, start_jd, end_jd);
    if (evaluator.record_count() > 0) evaluator.chebyshev_records(0, 1);
}

void type13_segment(const DafCatalog& catalog, const DafSegmentDescriptor& d, const std::uint8_t* data,
                    std::size_t size) {
    tovra_fuzz::ByteStream in(data, size);
    Type13SegmentPayload payload = read_spk_type13_payload(in, d.start_i, d.end_i, catalog.little_endian);
    const auto [start_jd, end_jd] = find_descriptor_coverage(catalog.summaries, d.start_i, d.end_i, 13);
    SpkSegmentEvaluator evaluator(std::move(payload.epochs_jd), std::move(payload.states),
                                  static_cast<std::uint64_t>(payload.window_size), start_jd, end_jd);
    evaluate_inside(evaluator, start_jd, end_jd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tovra_fuzz::ByteStream shared(data, size);
    DafCatalog catalog;
    try {
        parse_daf_catalog(catalog, shared);
    } catch (const std::exception&) {
        return 0;
    }
    // Each segment on a stream of its own, as the file-level readers open one per call.
    std::size_t index = 0;
    for (const auto& d : catalog.summaries) {
        if (index >= 16) break;
        // Alternate the coefficient order, as the handles (file order) and the file-level reader
        // (reversed) each use one of them.
        const bool reverse = (index++ % 2) == 1;
        try {
            if (d.data_type == 13) {
                type13_segment(catalog, d, data, size);
            } else {
                tovra_fuzz::ByteStream in(data, size);
                chebyshev_segment(catalog, d, in, reverse);
            }
        } catch (const std::exception&) {
        }
    }
    // All Chebyshev segments on the catalog's stream, as a kernel handle reads them: a failed
    // read leaves the stream failed for every later segment.
    index = 0;
    for (const auto& d : catalog.summaries) {
        if (index++ >= 16) break;
        if (d.data_type == 13) continue;
        try {
            chebyshev_segment(catalog, d, shared, false);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
