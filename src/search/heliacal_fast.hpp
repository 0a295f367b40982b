// The mornings of the heliacal searches decided without the nutation: a cheap decision beside the
// exact morning test of heliacal.cpp. Epochs are UT Julian dates (the evaluators read at TT = UT
// + delta_t / 86400), angles degrees; the evaluators are those of the search (heliacal.hpp).
//
// Contract: a verdict only where it equals the exact test's. Each answer other than `undecided`
// is the one the exact test of that morning gives with the nutation of the series registered when
// the decider was made; wherever a note below does not hold, or an evaluator fails, or the series
// was replaced since, the answer is `undecided` and the caller runs the exact test.
//
// Notes (the checks in heliacal_fast.cpp carry these numbers):
// 1. The elongation. The star's and the Sun's true ecliptic longitudes of date carry the same
//    delta psi, so their difference depends on the nutation only through rounding: its value on
//    the mean ecliptic of date decides its sign and its place against the setting's thresholds
//    where it is clear of them by that rounding; near 0 or +-180 (the reduction's wrap) nothing.
// 2. The altitude band. The true equator and equinox of date with the apparent sidereal time
//    place the observer as the mean ones with the mean sidereal time do, but for the tilt of the
//    pole, at most |delta epsilon| + |delta psi| sin(eps) to second order. Leaving the nutation
//    out moves an altitude by at most that angle times |geocentric| / |topocentric| distance;
//    twice the registered series' bound covers the second-order terms and distance ratios up to
//    about 2, and the checks ask for 1.01. A series whose bound is half a degree or more decides
//    nothing.
// 3. Rounding of the altitudes. Away from the zenith and nadir asin is well conditioned: where
//    the Sun's altitude is compared with the band (within it of -av, for av at most 89 degrees)
//    its rounding is far below the allowance. The star's declination goes through asin near +-1
//    for a star at a celestial pole, where it rounds at up to about 3e-8 radian (1.6e-6
//    degree): the star's margin carries an allowance above that.
// 4. The Sun's shape over the window. Between latitudes -66 and 66 degrees, for a Sun whose
//    topocentric declination stays within 30 degrees of the equator and drifts by at most 8
//    degrees a day over the whole window (from the Sun evaluator's motion bound over it, with
//    the observer's motion and the frame's turn, not from the window's ends alone), the Sun's
//    diurnal swing (at least 360 cos 66 cos 30 = 127 degrees a day) outruns twice its drift
//    except within 4 degrees of hour angle of a culmination: over the half-day window a smooth
//    altitude without the nutation falls to at most one turn and then rises to at most one
//    other. What the bounds cannot make smooth (aberration by the Earth evaluator's velocity
//    bound, the Sun evaluator's jitter) keeps the computed altitude S within an offset of such a
//    shaped one; the Sun's comparisons below clear the band widened by twice that offset.
// 5. The crossing. With S below the band at the window's start and above it at its end, and two
//    probes tlo < thi inside the window with S below the band at tlo and above it at thi, every
//    sign change of the exact objective lies in [tlo, thi] (the shape of note 4 keeps S below
//    the band on [start, tlo] and above it on [thi, end]). So does the exact Sun's moment t:
//    the ends bracket it, and Brent's last bracket holds a sign change and closes to within a
//    few doubles of it.
// 6. The star. Its altitude with the nutation at t lies within the band of its altitude without
//    it at t, which lies within the star's largest altitude change over [tlo, thi] of its value
//    at any point of it: the zenith's speed among the stars, widened for the observer's
//    parallax, plus the star's own motion, from the star evaluator's motion bound over
//    [tlo, thi]. Without such a bound nothing is decided.
// 7. The Sun's reach, at every latitude. A morning whose exact Sun's altitudes all lie on one
//    side of -av over its window, by altitude_range_over from the ends without the nutation
//    and twice the series' bounds on |delta psi| + |delta epsilon| as the nutation's turn, holds
//    no crossing for the exact solve either (neither its bracket nor its turn finds one):
//    invisible for the rising, no candidate for the setting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/evaluator.hpp"
#include "core/vec.hpp"
#include "frames/nutation.hpp"
#include "search/altitude.hpp"

namespace tovra::native {

// A morning decided without the nutation, or left to the exact test.
enum class Verdict { invisible, visible, undecided };

// The elongation at a noon without the nutation (note 1), with how far the exact one can lie
// from it.
struct NoonElongation {
    double value = 0.0;
    double margin = 0.0;
};

NoonElongation noon_elongation(IEvaluator& star, IEvaluator& sun, IEvaluator* earth, double jd_tt);

// Whether the exact elongation lies in (lo, hi): an answer only when it holds for every value
// within the margin (an end exactly on a bound does not), and none near 0 or +-180 (note 1).
std::optional<bool> elongation_within(const NoonElongation& e, double lo, double hi);

// The altitude band of note 2 from the series registered when it was made.
class AltitudeBand {
public:
    AltitudeBand();
    // False when no series is registered (the exact path then raises its error) or it was
    // replaced since.
    bool usable() const;
    // The band in degrees for an altitude at a TT within `centuries` of J2000 (its absolute value
    // bounded), with |sin| of the obliquity at most sin_obliquity.
    double degrees(double centuries, double sin_obliquity) const;
    // How far the nutation can turn a direction at most, twice over, degrees (note 7).
    double turn_degrees(double centuries) const;

private:
    std::shared_ptr<const NutationSeries> series_;
    std::uint64_t generation_ = 0;
};

// A search's own state between mornings: the last decided morning's crossing of -av without the
// nutation and the Sun's rate there (0: none), a start for the next morning's. A guess only: the
// probes of note 5 check wherever it leads.
struct CrossingHint {
    double t = 0.0;
    double rate = 0.0;
};

// A morning decided, with where the exact Sun's moment lies when it crosses -av: in
// [earliest, latest], as every sign change of the exact objective over the window does. For a
// morning whose Sun cannot reach -av (note 7), no moment: `crossing` is false. Where the star
// decided it (note 6): `at` the crossing without the nutation at which its altitude was taken,
// `star_altitude` the star's altitude there without the nutation, `star_band` what the nutation
// can move it by and `star_motion` what it can move between `at` and any epoch of
// [earliest, latest], degrees: the verdict is visible where star_altitude less the two and
// kStarRounding clears kStarVisibleAltitude, invisible where it plus them stays below.
struct Morning {
    Verdict verdict = Verdict::undecided;
    bool crossing = true;
    double earliest = 0.0;
    double latest = 0.0;
    double at = 0.0;
    double star_altitude = 0.0;
    double star_band = 0.0;
    double star_motion = 0.0;
};

// Note 3: the allowance of the star's margin for its altitude's rounding, degrees.
constexpr double kStarRounding = 1e-5;

// The setting's day decided without the nutation.
enum class SettingVerdict { candidate, nothing, stops, undecided };

// The decider of one search: the place, -av and the evaluators, and the band of the series
// registered at its construction. Const and stateless besides the caller's CrossingHint.
class FastMornings {
public:
    FastMornings(double lat, double lon, double av, IEvaluator& star, IEvaluator& sun, IEvaluator* earth);

    bool usable() const { return band_.usable(); }

    // The rising's morning of midnight x with delta T dt (the search's value at that noon).
    Verdict rising(double x, double dt, CrossingHint& hint) const;

    // The setting's day of midnight x: a candidate, nothing, the stop, or undecided. A candidate's
    // Sun's moment must not come before jd_start.
    SettingVerdict setting(double x, double dt, double threshold, double stop, double jd_start,
                           CrossingHint& hint) const;

    // The morning test of notes 2 to 7 alone, the elongation aside.
    Morning morning(double x, double dt, CrossingHint& hint) const;

private:
    Morning decide(double x, double dt, const UnrefractedAltitude& s0, const UnrefractedAltitude& s1,
                   double centuries, CrossingHint& hint) const;
    // Note 4: how far the Sun's altitude may stray from a shaped one over the window [t0, t1]
    // (aberration and jitter), degrees; nothing where the shape does not hold.
    std::optional<double> sun_spread(double t0, double t1, double dt, const UnrefractedAltitude& s0,
                                     const UnrefractedAltitude& s1) const;
    // Note 6: the star's largest altitude change between tc and any epoch of [earliest, latest],
    // degrees; nothing without a motion bound.
    std::optional<double> star_reach(const UnrefractedAltitude& a, double tc, double earliest, double latest,
                                     double dt) const;
    std::optional<NoonElongation> noon(double x, double dt) const;

    double lat_;
    double lon_;
    double target_;
    IEvaluator& star_;
    IEvaluator& sun_;
    IEvaluator* earth_;
    AltitudeBand band_;
};

}  // namespace tovra::native
