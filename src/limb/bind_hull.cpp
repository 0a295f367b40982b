// Point2D, convex_hull_2d and ray_hull_intersection: the interpreter lock is held throughout.
#include <utility>
#include <vector>

#include "limb/hull.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

// A sequence of Point2D read from Python. The vector caster builds one item caster per item, and
// each such construction looks the bound class up by its C++ type; a list of 10^5 points spends
// most of its conversion there. This one looks the class up once per sequence and is otherwise
// the vector caster item for item: the same objects accepted and refused, in the same order, the
// same reservation, each point copied as it is read, and the same signature text.
struct PointSequence {
    std::vector<lola::Point2D> points;
};

}  // namespace tovra::native

namespace pybind11::detail {

template <>
struct type_caster<tovra::native::PointSequence> {
    using Point = tovra::native::lola::Point2D;

    PYBIND11_TYPE_CASTER(tovra::native::PointSequence, io_name("collections.abc.Sequence", "list") + const_name("[") +
                                                           make_caster<Point>::name + const_name("]"));

    bool load(handle src, bool convert) {
        if (!object_is_convertible_to_std_vector(src)) return false;
        if (isinstance<sequence>(src)) return read_items(src, convert);
        if (!convert) return false;
        return read_items(tovra::native::iterated_items(src), convert);
    }

private:
    bool read_items(handle items, bool convert) {
        std::vector<Point>& out = value.points;
        out.clear();
        out.reserve(tovra::native::reservable(items, reinterpret_borrow<sequence>(items).size()));
        // An item caster keeps nothing from one load to the next but the class it converts to.
        make_caster<Point> element;
        for (handle item : items) {
            if (!element.load(item, convert)) return false;
            out.push_back(cast_op<const Point&>(element));
        }
        return true;
    }
};

}  // namespace pybind11::detail

namespace tovra::native {

namespace py = pybind11;

void register_point2d(module_ref m) {
    bind::unique_class<lola::Point2D>(m, "Point2D")
        .def(py::init([](double x, double y) { return lola::Point2D{x, y}; }))
        .def_readwrite("x", &lola::Point2D::x)
        .def_readwrite("y", &lola::Point2D::y);
}

void register_convex_hull_2d(module_ref m) {
    m.def(
        "convex_hull_2d", [](const PointSequence& points) { return convex_hull_2d(points.points); },
        py::arg("points"));
}

void register_ray_hull_intersection(module_ref m) {
    m.def(
        "ray_hull_intersection",
        [](const PointSequence& hull, double position_angle_deg, double fallback_radius_km) {
            return ray_hull_intersection(hull.points, position_angle_deg, fallback_radius_km);
        },
        py::arg("hull"), py::arg("position_angle_deg"), py::arg("fallback_radius_km"));
}

}  // namespace tovra::native
