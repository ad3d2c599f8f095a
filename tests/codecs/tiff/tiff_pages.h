#pragma once

// TIFF files made here with libtiff itself, page by page, for the layouts
// other writers produce.
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

// One page of a hand-made file: its tags, and its rows as libtiff wants them.
struct Page {
    std::uint32_t width = 3;
    std::uint32_t height = 2;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::function<void(TIFF*)> more_tags = [](TIFF*) {};
    std::vector<std::uint8_t> samples_by_row;  // contiguous rows
};

inline std::vector<std::uint8_t> tiff_file(const std::vector<Page>& pages) {
    test_support::TempDir dir;
    const std::string path = (dir / "fixture.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (const Page& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        page.more_tags(tif);
        if (!TIFFIsTiled(tif)) {
            const std::size_t row_bytes = page.samples_by_row.size() / page.height;
            for (std::uint32_t y = 0; y < page.height; ++y) {
                std::vector<std::uint8_t> row(page.samples_by_row.begin() + y * row_bytes, page.samples_by_row.begin() + (y + 1) * row_bytes);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return test_support::read_file(path);
}

}  // namespace test_support
