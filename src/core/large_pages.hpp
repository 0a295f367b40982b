// Storage for large read-only numeric tables (kernel coefficient arrays of tens of MB). A block
// of at least kLargePageThreshold bytes is mapped on its own, aligned to 2 MiB and advised for
// transparent huge pages before anything touches it, so that lookups at random records miss
// the TLB far less; the kernel may decline, and the memory is then ordinary pages. Smaller
// blocks, other systems and sanitizer builds (whose checks need the ordinary heap) use
// operator new. Contents and results are the same either way: only the page size differs.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace tovra::native {

inline constexpr std::size_t kLargePageThreshold = std::size_t{4} << 20;

// Raw blocks: `bytes` as given to allocate is given back to release.
void* allocate_large_table(std::size_t bytes);
void release_large_table(void* block, std::size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large_table(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { release_large_table(block, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const LargePageAllocator&, const LargePageAllocator<U>&) noexcept {
        return true;
    }
};

using CoefficientVector = std::vector<double, LargePageAllocator<double>>;

}  // namespace tovra::native
