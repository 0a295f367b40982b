// An atomically replaceable shared pointer: load and store of a whole std::shared_ptr<T> with
// no torn reads. The standard library's std::atomic<std::shared_ptr<T>> where it exists;
// otherwise the free atomic shared-pointer functions (deprecated since C++20 but everywhere),
// so the module builds on standard libraries without the specialisation too.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace tovra::native {

#if defined(__cpp_lib_atomic_shared_ptr) && __cpp_lib_atomic_shared_ptr >= 201711L
#define TOVRA_HAVE_ATOMIC_SHARED_PTR 1
template <class T>
class AtomicSharedPtrStd {
public:
    std::shared_ptr<T> load() const noexcept { return pointer_.load(std::memory_order_seq_cst); }
    void store(std::shared_ptr<T> next) noexcept { pointer_.store(std::move(next), std::memory_order_seq_cst); }

private:
    std::atomic<std::shared_ptr<T>> pointer_;
};
#endif

template <class T>
class AtomicSharedPtrFree {
public:
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    std::shared_ptr<T> load() const noexcept { return std::atomic_load_explicit(&pointer_, std::memory_order_seq_cst); }
    void store(std::shared_ptr<T> next) noexcept {
        std::atomic_store_explicit(&pointer_, std::move(next), std::memory_order_seq_cst);
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

private:
    std::shared_ptr<T> pointer_;
};

#if defined(TOVRA_HAVE_ATOMIC_SHARED_PTR)
template <class T>
using AtomicSharedPtr = AtomicSharedPtrStd<T>;
#else
template <class T>
using AtomicSharedPtr = AtomicSharedPtrFree<T>;
#endif

}  // namespace tovra::native
