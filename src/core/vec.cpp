/*
 * Out-of-line Vec3 and Mat3 operations: normalising, matrix products, frame rotations, transpose,
 * determinant, adjugate inverse, and a row orthonormality test with its Gram-Schmidt repair. Every
 * three-term sum adds the third product to the sum of the first two, matching dot, so results stay
 * reproducible bit for bit. orthonormalize builds on row, projection, scaled and unit, and throws
 * only through unit.
 */
#include "core/vec.hpp"

#include <cmath>
#include <stdexcept>

namespace tovra::native {

namespace {

// Copies row i (0 to 2, unchecked) into a Vec3.
Vec3 row(const Mat3& m, int i) { return {m.data[i][0], m.data[i][1], m.data[i][2]}; }

// The projection coefficient (r . u) / (u . u), or 0 for a zero u.
double projection(const Vec3& r, const Vec3& u, double uu) { return uu == 0.0 ? 0.0 : dot(r, u) / uu; }

}  // namespace

Vec3 Vec3::unit() const {
    // The test is on the squared length, so a tiny non-zero vector whose square underflows, such
    // as (1e-200, 0, 0), also throws.
    const double s = dot(*this, *this);
    if (s == 0.0) throw std::runtime_error("Vec3::unit: cannot normalise a zero vector");
    return divided(*this, std::sqrt(s));
}

Mat3 Mat3::identity() {
    Mat3 m;
    m.data = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    return m;
}

Vec3 Mat3::mul_vec(const Mat3& m, const Vec3& v) {
    const auto& d = m.data;
    return {d[0][2] * v.z + (d[0][0] * v.x + d[0][1] * v.y),
            d[1][2] * v.z + (d[1][0] * v.x + d[1][1] * v.y),
            d[2][2] * v.z + (d[2][0] * v.x + d[2][1] * v.y)};
}

Mat3 Mat3::mul_mat(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Row i of a against column j of b; mul_mat(a, b) applied by mul_vec acts on a vector
            // as b first, then a, up to rounding.
            r.data[i][j] = a.data[i][2] * b.data[2][j] + (a.data[i][0] * b.data[0][j] + a.data[i][1] * b.data[1][j]);
        }
    }
    return r;
}

Mat3 Mat3::compose(const Mat3& a, const Mat3& b) { return mul_mat(a, b); }

Mat3 Mat3::rot_x(double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Mat3 m;
    // With angle π/2, mul_vec maps (0, 1, 0) to about (0, 0, −1): the vector's coordinates in the
    // turned frame.
    m.data = {{{1.0, 0.0, 0.0}, {0.0, c, s}, {0.0, -s, c}}};
    return m;
}

Mat3 Mat3::rot_y(double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Mat3 m;
    m.data = {{{c, 0.0, -s}, {0.0, 1.0, 0.0}, {s, 0.0, c}}};
    return m;
}

Mat3 Mat3::rot_z(double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Mat3 m;
    m.data = {{{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}}};
    return m;
}

Mat3 Mat3::transpose() const {
    Mat3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t.data[i][j] = data[j][i];
    }
    return t;
}

double Mat3::determinant() const {
    const auto& m = data;
    // Expansion along the first row, in this association.
    return (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * m[0][2] +
           ((m[1][1] * m[2][2] - m[1][2] * m[2][1]) * m[0][0] - (m[2][2] * m[1][0] - m[1][2] * m[2][0]) * m[0][1]);
}

Mat3 Mat3::inverse() const {
    // The singularity test is absolute, not scaled: 1e-7 times the identity has determinant 1e-21
    // and is refused.
    const double det = determinant();
    // A NaN determinant passes and yields a NaN matrix.
    if (std::fabs(det) < 1e-18) throw std::runtime_error("Mat3::inverse: matrix is singular");
    // One reciprocal multiplies every cofactor, unlike the per-component division in divided.
    const double r = 1.0 / det;
    const auto& m = data;
    Mat3 inv;
    // Entry (i, j) is the cofactor of element (j, i), so r scales the adjugate.
    inv.data = {{{(m[1][1] * m[2][2] - m[1][2] * m[2][1]) * r, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r,
                  (m[0][1] * m[1][2] - m[1][1] * m[0][2]) * r},
                 {(m[1][2] * m[2][0] - m[2][2] * m[1][0]) * r, (m[0][0] * m[2][2] - m[2][0] * m[0][2]) * r,
                  (m[1][0] * m[0][2] - m[1][2] * m[0][0]) * r},
                 {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) * r, (m[2][0] * m[0][1] - m[2][1] * m[0][0]) * r,
                  (m[0][0] * m[1][1] - m[1][0] * m[0][1]) * r}}};
    return inv;
}

// epsilon bounds each squared-length deviation from 1 and each row dot product, unnormalised.
bool Mat3::is_orthonormal(double epsilon) const {
    const Vec3 r0 = row(*this, 0);
    const Vec3 r1 = row(*this, 1);
    const Vec3 r2 = row(*this, 2);
    // `>` rather than `!(<=)`: a NaN deviation is deliberately accepted.
    if (std::fabs(dot(r0, r0) - 1.0) > epsilon) return false;
    if (std::fabs(dot(r0, r1)) > epsilon) return false;
    if (std::fabs(dot(r0, r2)) > epsilon) return false;
    if (std::fabs(dot(r1, r1) - 1.0) > epsilon) return false;
    if (std::fabs(dot(r1, r2)) > epsilon) return false;
    if (std::fabs(dot(r2, r2) - 1.0) > epsilon) return false;
    return true;
}

Mat3 Mat3::orthonormalize() const {
    const Vec3 r0 = row(*this, 0);
    const Vec3 r1 = row(*this, 1);
    const Vec3 r2 = row(*this, 2);
    const Vec3 u0 = r0.unit();
    // The squared lengths of the unit rows are near 1 but are not assumed to be 1.
    const double s0 = dot(u0, u0);
    // Throws where the remainder of r1 after removing its u0 part is exactly zero, as for r1 = 0.
    const Vec3 u1 = subtract(r1, scaled(projection(r1, u0, s0), u0)).unit();
    const double s1 = dot(u1, u1);
    // Both projections of r2 are taken from r2 itself (classical, not modified, Gram-Schmidt).
    const double q0 = projection(r2, u0, s0);
    const double q1 = projection(r2, u1, s1);
    const Vec3 u2 = subtract(subtract(r2, scaled(q0, u0)), scaled(q1, u1)).unit();
    Mat3 out;
    // The rows of the result are the three unit vectors, in order.
    out.data = {{{u0.x, u0.y, u0.z}, {u1.x, u1.y, u1.z}, {u2.x, u2.y, u2.z}}};
    return out;
}

}  // namespace tovra::native
