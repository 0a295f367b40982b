// Apparent-position pipeline and NativePlanetaryEvaluator; see apparent.hpp.
#include "frames/apparent.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/caller_text.hpp"
#include "frames/sidereal.hpp"

namespace tovra::native {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// 2GM/c^2 of the deflectors, km.
constexpr double kSunSchwarzschildKm = 2.95325008;
constexpr double kJupiterSchwarzschildKm = 0.00282;
constexpr double kSaturnSchwarzschildKm = 0.000838;

// The order is load-bearing: kMars to kPluto are consecutive, so run_pipeline maps each of them to
// public slot 8 + (k - kMars), e.g. kSaturn = 6 reads slot 10; kBodyCount sizes the name table and
// BodyStates::bodies.
enum Body { kSun, kMoon, kMercury, kVenus, kMars, kJupiter, kSaturn, kUranus, kNeptune, kPluto, kBodyCount };

// Indexed by Body; admitted_body compares against these with exact, case-sensitive string
// equality.
constexpr const char* kAdmittedNames[kBodyCount] = {"Sun",     "Moon",   "Mercury", "Venus",   "Mars",
                                                    "Jupiter", "Saturn", "Uranus",  "Neptune", "Pluto"};

// Linear search giving the Body index, or -1 for any other name; run_pipeline throws on -1 before
// any body route is resolved.
int admitted_body(const std::string& name) {
    for (int k = 0; k < kBodyCount; ++k) {
        if (name == kAdmittedNames[k]) return k;
    }
    return -1;
}

struct State {
    Vec3 position;
    Vec3 velocity;
};

// Chains a barycentre's state with a state relative to it, adding positions and velocities
// separately.
State add(const State& a, const State& b) { return {add(a.position, b.position), add(a.velocity, b.velocity)}; }

}  // namespace

// The barycentric states of the Earth and the ten admitted bodies at the epoch.
struct NativePlanetaryEvaluator::BodyStates {
    State earth;
    // Indexed by Body; filled from the public routes only, never from the body routes.
    std::array<State, kBodyCount> bodies;
};

// The evaluators of one call's routes, taken from the route cache (under its mutex, one
// lookup at a time) the first time a run needs them and shared by the call's runs.
struct NativePlanetaryEvaluator::ResolvedRoutes {
    // Holds references, so the caller's route vectors must outlive this object; bodies gets one
    // (not yet resolved, empty) entry per body_routes entry.
    ResolvedRoutes(NativePlanetaryEvaluator& owner, const std::vector<RouteSpec>& public_routes,
                   const BodyRouteList& body_routes)
        : owner(owner), public_routes(public_routes), body_routes(body_routes), bodies(body_routes.size()) {}

    // Filled from the route cache on the first call, in public route order, so index k is public
    // slot k; later calls and later runs reuse the same list.
    const std::vector<std::shared_ptr<SpkSegmentEvaluator>>& public_evaluators() {
        if (publics.empty()) {
            publics.reserve(public_routes.size());
            for (const RouteSpec& route : public_routes) publics.push_back(owner.cached_evaluator(route));
        }
        return publics;
    }

    // The evaluators of a body's routes; null when the body has no entry in the body routes.
    const std::vector<std::shared_ptr<SpkSegmentEvaluator>>* body_evaluators(const std::string& name) {
        // The first entry with a matching name wins; a later duplicate name is never reached.
        for (std::size_t k = 0; k < body_routes.size(); ++k) {
            if (body_routes[k].first != name) continue;
            // The flag, not the list's emptiness, marks an entry as resolved, so an entry with no
            // routes is resolved once and yields an empty list, which sums to a zero position.
            if (!bodies[k].first) {
                for (const RouteSpec& route : body_routes[k].second) {
                    bodies[k].second.push_back(owner.cached_evaluator(route));
                }
                bodies[k].first = true;
            }
            return &bodies[k].second;
        }
        return nullptr;
    }

    NativePlanetaryEvaluator& owner;
    const std::vector<RouteSpec>& public_routes;
    const BodyRouteList& body_routes;
    std::vector<std::shared_ptr<SpkSegmentEvaluator>> publics;
    std::vector<std::pair<bool, std::vector<std::shared_ptr<SpkSegmentEvaluator>>>> bodies;
};

// Only the unit direction u is turned; the original length is reapplied at the end, and vectors
// shorter than 1e-10 km come back unchanged.
Vec3 apply_light_deflection(const Vec3& p, const std::vector<LightDeflector>& deflectors) {
    const double length = p.norm();
    if (length < 1e-10) return p;
    Vec3 u = divided(p, length);
    for (const LightDeflector& deflector : deflectors) {
        const Vec3& d = deflector.position;
        const double d_length = d.norm();
        if (d_length < 1e-10) continue;
        // The deflector-to-body vector, rebuilt from the current (already deflected) direction.
        const Vec3 s = subtract(scaled(length, u), d);
        const double s_length = s.norm();
        if (s_length < 1e-10) continue;
        const Vec3 e = divided(negated(d), d_length);  // deflector towards observer
        const Vec3 q = divided(s, s_length);           // deflector towards body
        // 1 + q·e nears 0 when the body lies straight behind the deflector as seen from the
        // observer; the floor of 1e-8 keeps the divisor nonzero.
        const double g = deflector.schwarzschild_radius_km / (d_length * std::max(1e-8, 1.0 + dot(q, e)));
        const Vec3 w = cross(u, cross(e, q));
        u = add(u, scaled(g, w));
        // Renormalised after each deflector so that the next one starts from a unit vector.
        u = divided(u, u.norm());
    }
    return scaled(length, u);
}

NativePlanetaryEvaluator::NativePlanetaryEvaluator(std::shared_ptr<NativeSpkKernelHandle> kernel)
    : kernel_(std::move(kernel)) {
    if (!kernel_) throw std::runtime_error("NativePlanetaryEvaluator requires a live NativeSpkKernelHandle");
    routes_.max_load_factor(1.0f);
}

// Look, release, fetch, relock, insert: the lock is not held during the handle call, so two
// threads may both fetch, and try_emplace keeps whichever inserted first and drops the other
// evaluator.
void NativePlanetaryEvaluator::ensure_route_evaluator(const RouteSpec& route) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (routes_.find(route) != routes_.end()) return;
    }
    // The handle has its own mutex; this object's is not held while it reads the file.
    std::shared_ptr<SpkSegmentEvaluator> evaluator = kernel_->segment_evaluator(route);
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.try_emplace(route, std::move(evaluator));
}

// ensure_route_evaluator either leaves the route cached or throws, so the loop returns on its
// second lookup at the latest.
std::shared_ptr<SpkSegmentEvaluator> NativePlanetaryEvaluator::cached_evaluator(const RouteSpec& route) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = routes_.find(route);
            if (found != routes_.end()) return found->second;
        }
        ensure_route_evaluator(route);
    }
}

std::size_t NativePlanetaryEvaluator::route_cache_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return routes_.size();
}

void NativePlanetaryEvaluator::prepare_routes(const std::vector<RouteSpec>& public_routes,
                                              const BodyRouteList& body_routes) {
    // Checked before any route is fetched, so a wrong count caches nothing.
    if (public_routes.size() != kPublicRouteCount) {
        throw std::runtime_error("admitted planetary evaluator requires 14 public route specs");
    }
    // Fetching everything up front makes the pipeline's later lookups cache hits.
    for (const RouteSpec& route : public_routes) ensure_route_evaluator(route);
    for (const auto& [name, routes] : body_routes) {
        for (const RouteSpec& route : routes) ensure_route_evaluator(route);
    }
}

void NativePlanetaryEvaluator::evaluate_admitted_bodies(const std::vector<std::string>& bodies,
                                                        const std::vector<RouteSpec>& public_routes,
                                                        const BodyRouteList& body_routes, const Mat3& rotation,
                                                        double epoch_tdb, double obliquity_deg,
                                                        std::vector<ApparentTriple>& out, bool longitude_only) {
    if (public_routes.size() != kPublicRouteCount) {
        throw std::runtime_error("admitted planetary evaluator requires 14 public route specs");
    }
    // No prepare_routes here: routes missing from the cache are fetched lazily through
    // cached_evaluator.
    ResolvedRoutes resolved(*this, public_routes, body_routes);
    run_pipeline(bodies, resolved, rotation, epoch_tdb, obliquity_deg, out, longitude_only, nullptr);
}

void NativePlanetaryEvaluator::run_pipeline(const std::vector<std::string>& bodies, ResolvedRoutes& resolved,
                                            const Mat3& rotation, double epoch_tdb, double obliquity_deg,
                                            std::vector<ApparentTriple>& out, bool longitude_only,
                                            BodyStates* keep_states) {
    // 1. The public routes at the epoch, then the barycentric states.
    const auto& publics = resolved.public_evaluators();
    std::array<State, kPublicRouteCount> slot;
    for (std::size_t k = 0; k < kPublicRouteCount; ++k) {
        double position[3], velocity[3];
        // Two-part epoch with a zero second part; every state is at the unretarded epoch.
        publics[k]->evaluate_state_split(epoch_tdb, 0.0, position, velocity);
        slot[k] = State{{position[0], position[1], position[2]}, {velocity[0], velocity[1], velocity[2]}};
    }
    BodyStates states;
    // Earth is the Earth-Moon barycentre plus Earth relative to it; the Moon, Mercury and Venus
    // are built the same way from slots 3, 4-5 and 6-7.
    states.earth = add(slot[1], slot[2]);
    states.bodies[kSun] = slot[0];
    states.bodies[kMoon] = add(slot[1], slot[3]);
    states.bodies[kMercury] = add(slot[4], slot[5]);
    states.bodies[kVenus] = add(slot[6], slot[7]);
    for (int k = kMars; k < kBodyCount; ++k) states.bodies[k] = slot[8 + (k - kMars)];
    const Vec3& earth = states.earth.position;

    // 2. Light time. The working state is keyed by name: a name asked for twice shares one.
    struct Working {
        const std::string* name;
        int body;
        double tau;
        Vec3 vector;
        const std::vector<std::shared_ptr<SpkSegmentEvaluator>>* evaluators;
    };
    // One entry per distinct name, holding a pointer into bodies; working_of maps each request
    // index to its entry, found by linear search.
    std::vector<Working> working;
    std::vector<std::size_t> working_of(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const int body = admitted_body(bodies[i]);
        if (body < 0) throw std::runtime_error("admitted evaluator received unsupported body: " + caller_text(bodies[i]));
        const Vec3 v = subtract(states.bodies[body].position, earth);
        std::size_t w = 0;
        while (w < working.size() && *working[w].name != bodies[i]) ++w;
        if (w == working.size()) working.push_back(Working{&bodies[i], body, 0.0, {}, nullptr});
        working[w].vector = v;
        // The first light-time guess is the geometric distance at the epoch over c, in days.
        working[w].tau = v.norm() / kSpeedOfLightKmPerDay;
        working_of[i] = w;
    }
    // At most three passes; a pass converges only if every request's light time moved by less than
    // 1e-14 day.
    for (int pass = 0; pass < 3; ++pass) {
        bool converged = true;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            Working& body = working[working_of[i]];
            if (body.evaluators == nullptr) {
                // Resolved lazily on the first pass, so a body without routes throws only after
                // the public routes were evaluated.
                body.evaluators = resolved.body_evaluators(bodies[i]);
                if (body.evaluators == nullptr) {
                    throw std::runtime_error("missing admitted route specs for body: " + caller_text(bodies[i]));
                }
            }
            // The retarded epoch is one double, its second part 0.
            const double retarded = epoch_tdb - body.tau;
            // The body's barycentric position is the sum of its routes at the retarded epoch,
            // while the Earth stays at the epoch.
            Vec3 position{0.0, 0.0, 0.0};
            for (const auto& evaluator : *body.evaluators) {
                double p[3];
                evaluator->evaluate_position_split(retarded, 0.0, p);
                position = add(position, Vec3{p[0], p[1], p[2]});
            }
            const Vec3 v = subtract(position, earth);
            const double tau = v.norm() / kSpeedOfLightKmPerDay;
            // Written with ! so that a NaN light time counts as not converged.
            if (!(std::fabs(tau - body.tau) < 1e-14)) converged = false;
            body.tau = tau;
            body.vector = v;
        }
        if (converged) break;
    }

    // 3 to 6, per requested body: deflection, aberration, the caller's frame, the ecliptic.
    const double eps = obliquity_deg * kRadiansPerDegree;
    const double cos_eps = std::cos(eps);
    const double sin_eps = std::sin(eps);
    std::vector<ApparentTriple> results;
    results.reserve(bodies.size());
    std::vector<LightDeflector> deflectors;
    deflectors.reserve(3);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const Working& body = working[working_of[i]];
        Vec3 p = body.vector;
        // The Sun and Moon are not deflected, and Jupiter and Saturn are not deflected by
        // themselves; deflector positions are geometric at the epoch.
        if (body.body != kSun && body.body != kMoon) {
            deflectors.clear();
            deflectors.push_back({subtract(states.bodies[kSun].position, earth), kSunSchwarzschildKm});
            if (body.body != kJupiter) {
                deflectors.push_back({subtract(states.bodies[kJupiter].position, earth), kJupiterSchwarzschildKm});
            }
            if (body.body != kSaturn) {
                deflectors.push_back({subtract(states.bodies[kSaturn].position, earth), kSaturnSchwarzschildKm});
            }
            p = apply_light_deflection(p, deflectors);
        }
        // Aberration uses the Earth's barycentric velocity at the epoch.
        p = apply_aberration_velocity(p, states.earth.velocity);
        const Vec3 x = Mat3::mul_vec(rotation, p);
        // Rotation about the x axis by the obliquity, from the caller's equatorial frame to the
        // ecliptic.
        const Vec3 g{x.x, x.y * cos_eps + x.z * sin_eps, -x.y * sin_eps + x.z * cos_eps};
        double longitude = std::atan2(g.y, g.x) * kDegreesPerRadian;
        // Wraps into [0, 360): -30 gives -30 - 360*floor(-1/12) = 330. A tiny negative such as
        // -1e-14 can round to exactly 360, which the next check turns into 0.
        longitude = longitude - 360.0 * std::floor(longitude / 360.0);
        // Written so that NaN passes through: NaN is neither negative nor at least 360.
        if (longitude < 0.0 || longitude >= 360.0) longitude = 0.0;
        // Longitude-only runs skip the zero-vector check, so a zero vector gives atan2(0, 0) = 0
        // without an error.
        if (longitude_only) {
            results.push_back({longitude, 0.0, 0.0});
            continue;
        }
        const double d2 = dot(g, g);
        if (d2 == 0.0) throw std::runtime_error("native planetary evaluator received a zero-magnitude equatorial vector");
        const double distance = std::sqrt(d2);
        // The clamp keeps rounding just beyond ±1 out of asin's domain error.
        const double latitude = std::asin(std::clamp(g.z / distance, -1.0, 1.0)) * kDegreesPerRadian;
        results.push_back({longitude, latitude, distance});
    }
    // out is replaced only once every body succeeded; on an exception it is left as it was.
    out = std::move(results);
    if (keep_states != nullptr) *keep_states = states;
}

std::vector<ApparentPlanetRecord> NativePlanetaryEvaluator::evaluate_all_planets_apparent_geocentric_ecliptic(
    const std::vector<std::string>& bodies, const std::vector<RouteSpec>& public_routes,
    const BodyRouteList& body_routes, double epoch_tdb, double obliquity_deg, const Mat3& rotation) {
    // All routes are cached first, so the run only reads from the cache.
    prepare_routes(public_routes, body_routes);
    ResolvedRoutes resolved(*this, public_routes, body_routes);
    std::vector<ApparentTriple> triples;
    BodyStates states;
    run_pipeline(bodies, resolved, rotation, epoch_tdb, obliquity_deg, triples, false, &states);

    // The speed is analytic and geometric: the barycentric states at the epoch, tilted by the
    // obliquity, without light time, deflection, aberration or the caller's matrix.
    const double eps = obliquity_deg * kRadiansPerDegree;
    const double cos_eps = std::cos(eps);
    const double sin_eps = std::sin(eps);
    std::vector<ApparentPlanetRecord> records;
    records.reserve(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Already validated by run_pipeline, so the index is never -1 here.
        const State& body = states.bodies[admitted_body(bodies[i])];
        const Vec3 r = subtract(body.position, states.earth.position);
        const Vec3 v = subtract(body.velocity, states.earth.velocity);
        const double X = r.x;
        const double Y = r.y * cos_eps + r.z * sin_eps;
        const double Xdot = v.x;
        const double Ydot = v.y * cos_eps + v.z * sin_eps;
        const double s = X * X + Y * Y;
        // The derivative of atan2(Y, X), (X·Ydot - Y·Xdot)/(X² + Y²) in rad/day, converted to
        // deg/day; near-zero projected distances give speed 0, and a negative speed sets
        // retrograde.
        const double speed = s <= 1e-18 ? 0.0 : (X * Ydot - Y * Xdot) / s * kDegreesPerRadian;
        records.push_back({bodies[i], triples[i][0], triples[i][1], triples[i][2], speed, speed < 0.0});
    }
    return records;
}

std::vector<ApparentPlanetRecord> NativePlanetaryEvaluator::evaluate_all_planets_apparent_with_speed(
    const std::vector<std::string>& bodies, const std::vector<RouteSpec>& public_routes,
    const BodyRouteList& body_routes, double epoch_tdb, double obliquity_deg, const Mat3& rotation,
    double rate_step_days, double rate_minus_epoch_tdb, double rate_minus_obliquity_deg,
    const Mat3& rate_minus_rotation, double rate_plus_epoch_tdb, double rate_plus_obliquity_deg,
    const Mat3& rate_plus_rotation) {
    prepare_routes(public_routes, body_routes);
    // The three runs share one ResolvedRoutes, so each route's evaluator is taken from the cache
    // once per call.
    ResolvedRoutes resolved(*this, public_routes, body_routes);
    std::vector<ApparentTriple> now, minus, plus;
    run_pipeline(bodies, resolved, rotation, epoch_tdb, obliquity_deg, now, false, nullptr);
    run_pipeline(bodies, resolved, rate_minus_rotation, rate_minus_epoch_tdb, rate_minus_obliquity_deg, minus, true,
                 nullptr);
    run_pipeline(bodies, resolved, rate_plus_rotation, rate_plus_epoch_tdb, rate_plus_obliquity_deg, plus, true,
                 nullptr);
    std::vector<ApparentPlanetRecord> records;
    records.reserve(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // With both longitudes in [0, 360) the fmod result lies in [0, 360) and the difference
        // ends in [-180, 180): plus 1 and minus 359 give fmod(182, 360) - 180 = 2 degrees.
        double d = std::fmod(plus[i][0] - minus[i][0] + 540.0, 360.0);
        if (d < 0.0) d += 360.0;
        d -= 180.0;
        // Divides by 2·rate_step_days whatever the minus and plus epochs actually are.
        const double speed = d / (2.0 * rate_step_days);
        records.push_back({bodies[i], now[i][0], now[i][1], now[i][2], speed, speed < 0.0});
    }
    return records;
}

}  // namespace tovra::native
