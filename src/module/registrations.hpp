// One registration function per registered class or module function. Each is defined in the
// bind file of the subsystem that owns it and called from exactly one registry row.
#pragma once

#include <pybind11/pybind11.h>

namespace tovra::native {

using module_ref = pybind11::module_&;

// Numerical core (src/core)
void register_vallicor_chebyshev_enclosure(module_ref m);  // bind_interval.cpp
// Registered by row_03, ahead of every row that registers another evaluator (rows 04, 06, 07, 08
// and 24), so a class registered later can be given it as a pybind11 base, which pybind11 requires
// to exist first.
void register_ievaluator(module_ref m);                    // bind_evaluator.cpp
// These three are called together by row_08, after row_06 has registered the kernel-backed
// evaluators.
void register_relative_evaluator(module_ref m);
void register_sum_evaluator(module_ref m);
void register_negate_evaluator(module_ref m);
// Vec3 and Mat3 come from row_13, after rows 05 to 12 and before the frame, conversion and bulk
// rows 16, 23, 25 and 26.
void register_vec3(module_ref m);  // bind_vec.cpp
void register_mat3(module_ref m);
void register_chebyshev_evaluator(module_ref m);  // bind_chebyshev.cpp
// Declared with bind_chebyshev.cpp but called from row_14 among the time and nutation functions,
// not from row_06 with chebyshev_evaluator.
void register_runtime_avx2_available(module_ref m);
void register_type13_evaluator(module_ref m);  // bind_type13.cpp
// Called alone by row_07, right after row_06 has registered type13_evaluator from the same bind
// file.
void register_lagrange_evaluator_alias(module_ref m);
void register_spk_type13_record(module_ref m);
// Row_18 calls these record functions in declaration order, then appends
// register_spk_type13_record from the bind_type13.cpp group.
void register_horner(module_ref m);  // bind_records.cpp
void register_lagrange_interpolate(module_ref m);
void register_spk_chebyshev_record(module_ref m);
void register_spk_chebyshev_record_with_derivative(module_ref m);
void register_spk_chebyshev_series_record(module_ref m);
void register_spk_chebyshev_series_record_with_derivative(module_ref m);
void register_spk_chebyshev_series_bulk_evaluate(module_ref m);
// All six solvers are registered by row_20 in declaration order.
void register_brent_root(module_ref m);  // bind_solvers.cpp
void register_brent_minimize(module_ref m);
void register_newton_safe(module_ref m);
void register_find_roots(module_ref m);
void register_find_extrema(module_ref m);
void register_solve_light_time(module_ref m);

// NAIF kernels and time scales (src/kernels)
void register_tt_to_tdb_evaluator(module_ref m);  // bind_time.cpp
void register_julian_day(module_ref m);
void register_calendar_from_jd(module_ref m);
void register_load_naif_lsk(module_ref m);
void register_jd_utc_to_et_seconds_past_j2000(module_ref m);
// The DAF reader, the payload readers and load_spk_segment_evaluator are called from row_19, after
// row_06 has registered the segment evaluator and the kernel handle classes.
void register_read_daf_catalog(module_ref m);                  // bind_daf.cpp
void register_read_spk_chebyshev_segment_payload(module_ref m);  // bind_spk_payload.cpp
void register_read_spk_type13_segment_payload(module_ref m);
void register_spk_segment_evaluator(module_ref m);  // bind_spk_segment.cpp
void register_load_spk_segment_evaluator(module_ref m);
// The two handle classes are registered in row_06; open_spk_kernel and open_pck_kernel follow much
// later in row_19.
void register_native_spk_kernel_handle(module_ref m);  // bind_spk_handle.cpp
void register_open_spk_kernel(module_ref m);
void register_native_pck_kernel_handle(module_ref m);  // bind_pck.cpp
void register_open_pck_kernel(module_ref m);

// Earth orientation and apparent positions (src/frames)
void register_earth_rotation_angle(module_ref m);  // bind_sidereal.cpp
void register_greenwich_mean_sidereal_time(module_ref m);
void register_apparent_sidereal_time(module_ref m);
void register_rotation_matrix_multiply(module_ref m);
void register_rotation_matrix_apply(module_ref m);
void register_apply_aberration_velocity(module_ref m);
void register_apply_frame_bias(module_ref m);
// Declared with bind_sidereal.cpp but registered last in row_28, after the heliacal functions, not
// in row_16 with the rotation helpers.
void register_mean_obliquity_p03(module_ref m);
void register_radec_to_vec3(module_ref m);  // bind_conversions.cpp
void register_vec3_to_radec(module_ref m);
void register_lonlat_to_vec3(module_ref m);
void register_vec3_to_lonlat(module_ref m);
void register_vec3_to_lonlat_signed(module_ref m);
void register_geodetic_to_cartesian_wgs84(module_ref m);
void register_ecliptic_to_equatorial(module_ref m);
void register_equatorial_to_ecliptic(module_ref m);
void register_set_nutation_2000a_tables(module_ref m);  // bind_nutation.cpp
void register_nutation_2000a(module_ref m);
void register_nutation_2000r06_series_ready(module_ref m);
// Called alone by row_15, after row_14 has registered the nutation tables, nutation_2000a and the
// series-ready query.
void register_nutation_epoch_cache(module_ref m);
// Registered in row_06 with the kernel evaluators; the topocentric and fixed-star evaluators wait
// for row_24.
void register_native_planetary_evaluator(module_ref m);  // bind_apparent.cpp
void register_topocentric_evaluator(module_ref m);  // bind_topocentric.cpp
void register_fixed_star_evaluator(module_ref m);

// Event searches and visibility (src/search)
void register_longitude_difference(module_ref m);  // bind_longitude.cpp
void register_longitude_difference_batch(module_ref m);
void register_ecliptic_longitude_batch(module_ref m);
void register_find_aspects_to_longitude(module_ref m);
void register_declination_batch(module_ref m);
void register_angular_separation_evaluators(module_ref m);
void register_find_conjunctions(module_ref m);
void register_find_aspects(module_ref m);
void register_find_stations(module_ref m);
void register_find_ingresses(module_ref m);
// Declared with bind_longitude.cpp but called alone from row_21, after row_09 has registered the
// rest of this group.
void register_angular_separation_vectors(module_ref m);
// Row_10 registers the occultation event before find_occultations.
void register_occultation_event(module_ref m);  // bind_occultation.cpp
void register_find_occultations(module_ref m);
// register_event_type runs in row_11, one row ahead of the search_result and search_pool
// registrations in row_12.
void register_event_type(module_ref m);  // bind_pool.cpp
void register_search_result(module_ref m);
void register_search_pool(module_ref m);
// Row_22 calls register_event first, then the four eclipse and syzygy finders in declaration
// order.
void register_event(module_ref m);  // bind_eclipse.cpp
void register_find_solar_eclipses(module_ref m);
void register_find_lunar_eclipses(module_ref m);
void register_find_solar_syzygy_candidates(module_ref m);
void register_find_lunar_syzygy_candidates(module_ref m);
// Both visibility functions come from row_27, just before the heliacal row.
void register_physical_visibility_direct_extinction_kernel(module_ref m);  // bind_visibility.cpp
void register_physical_visibility_resolve_response_weights(module_ref m);
// Row_28 calls all seven heliacal functions in declaration order, then mean_obliquity_p03.
void register_heliacal_event(module_ref m);  // bind_heliacal.cpp
void register_arcus_visionis(module_ref m);
void register_target_topocentric_altitude(module_ref m);
void register_find_sun_at_alt(module_ref m);
void register_search_heliacal_rising(module_ref m);
void register_search_heliacal_setting(module_ref m);
void register_heliacal_signed_elongation(module_ref m);

// Astrological techniques (src/astrology)
void register_mc_from_armc(module_ref m);  // bind_angles.cpp
// Row_16 registers these angle and house functions after the four rotation, aberration and
// frame-bias functions.
void register_asc_from_armc(module_ref m);
void register_vertex_from_armc(module_ref m);
void register_east_point_from_armc(module_ref m);
void register_reduce_local_angles(module_ref m);
void register_calculate_houses_cusps(module_ref m);
// Row_17 calls all fourteen directions functions in declaration order.
void register_native_speculum_point(module_ref m);  // bind_directions.cpp
void register_campanus_regio_sin_zenith_distance(module_ref m);
void register_regiomontanus_pole_height(module_ref m);
void register_topocentric_pole_height(module_ref m);
void register_under_pole_w(module_ref m);
void register_under_pole_arc_native(module_ref m);
void register_regiomontanus_under_pole_arc(module_ref m);
void register_topocentric_under_pole_arc(module_ref m);
void register_compute_under_pole_pair_arcs(module_ref m);
void register_compute_under_pole_arcs_matrix(module_ref m);
void register_placidian_required_ha(module_ref m);
void register_placidian_mundane_arc(module_ref m);
void register_compute_placidian_pair_arcs(module_ref m);
void register_compute_placidian_arcs_matrix(module_ref m);

// Registered by row_29, the last row of the registry.
void register_harmogram_compute_components(module_ref m);  // bind_harmogram.cpp
void register_harmogram_trace_batch(module_ref m);
void register_harmogram_intensity_components(module_ref m);

// Lunar limb and penumbral geometry (src/limb)
void register_penumbral_clearance_scan(module_ref m);  // bind_penumbral.cpp
void register_penumbral_clearance_scanner(module_ref m);
void register_penumbral_envelope_candidate(module_ref m);
void register_penumbral_lawful_azimuth_interval(module_ref m);
void register_penumbral_envelope_candidates(module_ref m);
// Row_25 calls spherical_coords, cubic_smoothing_spline, the two sky-plane functions, max_per_bin,
// point2d and lola_point_cloud in that order; the other bulk and hull functions go to row_26.
void register_spherical_coords(module_ref m);  // bind_cloud.cpp
void register_sky_plane_projection(module_ref m);
void register_sky_plane_pa_bin_maxima(module_ref m);
void register_lola_point_cloud(module_ref m);
void register_cubic_smoothing_spline(module_ref m);  // bind_spline.cpp
void register_max_per_bin(module_ref m);             // bind_bulk.cpp
void register_normalize_vectors_bulk(module_ref m);
void register_dot_product_bulk(module_ref m);
void register_cross_product_bulk(module_ref m);
void register_project_onto_plane_bulk(module_ref m);
void register_cartesian_to_spherical_bulk(module_ref m);
void register_spherical_to_cartesian_bulk(module_ref m);
void register_normalize_longitude_bulk(module_ref m);
void register_bin_by_position_angle(module_ref m);
void register_select_max_radius_per_bin(module_ref m);
void register_lexsort_by_bin_and_radius(module_ref m);
// Registered in row_25, so it exists before row_26 registers convex_hull_2d and
// ray_hull_intersection from the same bind file.
void register_point2d(module_ref m);  // bind_hull.cpp
void register_convex_hull_2d(module_ref m);
void register_ray_hull_intersection(module_ref m);

}  // namespace tovra::native
