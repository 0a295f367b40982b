// The same bytes through the file-level entry points, as Python reaches them: the catalog
// reader, the payload readers and both kernel handles open a path with a real file stream
// (whose seeks past the end and short reads are the library's, not a test double's). The input
// lives in an anonymous in-memory file named by its /proc/self/fd path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "kernels/daf.hpp"
#include "kernels/pck.hpp"
#include "kernels/spk_handle.hpp"
#include "kernels/spk_payload.hpp"

using namespace tovra::native;

namespace {

// One in-memory file for the whole run, rewritten for each input.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("tovra-fuzz-kernel", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {}

    bool write(const std::uint8_t* data, std::size_t size) {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

template <class F>
void quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

double middle_jd(double start_et, double end_et) { return (start_et + end_et) / 2.0 / 86400.0 + 2451545.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    if (!file.write(data, size)) return 0;
    const std::string& path = file.path();

    DafCatalog catalog;
    try {
        catalog = read_daf_catalog_file(path);
    } catch (const std::exception&) {
        return 0;
    }
    std::size_t count = 0;
    for (const auto& d : catalog.summaries) {
        if (++count > 8) break;
        if (d.data_type == 13) {
            quietly([&] { read_spk_type13_payload_file(path, d.start_i, d.end_i, catalog.little_endian); });
        } else {
            quietly([&] { read_spk_chebyshev_payload_file(path, d.start_i, d.end_i, catalog.little_endian, d.data_type); });
        }
    }

    quietly([&] {
        // A bound below the segment count, so that the walk also evicts.
        auto handle = open_spk_kernel(path, 2);
        std::size_t used = 0;
        for (const auto& d : handle->catalog().summaries) {
            if (++used > 8) break;
            const RouteSpec route{d.start_i, d.end_i, d.data_type};
            quietly([&] { handle->segment_position_and_velocity(route, middle_jd(d.start_et, d.end_et), 0.0); });
            quietly([&] { handle->segment_position(route, d.end_et / 86400.0 + 2451545.0, 0.0); });
        }
        handle->close();
    });

    quietly([&] {
        auto pck = open_pck_kernel(path);
        std::size_t used = 0;
        for (const auto& s : pck->segments()) {
            if (++used > 8) break;
            quietly([&] { pck->rotation_matrix(middle_jd(s.start_et, s.end_et), s.frame_class_id); });
            quietly([&] { pck->coverage(s.frame_class_id); });
        }
        pck->close();
    });
    return 0;
}
