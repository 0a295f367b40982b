/*
 * Backs LargePageAllocator with raw blocks. With TOVRA_LARGE_PAGES set, a request from
 * kLargePageThreshold bytes up to half of SIZE_MAX gets its own anonymous mapping, trimmed to a 2
 * MiB-aligned span; other requests use operator new. release_large_table repeats that size test,
 * so it needs the allocated byte count.
 */
#include "core/large_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds keep the ordinary heap.
#define TOVRA_LARGE_PAGES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TOVRA_LARGE_PAGES 0
#endif
#endif
#if !defined(TOVRA_LARGE_PAGES)
#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define TOVRA_LARGE_PAGES 1
#else
#define TOVRA_LARGE_PAGES 0
#endif
#endif

namespace tovra::native {

namespace {

#if TOVRA_LARGE_PAGES
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to whole 2 MiB: 5 MiB becomes 6 MiB.
std::size_t mapped_size(std::size_t bytes) { return (bytes + (kHugePage - 1)) & ~(kHugePage - 1); }
#endif

}  // namespace

void* allocate_large_table(std::size_t bytes) {
#if TOVRA_LARGE_PAGES
    if (bytes >= kLargePageThreshold && bytes <= static_cast<std::size_t>(-1) / 2) {
        // Map one huge page more than needed and trim both ends to the 2 MiB boundaries.
        const std::size_t size = mapped_size(bytes);
        void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + (kHugePage - 1)) & ~static_cast<std::uintptr_t>(kHugePage - 1);
        if (aligned > start) munmap(raw, aligned - start);
        // The head and tail trims add up to kHugePage: a start 1 MiB past a boundary trims 1 MiB
        // at each end, and an aligned start trims all 2 MiB from the tail.
        const std::size_t tail = (start + size + kHugePage) - (aligned + size);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
        // Advice only: a kernel that declines leaves ordinary pages.
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void release_large_table(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if TOVRA_LARGE_PAGES
    if (bytes >= kLargePageThreshold && bytes <= static_cast<std::size_t>(-1) / 2) {
        // Unmaps exactly the aligned span kept after trimming.
        munmap(block, mapped_size(bytes));
        return;
    }
#endif
    ::operator delete(block);
}

}  // namespace tovra::native
