/*
 * Exposes the longitude, separation, aspect, station and ingress searches to Python. The two
 * single-epoch functions, longitude_difference and angular_separation on evaluators, run directly
 * with the interpreter lock held. Every batch or range search first takes shares of its evaluators
 * with bind::shared_of, then runs inside bind::without_gil with a by-reference capture. The batch
 * functions compute a std::vector of doubles without the lock, then convert it with float_list
 * after without_gil has returned, wrapping the result in bind::Built. angular_separation is
 * registered twice, once on evaluators and once on two vectors.
 */
#include <vector>

#include "core/vec.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"
#include "search/longitude.hpp"

namespace tovra::native {

namespace py = pybind11;

// Every argument is positional only. Evaluators come by reference, so pybind11 refuses None
// before the call; the released calls hold a share of each for their whole run.

void register_longitude_difference(module_ref m) {
    // A single evaluation at one epoch, so no shares are taken and the lock is held throughout.
    m.def("longitude_difference", [](IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t) {
        return longitude_difference(a, b, observer, t);
    });
}

void register_longitude_difference_batch(module_ref m) {
    m.def("longitude_difference_batch",
          [](IEvaluator& a, IEvaluator& b, IEvaluator& observer, const bind::FloatSequence& epochs) {
              // All three shares are taken before the release, so the batch reads evaluators that
              // Python cannot free meanwhile.
              auto pa = bind::shared_of(a), pb = bind::shared_of(b), po = bind::shared_of(observer);
              // epochs.values is read inside the released section, so the batch sees the sequence
              // as already converted before the call.
              const std::vector<double> values =
                  bind::without_gil([&] { return longitude_difference_batch(*pa, *pb, *po, epochs.values); });
              // float_list runs outside the released section, on the finished vector.
              return bind::Built<std::vector<double>>{float_list(values.data(), values.size())};
          });
}

void register_ecliptic_longitude_batch(module_ref m) {
    // Same batch pattern as above with one body and an observer, returning one longitude per epoch
    // in the order given.
    m.def("ecliptic_longitude_batch", [](IEvaluator& body, IEvaluator& observer, const bind::FloatSequence& epochs) {
        auto pb = bind::shared_of(body), po = bind::shared_of(observer);
        const std::vector<double> values = bind::without_gil([&] { return ecliptic_longitude_batch(*pb, *po, epochs.values); });
        return bind::Built<std::vector<double>>{float_list(values.data(), values.size())};
    });
}

void register_find_aspects_to_longitude(module_ref m) {
    // angle1 and angle2 are passed through unchanged with the shared body and observer.
    m.def("find_aspects_to_longitude", [](IEvaluator& body, IEvaluator& observer, double angle1, double angle2,
                                          double start, double end, double step) {
        auto pb = bind::shared_of(body), po = bind::shared_of(observer);
        return bind::without_gil(
            [&] { return find_aspects_to_longitude(*pb, *po, angle1, angle2, start, end, step); });
    });
}

void register_declination_batch(module_ref m) {
    // Same batch pattern again, returning one declination per epoch.
    m.def("declination_batch", [](IEvaluator& body, IEvaluator& observer, const bind::FloatSequence& epochs) {
        auto pb = bind::shared_of(body), po = bind::shared_of(observer);
        const std::vector<double> values = bind::without_gil([&] { return declination_batch(*pb, *po, epochs.values); });
        return bind::Built<std::vector<double>>{float_list(values.data(), values.size())};
    });
}

void register_angular_separation_evaluators(module_ref m) {
    // Like longitude_difference, a single-epoch call made with the lock held and no shares.
    m.def("angular_separation", [](IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t) {
        return angular_separation(a, b, observer, t);
    });
}

void register_find_conjunctions(module_ref m) {
    // The shares of all three evaluators cover the whole conjunction scan from start to end at the
    // given step.
    m.def("find_conjunctions",
          [](IEvaluator& a, IEvaluator& b, IEvaluator& observer, double start, double end, double step) {
              auto pa = bind::shared_of(a), pb = bind::shared_of(b), po = bind::shared_of(observer);
              return bind::without_gil([&] { return find_conjunctions(*pa, *pb, *po, start, end, step); });
          });
}

void register_find_aspects(module_ref m) {
    // Unlike find_conjunctions, this takes one extra angle argument, passed straight to
    // find_aspects.
    m.def("find_aspects", [](IEvaluator& a, IEvaluator& b, IEvaluator& observer, double angle, double start,
                             double end, double step) {
        auto pa = bind::shared_of(a), pb = bind::shared_of(b), po = bind::shared_of(observer);
        return bind::without_gil([&] { return find_aspects(*pa, *pb, *po, angle, start, end, step); });
    });
}

void register_find_stations(module_ref m) {
    // Station and ingress searches take one body and its observer, shared for the released scan.
    m.def("find_stations", [](IEvaluator& body, IEvaluator& observer, double start, double end, double step) {
        auto pb = bind::shared_of(body), po = bind::shared_of(observer);
        return bind::without_gil([&] { return find_stations(*pb, *po, start, end, step); });
    });
}

void register_find_ingresses(module_ref m) {
    m.def("find_ingresses", [](IEvaluator& body, IEvaluator& observer, double start, double end, double step) {
        auto pb = bind::shared_of(body), po = bind::shared_of(observer);
        return bind::without_gil([&] { return find_ingresses(*pb, *po, start, end, step); });
    });
}

// The second overload of the name, registered later in the registry.
void register_angular_separation_vectors(module_ref m) {
    // pybind11 tries the overloads of a name in the order they were added. The evaluator form,
    // registered earlier, is matched first, and this form takes two vectors and needs no
    // evaluators.
    m.def("angular_separation", [](const Vec3& u, const Vec3& v) { return separation_deg(u, v); });
}

}  // namespace tovra::native
