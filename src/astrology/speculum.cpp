/*
 * Computes primary-direction arcs between speculum points. pole_kind maps a method code to a pole
 * rule, and pole_of applies that rule to one point. placidian_cell holds the Placidian arithmetic
 * that the pair and matrix forms share. under_pole_arcs_matrix caches each point's pole and own W
 * in a PointMemo, so each is computed once, in the same order, and so with the same first error,
 * as the pair function.
 */
#include "astrology/speculum.hpp"

#include <cmath>
#include <stdexcept>

#include "astrology/angles.hpp"
#include "astrology/directions.hpp"
#include "core/caller_text.hpp"

namespace tovra::native {

namespace {

enum class PoleKind { regiomontanus, topocentric };

PoleKind pole_kind(std::string_view method) {
    // An empty code maps to '\0', so it raises the same invalid_argument as an unknown letter.
    switch (method.empty() ? '\0' : method[0]) {
        case 'C':
        case 'M':
        case 'R': return PoleKind::regiomontanus;
        case 'T': return PoleKind::topocentric;
        default: break;
    }
    throw std::invalid_argument("Unknown under-pole method code: " + caller_first_character(method));
}

double pole_of(const NativeSpeculumPoint& p, PoleKind kind, double geo_lat) {
    if (kind == PoleKind::regiomontanus) return regiomontanus_pole_height(p.dec, p.ha, geo_lat);
    return topocentric_pole_height(p.ha, p.dsa, p.nsa, p.upper, geo_lat);
}

DirectionArcPair placidian_cell(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom, bool negated) {
    DirectionArcPair arcs;
    // The direct arc is the hour angle placidian_required_ha gives from the significator's f and
    // the promissor's semi-arcs, minus the promissor's current hour angle, reduced to one turn.
    arcs.direct = norm360(placidian_required_ha(sig.f, prom.dsa, prom.nsa) - prom.ha);
    // Negated mode mirrors the direct arc instead of swapping roles: a direct arc of 30 gives a
    // converse of 330.
    arcs.converse =
        negated ? norm360(360.0 - arcs.direct) : norm360(placidian_required_ha(prom.f, sig.dsa, sig.nsa) - sig.ha);
    return arcs;
}

// What the matrix learns about a point once and reuses: its pole, and its own W under that
// pole on its own side of the meridian. Each is computed at its first use in cell order, so
// the first error is the one the cell-by-cell computation meets first.
struct PointMemo {
    bool has_pole = false;
    bool has_own_w = false;
    double pole = 0.0;
    // The tangents are cached so that under_pole_w_with_tangents does not recompute them for every
    // cell.
    double tan_pole = 0.0;
    double tan_dec = 0.0;
    double own_w = 0.0;
};

}  // namespace

void require_direction_method_code(std::string_view method) {
    if (method.empty()) throw std::invalid_argument("Primary direction method code cannot be empty");
}

bool placidian_negated_converse(std::string_view converse_mode) {
    return !converse_mode.empty() && (converse_mode[0] == 'N' || converse_mode[0] == 'n');
}

DirectionArcPair under_pole_pair_arcs(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                                      std::string_view method, double geo_lat) {
    const PoleKind kind = pole_kind(method);
    DirectionArcPair arcs;
    const double pole_s = pole_of(sig, kind, geo_lat);
    arcs.direct = under_pole_arc_native(sig.ra, sig.dec, sig.is_eastern, prom.ra, prom.dec, pole_s);
    const double pole_p = pole_of(prom, kind, geo_lat);
    arcs.converse = under_pole_arc_native(prom.ra, prom.dec, prom.is_eastern, sig.ra, sig.dec, pole_p);
    return arcs;
}

DirectionArcPair placidian_pair_arcs(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                                     bool negated_converse) {
    return placidian_cell(sig, prom, negated_converse);
}

std::vector<DirectionArcPair> under_pole_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                                     std::string_view method, double geo_lat) {
    const std::size_t n = points.size();
    std::vector<DirectionArcPair> cells(n * n);
    // Returning before pole_kind means a bad method code raises nothing for zero or one point, and
    // every cell stays (0, 0).
    if (n < 2) return cells;
    const PoleKind kind = pole_kind(method);
    std::vector<PointMemo> memo(n);
    for (std::size_t k = 0; k < n; ++k) memo[k].tan_dec = std::tan(points[k].dec * kDegToRad);

    auto pole = [&](std::size_t k) -> const PointMemo& {
        PointMemo& m = memo[k];
        if (!m.has_pole) {
            m.pole = pole_of(points[k], kind, geo_lat);
            m.tan_pole = std::tan(m.pole * kDegToRad);
            m.has_pole = true;
        }
        return m;
    };
    // own_w reads m.pole and m.tan_pole, so pole(k) must run first; the loop calls pole before
    // own_w for both i and j.
    auto own_w = [&](std::size_t k) {
        PointMemo& m = memo[k];
        if (!m.has_own_w) {
            const NativeSpeculumPoint& p = points[k];
            m.own_w = under_pole_w_with_tangents(p.ra, p.dec, m.pole, p.is_eastern, m.tan_pole, m.tan_dec);
            m.has_own_w = true;
        }
        return m.own_w;
    };
    // W of point x under the pole and on the side of point k.
    auto w_under = [&](std::size_t x, std::size_t k) {
        const NativeSpeculumPoint& p = points[x];
        const PointMemo& m = memo[k];
        return under_pole_w_with_tangents(p.ra, p.dec, m.pole, points[k].is_eastern, m.tan_pole, memo[x].tan_dec);
    };

    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            DirectionArcPair& cell = cells[i * n + j];
            // The significator's pole and W are computed first, then the direct arc, and only then
            // anything of the promissor.
            pole(i);
            const double w_sig = own_w(i);
            cell.direct = norm360(w_under(j, i) - w_sig);
            pole(j);
            const double w_prom = own_w(j);
            cell.converse = norm360(w_under(i, j) - w_prom);
        }
    }
    return cells;
}

std::vector<DirectionArcPair> placidian_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                                    bool negated_converse) {
    const std::size_t n = points.size();
    std::vector<DirectionArcPair> cells(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // The diagonal is skipped and keeps its value-initialized (0, 0).
            if (i != j) cells[i * n + j] = placidian_cell(points[i], points[j], negated_converse);
        }
    }
    return cells;
}

}  // namespace tovra::native
