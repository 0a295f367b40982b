// Twelve house cusps, ecliptic longitudes in degrees with cusp 1 first, in seven systems named
// by one code letter: E (Equal), W (Whole sign) and O (Porphyry) from the given ascendant and
// midheaven; C (Campanus), R (Regiomontanus), K (Koch) and P (Placidus) from ARMC, obliquity
// and latitude (degrees), recomputing ascendant and midheaven as the local angles do.
// Vectors are equatorial: x towards right ascension 0, z towards the north celestial pole.
// Pure functions: no state, safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "core/vec.hpp"

namespace tovra::native {

using HouseCusps = std::array<double, 12>;

// Throws std::invalid_argument "House system code cannot be empty" for an empty code.
void require_house_system_code(std::string_view system);

// Only the first character of `system` counts, case-sensitively. Errors: an empty or unknown
// code (std::invalid_argument), a circumpolar Placidus point (std::domain_error), a house
// circle parallel to the ecliptic (Vec3::unit's std::runtime_error).
HouseCusps calculate_houses_cusps(double armc, double obliquity, double lat, double asc, double mc,
                                  std::string_view system);

// Ecliptic longitude (degrees) where a house circle meets the ecliptic: P is one of the two
// opposite intersection directions; `upper` picks the one above the horizon (cusps 11 and 12)
// or below it (cusps 2 and 3); on the horizon itself the quadrant [lo, hi) decides.
double house_circle_longitude(const Vec3& p, double obliquity, const Vec3& zenith, bool upper, double lo, double hi);

// One Placidus cusp at fraction f of the ascendant's semi-arc above (cusps 11, 12) or below
// (cusps 2, 3) the horizon; the ascendant's diurnal semi-arc dsa_asc is in radians.
// Throws std::domain_error "placidus semi-arc event out of domain" for a circumpolar point.
double placidus_cusp_above(double f, double armc, double obliquity, double lat, double dsa_asc);
double placidus_cusp_below(double f, double armc, double obliquity, double lat, double nsa_asc);

}  // namespace tovra::native
