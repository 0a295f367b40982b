// Hermite interpolation over a window of type-13 states: every epoch of the window is a double
// node carrying position and velocity, so the Newton polynomial of degree 2W − 1 matches both.
// Nodes are seconds past J2000, (jd + (−2451545.0))·86400.0; velocities are per second on input
// and per day on output. The divided differences are built in place, one order at a time from
// the top index down, so a window needs O(W) memory however large it is.
#include "core/hermite13.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tovra::native {

void validate_type13_inputs(const std::vector<double>& epochs, const std::vector<double>& states,
                            std::uint64_t window, const std::string& name) {
    const std::uint64_t count = epochs.size();
    if (window == 0 || count == 0 || count < window)
        throw std::invalid_argument(name + ": window must be in [1, epoch_count]");
    if (states.size() / 6 != count || states.size() % 6 != 0)
        throw std::invalid_argument(name + ": states must contain six rows per epoch");
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        if (!std::isfinite(epochs[i]) || (i > 0 && !(epochs[i] > epochs[i - 1])))
            throw std::invalid_argument(name + ": epochs must be finite and strictly increasing");
    }
    for (const double v : states)
        if (!std::isfinite(v)) throw std::invalid_argument(name + ": states must be finite");
}

void hermite_type13_state(const double* epochs, const double* states, std::size_t state_count,
                          std::size_t window, double* out, double jd) {
    const std::size_t n = state_count;
    const std::size_t w = window;
    if (w == 0 || w > n || !std::isfinite(jd))
        throw std::invalid_argument(
            "SPK type-13 interpolation requires a finite epoch and a window in [1, state_count]");

    const auto i0 = static_cast<std::size_t>(std::lower_bound(epochs, epochs + n, jd) - epochs);
    const std::size_t half = w / 2;
    std::size_t start = i0 >= half ? i0 - half : 0;
    if (start + w > n) start = n - w;

    const std::size_t nodes = 2 * w;
    std::vector<double> work(2 * nodes);
    double* z = work.data();
    double* a = work.data() + nodes;
    for (std::size_t j = 0; j < w; ++j) {
        const double tau = (epochs[start + j] + (-2451545.0)) * 86400.0;
        z[2 * j] = tau;
        z[2 * j + 1] = tau;
    }
    const double t = (jd + (-2451545.0)) * 86400.0;

    for (std::size_t c = 0; c < 3; ++c) {
        const double* position = states + c * n + start;
        const double* velocity = states + (c + 3) * n + start;
        // After order r, a[m] for m >= r holds the difference of order r over nodes m−r … m.
        a[0] = position[0];
        for (std::size_t j = 0; j < w; ++j) {
            a[2 * j + 1] = velocity[j];
            if (j + 1 < w)
                a[2 * j + 2] = (position[j + 1] - position[j]) / (z[2 * j + 2] - z[2 * j + 1]);
        }
        for (std::size_t r = 2; r < nodes; ++r)
            for (std::size_t m = nodes - 1; m >= r; --m)
                a[m] = (a[m] - a[m - 1]) / (z[m] - z[m - r]);

        double p = (t - z[nodes - 2]) * a[nodes - 1] + a[nodes - 2];
        double dp = a[nodes - 1];
        for (std::size_t r = nodes - 2; r-- > 0;) {
            const double h = t - z[r];
            dp = h * dp + p;
            p = h * p + a[r];
        }
        out[c] = p;
        out[c + 3] = dp * 86400.0;
    }
}

Type13Evaluator::Type13Evaluator(std::vector<double> epochs, std::vector<double> states,
                                 std::uint64_t window)
    : epochs_(std::move(epochs)), states_(std::move(states)), window_(window) {
    validate_type13_inputs(epochs_, states_, window_, "Type13Evaluator");
}

void Type13Evaluator::compute_state(double epoch, State6& out) {
    hermite_type13_state(epochs_.data(), states_.data(), epochs_.size(), window_, out.data(),
                         epoch);
}

}  // namespace tovra::native
