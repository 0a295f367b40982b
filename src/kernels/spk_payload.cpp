// SPK segment payload readers (types 2, 3 and 13; binary PCK type 2 shares the type-2 layout).
//
// Each payload is read with two reads: the trailer words at the end of the segment, then every
// record (or every state and epoch) in one block. The sizes in the trailer are doubles from an
// untrusted file; they become integers without undefined behaviour, all address arithmetic is
// 64-bit, and the block they describe must lie inside the file before anything sized by them is
// allocated, so a small crafted file cannot ask for gigabytes.
#include "kernels/spk_payload.hpp"

#include <stdexcept>
#include <utility>

#include "kernels/byteorder.hpp"
#include "kernels/daf.hpp"

namespace tovra::native {

namespace {

constexpr double kJ2000Jd = 2451545.0;
constexpr double kSecondsPerDay = 86400.0;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Number of whole 8-byte words in the stream; false when the stream cannot report its end.
bool file_word_count(std::istream& in, std::int64_t& words) {
    in.seekg(0, std::ios::end);
    if (in.fail()) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    words = static_cast<std::int64_t>(size) / 8;
    return true;
}

// Reads `bytes` bytes at `offset` into `buffer`; a negative offset or a failed seek gives
// `seek_message`, a short read `read_message`.
void read_at(std::istream& in, std::int64_t offset, char* buffer, std::streamsize bytes,
             const char* seek_message, const char* read_message) {
    if (offset < 0) fail(seek_message);
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (in.fail()) fail(seek_message);
    in.read(buffer, bytes);
    if (in.gcount() != bytes) fail(read_message);
}

}  // namespace

void read_spk_chebyshev_payload(ChebyshevSegmentPayload& out, std::istream& in, std::int32_t start_i,
                                std::int32_t end_i, bool little_endian, std::int32_t data_type,
                                bool reverse) {
    std::int32_t component_count = 0;
    if (data_type == 2) {
        component_count = 3;
    } else if (data_type == 3) {
        component_count = 6;
    } else {
        fail("only SPK type 2 and type 3 payloads are supported");
    }

    // INIT, INTLEN, RSIZE, N: the last four words of the segment.
    char trailer[32];
    read_at(in, static_cast<std::int64_t>(end_i) * 8 - 32, trailer, sizeof trailer,
            "failed to seek SPK segment metadata", "failed to read SPK segment metadata");
    const double init = byteorder::load_f64(trailer, little_endian);
    const double intlen = byteorder::load_f64(trailer + 8, little_endian);
    const std::int32_t rsize = byteorder::truncate_to_i32(byteorder::load_f64(trailer + 16, little_endian));
    const std::int32_t record_count = byteorder::truncate_to_i32(byteorder::load_f64(trailer + 24, little_endian));
    if (rsize < 3 || record_count < 1) fail("invalid SPK record sizing in segment payload");
    if (rsize - 2 < component_count) fail("invalid SPK coefficient count in segment payload");
    const std::uint32_t coefficient_count =
        static_cast<std::uint32_t>(rsize - 2) / static_cast<std::uint32_t>(component_count);

    // Both factors are below 2^31, so the word count is exact in 64 bits; its byte count may not be.
    const std::int64_t first_word = static_cast<std::int64_t>(start_i) - 1;
    const std::uint64_t words = static_cast<std::uint64_t>(record_count) * static_cast<std::uint64_t>(rsize);
    if (first_word < 0) fail("failed to seek SPK coefficient payload");
    std::int64_t file_words = 0;
    if (!file_word_count(in, file_words)) fail("failed to seek SPK coefficient payload");
    std::vector<double> block;
    if (words > block.max_size()) {
        block.resize(words);  // raises the vector's own length error; allocates nothing
    }
    if (static_cast<std::uint64_t>(first_word) + words > static_cast<std::uint64_t>(file_words)) {
        fail("failed to read SPK coefficient payload");
    }

    const std::uint64_t per_record = static_cast<std::uint64_t>(component_count) * coefficient_count;
    CoefficientVector coefficients(static_cast<std::uint64_t>(record_count) * per_record, 0.0);
    block.resize(words);
    read_at(in, first_word * 8, reinterpret_cast<char*>(block.data()),
            static_cast<std::streamsize>(words * 8), "failed to seek SPK coefficient payload",
            "failed to read SPK coefficient payload");

    const std::uint64_t n = coefficient_count;
    const std::uint64_t cc = static_cast<std::uint64_t>(component_count);
    for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(record_count); ++r) {
        const double* record = block.data() + r * static_cast<std::uint64_t>(rsize) + 2;
        for (std::uint64_t c = 0; c < cc; ++c) {
            const double* series = record + c * n;
            double* target = coefficients.data() + (r * cc + c) * n;
            for (std::uint64_t k = 0; k < n; ++k) {
                const double v = byteorder::load_f64(reinterpret_cast<const char*>(series + k), little_endian);
                target[reverse ? n - 1 - k : k] = v;
            }
        }
    }

    out.init = init;
    out.intlen = intlen;
    out.rsize = rsize;
    out.record_count = record_count;
    out.component_count = component_count;
    out.coefficient_count = static_cast<std::int32_t>(coefficient_count);
    out.coefficients = std::move(coefficients);
}

ChebyshevSegmentPayload read_spk_chebyshev_payload_file(const std::string& path, std::int32_t start_i,
                                                        std::int32_t end_i, bool little_endian,
                                                        std::int32_t data_type) {
    KernelFile in;
    open_daf_file(in, path);
    ChebyshevSegmentPayload payload;
    read_spk_chebyshev_payload(payload, in, start_i, end_i, little_endian, data_type, true);
    return payload;
}

Type13SegmentPayload read_spk_type13_payload(std::istream& in, std::int32_t start_i, std::int32_t end_i,
                                             bool little_endian) {
    // Window size minus one, then N: the last two words of the segment.
    char trailer[16];
    read_at(in, static_cast<std::int64_t>(end_i) * 8 - 16, trailer, sizeof trailer,
            "failed to seek SPK type 13 trailer", "failed to read SPK type 13 trailer");
    const std::int32_t window_word = byteorder::truncate_to_i32(byteorder::load_f64(trailer, little_endian));
    const std::int32_t n = byteorder::truncate_to_i32(byteorder::load_f64(trailer + 8, little_endian));
    const std::int64_t window_size = static_cast<std::int64_t>(window_word) + 1;
    if (n < 1 || window_size < 1) fail("invalid SPK type 13 payload sizing");

    // States, epochs, the epoch directory (one word per 100 epochs after the first), window, N.
    const std::int64_t states_words = 6 * static_cast<std::int64_t>(n);
    const std::int64_t block_words = 7 * static_cast<std::int64_t>(n);
    const std::int64_t expected_span = block_words + (static_cast<std::int64_t>(n) - 1) / 100 + 1;
    if (static_cast<std::int64_t>(end_i) - static_cast<std::int64_t>(start_i) != expected_span) {
        fail("SPK type 13 payload length does not match descriptor bounds");
    }

    const std::int64_t first_word = static_cast<std::int64_t>(start_i) - 1;
    if (first_word < 0) fail("failed to seek SPK type 13 payload");
    std::int64_t file_words = 0;
    if (!file_word_count(in, file_words)) fail("failed to seek SPK type 13 payload");
    if (first_word + block_words > file_words) fail("failed to read SPK type 13 payload");

    std::vector<double> block(static_cast<std::size_t>(block_words));
    read_at(in, first_word * 8, reinterpret_cast<char*>(block.data()),
            static_cast<std::streamsize>(block_words * 8), "failed to seek SPK type 13 payload",
            "failed to read SPK type 13 payload");

    const auto count = static_cast<std::size_t>(n);
    Type13SegmentPayload payload;
    payload.state_count = n;
    payload.window_size = window_size;
    payload.states.resize(static_cast<std::size_t>(states_words));
    payload.epochs_jd.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < 6; ++c) {
            payload.states[c * count + i] =
                byteorder::load_f64(reinterpret_cast<const char*>(&block[6 * i + c]), little_endian);
        }
        const double et =
            byteorder::load_f64(reinterpret_cast<const char*>(&block[6 * count + i]), little_endian);
        payload.epochs_jd[i] = et / kSecondsPerDay + kJ2000Jd;
    }
    return payload;
}

Type13SegmentPayload read_spk_type13_payload_file(const std::string& path, std::int32_t start_i,
                                                  std::int32_t end_i, bool little_endian) {
    KernelFile in;
    open_daf_file(in, path);
    return read_spk_type13_payload(in, start_i, end_i, little_endian);
}

}  // namespace tovra::native
