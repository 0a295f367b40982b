// Angle and unit constants shared by the frames, search, astrology and limb code. Each is the
// double nearest the value named beside it, written as its shortest round-tripping literal, so
// that every caller multiplies by the same bits. A computation that deliberately uses another
// value (an ellipsoid's own e^2, a tolerance given in degrees) keeps its own constant.
#pragma once

namespace tovra::native {

inline constexpr double kPi = 3.141592653589793;                   // pi
inline constexpr double kTwoPi = 6.283185307179586;                // 2 pi
inline constexpr double kDegToRad = 0.017453292519943295;          // pi / 180: radians per degree
inline constexpr double kRadToDeg = 57.29577951308232;             // 180 / pi: degrees per radian
inline constexpr double kRadiansPerArcsecond = 4.84813681109536e-6;  // pi / 648000
// The astronomical unit in km (IAU 2012 Resolution B2, exact) and the parsec in AU (648000 / pi,
// IAU 2015 Resolution B2).
inline constexpr double kKmPerAu = 149597870.7;
inline constexpr double kAuPerParsec = 206264.80624709636;

}  // namespace tovra::native
