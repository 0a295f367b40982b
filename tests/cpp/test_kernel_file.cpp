// The kernel file stream against the standard file stream: the same seeded sequence of seeks
// (before the start, inside, at and past the end, from each origin), reads of every size from
// none to many buffers, line reads, peeks and state resets, on a real kernel, must give the same
// bytes, counts, positions and stream states step by step.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "kernels/kernel_file.hpp"

using namespace tovra::native;

namespace {

constexpr const char* kKernel = "tests/data/de441-1969.bsp";

struct Step {
    std::string bytes;
    std::streamsize count = 0;
    std::streamoff position = 0;
    int state = 0;           // after the operation
    int state_after_tell = 0;

    bool operator==(const Step&) const = default;
};

Step observe(std::istream& in, std::string bytes) {
    Step step;
    step.bytes = std::move(bytes);
    step.count = in.gcount();
    step.state = static_cast<int>(in.rdstate());
    // tellg on a failed stream answers -1 and changes nothing, so it may be looked at always.
    step.position = static_cast<std::streamoff>(in.tellg());
    step.state_after_tell = static_cast<int>(in.rdstate());
    return step;
}

// One operation, chosen by `kind` and sized by `size`, applied to `in`.
// Seeks from the end or the current position go to the same absolute offset as from the start.
Step apply(std::istream& in, int kind, std::streamoff offset, std::streamsize size, std::streamoff end) {
    switch (kind) {
    case 0:
        in.seekg(offset, std::ios::beg);
        return observe(in, {});
    case 1:
        in.seekg(offset - end, std::ios::end);
        return observe(in, {});
    case 2:
        in.seekg(offset - static_cast<std::streamoff>(in.tellg()), std::ios::cur);
        return observe(in, {});
    case 3: {
        std::string buffer(static_cast<std::size_t>(size), '\0');
        in.read(buffer.data(), size);
        buffer.resize(static_cast<std::size_t>(in.gcount()));
        return observe(in, buffer);
    }
    case 4: {
        std::string line;
        std::getline(in, line);
        return observe(in, line);
    }
    case 5: {
        const int c = in.peek();
        return observe(in, std::to_string(c));
    }
    case 6: {
        const int c = in.get();
        return observe(in, std::to_string(c));
    }
    default:
        in.clear();
        return observe(in, {});
    }
}

void same_as_the_file_stream() {
    std::ifstream reference(kKernel, std::ios::in | std::ios::binary);
    KernelFile file;
    CHECK(reference.is_open());
    CHECK(open_kernel_file(file, kKernel).opened);
    reference.seekg(0, std::ios::end);
    const std::streamoff size = reference.tellg();
    reference.seekg(0, std::ios::beg);
    CHECK(size > 70000);

    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<int> kind(0, 8);
    // Offsets anywhere, and often close to the two ends, where the edge cases are.
    std::uniform_int_distribution<std::streamoff> anywhere(-16, size + 16384);
    std::uniform_int_distribution<std::streamoff> near(-24, 24);
    const auto offset = [&](std::mt19937_64& r) {
        switch (r() % 3) {
        case 0: return near(r);
        case 1: return size + near(r);
        default: return anywhere(r);
        }
    };
    // Mostly small reads as the catalog makes them, some spanning several buffers.
    std::uniform_int_distribution<std::streamsize> small(0, 2048);
    std::uniform_int_distribution<std::streamsize> large(0, 70000);
    int differing = 0;
    for (int i = 0; i < 20000; ++i) {
        const int k = kind(random);
        const std::streamoff at = offset(random);
        const std::streamsize n = random() % 4 == 0 ? large(random) : small(random);
        if (!(apply(reference, k, at, n, size) == apply(file, k, at, n, size)) && differing++ < 5) {
            std::fprintf(stderr, "  step %d (operation %d, offset %lld, size %lld) differs\n", i, k,
                         static_cast<long long>(at), static_cast<long long>(n));
        }
    }
    CHECK(differing == 0);
}

// A closed stream reads nothing; reopening starts again at the beginning.
void close_and_reopen() {
    KernelFile file;
    CHECK(open_kernel_file(file, kKernel).opened);
    char word[8];
    file.seekg(1024);
    file.read(word, sizeof word);
    CHECK(file.gcount() == 8);
    file.close();
    CHECK(!file.is_open());
    file.read(word, sizeof word);
    CHECK(file.gcount() == 0 && file.fail());
    CHECK(open_kernel_file(file, kKernel).opened);
    CHECK(file.good() && file.tellg() == 0);
    file.read(word, sizeof word);
    CHECK(file.gcount() == 8 && std::string(word, 7) == "DAF/SPK");
    // A failed opening leaves the stream closed and failed, as the file stream's does.
    CHECK(!open_kernel_file(file, "/nonexistent/kernel.bsp").opened);
    CHECK(!file.is_open() && file.fail());
}

}  // namespace

int main() {
    same_as_the_file_stream();
    close_and_reopen();
    return tovra_test::finish("test_kernel_file");
}
