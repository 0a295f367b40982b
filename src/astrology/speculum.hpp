// Speculum points and the primary-direction arcs between them, degrees throughout: under-pole
// arcs (Regiomontanus or Topocentric pole of each point) and Placidian mundane arcs, each as a
// (direct, converse) pair for one significator/promissor pair or as an N x N matrix whose row i
// is the significator points[i] and column j the promissor points[j], diagonal (0, 0).
// Pure functions on plain values: no state, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::native {

struct NativeSpeculumPoint {
    std::string name;
    double lon = 0.0;  // ecliptic longitude, carried only
    double lat = 0.0;  // ecliptic latitude, carried only
    double ra = 0.0;
    double dec = 0.0;
    double ha = 0.0;
    double dsa = 0.0;
    double nsa = 0.0;
    bool upper = true;  // above the horizon
    double f = 0.0;     // temporal fraction of the semi-arc
    bool is_eastern = false;
};

struct DirectionArcPair {
    double direct = 0.0;
    double converse = 0.0;
};

// Throws std::invalid_argument "Primary direction method code cannot be empty".
void require_direction_method_code(std::string_view method);

// True when the converse mode asks for converse = 360 - direct (first letter N or n).
bool placidian_negated_converse(std::string_view converse_mode);

// Method codes by first character: C, M and R take each point's Regiomontanus pole, T its
// Topocentric pole; any other is std::invalid_argument "Unknown under-pole method code: <c>".
// The significator's pole and the direct arc are computed, with their errors, before the
// promissor's pole and the converse arc.
DirectionArcPair under_pole_pair_arcs(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                                      std::string_view method, double geo_lat);
DirectionArcPair placidian_pair_arcs(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                                     bool negated_converse);

// Row-major N x N cells, equal cell by cell to the pair functions. Rows in order, columns in
// order within a row; the first error ends the work (an unknown method code surfaces at the
// first off-diagonal cell, so with fewer than two points there is none).
std::vector<DirectionArcPair> under_pole_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                                     std::string_view method, double geo_lat);
std::vector<DirectionArcPair> placidian_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                                    bool negated_converse);

}  // namespace tovra::native
