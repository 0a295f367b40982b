// Envelope search pieces that the Python tests cannot reach one by one: the merge of angles
// across 2*pi, the memo's keys, and the objective's own errors.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "check.hpp"
#include "limb/envelope.hpp"
#include "limb/shadow.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

constexpr double kFloor = 1.7453292519943296e-06;

void merge_angles() {
    // Reduced, sorted, and each angle judged against the last one kept, not its neighbour.
    std::vector<double> out = normalize_sort_dedupe_angles({7.0, 0.5 + 2e-6, 0.5, -0.1, 0.5 + 1e-6}, kFloor);
    CHECK(out.size() == 4);
    if (out.size() == 4) {
        CHECK(same_bits(out[0], 0.5) && same_bits(out[1], 0.5 + 2e-6));
        CHECK(same_bits(out[2], std::fmod(7.0, kTwoPi)) && same_bits(out[3], -0.1 + kTwoPi));
    }
    // Neighbours across 2*pi: the one near 0 stays.
    out = normalize_sort_dedupe_angles({kTwoPi - 1e-6, 1e-7}, kFloor);
    CHECK(out.size() == 1 && same_bits(out.at(0), 1e-7));
    // A tiny negative angle reduces onto 2*pi; the second pass turns that into 0 at the front.
    out = normalize_sort_dedupe_angles({-1e-17, 1.0}, kFloor);
    CHECK(out.size() == 2 && same_bits(out.at(1), kTwoPi));
    out = normalize_sort_dedupe_angles(out, 1e-9);
    CHECK(out.size() == 2 && out.at(0) == 0.0 && same_bits(out.at(1), 1.0));
    CHECK(normalize_sort_dedupe_angles({}, kFloor).empty());
    CHECK(normalize_sort_dedupe_angles({3.0}, 10.0).size() == 1);
}

// A full-circle cone with its axis along -x, 1500 km off the Earth's centre.
EnvelopeObjective context_for(double t) {
    EnvelopeObjective context;
    context.row15 = {0.0, 1500.0, 0.0, -1.0, 0.0, 0.0, 3500.0, 0.0047, t, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    context.before = {0.0, 1400.0, 0.0, -1.0, 0.0, 0.0, 3500.0, 0.0047};
    context.after = {0.0, 1600.0, 0.0, -1.0, 0.0, 0.0, 3500.0, 0.0047};
    return context;
}

void memo_keys() {
    CHECK(same_bits(envelope_memo_key(0.1234567890123456789), std::nearbyint(0.1234567890123456789 * 1e15) / 1e15));
    EnvelopeObjective context = context_for(-384000.0);
    const double f = envelope_objective(context, 1.0);
    // The same key shares the first value; the same direction a turn later is another key.
    CHECK(same_bits(envelope_objective(context, 1.0 + 2e-16), f));
    CHECK(context.memo.size() == 1);
    const double turned = envelope_objective(context, 1.0 + kTwoPi);
    CHECK(context.memo.size() == 2 && std::fabs(turned - f) < 1e-9);
    // The objective is the after clearance minus the before clearance at the generator's point.
    const auto c = envelope_candidate_at(context.row15, 1.0);
    CHECK(c.has_value() && same_bits(f, shadow_clearance(c->xyz_itrf_km, context.after) -
                                            shadow_clearance(c->xyz_itrf_km, context.before)));
}

void objective_errors() {
    EnvelopeObjective beyond = context_for(1e4);
    CHECK_THROWS(std::runtime_error, "penumbral envelope root escaped its cone arc", envelope_objective(beyond, 0.5));
    CHECK(beyond.memo.empty());
    EnvelopeObjective overflowing = context_for(-384000.0);
    overflowing.after[6] = 1e308;
    overflowing.before[6] = -1e308;
    CHECK_THROWS(std::runtime_error, "azimuth root objective must remain finite", envelope_objective(overflowing, 0.5));
}

void bisection() {
    // The two cylinders are mirror images in the plane y = 1500, which the footprint crosses
    // near azimuths pi/2 and 3*pi/2 (V is z); the objective has the sign of cos(azimuth) there.
    EnvelopeObjective context = context_for(-384000.0);
    const double lo = 1.3, hi = 1.9;
    const double flo = envelope_objective(context, lo);
    CHECK(flo > 0.0 && envelope_objective(context, hi) < 0.0);
    const double root = bisect_envelope_root(context, lo, hi, flo);
    CHECK(std::fabs(root - kPi / 2) < 1e-12);
    CHECK(std::fabs(envelope_objective(context, root)) <= 1e-12);
}

}  // namespace

int main() {
    merge_angles();
    memo_keys();
    objective_errors();
    bisection();
    return tovra_test::finish("test_envelope");
}
