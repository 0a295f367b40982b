// A read-only stream over the fuzzer's buffer that behaves like a file stream where the readers
// can tell: any non-negative seek succeeds, also past the end, and a read there comes up short.
// (A string stream refuses such a seek, so it would steer the readers down other error paths
// than a real file does.) Nothing is copied: a reader that overruns its own buffers trips the
// address sanitizer on the fuzzer's exactly sized input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace tovra_fuzz {

class ByteBuffer : public std::streambuf {
public:
    ByteBuffer(const std::uint8_t* data, std::size_t size)
        : begin_(const_cast<char*>(reinterpret_cast<const char*>(data))), size_(size) {
        setg(begin_, begin_, begin_ + size_);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur) base = position();
        else if (dir == std::ios_base::end) base = static_cast<off_type>(size_);
        if ((off > 0 && base > max_offset() - off) || base + off < 0) return pos_type(off_type(-1));
        return place(base + off);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in) || off_type(pos) < 0) return pos_type(off_type(-1));
        return place(off_type(pos));
    }

private:
    static off_type max_offset() { return static_cast<off_type>(INT64_MAX); }

    off_type position() const { return beyond_ >= 0 ? beyond_ : static_cast<off_type>(gptr() - eback()); }

    pos_type place(off_type target) {
        if (target <= static_cast<off_type>(size_)) {
            beyond_ = -1;
            setg(begin_, begin_ + target, begin_ + size_);
        } else {
            beyond_ = target;
            setg(begin_ + size_, begin_ + size_, begin_ + size_);
        }
        return pos_type(target);
    }

    char* begin_;
    std::size_t size_;
    off_type beyond_ = -1;  // logical position when it lies past the end of the data
};

class ByteStream : public std::istream {
public:
    ByteStream(const std::uint8_t* data, std::size_t size) : std::istream(nullptr), buffer_(data, size) {
        rdbuf(&buffer_);
    }

private:
    ByteBuffer buffer_;
};

}  // namespace tovra_fuzz
