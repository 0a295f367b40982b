// NAIF leap-second text kernels (LSK) and UTC to ephemeris time.
//
// The reader looks only for the DELTET assignments (DELTA_T_A, K, EB, M and the DELTA_AT table),
// as prefixes of trimmed lines anywhere in the text: the \begindata / \begintext sections are
// not told apart. Numbers are read in the C locale whatever the process locale is, with the
// semantics and errors of std::stod / std::stoi (std::invalid_argument, std::out_of_range).
//
// One process-wide state holds the loaded kernel. It is created on first use and never
// destroyed, so conversions stay valid while the interpreter and other statics shut down.
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace tovra::native {

struct LskState {
    double delta_t_a = 32.184;     // TT - TAI, s
    double k = 0.001657;           // amplitude of the periodic TDB - TT term, s
    double eb = 0.01671;           // eccentricity of the Earth-Moon barycentre orbit
    double m0 = 6.239996;          // mean anomaly at J2000, rad
    double m1 = 1.99096871e-7;     // mean motion, rad/s
    // (UTC Julian day at 0h, TAI - UTC in s from that day on), in file order.
    std::vector<std::pair<double, double>> delta_at;
    bool loaded = false;
    std::string path;
};

// Parses LSK text into a fresh state (defaults, then the file's assignments) marked loaded.
// `path` is only recorded and quoted in messages. Throws std::runtime_error for the reader's
// own faults (malformed rows, no rows, a text over 1 MiB or a line over 4096 bytes) and the
// std::stod / std::stoi errors for bad numbers. Touches no global state.
LskState parse_naif_lsk(std::istream& in, const std::string& path);

// Reads the kernel at `path` and, only if it parses, replaces the process-wide state with it.
// Throws std::runtime_error "Could not open NAIF LSK: <path>" and the parser's errors.
void load_naif_lsk(const std::string& path);

// Ephemeris time (TDB) in seconds past J2000 of a UTC Julian day, with the given state's
// leap seconds and constants. Throws std::runtime_error when the state is not loaded or the
// epoch precedes the first DELTA_AT row. NaN passes through as NaN.
double utc_to_et_seconds_past_j2000(const LskState& state, double jd_utc);

// The same with the process-wide state, under its mutex.
double jd_utc_to_et_seconds_past_j2000(double jd_utc);

}  // namespace tovra::native
