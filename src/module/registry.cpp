// The registry: one function per row, called in row order. A class is registered whole before
// the next entry; a base class comes before its subclasses and a class before every signature
// that names it, so generated signatures read "_tovra_native.<Class>". Rows whose subsystems
// are not built yet register nothing.
#include "module/registry.hpp"

#include "module/registrations.hpp"

namespace tovra::native {

namespace {

// First row: the enclosure registration runs before anything else, even before the module
// docstring is set.
void row_01(module_ref m) { register_vallicor_chebyshev_enclosure(m); }

// Assigning doc() sets the module's __doc__, overwriting anything an earlier row put there.
void row_02(module_ref m) { m.doc() = "Tovra Native Backend Brask"; }

// Kept ahead of every row that registers an evaluator class, so any of them may name this one as
// its pybind11 base.
void row_03(module_ref m) { register_ievaluator(m); }

// The time-scale evaluator gets its own early row; the rest of bind_time.cpp waits for row_14.
void row_04(module_ref m) { register_tt_to_tdb_evaluator(m); }

// The five penumbral registrations run in declaration order, before row_13 registers Vec3 and
// Mat3.
void row_05(module_ref m) {
    register_penumbral_clearance_scan(m);
    register_penumbral_clearance_scanner(m);
    register_penumbral_envelope_candidate(m);
    register_penumbral_lawful_azimuth_interval(m);
    register_penumbral_envelope_candidates(m);
}

// Handle and evaluator classes from five bind files share one row; the functions that open kernels
// or load segments come later, in row_19.
void row_06(module_ref m) {
    register_chebyshev_evaluator(m);
    register_spk_segment_evaluator(m);
    register_native_spk_kernel_handle(m);
    register_native_pck_kernel_handle(m);
    register_native_planetary_evaluator(m);
    register_type13_evaluator(m);
}

// Alone, and right after row_06, which registers type13_evaluator.
void row_07(module_ref m) { register_lagrange_evaluator_alias(m); }

void row_08(module_ref m) {
    // Runs after row_06 and before row_24, between the two groups of evaluator classes.
    register_relative_evaluator(m);
    register_sum_evaluator(m);
    register_negate_evaluator(m);
}

void row_09(module_ref m) {
    // Ten functions of the longitude group; the two-vector form from the same bind file is held
    // back to row_21.
    register_longitude_difference(m);
    register_longitude_difference_batch(m);
    register_ecliptic_longitude_batch(m);
    register_find_aspects_to_longitude(m);
    register_declination_batch(m);
    register_angular_separation_evaluators(m);
    register_find_conjunctions(m);
    register_find_aspects(m);
    register_find_stations(m);
    register_find_ingresses(m);
}

void row_10(module_ref m) {
    // The occultation event is registered before the finder.
    register_occultation_event(m);
    register_find_occultations(m);
}

// A row of its own, one ahead of search_result and search_pool.
void row_11(module_ref m) { register_event_type(m); }

void row_12(module_ref m) {
    register_search_result(m);
    register_search_pool(m);
}

void row_13(module_ref m) {
    // Vec3 and Mat3 land here, before the rotation, conversion and bulk rows 16, 23, 25 and 26.
    register_vec3(m);
    register_mat3(m);
}

void row_14(module_ref m) {
    // Functions from four bind files share this row; set_nutation_2000a_tables precedes
    // nutation_2000a and the series-ready query within it.
    register_julian_day(m);
    register_calendar_from_jd(m);
    register_load_naif_lsk(m);
    register_jd_utc_to_et_seconds_past_j2000(m);
    register_earth_rotation_angle(m);
    register_greenwich_mean_sidereal_time(m);
    register_apparent_sidereal_time(m);
    register_set_nutation_2000a_tables(m);
    register_nutation_2000a(m);
    register_runtime_avx2_available(m);
    register_nutation_2000r06_series_ready(m);
}

// Alone, after row_14 has registered the nutation tables and functions.
void row_15(module_ref m) { register_nutation_epoch_cache(m); }

// Rotation and aberration helpers first, then the angle and house functions from bind_angles.cpp.
void row_16(module_ref m) {
    register_rotation_matrix_multiply(m);
    register_rotation_matrix_apply(m);
    register_apply_aberration_velocity(m);
    register_apply_frame_bias(m);
    register_mc_from_armc(m);
    register_asc_from_armc(m);
    register_vertex_from_armc(m);
    register_east_point_from_armc(m);
    register_reduce_local_angles(m);
    register_calculate_houses_cusps(m);
}

void row_17(module_ref m) {
    register_native_speculum_point(m);
    register_campanus_regio_sin_zenith_distance(m);
    register_regiomontanus_pole_height(m);
    register_topocentric_pole_height(m);
    register_under_pole_w(m);
    register_under_pole_arc_native(m);
    register_regiomontanus_under_pole_arc(m);
    register_topocentric_under_pole_arc(m);
    register_compute_under_pole_pair_arcs(m);
    register_compute_under_pole_arcs_matrix(m);
    register_placidian_required_ha(m);
    register_placidian_mundane_arc(m);
    register_compute_placidian_pair_arcs(m);
    register_compute_placidian_arcs_matrix(m);
}

void row_18(module_ref m) {
    // Record evaluators in declaration order, with spk_type13_record from the bind_type13.cpp
    // group last.
    register_horner(m);
    register_lagrange_interpolate(m);
    register_spk_chebyshev_record(m);
    register_spk_chebyshev_record_with_derivative(m);
    register_spk_chebyshev_series_record(m);
    register_spk_chebyshev_series_record_with_derivative(m);
    register_spk_chebyshev_series_bulk_evaluate(m);
    register_spk_type13_record(m);
}

void row_19(module_ref m) {
    // Readers and kernel openers, registered after the handle classes of row_06.
    register_read_daf_catalog(m);
    register_open_spk_kernel(m);
    register_open_pck_kernel(m);
    register_read_spk_chebyshev_segment_payload(m);
    register_load_spk_segment_evaluator(m);
    register_read_spk_type13_segment_payload(m);
}

void row_20(module_ref m) {
    register_brent_root(m);
    register_brent_minimize(m);
    register_newton_safe(m);
    register_find_roots(m);
    register_find_extrema(m);
    register_solve_light_time(m);
}

// angular_separation over two Vec3, the second overload of the name.
void row_21(module_ref m) { register_angular_separation_vectors(m); }

void row_22(module_ref m) {
    // register_event goes first, ahead of the four finders.
    register_event(m);
    register_find_solar_eclipses(m);
    register_find_lunar_eclipses(m);
    register_find_solar_syzygy_candidates(m);
    register_find_lunar_syzygy_candidates(m);
}

void row_23(module_ref m) {
    register_radec_to_vec3(m);
    register_vec3_to_radec(m);
    register_lonlat_to_vec3(m);
    register_vec3_to_lonlat(m);
    register_vec3_to_lonlat_signed(m);
    register_geodetic_to_cartesian_wgs84(m);
    register_ecliptic_to_equatorial(m);
    register_equatorial_to_ecliptic(m);
}

void row_24(module_ref m) {
    register_topocentric_evaluator(m);
    register_fixed_star_evaluator(m);
}

void row_25(module_ref m) {
    // Functions from four bind files, with point2d placed before the hull functions of row_26.
    register_spherical_coords(m);
    register_cubic_smoothing_spline(m);
    register_sky_plane_projection(m);
    register_sky_plane_pa_bin_maxima(m);
    register_max_per_bin(m);
    register_point2d(m);
    register_lola_point_cloud(m);
}

void row_26(module_ref m) {
    register_normalize_vectors_bulk(m);
    register_dot_product_bulk(m);
    register_cross_product_bulk(m);
    register_project_onto_plane_bulk(m);
    register_cartesian_to_spherical_bulk(m);
    register_spherical_to_cartesian_bulk(m);
    register_normalize_longitude_bulk(m);
    register_bin_by_position_angle(m);
    register_select_max_radius_per_bin(m);
    register_lexsort_by_bin_and_radius(m);
    register_convex_hull_2d(m);
    register_ray_hull_intersection(m);
}

void row_27(module_ref m) {
    register_physical_visibility_direct_extinction_kernel(m);
    register_physical_visibility_resolve_response_weights(m);
}

// Ends with mean_obliquity_p03, whose declaration sits with bind_sidereal.cpp.
void row_28(module_ref m) {
    register_heliacal_event(m);
    register_arcus_visionis(m);
    register_target_topocentric_altitude(m);
    register_find_sun_at_alt(m);
    register_search_heliacal_rising(m);
    register_search_heliacal_setting(m);
    register_heliacal_signed_elongation(m);
    register_mean_obliquity_p03(m);
}

void row_29(module_ref m) {
    // The last row.
    register_harmogram_compute_components(m);
    register_harmogram_trace_batch(m);
    register_harmogram_intensity_components(m);
}

}  // namespace

// Calls each row once, in numeric order; a throw from any row stops the sequence, keeps what
// earlier rows registered, skips the rest and propagates out of the module's initialisation.
void register_all_rows(module_ref m) {
    row_01(m);
    row_02(m);
    row_03(m);
    row_04(m);
    row_05(m);
    row_06(m);
    row_07(m);
    row_08(m);
    row_09(m);
    row_10(m);
    row_11(m);
    row_12(m);
    row_13(m);
    row_14(m);
    row_15(m);
    row_16(m);
    row_17(m);
    row_18(m);
    row_19(m);
    row_20(m);
    row_21(m);
    row_22(m);
    row_23(m);
    row_24(m);
    row_25(m);
    row_26(m);
    row_27(m);
    row_28(m);
    row_29(m);
}

}  // namespace tovra::native
