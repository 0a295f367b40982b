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

}  // namespace

TopocentricEvaluator::TopocentricEvaluator(EvaluatorPtr source, double lat_deg, double lon_deg, double elevation_m)
    : source_(std::move(source)), lat_deg_(lat_deg), lon_deg_(lon_deg), elevation_m_(elevation_m) {}

void TopocentricEvaluator::compute_state(double epoch, State6& out) {
    State6 s{};
    source_->evaluate(epoch, s);
    const double phi = lat_deg_ * kDegToRad;
    const double lambda = lon_deg_ * kDegToRad;
    const double h = elevation_m_ / 1000.0;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double n = kWgs84EquatorialRadiusKm / std::sqrt(1.0 - kWgs84EccentricitySquared * (sin_phi * sin_phi));
    const double xe = (n + h) * cos_phi * std::cos(lambda);
    const double ye = (n + h) * cos_phi * std::sin(lambda);
    const double ze = (n * kWgs84OneMinusEccentricitySquared + h) * sin_phi;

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

void FixedStarEvaluator::compute_state(double epoch, State6& out) {
    const double y = (epoch - 2451545.0) / 365.25;
    const Vec3 m = add(scaled(pm_ra_, p_), scaled(pm_dec_, q_));
    if (parallax_ > 1e-9) {
        // A parallax of p mas puts the star at (1000 / p) pc.
        const double r = (1000.0 / parallax_) * kAuPerParsec * kKmPerAu;
        const double w = rv_ * kSecondsPerJulianYear;
        out[0] = r * u_.x + y * (w * u_.x + r * m.x);
        out[1] = r * u_.y + y * (w * u_.y + r * m.y);
        out[2] = r * u_.z + y * (w * u_.z + r * m.z);
    } else {
        // No parallax (also NaN): a direction at a huge fixed distance, without radial motion.
        out[0] = (u_.x + y * m.x) * kDistantStarKm;
        out[1] = (u_.y + y * m.y) * kDistantStarKm;
        out[2] = (u_.z + y * m.z) * kDistantStarKm;
    }
    out[3] = 0.0;
    out[4] = 0.0;
    out[5] = 0.0;
}

}  // namespace tovra::native
