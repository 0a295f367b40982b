#include "frames/topocentric.hpp"

#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "frames/conversions.hpp"
#include "frames/sidereal.hpp"

namespace tovra::native {

namespace {

// Earth rotation rate, radians per day.
constexpr double kEarthRotationRate = 6.30038736;
// Seconds of a Julian year: km/s to km per Julian year.
constexpr double kSecondsPerJulianYear = 3.15576e7;
// A star without a usable parallax is put at this distance (km, about a million light years).
constexpr double kDistantStarKm = 9.4607e18;
// The motion bound's sidereal rate holds within this many centuries of J2000.
constexpr double kMaxCenturies = 100.0;
// The place's coordinates and their turn by the sidereal angle, relative to |O|: under ten
// roundings, taken as 16 u.
constexpr double kPlaceRounding = 16.0 * 1.1102230246251565e-16;

}  // namespace

TopocentricEvaluator::TopocentricEvaluator(EvaluatorPtr source, double lat_deg, double lon_deg, double elevation_m)
    : source_(std::move(source)), lat_deg_(lat_deg), lon_deg_(lon_deg), elevation_m_(elevation_m) {}

Vec3 TopocentricEvaluator::place() const {
    const double phi = lat_deg_ * kDegToRad;
    const double lambda = lon_deg_ * kDegToRad;
    const double h = elevation_m_ / 1000.0;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double n = kWgs84EquatorialRadiusKm / std::sqrt(1.0 - kWgs84EccentricitySquared * (sin_phi * sin_phi));
    return Vec3{(n + h) * cos_phi * std::cos(lambda), (n + h) * cos_phi * std::sin(lambda),
                (n * kWgs84OneMinusEccentricitySquared + h) * sin_phi};
}

void TopocentricEvaluator::compute_state(double epoch, State6& out) {
    State6 s{};
    source_->evaluate(epoch, s);
    const Vec3 e = place();
    const double xe = e.x;
    const double ye = e.y;
    const double ze = e.z;

    double theta_deg = greenwich_mean_sidereal_time(epoch);
    // The sidereal time's own reduction can round a tiny negative angle up to 360.
    if (theta_deg >= 360.0) theta_deg = 0.0;
    const double theta = theta_deg * kDegToRad;
    const double cos_t = std::cos(theta);
    const double sin_t = std::sin(theta);
    const double ox = xe * cos_t - ye * sin_t;
    const double oy = xe * sin_t + ye * cos_t;
    const double oz = ze;

    out[0] = s[0] - ox;
    out[1] = s[1] - oy;
    out[2] = s[2] - oz;
    // Minus the observer's velocity omega x O = (-omega*Oy, omega*Ox, 0).
    out[3] = s[3] + kEarthRotationRate * oy;
    out[4] = s[4] - kEarthRotationRate * ox;
    out[5] = s[5];
}

std::optional<MotionBound> TopocentricEvaluator::motion_bound(double t0, double t1) const {
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
    const double days = std::fmax(std::fabs(t0 - 2451545.0), std::fabs(t1 - 2451545.0));
    const double centuries = days / 36525.0;
    if (!(centuries <= kMaxCenturies)) return std::nullopt;
    const std::optional<MotionBound> source = source_->motion_bound(t0, t1);
    if (!source) return std::nullopt;
    const Vec3 e = place();
    // Each coordinate of the place and of its turn rounds a few times relative to |O|.
    const double across = std::hypot(e.x, e.y) * (1.0 + kPlaceRounding);
    const double length = e.norm() * (1.0 + kPlaceRounding);
    if (!std::isfinite(length)) return std::nullopt;
    // The sidereal angle's rate: the rotation angle's, and its polynomial's derivative bounded
    // by its coefficients' magnitudes at the interval's centuries (arcseconds per century).
    const double polynomial =
        (((5.0 * 0.0000000368 * centuries + 4.0 * 0.000029956) * centuries + 3.0 * 0.00000044) * centuries +
         2.0 * 1.3915817) * centuries + 4612.156534;
    const double omega = (kTwoPi * 1.0027378119113546 + polynomial * kRadiansPerArcsecond / 36525.0) * (1.0 + 1e-12);
    // The angle's rounding: the rotation angle's turns are formed from the day count with a few
    // roundings relative to it; the polynomial and the reductions add less. 64 u per turn.
    const double angle_error = 64.0 * 1.1102230246251565e-16 * kTwoPi * (days * 1.0027378119113546 + 4.0);
    const double u = 1.1102230246251565e-16;
    MotionBound out;
    out.speed = round_up_bound(source->speed + omega * across);
    out.jitter = round_up_bound(source->jitter + 2.0 * angle_error * across + 2.0 * kPlaceRounding * length +
                                2.0 * u * (source->reach + length));
    out.reach = round_up_bound((source->reach + length) * (1.0 + u));
    out.velocity = round_up_bound((source->velocity + kEarthRotationRate * across) * (1.0 + 2.0 * u));
    if (!std::isfinite(out.speed) || !std::isfinite(out.jitter) || !std::isfinite(out.reach) ||
        !std::isfinite(out.velocity))
        return std::nullopt;
    return out;
}

FixedStarEvaluator::FixedStarEvaluator(double ra_deg, double dec_deg, double pmra_mas, double pmdec_mas,
                                       double parallax, double rv)
    : ra_(ra_deg * kDegToRad),
      dec_(dec_deg * kDegToRad),
      pm_ra_(pmra_mas * kRadiansPerArcsecond / 1000.0),
      pm_dec_(pmdec_mas * kRadiansPerArcsecond / 1000.0),
      parallax_(parallax),
      rv_(rv) {
    const double ca = std::cos(ra_);
    const double sa = std::sin(ra_);
    const double cd = std::cos(dec_);
    const double sd = std::sin(dec_);
    u_ = Vec3{cd * ca, cd * sa, sd};
    p_ = Vec3{-sa, ca, 0.0};
    q_ = Vec3{-sd * ca, -sd * sa, cd};
}

FixedStarEvaluator::Linear FixedStarEvaluator::linear() const {
    const Vec3 m = add(scaled(pm_ra_, p_), scaled(pm_dec_, q_));
    if (parallax_ > 1e-9) {
        // A parallax of p mas puts the star at (1000 / p) pc.
        const double r = (1000.0 / parallax_) * kAuPerParsec * kKmPerAu;
        const double w = rv_ * kSecondsPerJulianYear;
        return Linear{Vec3{r * u_.x, r * u_.y, r * u_.z},
                      Vec3{w * u_.x + r * m.x, w * u_.y + r * m.y, w * u_.z + r * m.z}, 1.0};
    }
    // No parallax (also NaN): a direction at a huge fixed distance, without radial motion.
    return Linear{u_, m, kDistantStarKm};
}

void FixedStarEvaluator::compute_state(double epoch, State6& out) {
    const double y = (epoch - 2451545.0) / 365.25;
    const Linear l = linear();
    // With parallax the scale is 1 and its product exact.
    out[0] = (l.base.x + y * l.rate.x) * l.scale;
    out[1] = (l.base.y + y * l.rate.y) * l.scale;
    out[2] = (l.base.z + y * l.rate.z) * l.scale;
    out[3] = 0.0;
    out[4] = 0.0;
    out[5] = 0.0;
}

std::optional<MotionBound> FixedStarEvaluator::motion_bound(double t0, double t1) const {
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
    const double u = 1.1102230246251565e-16;
    const Linear l = linear();
    const double years = std::fmax(std::fabs(t0 - 2451545.0), std::fabs(t1 - 2451545.0)) / 365.25;
    const double base[3] = {l.base.x, l.base.y, l.base.z};
    const double rate[3] = {l.rate.x, l.rate.y, l.rate.z};
    double speed2 = 0.0, jitter2 = 0.0, reach2 = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double b = std::fabs(base[j]) * l.scale;
        const double r = std::fabs(rate[j]) * l.scale;
        // y is within 2.1 u |y| of (t - J2000) / 365.25 (a subtraction and a division); the
        // product, the sum and the scaling each round once more relative to the terms.
        const double error = (3.1 * u * years * r + 2.0 * u * (b + years * r)) * (1.0 + 4.0 * u);
        const double speed = r / 365.25;
        speed2 += speed * speed;
        jitter2 += 4.0 * error * error;
        const double reach = (b + years * r) * (1.0 + 4.0 * u);
        reach2 += reach * reach;
    }
    MotionBound out;
    out.speed = round_up_bound(std::sqrt(speed2));
    out.jitter = round_up_bound(std::sqrt(jitter2));
    out.reach = round_up_bound(std::sqrt(reach2));
    out.velocity = 0.0;
    if (!std::isfinite(out.speed) || !std::isfinite(out.jitter) || !std::isfinite(out.reach)) return std::nullopt;
    return out;
}

}  // namespace tovra::native
