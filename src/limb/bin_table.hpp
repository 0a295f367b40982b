// Largest radius per bin, for the lunar-limb functions that keep one record per occupied bin.
// An open-addressing table (linear probing, Fibonacci hashing of the integer bin key) sized once
// for the most entries the caller can produce, at least twice that many slots, so it never grows
// and stays at most half full. The first item offered for a bin records its radius and index; a
// later item replaces them only when its radius is strictly greater, so on equal radii the item
// offered first stays, and a radius that is not a number neither replaces nor is replaced.
// Iteration order of `entries` is the slot order, which callers must not rely on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tovra::native::lola {

template <class Key>
class BinMaximaTable {
    static_assert(std::is_integral_v<Key>, "bin keys are integers");

public:
    struct Entry {
        Key bin;
        double radius;
        std::uint64_t index;
    };

    // `max_entries` bounds the number of distinct bins that will be offered.
    explicit BinMaximaTable(std::size_t max_entries) {
        constexpr std::size_t kMaxEntries = std::size_t{1} << 58;  // keeps the slot count finite
        if (max_entries > kMaxEntries) throw std::length_error("bin table: too many bins");
        const std::size_t slots = std::bit_ceil(max_entries < 1 ? std::size_t{2} : 2 * max_entries);
        shift_ = 64 - std::countr_zero(slots);
        mask_ = slots - 1;
        limit_ = max_entries;
        slots_.assign(slots, Entry{Key{}, 0.0, kEmpty});
    }

    void offer(Key bin, double radius, std::uint64_t index) {
        std::size_t s = slot_of(bin);
        for (;;) {
            Entry& e = slots_[s];
            if (e.index == kEmpty) {
                // A caller that offers more bins than it declared would fill the table.
                if (size_ == limit_) throw std::logic_error("bin table: more bins than reserved");
                e = Entry{bin, radius, index};
                ++size_;
                return;
            }
            if (e.bin == bin) {
                if (radius > e.radius) {
                    e.radius = radius;
                    e.index = index;
                }
                return;
            }
            s = (s + 1) & mask_;
        }
    }

    std::size_t size() const { return size_; }

    // The occupied entries, in slot order.
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        out.reserve(size_);
        for (const Entry& e : slots_) {
            if (e.index != kEmpty) out.push_back(e);
        }
        return out;
    }

private:
    // No item index reaches this value: a vector cannot hold 2^64 - 1 items.
    static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

    std::size_t slot_of(Key bin) const {
        const auto k = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Key>>(bin));
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
    }

    std::vector<Entry> slots_;
    std::size_t mask_ = 0;
    int shift_ = 63;
    std::size_t size_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace tovra::native::lola
