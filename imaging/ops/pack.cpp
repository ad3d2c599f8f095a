#include "imaging/ops/pack.h"

#include <cstring>
#include <string>

#include "imaging/error.h"
#include "imaging/huge_pages.h"
#include "imaging/ops/parallel_rows.h"

namespace imaging {

PackedBytes pack_rgb(const RasterImage& image) {
    if (image.mode() != Mode::RGB)
        throw Error("cannot pack mode " + std::string(image.mode_name()) + " as RGB bytes; convert it to RGB first");
    const std::size_t row = image.row_bytes();
    PackedBytes packed;
    packed.size = row * std::size_t(image.height());
    packed.storage = std::make_unique_for_overwrite<std::uint8_t[]>(packed.size);
    advise_huge_pages(packed.data(), packed.size);
    std::uint8_t* const out = packed.storage.get();
    // A 24-megapixel copy is bound by memory bandwidth, which one core does not fill.
    parallel_rows(image.height(), row, [&](int first, int last) {
        for (int y = first; y < last; ++y) std::memcpy(out + row * std::size_t(y), image.const_row(y), row);
    });
    return packed;
}

}  // namespace imaging
