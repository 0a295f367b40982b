// DAF container: the file record, the summary-record chain and the name records, as parsed when
// any kernel is catalogued or opened; then the coverage lookup of every SPK descriptor found.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "byte_stream.hpp"
#include "kernels/daf.hpp"

using namespace tovra::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tovra_fuzz::ByteStream in(data, size);
    DafCatalog catalog;
    try {
        parse_daf_catalog(catalog, in);
    } catch (const std::exception&) {
        return 0;
    }
    std::size_t looked_up = 0;
    for (const auto& d : catalog.summaries) {
        if (++looked_up > 64) break;
        try {
            find_descriptor_coverage(catalog.summaries, d.start_i, d.end_i, d.data_type);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
