// Arrays read as buffers: the doubles of a numpy array, an array.array('d') or a memoryview
// copied in one block instead of item by item (for a numpy array, item by item means a new numpy
// scalar per item). Interpreter lock held throughout.
//
// The block is read only where it is, bit for bit, what the item-by-item conversion reads, so
// that nothing but the speed can tell the two apart: the container's type is exactly numpy's
// ndarray (the type object of the numpy already imported, never a type by that name), or the
// array.array or memoryview defined in C (a subclass may yield other items than its buffer
// holds: a masked array yields its masked items as `masked`; a Python class may take any of
// these names), its buffer holds native doubles (format "d" or "@d"; a memoryview cannot
// even iterate over "<d"), it is C-contiguous and it has the number of dimensions asked for (one
// for a sequence of floats; two or three for rows of floats, numpy arrays only, since a
// memoryview does not iterate over rows). Each item the container yields (each item of each row)
// is then a Python float or a numpy float64, a float subclass, made from the very bytes of the
// block, so the doubles copied are those that float conversion of the items would give, NaN
// payloads and signed zeros included, and the block's length is the container's own, never a
// claim to be distrusted. Anything else gives no view, leaves no Python error set, and goes to
// the item-by-item conversion as before.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace tovra::native {

// The fewest items for which the readers that take items by index (sequence_to_nonempty_vector,
// the rows of the matrix and tensor readers) ask for a buffer: below it, asking costs more than
// reading the items one by one (a numpy array makes its buffer description afresh each time).
inline constexpr std::size_t kBlockReadAtLeast = 3;

// A read-only view of the doubles of `obj` under the rule above, or no view. The view is
// released by the destructor, on every path out of the reader that holds it.
class DoubleBuffer {
public:
    DoubleBuffer(pybind11::handle obj, int dimensions) noexcept;
    ~DoubleBuffer();
    DoubleBuffer(const DoubleBuffer&) = delete;
    DoubleBuffer& operator=(const DoubleBuffer&) = delete;

    explicit operator bool() const noexcept { return held_; }
    // The length along `axis` (0 .. dimensions − 1) and the number of doubles in all.
    std::size_t extent(int axis) const noexcept;
    std::size_t size() const noexcept;
    // Appends every double, in C order (the block need not be aligned for doubles).
    void append_to(std::vector<double>& out) const;
    // Copies every double, in C order, to `out`, which has room for size() of them.
    void copy_to(double* out) const noexcept;

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Appends the doubles of a one-dimensional buffer of `obj` to `out`; false, with `out` as it
// was, when `obj` has none under the rule above.
bool append_buffer_doubles(pybind11::handle obj, std::vector<double>& out);

}  // namespace tovra::native
