// Type-13 Hermite kernel: in-place divided differences against the full table (bit for bit, wide
// windows included), window choice, the checks and their messages.
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "check.hpp"
#include "core/hermite13.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

// The exact text hermite_type13_state throws for a window outside [1, n] or a non-finite epoch;
// test_checks matches it against each of those failures.
const char* const kernel_message =
    "SPK type-13 interpolation requires a finite epoch and a window in [1, state_count]";

double seconds(double jd) { return (jd + (-2451545.0)) * 86400.0; }

// The window polynomial from a full (2W)×(2W) table of differences, one order per row.
void table_transcription(const std::vector<double>& epochs, const std::vector<double>& states,
                         std::size_t start, std::size_t w, double jd, double out[6]) {
    // States are six rows of n values, row c starting at c * n: positions in rows 0 to 2 and
    // velocities in rows 3 to 5.
    const std::size_t n = epochs.size();
    // Each epoch enters twice, so the W epochs give 2W nodes and a polynomial of degree 2W - 1
    // that matches both position and velocity.
    const std::size_t m_count = 2 * w;
    std::vector<double> z(m_count), q(m_count);
    // Node m is epoch start + m / 2; with W = 2 that is t0, t0, t1, t1.
    for (std::size_t m = 0; m < m_count; ++m) z[m] = seconds(epochs[start + m / 2]);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t m = 0; m < m_count; ++m) q[m] = states[c * n + start + m / 2];
        std::vector<std::vector<double>> table(m_count);
        table[1].resize(m_count - 1);
        // An even m pairs a node with its own repeat, so the first difference there is the stored
        // velocity, taken as per second. An odd m spans two epochs and takes the plain quotient.
        for (std::size_t m = 0; m + 1 < m_count; ++m)
            table[1][m] = m % 2 == 0 ? states[(c + 3) * n + start + m / 2]
                                     : (q[m + 1] - q[m]) / (z[m + 1] - z[m]);
        // For order r of 2 or more, z[m + r] and z[m] always belong to different epochs, so the
        // denominators are non-zero only while the epochs strictly increase.
        for (std::size_t r = 2; r < m_count; ++r) {
            table[r].resize(m_count - r);
            for (std::size_t m = 0; m + r < m_count; ++m)
                table[r][m] = (table[r - 1][m + 1] - table[r - 1][m]) / (z[m + r] - z[m]);
        }
        std::vector<double> a(m_count);
        a[0] = q[0];
        // The Newton coefficients are the top entry of each order; table[0] stays empty because
        // a[0] comes from q.
        for (std::size_t r = 1; r < m_count; ++r) a[r] = table[r][0];
        const double t = seconds(jd);
        // Horner's scheme for the Newton form, starting from the last two coefficients; with W = 1
        // the loop below never runs and p = a0 + a1 (t - z0).
        double p = (t - z[m_count - 2]) * a[m_count - 1] + a[m_count - 2];
        double dp = a[m_count - 1];
        // The test r-- > 0 runs r from 2W - 3 down to 0, so it never wraps below zero.
        for (std::size_t r = m_count - 2; r-- > 0;) {
            const double h = t - z[r];
            // dp must be updated before p, because the derivative of h p + a[r] is p + h dp and
            // needs the old p.
            dp = h * dp + p;
            p = h * p + a[r];
        }
        out[c] = p;
        // dp is per second, so it is scaled to per day, the unit test_window_matches_nodes expects
        // when it multiplies the stored velocities by 86400.
        out[c + 3] = dp * 86400.0;
    }
}

struct Data {
    std::vector<double> epochs;
    std::vector<double> states;
};

// Epochs start three days before J2000 with steps from 0.1 to 2 days, so they always strictly
// increase. Positions are near 1e5 and velocities near 1, each with a little noise.
Data make_data(std::mt19937_64& rng, std::size_t n) {
    std::uniform_real_distribution<double> step(0.1, 2.0), u(-1.0, 1.0);
    Data d;
    double jd = 2451545.0 - 3.0;
    for (std::size_t i = 0; i < n; ++i) {
        d.epochs.push_back(jd);
        jd += step(rng);
    }
    d.states.resize(6 * n);
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < n; ++i)
            d.states[c * n + i] = (c < 3 ? 1e5 : 1.0) * std::sin(0.3 * i + c) + 1e-3 * u(rng);
    return d;
}

// i0 is the first epoch at or after jd, and the window is centred on it. For example, with five
// daily epochs from J2000 and W = 2, JD 2451547.0 gives i0 = 2 and start 1. A date past the end
// gives i0 = 5 and start 4, which is pulled back to 3 so the window fits.
std::size_t expected_start(const std::vector<double>& epochs, std::size_t w, double jd) {
    std::size_t i0 = 0;
    while (i0 < epochs.size() && epochs[i0] < jd) ++i0;
    long start = static_cast<long>(i0) - static_cast<long>(w / 2);
    if (std::max(start, 0L) + static_cast<long>(w) > static_cast<long>(epochs.size()))
        start = static_cast<long>(epochs.size() - w);
    return static_cast<std::size_t>(std::max(start, 0L));
}

void test_in_place_equals_table() {
    std::mt19937_64 rng(13);
    for (const std::size_t n : {1u, 2u, 5u, 17u, 64u}) {
        const Data d = make_data(rng, n);
        // The window grows by one up to 5, then by 7, so wide windows are covered without testing
        // every width.
        for (std::size_t w = 1; w <= n; w += (w < 6 ? 1 : 7)) {
            for (int trial = 0; trial < 6; ++trial) {
                const double span = d.epochs.back() - d.epochs.front();
                // Dates run from a day before the first epoch to a day after the last, so
                // extrapolation on both sides is compared as well.
                const double jd = d.epochs.front() - 1.0 +
                                  std::uniform_real_distribution<double>(0.0, span + 2.0)(rng);
                double got[6], expected[6];
                hermite_type13_state(d.epochs.data(), d.states.data(), n, w, got, jd);
                table_transcription(d.epochs, d.states, expected_start(d.epochs, w, jd), w, jd,
                                    expected);
                for (int k = 0; k < 6; ++k) CHECK(same_bits(got[k], expected[k]));
            }
        }
    }
}

void test_window_matches_nodes() {
    // At a node the polynomial reproduces the stored position and velocity.
    std::mt19937_64 rng(5);
    const Data d = make_data(rng, 9);
    const std::size_t n = 9;
    for (std::size_t i = 0; i < n; ++i) {
        double out[6];
        hermite_type13_state(d.epochs.data(), d.states.data(), n, 4, out, d.epochs[i]);
        for (std::size_t c = 0; c < 3; ++c) {
            CHECK(std::fabs(out[c] - d.states[c * n + i]) <= 1e-9 * 1e5);
            CHECK(std::fabs(out[c + 3] - d.states[(c + 3) * n + i] * 86400.0) <= 1e-9 * 86400.0);
        }
    }
}

void test_window_choice() {
    const std::vector<double> epochs = {2451545.0, 2451546.0, 2451547.0, 2451548.0, 2451549.0};
    CHECK(expected_start(epochs, 2, 2451547.0) == 1);
    std::mt19937_64 rng(9);
    std::vector<double> states(30);
    for (double& v : states) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    const struct {
        double jd;
        std::size_t start;
    } cases[] = {{2451547.0, 1}, {2451547.0 + 1e-6, 2}, {2451540.0, 0}, {2451560.0, 3}};
    for (const auto& k : cases) {
        double got[6], expected[6];
        hermite_type13_state(epochs.data(), states.data(), 5, 2, got, k.jd);
        table_transcription(epochs, states, k.start, 2, k.jd, expected);
        for (int i = 0; i < 6; ++i) CHECK(same_bits(got[i], expected[i]));
    }
}

void test_checks() {
    using V = std::vector<double>;
    const V epochs = {1.0, 2.0};
    const V states(12, 0.0);
    double out[6];
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    CHECK_THROWS(std::invalid_argument, kernel_message,
                 hermite_type13_state(epochs.data(), states.data(), 2, 0, out, 1.5));
    CHECK_THROWS(std::invalid_argument, kernel_message,
                 hermite_type13_state(epochs.data(), states.data(), 2, 3, out, 1.5));
    CHECK_THROWS(std::invalid_argument, kernel_message,
                 hermite_type13_state(epochs.data(), states.data(), 2, 2, out, nan));
    CHECK_THROWS(std::invalid_argument, kernel_message,
                 hermite_type13_state(epochs.data(), states.data(), 2, 2, out, -inf));

    const std::string name = "SpkSegmentEvaluator";
    CHECK_THROWS(std::invalid_argument, name + ": window must be in [1, epoch_count]",
                 validate_type13_inputs(V{}, V{}, 1, name));
    CHECK_THROWS(std::invalid_argument, name + ": window must be in [1, epoch_count]",
                 validate_type13_inputs(epochs, V{}, 3, name));
    CHECK_THROWS(std::invalid_argument, name + ": states must contain six rows per epoch",
                 validate_type13_inputs(epochs, V(13, 0.0), 2, name));
    CHECK_THROWS(std::invalid_argument, name + ": states must contain six rows per epoch",
                 validate_type13_inputs(epochs, V(6, 0.0), 2, name));
    // The states are also NaN here, so the expected message shows that the epoch check comes
    // before the finiteness check on states.
    CHECK_THROWS(std::invalid_argument, name + ": epochs must be finite and strictly increasing",
                 validate_type13_inputs(V{1.0, nan}, V(12, nan), 1, name));
    CHECK_THROWS(std::invalid_argument, name + ": epochs must be finite and strictly increasing",
                 validate_type13_inputs(V{2.0, 2.0}, states, 1, name));
    CHECK_THROWS(std::invalid_argument, name + ": states must be finite",
                 validate_type13_inputs(epochs, V(12, inf), 1, name));
    // Valid inputs must return without an exception; one thrown here would escape main.
    validate_type13_inputs(epochs, states, 2, name);
}

}  // namespace

int main() {
    test_in_place_equals_table();
    test_window_matches_nodes();
    test_window_choice();
    test_checks();
    return tovra_test::finish("test_hermite13");
}
