// Apparent geocentric ecliptic positions and speeds of the Sun, Moon and planets from SPK
// segments: light time, light deflection by the Sun, Jupiter and Saturn, annual aberration, a
// caller's rotation matrix (precession and nutation) and a caller's obliquity. Epochs are TDB
// Julian dates; positions km, velocities km/day; angles degrees; the kernel frame is the ICRF.
//
// Locking: each NativePlanetaryEvaluator has one mutex guarding its route cache, held for one
// lookup or one insertion at a time, never while the kernel handle is asked for a segment or a
// segment is evaluated; no other lock is taken under it. Segments are evaluated through their
// two-part operations, which bypass their one-entry caches.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vec.hpp"
#include "kernels/spk_handle.hpp"
#include "kernels/spk_segment.hpp"

namespace tovra::native {

// One deflecting body: its position relative to the observer (km) and its 2GM/c^2 (km).
struct LightDeflector {
    Vec3 position;
    double schwarzschild_radius_km = 0.0;
};

// The observer-to-body vector p deflected by each deflector in turn (Sun, then Jupiter, then
// Saturn as the pipeline lists them): the direction turns, the length stays.
Vec3 apply_light_deflection(const Vec3& p, const std::vector<LightDeflector>& deflectors);

// One result: longitude in [0, 360) (or NaN), latitude, distance km, speed deg/day.
struct ApparentPlanetRecord {
    std::string name;
    double longitude = 0.0;
    double latitude = 0.0;
    double distance = 0.0;
    double speed = 0.0;
    bool retrograde = false;
};

// (longitude, latitude, distance); (longitude, 0, 0) in longitude-only runs.
using ApparentTriple = std::array<double, 3>;

// Body name -> the routes whose positions add up to its barycentric position, in the caller's
// (dict) order.
using BodyRouteList = std::vector<std::pair<std::string, std::vector<RouteSpec>>>;

// The 14 public routes by slot: 0 Sun, 1 Earth-Moon barycentre, 2 Earth and 3 Moon relative to
// it, 4-5 Mercury's barycentre and Mercury, 6-7 the same for Venus, 8-13 the barycentres of
// Mars to Pluto.
inline constexpr std::size_t kPublicRouteCount = 14;

class NativePlanetaryEvaluator {
public:
    // Throws std::runtime_error "NativePlanetaryEvaluator requires a live NativeSpkKernelHandle"
    // for a null handle.
    explicit NativePlanetaryEvaluator(std::shared_ptr<NativeSpkKernelHandle> kernel);
    NativePlanetaryEvaluator(const NativePlanetaryEvaluator&) = delete;
    NativePlanetaryEvaluator& operator=(const NativePlanetaryEvaluator&) = delete;

    // Puts the route's segment evaluator into the route cache unless it is there; the handle's
    // errors propagate and insert nothing. Of two threads missing one route, the first
    // insertion stays.
    void ensure_route_evaluator(const RouteSpec& route);

    // The pipeline at one epoch for `bodies`, in order, into `out` (replaced). Every route must
    // be cached (ensure_route_evaluator) already; one that is not is fetched on the way.
    void evaluate_admitted_bodies(const std::vector<std::string>& bodies, const std::vector<RouteSpec>& public_routes,
                                  const BodyRouteList& body_routes, const Mat3& rotation, double epoch_tdb,
                                  double obliquity_deg, std::vector<ApparentTriple>& out, bool longitude_only);

    // One full run with the analytic geometric speed.
    std::vector<ApparentPlanetRecord> evaluate_all_planets_apparent_geocentric_ecliptic(
        const std::vector<std::string>& bodies, const std::vector<RouteSpec>& public_routes,
        const BodyRouteList& body_routes, double epoch_tdb, double obliquity_deg, const Mat3& rotation);

    // A full run, then longitude-only runs at the minus and plus epochs; the speed is their
    // central difference over 2 rate_step_days.
    std::vector<ApparentPlanetRecord> evaluate_all_planets_apparent_with_speed(
        const std::vector<std::string>& bodies, const std::vector<RouteSpec>& public_routes,
        const BodyRouteList& body_routes, double epoch_tdb, double obliquity_deg, const Mat3& rotation,
        double rate_step_days, double rate_minus_epoch_tdb, double rate_minus_obliquity_deg,
        const Mat3& rate_minus_rotation, double rate_plus_epoch_tdb, double rate_plus_obliquity_deg,
        const Mat3& rate_plus_rotation);

    std::size_t route_cache_size() const;

private:
    struct BodyStates;
    struct ResolvedRoutes;

    // The pipeline; `keep_states` (optional) receives the barycentric states at the epoch. The
    // evaluators come from the route cache through `resolved`, once per route for all the runs
    // of one call.
    void run_pipeline(const std::vector<std::string>& bodies, ResolvedRoutes& resolved, const Mat3& rotation,
                      double epoch_tdb, double obliquity_deg, std::vector<ApparentTriple>& out, bool longitude_only,
                      BodyStates* keep_states);
    // Checks the route count and makes sure every public and body route is cached.
    void prepare_routes(const std::vector<RouteSpec>& public_routes, const BodyRouteList& body_routes);
    std::shared_ptr<SpkSegmentEvaluator> cached_evaluator(const RouteSpec& route);

    std::shared_ptr<NativeSpkKernelHandle> kernel_;
    mutable std::mutex mutex_;
    std::unordered_map<RouteSpec, std::shared_ptr<SpkSegmentEvaluator>, RouteSpecHash> routes_;
};

}  // namespace tovra::native
