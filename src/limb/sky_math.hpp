// Arithmetic shared by the lunar-limb point operations: the one dot-product order of a direction
// with a point. Everything here is evaluated exactly as written.
#pragma once

#include "core/constants.hpp"
#include "core/vec.hpp"

namespace tovra::native::lola {

// (a.x*px + a.y*py) + a.z*pz.
inline double dot(const Vec3& a, double px, double py, double pz) { return (a.x * px + a.y * py) + a.z * pz; }
inline double dot(const Vec3& a, const Vec3& b) { return dot(a, b.x, b.y, b.z); }

}  // namespace tovra::native::lola
