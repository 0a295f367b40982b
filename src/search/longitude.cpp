#include "search/longitude.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/constants.hpp"
#include "core/solvers.hpp"
#include "frames/nutation.hpp"
#include "frames/precession.hpp"

namespace tovra::native {

namespace {

constexpr double kRootTolerance = 1e-12;
// 2^32: more grid steps than any sensible search and far more than it could finish.
constexpr double kMaxSearchSteps = 4294967296.0;

State6 state_at(IEvaluator& e, double t) {
    State6 s{};
    e.evaluate(t, s);
    return s;
}

// The position of a relative to b.
Vec3 minus(const State6& a, const State6& b) { return subtract(Vec3{a[0], a[1], a[2]}, Vec3{b[0], b[1], b[2]}); }

// An aspect angle of huge magnitude would swallow the longitude it is subtracted from and leave
// a constant objective (a root at every step when that constant is 0). fmod is exact, so the
// reduced angle differs from x by whole turns only; angles within one turn keep their bits, and
// an infinite angle still gives NaN.
double within_turns(double x) { return std::fabs(x) > 360.0 ? std::fmod(x, 360.0) : x; }

}  // namespace

double frame_longitude_deg(const Vec3& w) {
    // A NaN sum does not take the zero exit.
    if (dot(w, w) == 0.0) return 0.0;
    double l = std::atan2(w.y, w.x) * kRadToDeg;
    l = l - 360.0 * std::floor(l / 360.0);
    if (l < 0.0 || l >= 360.0) l = 0.0;
    return l;
}

double wrap180(double x) {
    // One subtraction per turn would never end for an infinite x, nor for one so large that
    // x - 360 == x; fmod is exact, so every angle the loops alone would reach keeps its value.
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    const double r = std::fmod(x, 360.0);
    x = (r == 0.0 && x != 0.0) ? 0.0 : r;
    while (x > 180.0) x -= 360.0;
    while (x <= -180.0) x += 360.0;
    return x;
}

double separation_deg(const Vec3& u, const Vec3& v) {
    const double d = v.norm() * u.norm();
    if (d == 0.0) return 0.0;
    double c = dot(u, v) / d;
    // The first clamp also turns a NaN cosine into 1.
    if (!(c <= 1.0)) c = 1.0;
    if (c < -1.0) c = -1.0;
    return std::acos(c) * kRadToDeg;
}

void check_search_span(double start, double end, double step) {
    if (!std::isfinite(start) || !std::isfinite(end)) {
        throw std::invalid_argument("native evaluator epoch must be finite");
    }
    // The scan refuses a step of 0 or less with its own message.
    if (step > 0.0 && (end - start) / step > kMaxSearchSteps) {
        throw std::invalid_argument("native search span holds more than 2^32 steps");
    }
}

Vec3 relative_position(IEvaluator& body, IEvaluator& observer, double t) {
    const State6 b = state_at(body, t);
    const State6 o = state_at(observer, t);
    return minus(b, o);
}

double longitude_difference(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t) {
    const State6 sa = state_at(a, t);
    const State6 sb = state_at(b, t);
    const State6 so = state_at(observer, t);
    return wrap180(frame_longitude_deg(minus(sa, so)) - frame_longitude_deg(minus(sb, so)));
}

double longitude_rate_deg_per_day(IEvaluator& body, IEvaluator& observer, double t) {
    const State6 b = state_at(body, t);
    const State6 o = state_at(observer, t);
    const double dx = b[0] - o[0];
    const double dy = b[1] - o[1];
    const double dz = b[2] - o[2];
    const double dvx = b[3] - o[3];
    const double dvy = b[4] - o[4];
    if (dx * dx + dy * dy + dz * dz == 0.0) return 0.0;
    const double r2 = dx * dx + dy * dy;
    // On the frame's z axis the longitude has no rate.
    if (r2 < 1e-25) return 0.0;
    return (dx * dvy - dy * dvx) / r2 * kRadToDeg;
}

double ingress_boundary_offset(IEvaluator& body, IEvaluator& observer, double t) {
    const double l = frame_longitude_deg(relative_position(body, observer, t));
    double h = std::fmod(l, 30.0);
    if (h > 15.0) h = h - 30.0;
    if (!(h > -15.0)) h = h + 30.0;
    return h;
}

double aspect_offset(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double angle, double t) {
    return wrap180(longitude_difference(a, b, observer, t) - within_turns(angle));
}

double aspect_to_longitude_offset(IEvaluator& body, IEvaluator& observer, double angle1, double angle2, double t) {
    const Vec3 d = relative_position(body, observer, t);
    const NutationPair nut = compute_nutation_2000a(t);
    const double l = true_ecliptic_longitude_of_date(d, t, nut.first, nut.second);
    return wrap180((l - within_turns(angle1)) - within_turns(angle2));
}

double angular_separation(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t) {
    const State6 sa = state_at(a, t);
    const State6 sb = state_at(b, t);
    const State6 so = state_at(observer, t);
    return separation_deg(minus(sa, so), minus(sb, so));
}

std::vector<double> longitude_difference_batch(IEvaluator& a, IEvaluator& b, IEvaluator& observer,
                                               const std::vector<double>& epochs) {
    std::vector<double> out;
    out.reserve(epochs.size());
    for (const double t : epochs) out.push_back(longitude_difference(a, b, observer, t));
    return out;
}

std::vector<double> ecliptic_longitude_batch(IEvaluator& body, IEvaluator& observer,
                                             const std::vector<double>& epochs) {
    NutationEpochCache cache;
    std::vector<double> out;
    out.reserve(epochs.size());
    for (const double t : epochs) {
        const Vec3 d = relative_position(body, observer, t);
        const NutationPair nut = cache.get(t);
        const double l = true_ecliptic_longitude_of_date(d, t, nut.first, nut.second);
        out.push_back(l < 0.0 ? l + 360.0 : l);
    }
    return out;
}

std::vector<double> declination_batch(IEvaluator& body, IEvaluator& observer, const std::vector<double>& epochs) {
    std::vector<double> out;
    out.reserve(epochs.size());
    for (const double t : epochs) {
        const Vec3 d = relative_position(body, observer, t);
        out.push_back(std::asin(d.z / d.norm()) * 180.0 / kPi);
    }
    return out;
}

std::vector<double> find_aspects_to_longitude(IEvaluator& body, IEvaluator& observer, double angle1, double angle2,
                                             double start, double end, double step) {
    check_search_span(start, end, step);
    const ScalarFunction f = [&](double t) { return aspect_to_longitude_offset(body, observer, angle1, angle2, t); };
    const auto [series, generation] = current_nutation_series();
    // Without a series the first evaluation raises the missing tables' error.
    if (!series) return find_roots(f, start, end, step, kRootTolerance, Objective::pure);
    // A grid value's sign without the nutation: the longitude on the mean ecliptic of date is the
    // true one less delta psi, so where the offset without it lies further from 0 and from +-180
    // than the series' bound on |delta psi| (and the rounding), the exact offset has its sign.
    // It then lies beyond the margin's last 1e-9 degree less the rounding of the subtractions
    // and the wrap (some 1e-13): kDecidedOffset is claimed of it. Brackets and refinements
    // evaluate the exact offset.
    const double a1 = within_turns(angle1);
    const double a2 = within_turns(angle2);
    const NutationSeries& terms = *series;
    constexpr double kDecidedOffset = 1e-10;  // degrees
    const SignBound bound = [&, gen = generation](double t) -> double {
        if (nutation_series_generation() != gen) return 0.0;
        try {
            const Vec3 w = mean_ecliptic_of_date(relative_position(body, observer, t), t);
            const double v = wrap180((std::atan2(w.y, w.x) * kRadToDeg - a1) - a2);
            const double centuries = std::fabs(t - kJ2000) / kDaysPerJulianCentury + 1e-6;
            const double margin =
                terms.bound(centuries).first * kRadToDeg * (1.0 + 1e-9) + ecliptic_longitude_rounding_deg(w) + 1e-9;
            if (!(margin < 1.0)) return 0.0;
            if (v > margin && v < 180.0 - margin) return kDecidedOffset;
            if (v < -margin && v > margin - 180.0) return -kDecidedOffset;
            return 0.0;
        } catch (...) {
            // The exact offset meets the evaluator's error in its own way.
            return 0.0;
        }
    };
    return find_roots_signed(f, bound, start, end, step, kRootTolerance, Objective::pure);
}

std::vector<double> find_conjunctions(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double start, double end,
                                      double step) {
    check_search_span(start, end, step);
    return find_roots([&](double t) { return longitude_difference(a, b, observer, t); }, start, end, step,
                      kRootTolerance, Objective::pure);
}

std::vector<double> find_aspects(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double angle, double start,
                                 double end, double step) {
    check_search_span(start, end, step);
    return find_roots([&](double t) { return aspect_offset(a, b, observer, angle, t); }, start, end, step,
                      kRootTolerance, Objective::pure);
}

std::vector<double> find_stations(IEvaluator& body, IEvaluator& observer, double start, double end, double step) {
    check_search_span(start, end, step);
    return find_roots([&](double t) { return longitude_rate_deg_per_day(body, observer, t); }, start, end, step,
                      kRootTolerance, Objective::pure);
}

std::vector<double> find_ingresses(IEvaluator& body, IEvaluator& observer, double start, double end, double step) {
    check_search_span(start, end, step);
    return find_roots([&](double t) { return ingress_boundary_offset(body, observer, t); }, start, end, step,
                      kRootTolerance, Objective::pure);
}

}  // namespace tovra::native
