// Scalar geometry of primary directions, all angles in degrees: the pole height of a point's
// circle of position (Regiomontanus/Campanus construction, Topocentric proportional semi-arcs),
// the oblique ascension or descension W of a point under a pole, the direct arc under the
// significator's pole, and the Placidian hour angle at a temporal fraction and mundane arc.
// ra right ascension, dec declination, ha hour angle, dsa/nsa diurnal/nocturnal semi-arcs,
// geo_lat geographic latitude. Pure functions: no state, any thread.
//
// Errors: std::invalid_argument for a latitude outside (-90, 90) or non-finite coordinates,
// std::domain_error where the spherical construction has no real solution; the messages name
// the construction ("Campanus-Regiomontanus ...", "Topocentric pole ...", "Oblique ascension
// under pole ..."). The Placidian functions raise nothing (non-finite inputs give NaN).
#pragma once

namespace tovra::native {

// Guard of an asin argument: non-finite is std::invalid_argument "<label> requires a finite
// spherical argument", |x| > 1.000000000001 std::domain_error "<label> has no real spherical
// solution"; otherwise x clamped to [-1, 1].
double clamp_spherical_argument(const char* label, double x);

double campanus_regio_sin_zenith_distance(double dec, double ha, double geo_lat);
double regiomontanus_pole_height(double dec, double ha, double geo_lat);
double topocentric_pole_height(double ha, double dsa, double nsa, bool upper, double geo_lat);
// Oblique ascension (eastern point) or descension (western point) in [0, 360).
double under_pole_w(double ra, double dec, double pole_deg, bool is_eastern);
// under_pole_w with tan(pole_deg) and tan(dec) (of the same degrees converted to radians)
// supplied by a caller that reuses them: the same checks, the same bits.
double under_pole_w_with_tangents(double ra, double dec, double pole_deg, bool is_eastern, double tan_pole,
                                  double tan_dec);
// norm360(W(prom) - W(sig)) under one pole, both W on the significator's side of the meridian;
// the significator is checked before the promissor.
double under_pole_arc_native(double sig_ra, double sig_dec, bool sig_is_eastern, double prom_ra, double prom_dec,
                             double pole_deg);
double regiomontanus_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, bool sig_is_eastern,
                                    double prom_ra, double prom_dec, double geo_lat);
double topocentric_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, double sig_dsa, double sig_nsa,
                                  bool sig_upper, bool sig_is_eastern, double prom_ra, double prom_dec,
                                  double geo_lat);
// Hour angle at temporal fraction f (0 upper meridian, +-1 horizon, +-2 lower meridian), not
// reduced.
double placidian_required_ha(double f, double dsa, double nsa);
double placidian_mundane_arc(double sig_f, double prom_ha, double prom_dsa, double prom_nsa);

}  // namespace tovra::native
