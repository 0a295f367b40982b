/*
 * Projects the points of a LolaPointCloud onto a sky plane given by an observer direction and east
 * and north unit vectors. It works either point by point (east, north, perspective-equivalent
 * radius and position angle for every point) or reduced to the largest such radius in each bin of
 * an unwrapped position-angle interval. Both entry points validate the basis and the observer
 * distance before reading any point, and both take radii from perspective_equivalent_radius. The
 * binned projection checks its bounds, bin count and optional radial shell, then runs one BinPass
 * into a DenseBinMaxima or a BinMaximaTable.
 */
#include "limb/skyplane.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/constants.hpp"
#include "limb/bin_table.hpp"

namespace tovra::native::lola {

namespace {

// Both throwers prefix the message with the context name; std::invalid_argument marks malformed
// arguments, std::domain_error points outside the radial shell or radii that come out non-finite.
[[noreturn]] void fail(std::string_view context, const char* reason) {
    throw std::invalid_argument(std::string(context) + reason);
}

[[noreturn]] void fail_domain(std::string_view context, const char* reason) {
    throw std::domain_error(std::string(context) + reason);
}

// Angle in [0, 360): the remainder of a full turn, then one correction each way. The remainder
// of an angle already within a turn is the angle itself (fmod is exact), so the call is skipped.
double reduce_turn(double deg) {
    double a = std::fabs(deg) < 360.0 ? deg : std::fmod(deg, 360.0);
    if (a < 0.0) a = a + 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, e.g. -1e-20 + 360, which
    // this step brings back to 0.
    if (a >= 360.0) a = a - 360.0;
    return a;
}

void reserve_entries(SkyPlanePaBinMaxima& out, std::size_t k) {
    out.bin_indices.reserve(k);
    out.bin_centers_unwrapped_deg.reserve(k);
    out.radii_km.reserve(k);
    out.point_indices.reserve(k);
}

void append_entry(SkyPlanePaBinMaxima& out, std::uint64_t bin, double radius, std::uint64_t index, double w,
                  double lower) {
    out.bin_indices.push_back(bin);
    // The centre is on the unwrapped scale and may lie outside [0, 360): lower = 350, w = 2, bin 7
    // gives 7.5*2 + 350 = 365.
    out.bin_centers_unwrapped_deg.push_back((static_cast<double>(bin) + 0.5) * w + lower);
    out.radii_km.push_back(radius);
    out.point_indices.push_back(index);
}

// The per-bin maxima indexed by bin directly, for a cloud with at least as many points as bins:
// no larger than a hash table reserved for that many bins, and already in bin order. The same
// replacement rule as BinMaximaTable.
class DenseBinMaxima {
public:
    explicit DenseBinMaxima(std::size_t bins) : slots_(bins, Slot{0.0, kEmpty}) {}

    // bin must be below the bin count, since the slot is not range checked. Only a strictly larger
    // radius replaces a stored one, so among equal radii the point offered first stays.
    void offer(std::uint64_t bin, double radius, std::uint64_t index) {
        Slot& s = slots_[bin];
        if (s.index == kEmpty) {
            s = Slot{radius, index};
            ++occupied_;
        } else if (radius > s.radius) {
            s = Slot{radius, index};
        }
    }

    // Walking the slots in order appends occupied bins in ascending bin order; occupied_ sizes the
    // reservation exactly.
    void append_to(SkyPlanePaBinMaxima& out, double w, double lower) const {
        reserve_entries(out, occupied_);
        for (std::size_t b = 0; b < slots_.size(); ++b) {
            if (slots_[b].index != kEmpty) append_entry(out, b, slots_[b].radius, slots_[b].index, w, lower);
        }
    }

private:
    static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
    struct Slot {
        double radius;
        std::uint64_t index;
    };
    std::vector<Slot> slots_;
    std::size_t occupied_ = 0;
};

// One pass over the points for the binned projection, with the arguments already validated.
// Points are handled in blocks: the arithmetic of a block first (checks, bin, radius), then its
// table updates in a tight loop, so that the table's cache misses overlap instead of each waiting
// behind a point's arithmetic. Points reach the table in index order, which the tie rule needs.
struct BinPass {
    static constexpr std::string_view kContext = "project_max_radius_per_pa_bin";
    static constexpr std::size_t kBlock = 512;

    Vec3 observer_dir, sky_east, sky_north;
    double lower = 0.0, upper = 0.0, width = 0.0, distance = 0.0;
    bool shell = false;
    double r_min = 0.0, r_max = 0.0;
    // lower reduced into [0, 360) once, so each point needs one subtraction for its offset from
    // the lower bound; bins is the bin count as a double for the range test in run.
    double lower_reduced = 0.0;
    double bins = 0.0;

    template <class Table>
    std::uint64_t run(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
                      Table& table) const {
        struct Admitted {
            std::uint64_t bin;
            double radius;
        };
        // Per-block scratch on the stack; an offset within a block is below kBlock, so it fits in
        // 32 bits.
        Admitted block[kBlock];
        std::uint32_t offsets[kBlock];
        std::uint64_t admitted = 0;
        const std::size_t n = xs.size();
        for (std::size_t first = 0; first < n; first += kBlock) {
            const std::size_t last = std::min(n, first + kBlock);
            std::size_t k = 0;
            for (std::size_t i = first; i < last; ++i) {
                const Vec3 p{xs[i], ys[i], zs[i]};
                // A non-finite point, or one outside the shell, throws in the middle of the pass,
                // so no partial result is returned.
                if (!all_finite(p)) fail(kContext, ": point coordinates must be finite");
                if (shell) {
                    const double r3 = std::hypot(std::hypot(p.x, p.y), p.z);
                    if (r3 < r_min || r3 > r_max) {
                        fail_domain(kContext, ": point lies outside the admitted raw radial shell");
                    }
                }
                const double east = dot(sky_east, p);
                const double north = dot(sky_north, p);
                const double rho = std::hypot(east, north);
                // A point on the line of sight has no position angle; it is skipped and not
                // counted as admitted.
                if (rho == 0.0) continue;
                // The point's angle above the lower bound, within one turn. Example: lower = -10
                // (reduced 350), angle 5: 5 - 350 = -345, plus 360 gives 15, so u = 5, and with w
                // = 5 it lands in bin floor(15/5) = 3.
                double delta = reduce_turn(std::atan2(east, north) * kRadToDeg) - lower_reduced;
                if (delta < 0.0) delta = delta + 360.0;
                const double u = lower + delta;
                // As delta lies in [0, 360), u covers one turn from lower, and only angles inside
                // [lower, upper) go on.
                if (u < lower || u >= upper) continue;
                const double b = std::floor((u - lower) / width);
                // Only rounding at the upper end can reach the bin count; the comparison also keeps
                // the conversion below in range.
                if (!(b < bins)) continue;
                // The depth is the point's component along observer_dir, so a point at or beyond
                // the observer throws here.
                const double R = perspective_equivalent_radius(kContext, rho, dot(observer_dir, p), distance);
                block[k] = Admitted{static_cast<std::uint64_t>(b), R};
                offsets[k] = static_cast<std::uint32_t>(i - first);
                ++k;
            }
            // The stored offset rebuilds each point's absolute index; admitted counts points that
            // passed every filter, whether or not they became a bin maximum.
            for (std::size_t j = 0; j < k; ++j) table.offer(block[j].bin, block[j].radius, first + offsets[j]);
            admitted += k;
        }
        return admitted;
    }
};

}  // namespace

// Checks run in order: finiteness, nonzero squared lengths, then unit norms and pairwise dot
// products within 1e-12; the negated comparisons also reject a NaN that an overflowing product
// could produce.
void validate_sky_basis(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                        std::string_view context) {
    if (!all_finite(observer_dir) || !all_finite(sky_east) || !all_finite(sky_north)) {
        fail(context, ": sky-basis vectors must be finite");
    }
    const double oo = dot(observer_dir, observer_dir);
    const double nn = dot(sky_north, sky_north);
    const double ee = dot(sky_east, sky_east);
    if (oo == 0.0 || nn == 0.0 || ee == 0.0) fail(context, ": sky-basis vectors must be nonzero");
    const double tol = 1e-12;
    if (!(std::fabs(std::sqrt(oo) - 1.0) <= tol) || !(std::fabs(std::sqrt(ee) - 1.0) <= tol) ||
        !(std::fabs(std::sqrt(nn) - 1.0) <= tol) || !(std::fabs(dot(observer_dir, sky_east)) <= tol) ||
        !(std::fabs(dot(observer_dir, sky_north)) <= tol) || !(std::fabs(dot(sky_east, sky_north)) <= tol)) {
        fail(context, ": sky-basis vectors must be orthonormal");
    }
}

void validate_observer_distance(std::string_view context, double observer_distance_km) {
    // The negated test rejects zero, negatives and NaN but lets +infinity through, which
    // perspective_equivalent_radius treats as a parallel projection returning rho.
    if (!(observer_distance_km > 0.0)) fail(context, ": observer distance must be positive or infinity");
}

// R = rho*D/hypot(D - depth, rho), D times the sine of the point's angle from the line to the
// observer. Example: D = 4, depth = 1, rho = 4: e = 3, f = 5, R = 16/5 = 3.2.
double perspective_equivalent_radius(std::string_view context, double rho, double depth,
                                     double observer_distance_km) {
    const double D = observer_distance_km;
    if (!(std::isfinite(rho) && rho >= 0.0) || !std::isfinite(depth)) {
        fail(context, ": projected point coordinates must be finite");
    }
    if (std::isinf(D)) return rho;
    if (depth >= D) fail(context, ": point reaches or passes the observer");
    const double e = D - depth;
    const double f = std::hypot(e, rho);
    const double rho_d = rho * D;
    double R;
    if (std::isfinite(rho_d) && std::isfinite(e) && std::isfinite(f)) {
        R = rho_d / f;
    } else {
        // The same ratio on quantities scaled by the largest of them, so nothing overflows.
        const double m = std::max({rho, std::fabs(depth), D});
        // For a negative depth, D - depth can overflow, so both terms are divided by m before they
        // are added.
        const double e_scaled = depth < 0.0 ? D / m - depth / m : e / m;
        const double rho_scaled = rho / m;
        R = (rho_scaled / std::hypot(e_scaled, rho_scaled)) * D;
    }
    if (!std::isfinite(R)) fail_domain(context, ": perspective-equivalent radius is non-finite");
    return R;
}

// Every point gets an entry, in input order; a non-finite coordinate makes east or north
// non-finite and throws through perspective_equivalent_radius.
SkyPlaneProjection LolaPointCloud::project_to_sky_plane(const Vec3& observer_dir, const Vec3& sky_east,
                                                        const Vec3& sky_north, double observer_distance_km) const {
    static constexpr std::string_view kContext = "project_to_sky_plane";
    validate_sky_basis(observer_dir, sky_east, sky_north, kContext);
    validate_observer_distance(kContext, observer_distance_km);

    const std::size_t n = x_.size();
    SkyPlaneProjection out;
    out.east_km.resize(n);
    out.north_km.resize(n);
    out.radius_km.resize(n);
    out.pa_deg.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p{x_[i], y_[i], z_[i]};
        const double east = dot(sky_east, p);
        const double north = dot(sky_north, p);
        out.east_km[i] = east;
        out.north_km[i] = north;
        out.radius_km[i] = perspective_equivalent_radius(kContext, std::hypot(east, north), dot(observer_dir, p),
                                                         observer_distance_km);
        double pa = std::atan2(east, north) * kRadToDeg;
        // atan2(east, north) measures from north towards east in [-180, 180] degrees; negative
        // results are moved up one turn.
        if (pa < 0.0) pa = pa + 360.0;
        out.pa_deg[i] = pa;
    }
    return out;
}

SkyPlanePaBinMaxima LolaPointCloud::project_max_radius_per_pa_bin(
    const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north, double pa_lower_unwrapped_deg,
    double pa_upper_unwrapped_deg, double bin_width_deg, double observer_distance_km,
    std::optional<double> raw_radius_min_km, std::optional<double> raw_radius_max_km) const {
    static constexpr std::string_view kContext = "project_max_radius_per_pa_bin";
    const double lower = pa_lower_unwrapped_deg;
    const double upper = pa_upper_unwrapped_deg;
    const double w = bin_width_deg;
    const double D = observer_distance_km;

    validate_sky_basis(observer_dir, sky_east, sky_north, kContext);
    validate_observer_distance(kContext, D);
    if (!std::isfinite(lower) || !std::isfinite(upper) || !std::isfinite(w)) {
        fail(kContext, ": PA bounds and bin width must be finite");
    }
    // Width W in (0, 360], bin width in (0, W], then W/w within 1e-10 of an integer in [1,
    // kMaxPaBins]. Example: lower -10, upper 350, w 0.5 give 720 bins.
    const double W = upper - lower;
    if (!(W > 0.0 && W <= 360.0)) fail(kContext, ": unwrapped PA interval must have width in (0, 360]");
    if (!(w > 0.0 && w <= W)) fail(kContext, ": bin width must be positive and no wider than the PA interval");
    const double q = W / w;
    const double rounded = std::round(q);  // halves away from zero
    if (!std::isfinite(q) || rounded < 1.0 || rounded > static_cast<double>(kMaxPaBins) ||
        std::fabs(q - rounded) > 1e-10) {
        fail(kContext, ": PA interval must contain an integer number of bins no greater than 262144");
    }
    const auto N = static_cast<std::uint64_t>(rounded);
    // The shell bounds come as a pair, both or neither; with neither, no radial check is made.
    if (raw_radius_min_km.has_value() != raw_radius_max_km.has_value()) {
        fail(kContext, ": raw radial shell requires both minimum and maximum bounds");
    }
    const bool shell = raw_radius_min_km.has_value();
    const double r_min = shell ? *raw_radius_min_km : 0.0;
    const double r_max = shell ? *raw_radius_max_km : 0.0;
    if (shell && !(std::isfinite(r_min) && std::isfinite(r_max) && r_min >= 0.0 && r_min <= r_max)) {
        fail(kContext, ": raw radial shell must be finite, nonnegative, and ordered");
    }

    const BinPass pass{.observer_dir = observer_dir,
                       .sky_east = sky_east,
                       .sky_north = sky_north,
                       .lower = lower,
                       .upper = upper,
                       .width = w,
                       .distance = D,
                       .shell = shell,
                       .r_min = r_min,
                       .r_max = r_max,
                       .lower_reduced = reduce_turn(lower),
                       .bins = static_cast<double>(N)};

    SkyPlanePaBinMaxima out;
    out.bin_count = N;
    const std::size_t n = x_.size();
    // With no more bins than points the per-bin array is used; otherwise a BinMaximaTable reserved
    // for n points, whose entries are sorted by bin so both branches give ascending bin order.
    if (N <= n) {
        DenseBinMaxima table(static_cast<std::size_t>(N));
        out.admitted_source_point_count = pass.run(x_, y_, z_, table);
        table.append_to(out, w, lower);
    } else {
        BinMaximaTable<std::uint64_t> table(n);
        out.admitted_source_point_count = pass.run(x_, y_, z_, table);
        auto entries = table.entries();
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.bin < b.bin; });
        reserve_entries(out, entries.size());
        for (const auto& e : entries) append_entry(out, e.bin, e.radius, e.index, w, lower);
    }
    return out;
}

}  // namespace tovra::native::lola
