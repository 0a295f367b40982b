// pybind11's conversions of the standard containers, with one change for every std::vector
// argument: pybind11 reserves room for as many items as the sequence's __len__ claims before it
// reads one, and a length may claim anything (2**40 items asks for terabytes). Here the room
// reserved is `reservable`'s and the vector grows with the items the iteration actually yields.
// What is accepted and refused, the items read, their conversion and the signature text stay
// pybind11's. A vector of doubles, or of fixed-size rows of doubles, is read from a buffer of
// doubles in one block where that gives what the items would (module/double_buffer.hpp): the
// block's length is the container's own, so it is reserved whole.
//
// Every translation unit that converts a vector must see the specialization below, or the program
// holds two different definitions of the caster: include this header (binding.hpp and convert.hpp
// do), never <pybind11/stl.h> directly.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/double_buffer.hpp"

namespace tovra::native {

// Items reserved before they have been read, whatever length the caller's object claims (a
// length or a length hint); a container grows past this with the items actually read.
inline constexpr std::size_t kReserveItemsAtMost = 4096;

// Room to reserve for the items of `obj`, whose length claims `claimed`. A list or a tuple, of any
// subclass, holds its items in an array whose real size bounds the room; anything else gets at
// most kReserveItemsAtMost.
inline std::size_t reservable(pybind11::handle obj, std::size_t claimed) noexcept {
    PyObject* const object = obj.ptr();
    if (PyList_Check(object) || PyTuple_Check(object))
        return std::min(claimed, static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object)));
    return std::min(claimed, kReserveItemsAtMost);
}

// Rows of N doubles, which a two-dimensional buffer of N columns holds back to back.
template <class T>
struct DoubleRow : std::false_type {};
template <std::size_t N>
struct DoubleRow<std::array<double, N>> : std::true_type {
    static_assert(sizeof(std::array<double, N>) == N * sizeof(double));
    static constexpr std::size_t columns = N;
};

// The items of an iterable in a new list, collected as Python's list() and tuple() collect them
// (the iterator is taken first, then the length hint, whose errors propagate), but without
// allocating room for the hint first.
pybind11::list iterated_items(pybind11::handle iterable);

// A record's fields as a tuple: a tuple (of any subclass) as it is, anything else collected by
// iteration. tuple() itself allocates for the length a list subclass claims.
pybind11::tuple record_tuple(pybind11::handle record);

}  // namespace tovra::native

namespace pybind11::detail {

template <class T>
struct type_caster<std::vector<T, std::allocator<T>>> : list_caster<std::vector<T, std::allocator<T>>, T> {
    bool load(handle src, bool convert) {
        if (!object_is_convertible_to_std_vector(src)) return false;
        if constexpr (std::is_same_v<T, double>) {
            this->value.clear();
            if (tovra::native::append_buffer_doubles(src, this->value)) return true;
        } else if constexpr (tovra::native::DoubleRow<T>::value) {
            // Any other width is refused row by row below, as it always was.
            const tovra::native::DoubleBuffer rows(src, 2);
            if (rows && rows.extent(1) == tovra::native::DoubleRow<T>::columns) {
                this->value.resize(rows.extent(0));
                if (!this->value.empty()) rows.copy_to(this->value.front().data());
                return true;
            }
        }
        if (isinstance<sequence>(src)) return read_items(src, convert);
        if (!convert) return false;
        // A generator, set or view is exhausted before any item converts, so that a refused
        // item never leaves it half consumed.
        return read_items(tovra::native::iterated_items(src), convert);
    }

private:
    bool read_items(handle items, bool convert) {
        std::vector<T>& out = this->value;
        out.clear();
        // The length is still asked for: an error of __len__ propagates as it always did.
        out.reserve(tovra::native::reservable(items, reinterpret_borrow<sequence>(items).size()));
        if constexpr (std::is_base_of_v<type_caster_base<T>, make_caster<T>>) {
            // A bound class's caster looks the class up by its C++ type as it is made, and keeps
            // nothing but that from one load to the next: one serves every item (a list of 10^5
            // points spent most of its conversion making casters). Each item is still copied.
            make_caster<T> element;
            for (handle item : items) {
                if (!element.load(item, convert)) return false;
                out.push_back(cast_op<T&&>(std::move(element)));
            }
        } else {
            for (handle item : items) {
                make_caster<T> element;
                if (!element.load(item, convert)) return false;
                out.push_back(cast_op<T&&>(std::move(element)));
            }
        }
        return true;
    }
};

}  // namespace pybind11::detail
