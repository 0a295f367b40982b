// Vec3 and Mat3: three doubles and a 3x3 matrix of doubles stored by rows (element (i, j) is
// row i, column j). Plain values: copied, never shared, no invariant (NaN and infinities are
// valid contents). Every product and sum is evaluated in one fixed order so that results are
// reproducible bit for bit; the comments here and in vec.cpp give each order. Rotations are frame
// (passive) rotations by an angle in radians.
#pragma once

#include <array>
#include <cmath>

namespace tovra::native {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // sqrt((x*x + y*y) + z*z), as sqrt(dot(v, v)).
    double norm() const;
    // Each component divided by the length. Throws std::runtime_error
    // "Vec3::unit: cannot normalise a zero vector" when the squared length is 0.
    Vec3 unit() const;
};

// The vector arithmetic every subsystem shares, inline so that a loop over columns of points
// (each point made a Vec3 on the spot) compiles to the same operations as written out by hand.
// Each component is formed exactly as its comment says; a squared length is dot(v, v).

// (a.x*b.x + a.y*b.y) + a.z*b.z.
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x).
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 subtract(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 negated(const Vec3& v) { return {-v.x, -v.y, -v.z}; }
// (k*v.x, k*v.y, k*v.z).
inline Vec3 scaled(double k, const Vec3& v) { return {k * v.x, k * v.y, k * v.z}; }
// (v.x/k, v.y/k, v.z/k): a division per component; a reciprocal would round differently.
inline Vec3 divided(const Vec3& v, double k) { return {v.x / k, v.y / k, v.z / k}; }

inline bool all_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline double Vec3::norm() const { return std::sqrt(dot(*this, *this)); }

struct Mat3 {
    using Rows = std::array<std::array<double, 3>, 3>;

    Rows data{};

    static Mat3 identity();
    // Matrix times column vector.
    static Vec3 mul_vec(const Mat3& m, const Vec3& v);
    static Mat3 mul_mat(const Mat3& a, const Mat3& b);
    // The same product as mul_mat, named for composing frame rotations.
    static Mat3 compose(const Mat3& a, const Mat3& b);
    static Mat3 rot_x(double angle);
    static Mat3 rot_y(double angle);
    static Mat3 rot_z(double angle);

    Mat3 transpose() const;
    double determinant() const;
    // Throws std::runtime_error "Mat3::inverse: matrix is singular" when |det| < 1e-18.
    Mat3 inverse() const;
    // Row test only, on squared lengths: a NaN deviation never exceeds epsilon.
    bool is_orthonormal(double epsilon = 1e-12) const;
    // Classical Gram-Schmidt on the rows; throws Vec3::unit's error on a degenerate row.
    Mat3 orthonormalize() const;
};

}  // namespace tovra::native
