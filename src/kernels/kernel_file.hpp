// Opening a kernel file named by a caller, for reading, as a std::istream over one descriptor.
//
// A caller's path may name anything. A FIFO would wait for a writer inside open() and a device
// such as /dev/zero never ends, so a kernel is only ever read from a regular file (or a link to
// one): the path is opened without waiting (O_NONBLOCK), the opened descriptor itself is
// examined, and the reads come from that same descriptor, so nothing can be swapped in between
// the check and the reads. A path is handed to the platform as a C string, so an embedded NUL
// would silently name a different file (the text before it): such a path opens nothing.
//
// The stream behaves as a file stream does where the readers can tell: any non-negative seek
// succeeds, also past the end, where a read comes up short; a negative one fails. It reads at
// its own offset (pread), so it carries no state in the descriptor; like any stream it is not
// safe for concurrent use, and the kernel handles guard theirs with their mutex.
#pragma once

#include <array>
#include <istream>
#include <streambuf>
#include <string>

namespace tovra::native {

class KernelFileBuffer : public std::streambuf {
public:
    KernelFileBuffer() = default;
    ~KernelFileBuffer() override;
    KernelFileBuffer(const KernelFileBuffer&) = delete;
    KernelFileBuffer& operator=(const KernelFileBuffer&) = delete;

    // Takes ownership of an open descriptor, closing any earlier one.
    void attach(int fd);
    void close();
    bool is_open() const noexcept { return fd_ >= 0; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* destination, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    off_type position() const { return start_ + (gptr() - eback()); }
    pos_type place(off_type target);
    // Reads up to `count` bytes at `offset`, retrying interrupted and partial reads; returns the
    // bytes read, fewer only at the end of the file or on a read error.
    std::streamsize read_at(off_type offset, char* destination, std::streamsize count) const;

    int fd_ = -1;
    off_type start_ = 0;  // file offset of the first byte of the buffer
    std::array<char, 8192> buffer_{};
};

class KernelFile : public std::istream {
public:
    KernelFile() : std::istream(nullptr) { rdbuf(&buffer_); }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    void attach(int fd) {
        buffer_.attach(fd);
        clear();
    }
    void close() { buffer_.close(); }
    bool is_open() const noexcept { return buffer_.is_open(); }

private:
    KernelFileBuffer buffer_;
};

// How an opening went, for the reader's own message.
struct KernelFileOpening {
    bool opened = false;
    // When the path names something other than a regular file, what it names ("a FIFO",
    // "a directory", ...); null when the file simply could not be opened.
    const char* not_regular = nullptr;

    // What a reader appends to its "cannot open" message: nothing, or
    // ": the path names a FIFO, not a regular file".
    std::string reason() const;
};

// Opens `path` into `file`. Never blocks on what the path names; refuses all but regular files.
KernelFileOpening open_kernel_file(KernelFile& file, const std::string& path);

}  // namespace tovra::native
