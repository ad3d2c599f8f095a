#include "imaging/ops/pack.h"

#include <cstring>
#include <string>

#include "imaging/error.h"
#include "imaging/huge_pages.h"
#include "imaging/ops/parallel_rows.h"

namespace imaging {

std::vector<std::uint8_t> pack_rgb(const RasterImage& image) {
    if (image.mode() != Mode::RGB)
        throw Error("cannot pack mode " + std::string(image.mode_name()) + " as RGB bytes; convert it to RGB first");
    const std::size_t row = image.row_bytes();
    // Reserved first so that huge pages back it before the zero-fill touches it.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(row * std::size_t(image.height()));
    advise_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(bytes.capacity());
    // A 24-megapixel copy is bound by memory bandwidth, which one core does not fill.
    parallel_rows(image.height(), row, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            std::memcpy(bytes.data() + row * std::size_t(y), image.const_row(y), row);
    });
    return bytes;
}

}  // namespace imaging
