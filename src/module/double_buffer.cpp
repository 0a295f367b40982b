#include "module/double_buffer.hpp"

#include <atomic>
#include <cstring>

namespace tovra::native {

namespace {

// True when `obj`'s type is the one named `type_name` that an extension module defines in C: a
// static type, or a heap type made for a module. Python code can make neither (a class
// statement makes a heap type of no module, and may give it any name), so a Python class that
// calls itself "array.array" is not taken for it. Costs a string comparison, no lookup.
bool exactly_of(PyObject* obj, const char* type_name) noexcept {
    PyTypeObject* const type = Py_TYPE(obj);
    if (std::strcmp(type->tp_name, type_name) != 0) return false;
    return !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
           reinterpret_cast<PyHeapTypeObject*>(type)->ht_module != nullptr;
}

// The leading fields of numpy's array object and of its type descriptor, in the layout that
// numpy's C API has given compiled extensions since its first release (PyArrayObject,
// PyArray_Descr; numpy 2 changed the descriptor only after `byteorder`).
struct NumpyArrayHead {
    PyObject_HEAD
    char* data;
    int nd;
    Py_intptr_t* dimensions;
    Py_intptr_t* strides;
    PyObject* base;
    PyObject* descr;
    int flags;
};
struct NumpyDescrHead {
    PyObject_HEAD
    PyTypeObject* typeobj;
    char kind;
    char type;
    char byteorder;
};
constexpr int kNumpyCContiguous = 0x0001;

// numpy's array type, or null: the `ndarray` of the numpy that sys.modules holds, never imported
// from here. A name proves nothing (Python code may rename a C heap type of any layout to
// 'numpy.ndarray'), so the type is the very object numpy made; and since sys.modules is anyone's
// to fill, it counts only as a type whose name and layout its C code fixed: immutable, named
// "numpy.ndarray", with at least the head read below. Found once for the main interpreter (the
// only one this module loads in) and kept with a reference, an atomic pointer set under the
// interpreter lock by whichever caller finds it first; looked up afresh until numpy is imported,
// and in any other interpreter. The lookup reads two dictionaries and calls no Python function
// (only a key's own comparison could run code, and let another thread in).
PyTypeObject* look_up_numpy_array() noexcept {
    PyObject* const modules = PyImport_GetModuleDict();
    PyObject* numpy = nullptr;
    if (modules == nullptr || !PyDict_Check(modules) || PyDict_GetItemStringRef(modules, "numpy", &numpy) <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* const names = PyModule_Check(numpy) ? PyModule_GetDict(numpy) : nullptr;
    PyObject* found = nullptr;
    if (names != nullptr && PyDict_Check(names) && PyDict_GetItemStringRef(names, "ndarray", &found) < 0) PyErr_Clear();
    Py_DECREF(numpy);
    if (found == nullptr) return nullptr;
    if (PyType_Check(found)) {
        auto* const type = reinterpret_cast<PyTypeObject*>(found);
        if (PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE) && std::strcmp(type->tp_name, "numpy.ndarray") == 0 &&
            type->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(NumpyArrayHead)))
            return type;  // the reference taken by the lookup
    }
    Py_DECREF(found);
    return nullptr;
}

std::atomic<PyTypeObject*> main_numpy_array{nullptr};

// Whether `obj` is exactly a numpy array (a subclass is not).
bool is_numpy_array(PyObject* obj) noexcept {
    const bool main = PyInterpreterState_Get() == PyInterpreterState_Main();
    PyTypeObject* known = main ? main_numpy_array.load(std::memory_order_acquire) : nullptr;
    if (known != nullptr) return Py_TYPE(obj) == known;
    PyTypeObject* const found = look_up_numpy_array();
    if (found == nullptr) return false;
    const bool same = Py_TYPE(obj) == found;
    // Another caller may have kept it first.
    if (!main || !main_numpy_array.compare_exchange_strong(known, found, std::memory_order_acq_rel)) Py_DECREF(found);
    return same;
}

// Whether numpy could answer a buffer request with what the readers take: numpy describes the
// array afresh for every request (longer than reading a few items), so an array of another
// rank, layout, type or byte order is turned away before asking. Only a filter: the buffer's
// own description decides.
bool numpy_may_hold_doubles(PyObject* obj, int dimensions) noexcept {
    if (Py_TYPE(obj)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(NumpyArrayHead))) return false;
    const auto* array = reinterpret_cast<const NumpyArrayHead*>(obj);
    if (array->nd != dimensions || (array->flags & kNumpyCContiguous) == 0 || array->descr == nullptr) return false;
    if (Py_TYPE(array->descr)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(NumpyDescrHead))) return false;
    const auto* descr = reinterpret_cast<const NumpyDescrHead*>(array->descr);
    const char native_order = PY_LITTLE_ENDIAN ? '<' : '>';
    return descr->type == 'd' && (descr->byteorder == '=' || descr->byteorder == native_order);
}

// The containers whose items (or whose rows' items) are made from their buffer's bytes.
bool iterates_its_buffer(PyObject* obj, int dimensions) noexcept {
    // A list or a tuple costs no lookup.
    if (!PyObject_CheckBuffer(obj)) return false;
    if (dimensions == 1 && PyMemoryView_Check(obj)) return true;
    if (is_numpy_array(obj)) return numpy_may_hold_doubles(obj, dimensions);
    return dimensions == 1 && exactly_of(obj, "array.array");
}

bool native_doubles(const char* format) noexcept {
    if (format == nullptr) return false;  // no format: unsigned bytes
    if (format[0] == '@') ++format;
    return format[0] == 'd' && format[1] == '\0';
}

}  // namespace

DoubleBuffer::DoubleBuffer(pybind11::handle obj, int dimensions) noexcept {
    PyObject* const object = obj.ptr();
    if (!iterates_its_buffer(object, dimensions)) return;
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0) {
        // A released memoryview, or a dtype that has no buffer: the item-by-item conversion
        // meets the same object and says what it says about it.
        PyErr_Clear();
        return;
    }
    held_ = true;
    const bool usable = view_.ndim == dimensions && view_.itemsize == static_cast<Py_ssize_t>(sizeof(double)) &&
                        native_doubles(view_.format) && PyBuffer_IsContiguous(&view_, 'C') != 0;
    if (!usable) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
}

DoubleBuffer::~DoubleBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

std::size_t DoubleBuffer::extent(int axis) const noexcept { return static_cast<std::size_t>(view_.shape[axis]); }

std::size_t DoubleBuffer::size() const noexcept {
    return static_cast<std::size_t>(view_.len) / sizeof(double);
}

void DoubleBuffer::append_to(std::vector<double>& out) const {
    const std::size_t start = out.size();
    out.resize(start + size());
    copy_to(out.data() + start);
}

void DoubleBuffer::copy_to(double* out) const noexcept {
    if (size() != 0) std::memcpy(out, view_.buf, size() * sizeof(double));
}

bool append_buffer_doubles(pybind11::handle obj, std::vector<double>& out) {
    const DoubleBuffer buffer(obj, 1);
    if (!buffer) return false;
    buffer.append_to(out);
    return true;
}

}  // namespace tovra::native
