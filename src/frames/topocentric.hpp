// Two evaluators for positions that no kernel holds. TopocentricEvaluator: another evaluator's
// state seen from a fixed place on the WGS-84 ellipsoid, the place turned about the z axis of
// the source's frame by Greenwich mean sidereal time alone (the epoch is taken as the UT date;
// no polar motion, precession or nutation). FixedStarEvaluator: a catalogue star at any epoch
// from its J2000 position, proper motion, parallax and radial velocity, in km in the
// catalogue's frame, with zero velocity. Neither applies light time or aberration; both are
// immutable after construction apart from the base cache.
#pragma once

#include "core/evaluator.hpp"
#include "core/vec.hpp"

namespace tovra::native {

class TopocentricEvaluator final : public IEvaluator {
public:
    // Latitude (geodetic) and longitude (east positive) in degrees, elevation in metres.
    TopocentricEvaluator(EvaluatorPtr source, double lat_deg, double lon_deg, double elevation_m);

    // The source's bound, the place's turn with the Earth (|omega x O| to the speed and the
    // velocity, the sidereal angle's rounding to the jitter) and the rounding of the sums;
    // valid within 100 Julian centuries of J2000, nothing beyond.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    // The place in the Earth-fixed frame, km.
    Vec3 place() const;

    EvaluatorPtr source_;
    double lat_deg_;
    double lon_deg_;
    double elevation_m_;
};

class FixedStarEvaluator final : public IEvaluator {
public:
    // Degrees at J2000; proper motions in mas per Julian year (pmra_mas is mu_alpha * cos dec);
    // parallax in mas; rv in km/s.
    FixedStarEvaluator(double ra_deg, double dec_deg, double pmra_mas, double pmdec_mas, double parallax,
                       double rv);

    // Analytic: the position is linear in the epoch, (base + y rate) scale with y in Julian
    // years, so its speed is |rate| scale per year; the jitter is the rounding of y and of the
    // sums. Velocity zero.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    struct Linear {
        Vec3 base;
        Vec3 rate;
        double scale;
    };
    // The position at y Julian years past J2000 is (base + y rate) * scale, component by
    // component in that order.
    Linear linear() const;

    double ra_;
    double dec_;
    double pm_ra_;   // radians per Julian year, along the east direction p
    double pm_dec_;  // radians per Julian year, along the north direction q
    double parallax_;
    double rv_;
    Vec3 u_;  // unit direction at J2000
    Vec3 p_;  // unit east
    Vec3 q_;  // unit north
};

}  // namespace tovra::native
