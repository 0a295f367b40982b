// An atomically replaceable shared pointer: load and store of a whole std::shared_ptr<T> with
// no torn reads, through the free atomic shared-pointer functions (deprecated since C++20 but
// present in every standard library, also those without std::atomic<std::shared_ptr<T>>).
//
// The std::atomic<std::shared_ptr<T>> specialisation is deliberately not used: libstdc++ 12's
// load() releases its internal lock bit with a relaxed store, so its read of the stored pointer
// is not ordered before a following store's write (ThreadSanitizer reports the race, and on
// weakly ordered processors a reader could pair the new pointer with the old control block).
// The free functions guard each access with a small pool of mutexes: correct everywhere, and
// held only for the copy of one pointer.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace tovra::native {

template <class T>
class AtomicSharedPtr {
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

}  // namespace tovra::native
