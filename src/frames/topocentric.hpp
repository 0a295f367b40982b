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

protected:
    void compute_state(double epoch, State6& out) override;

private:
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

protected:
    void compute_state(double epoch, State6& out) override;

private:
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
