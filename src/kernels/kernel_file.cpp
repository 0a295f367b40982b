#include "kernels/kernel_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tovra::native {

namespace {

// What a path names when it is not a regular file.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    return "a file of an unknown kind";
}

void close_descriptor(int fd) {
    // Not retried on EINTR: the descriptor is released whatever close() reports.
    ::close(fd);
}

// Some systems cap a single read below the byte count a stream may ask for.
constexpr std::streamsize kMaxChunk = std::streamsize(1) << 30;

}  // namespace

KernelFileBuffer::~KernelFileBuffer() { close(); }

void KernelFileBuffer::attach(int fd) {
    close();
    fd_ = fd;
    place(0);
}

void KernelFileBuffer::close() {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = -1;
    start_ = 0;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

std::streamsize KernelFileBuffer::read_at(off_type offset, char* destination, std::streamsize count) const {
    std::streamsize done = 0;
    while (done < count && fd_ >= 0) {
        const off_type at = offset + done;
        if (at < 0 || at > static_cast<off_type>(std::numeric_limits<off_t>::max())) break;
        const std::streamsize chunk = std::min(count - done, kMaxChunk);
        const ssize_t n = ::pread(fd_, destination + done, static_cast<std::size_t>(chunk), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

KernelFileBuffer::pos_type KernelFileBuffer::place(off_type target) {
    const off_type held = egptr() - eback();
    if (target >= start_ && target - start_ <= held) {
        setg(eback(), eback() + (target - start_), egptr());
    } else {
        start_ = target;
        setg(buffer_.data(), buffer_.data(), buffer_.data());
    }
    return pos_type(target);
}

KernelFileBuffer::int_type KernelFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    start_ = position();
    const std::streamsize n = read_at(start_, buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    if (n <= 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

std::streamsize KernelFileBuffer::xsgetn(char* destination, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0) {
            const std::streamsize take = std::min(buffered, count - done);
            std::memcpy(destination + done, gptr(), static_cast<std::size_t>(take));
            setg(eback(), gptr() + take, egptr());
            done += take;
            continue;
        }
        // A block at least as large as the buffer goes straight to its destination.
        if (count - done >= static_cast<std::streamsize>(buffer_.size())) {
            const off_type at = position();
            const std::streamsize n = read_at(at, destination + done, count - done);
            start_ = at + n;
            setg(buffer_.data(), buffer_.data(), buffer_.data());
            done += n;
            break;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    }
    return done;
}

KernelFileBuffer::pos_type KernelFileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode which) {
    const pos_type failed = pos_type(off_type(-1));
    if (!(which & std::ios_base::in) || fd_ < 0) return failed;
    off_type base = 0;
    if (direction == std::ios_base::cur) {
        base = position();
    } else if (direction == std::ios_base::end) {
        struct stat info;
        if (::fstat(fd_, &info) != 0) return failed;
        base = static_cast<off_type>(info.st_size);
    }
    if (offset > 0 && base > std::numeric_limits<off_type>::max() - offset) return failed;
    if (base + offset < 0) return failed;
    return place(base + offset);
}

KernelFileBuffer::pos_type KernelFileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::string KernelFileOpening::reason() const {
    if (not_regular == nullptr) return {};
    return std::string(": the path names ") + not_regular + ", not a regular file";
}

KernelFileOpening open_kernel_file(KernelFile& file, const std::string& path) {
    file.close();
    file.setstate(std::ios_base::failbit);
    if (path.find('\0') != std::string::npos) return {};
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
    // never becomes the process's controlling terminal.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat info;
    if (fd < 0) {
        // A socket refuses the open itself: say what it is rather than only that it failed.
        // (This look only words the message; nothing is read from what it finds.)
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {false, kind_of(info.st_mode)};
        return {};
    }
    if (::fstat(fd, &info) != 0) {
        close_descriptor(fd);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        close_descriptor(fd);
        return {false, kind_of(info.st_mode)};
    }
    // Reads of a regular file never wait, but what O_NONBLOCK means for one is left open by
    // POSIX: the reads proceed as on a descriptor opened plainly.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_descriptor(fd);
        return {};
    }
    file.attach(fd);
    return {true, nullptr};
}

}  // namespace tovra::native
