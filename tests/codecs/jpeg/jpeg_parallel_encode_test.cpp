// The JPEG encoder on several cores: its file is byte for byte libjpeg's own
// single encode with the same restart interval and tables, its pixels are
// those of libjpeg's optimised encode, and the shared tables cost little size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_parallel_encode.h"
#include "imaging/file.h"
#include "imaging/parallel.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;
using imaging::jpeg::BandedPicture;
using imaging::jpeg::SharedTables;

// One way of encoding, given to both encoders. The luma factors are applied only for RGB, where
// chroma keeps libjpeg's default of 1 x 1: luma 2 x 2 then halves chroma both ways and makes an
// MCU 16 x 16 pixels, luma 1 x 1 makes it 8 x 8.
struct Settings {
    const char* name;
    Mode mode;
    int quality;
    int luma_h, luma_v;
};

// Two tests below pick entries 1 and 2 by index, so a new setting belongs at the end.
const Settings kSettings[] = {
    {"grey, quality 80", Mode::L, 80, 1, 1},
    {"4:4:4, quality 95", Mode::RGB, 95, 1, 1},
    {"4:2:0, quality 75", Mode::RGB, 75, 2, 2},
};

J_COLOR_SPACE colour_space_of(const Settings& s) { return s.mode == Mode::L ? JCS_GRAYSCALE : JCS_RGB; }

// Both the banded encoder and the libjpeg reference go through here, so that they quantise and
// sample alike. jpeg_set_defaults must have run before: it allocates comp_info and would reset the
// quality and sampling chosen here.
void set_up(const Settings& s, jpeg_compress_struct& cinfo) {
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.mode == Mode::RGB) {
        // For colour the libjpeg default is 2 x 2 luma, so 4:4:4 comes about only by setting 1 x
        // 1.
        cinfo.comp_info[0].h_samp_factor = s.luma_h;
        cinfo.comp_info[0].v_samp_factor = s.luma_v;
    }
    cinfo.optimize_coding = TRUE;
}

const char kComment[] = "written by the first band";

// The set-up callback holds s by reference, so the Settings must outlive the returned picture; the
// tests pass elements of kSettings.
BandedPicture banded(const RasterImage& image, const Settings& s) {
    return {image, colour_space_of(s), [&s](jpeg_compress_struct& cinfo) { set_up(s, cinfo); },
            [](jpeg_compress_struct& cinfo) {
                jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(kComment), sizeof kComment - 1);
            }};
}

// libjpeg alone on the whole picture, with the given restart interval and
// tables, or (without tables) its own optimised ones.
Bytes libjpeg_encode(const RasterImage& image, const Settings& s, unsigned restart_interval,
                     const SharedTables* tables) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // With a null pointer and size zero libjpeg allocates the buffer itself and replaces it as the
    // output grows. Both variables are final only after jpeg_finish_compress, and the buffer is
    // left to the caller to free.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = image.bytes_per_pixel();
    cinfo.in_color_space = colour_space_of(s);
    jpeg_set_defaults(&cinfo);
    set_up(s, cinfo);
    // Counted in MCUs; 0 writes no restart markers.
    cinfo.restart_interval = restart_interval;
    if (tables) {
        // With optimisation left on, as set_up leaves it, libjpeg would work out its own tables
        // and overwrite the shared ones. Slots 0 and 1 already exist, filled by jpeg_set_defaults
        // with the standard tables.
        cinfo.optimize_coding = FALSE;
        for (std::size_t i = 0; i < 2; ++i) {
            *cinfo.dc_huff_tbl_ptrs[i] = tables->dc[i];
            *cinfo.ac_huff_tbl_ptrs[i] = tables->ac[i];
        }
    }
    // TRUE marks every table as not yet sent, whatever flag came with the copied ones, so the file
    // carries them all. Extra markers such as the comment must come after this call and before the
    // first scanline.
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(kComment), sizeof kComment - 1);
    for (int y = 0; y < image.height(); ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(image.const_row(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

// Decoding by libjpeg alone keeps the parallel decoder out of the pixel comparisons.
RasterImage decoded(const Bytes& file) { return imaging::jpeg::decode_jpeg(file, imaging::jpeg::Decoder::LibjpegOnly); }

TEST(JpegParallelEncode, IsLibjpegsOwnEncodeWithTheSameRestartIntervalAndTables) {
    // Neither side a whole number of MCUs, and a last band shorter than the rest.
    const int width = 203, height = 9 * 16 + 5;
    for (const Settings& s : kSettings) {
        SCOPED_TRACE(s.name);
        const RasterImage image = test_support::photo_like_image(s.mode, width, height);
        const BandedPicture picture = banded(image, s);
        const int mcu_width = 8 * s.luma_h;
        // Bands of one MCU row outnumber the eight restart marker numbers.
        for (const int band_rows : {1, 3, 4, 100}) {
            SCOPED_TRACE("bands of " + std::to_string(band_rows) + " MCU rows");
            const SharedTables tables = imaging::jpeg::sampled_tables(picture, band_rows);
            const Bytes bands = imaging::jpeg::encode_in_bands(picture, tables, band_rows);
            // One band's MCUs, the width rounded up to whole MCUs. At 203 pixels, 4:2:0 has (203 +
            // 15) / 16 = 13 MCUs a row, so bands of 3 rows give 39; the other settings have 26 a
            // row and give 78. With 100 rows the whole picture is one band and the interval
            // exceeds its MCU count.
            const unsigned interval = unsigned(band_rows * ((width + mcu_width - 1) / mcu_width));
            EXPECT_EQ(bands, libjpeg_encode(image, s, interval, &tables));
            // The same coefficients as libjpeg's optimised encode of the whole.
            EXPECT_TRUE(decoded(bands).same_pixels(decoded(libjpeg_encode(image, s, 0, nullptr))));
        }
    }
}

TEST(JpegParallelEncode, SharedTablesCostLittleAgainstEachFilesOwn) {
    for (const Settings& s : kSettings) {
        SCOPED_TRACE(s.name);
        const RasterImage image = test_support::photo_like_image(s.mode, 1600, 1200);
        const std::optional<Bytes> bands = imaging::jpeg::encode_in_parallel(banded(image, s));
        ASSERT_TRUE(bands);
        const Bytes own = libjpeg_encode(image, s, 0, nullptr);
        EXPECT_LE(double(bands->size()), 1.02 * double(own.size()));
        EXPECT_TRUE(decoded(*bands).same_pixels(decoded(own)));
    }
}

TEST(JpegParallelEncode, TheFileIsTheSameOnAnyNumberOfCores) {
    const Settings& s = kSettings[2];
    const RasterImage image = test_support::photo_like_image(s.mode, 1280, 1024);
    const std::optional<Bytes> many = imaging::jpeg::encode_in_parallel(banded(image, s));
    std::optional<Bytes> one;
    {
        // The budget covers this block only. The encode must still return a file under it: the
        // choice of bands may not depend on the thread count.
        const imaging::ThreadBudget single(1);
        one = imaging::jpeg::encode_in_parallel(banded(image, s));
    }
    ASSERT_TRUE(many && one);
    EXPECT_EQ(*many, *one);
}

TEST(JpegParallelEncode, SmallPicturesAreLeftToTheSingleEncoder) {
    const Settings& s = kSettings[1];
    // One million pixels gets no file from the parallel encoder, while the 1280 x 1024 picture
    // above, about 1.31 million, does.
    const RasterImage image = test_support::photo_like_image(s.mode, 1000, 1000);
    EXPECT_FALSE(imaging::jpeg::encode_in_parallel(banded(image, s)));
}

TEST(JpegParallelEncode, TheCodecKeepsEveryMarkerOfALargePicture) {
    RasterImage image = test_support::photo_like_image(Mode::RGB, 1600, 900);
    // Filled with 7s, the profile cannot contain the 0xFF 0xDD searched for below. Nor can the
    // scan data, where 0xFF is followed by a zero or a restart marker.
    const Bytes icc(3000, 7);
    image.info()["icc_profile"] = icc;
    imaging::SaveOptions options;
    options.dpi = imaging::NumberPair{240, 240};
    options.quality = 90;
    const Bytes file = imaging::encode_image(image, "JPEG", options);
    const imaging::FrameHeader header = imaging::jpeg::read_jpeg_header(file);
    EXPECT_EQ(header.size.width, 1600);
    EXPECT_EQ(header.size.height, 900);
    EXPECT_EQ(std::get<Bytes>(header.info.at("icc_profile")), icc);
    EXPECT_EQ(std::get<imaging::NumberPair>(header.info.at("dpi")).first.as_double(), 240);
    EXPECT_EQ(std::get<std::int64_t>(header.info.at("quality")), 90);
    // Written in bands: a restart interval is declared (DRI) before the scan.
    const Bytes dri{0xFF, 0xDD};
    EXPECT_NE(std::search(file.begin(), file.end(), dri.begin(), dri.end()), file.end());
    EXPECT_EQ(decoded(file).width(), 1600);
}

}  // namespace
