// Frame headers read without decoding: the same mode, size and info as the
// decoded frame, over every corpus file and files made here in every mode,
// and a picture the headers declare huge is never allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codec_checks.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

constexpr Mode kEveryMode[] = {Mode::One, Mode::L,    Mode::LA,  Mode::P,   Mode::RGB,
                               Mode::RGBA, Mode::CMYK, Mode::I16, Mode::I32, Mode::F32};

// The header of frame `n` read from the mapped file (walks over it read by
// pread), or the failure's message.
std::string header_or_error(const fs::path& path, const Bytes& bytes, int n, bool mapped) {
    try {
        const imaging::FileHeader header =
            mapped ? imaging::read_file_header(path, n) : imaging::read_header_bytes(bytes, n, imaging::display_name(path));
        return header.format + " " + std::to_string(header.frames) + " " + codec_test::describe(header.frame);
    } catch (const imaging::Error& e) {
        return e.what();
    }
}

TEST(FrameHeader, MatchesDecodingOnEveryCorpusFile) {
    REQUIRE_CORPUS();
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::corpus_dir())) {
        if (!entry.is_regular_file()) continue;
        const Bytes bytes = test_support::read_file(entry.path());
        if (!imaging::codec_by_content(bytes)) continue;
        SCOPED_TRACE(entry.path().string());
        codec_test::expect_headers_match_decoding(bytes);
        for (int n : {0, 1})
            EXPECT_EQ(header_or_error(entry.path(), bytes, n, true), header_or_error(entry.path(), bytes, n, false))
                << "frame " << n << " from the mapped file and from memory";
        ++files;
    }
    EXPECT_GT(files, 300);
}

// The stored form of every mode in every format, with a resolution whose two
// values differ and, where the format keeps them, a profile and transparency.
TEST(FrameHeader, MatchesDecodingOnEveryModeEachFormatWrites) {
    for (const imaging::Codec* codec : imaging::all_codecs()) {
        if (!codec->write) continue;
        for (const Mode mode : kEveryMode) {
            SCOPED_TRACE(std::string(codec->name) + " from " + std::string(imaging::mode_name(mode)));
            RasterImage image = test_support::pattern_image(mode, 9, 6);
            image.info()["icc_profile"] = Bytes(200, 7);
            if (mode == Mode::P) image.info()["transparency"] = std::int64_t{3};
            try {
                codec_test::expect_headers_match_decoding(
                    codec->encode(image, {.dpi = imaging::NumberPair{300, 150.5}, .quality = 90}));
            } catch (const imaging::AlphaWouldBeLost&) {
            }
        }
    }
}

// An EXIF blob whose IFD0 holds only an orientation.
Bytes exif_with_orientation(std::uint16_t orientation) {
    Bytes blob{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0};
    imaging::append_le16(blob, orientation);
    blob.insert(blob.end(), {0, 0, 0, 0, 0, 0});
    return blob;
}

// The file with the blob's orientation, where the encoder wrote it reset to 1
// in place (formats whose chunks carry no checksum over it).
Bytes with_stored_orientation(Bytes file, std::uint16_t orientation) {
    const Bytes reset = exif_with_orientation(1);
    const auto written = imaging::exif::without_header(reset);
    const auto at = std::search(file.begin(), file.end(), written.begin(), written.end());
    EXPECT_NE(at, file.end()) << "the EXIF blob is not in the file as given";
    if (at == file.end()) return file;
    const Bytes turned = exif_with_orientation(orientation);
    const auto tiff_part = imaging::exif::without_header(turned);
    std::copy(tiff_part.begin(), tiff_part.end(), at);
    return file;
}

TEST(FrameHeader, ExifOrientationTurnsTheSidesAndTheResolution) {
    for (const imaging::Codec* codec : {&imaging::jpeg_codec(), &imaging::webp_codec()}) {
        for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(codec->name) + " orientation " + std::to_string(orientation));
            RasterImage image = test_support::pattern_image(Mode::RGB, 9, 4);
            image.info()["exif"] = exif_with_orientation(orientation);
            const Bytes file = with_stored_orientation(
                codec->encode(image, {.dpi = imaging::NumberPair{300, 72}, .quality = {}}), orientation);
            codec_test::expect_headers_match_decoding(file);
            const imaging::FrameHeader header = codec->open(imaging::file_bytes(file))->read_header(0);
            EXPECT_EQ(header.size.width, orientation >= 5 ? 4 : 9);
            EXPECT_EQ(imaging::exif::orientation(std::get<Bytes>(header.info.at("exif"))), 1);
        }
    }
}

// A PNG of 40000 x 25000 16-bit grey pixels (2 GB decoded) whose image data
// holds a few rows: decoding it fails, its header reads at once.
Bytes png_declaring_a_gigapixel() {
    RasterImage small(Mode::I16, 4, 4);
    Bytes file = imaging::png_codec().encode(small, {});
    constexpr std::size_t kWidthAt = 16;  // signature, IHDR length and type
    const auto put_be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    put_be32(kWidthAt, 40000);
    put_be32(kWidthAt + 4, 25000);
    std::uint32_t crc = 0xFFFFFFFFu;  // IHDR's checksum over its type and data
    for (std::size_t i = 12; i < kWidthAt + 13; ++i) {
        crc ^= file[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    put_be32(kWidthAt + 13, ~crc);
    return file;
}

TEST(FrameHeader, AHugeDeclaredPictureIsReadWithoutItsPixels) {
    const Bytes file = png_declaring_a_gigapixel();
    const imaging::FileHeader header = imaging::read_header_bytes(file);
    EXPECT_EQ(header.format, "PNG");
    EXPECT_EQ(header.frame.mode, Mode::I16);
    EXPECT_EQ(header.frame.size, (imaging::FrameSize{40000, 25000}));
    EXPECT_THROW(imaging::ImageFile::open_bytes(file), imaging::Error) << "its pixels are not all there";
}

TEST(FrameHeader, FileHeaderNamesTheFormatAndCountsTheFrames) {
    const test_support::TempDir folder;
    RasterImage image = test_support::pattern_image(Mode::P, 5, 3);
    image.info()["transparency"] = std::int64_t{2};
    imaging::save_image(image, folder / "p.gif");
    const imaging::FileHeader header = imaging::read_file_header(folder / "p.gif");
    EXPECT_EQ(header.format, "GIF");
    EXPECT_EQ(header.frames, 1);
    EXPECT_EQ(header.frame, imaging::header_of(imaging::open_image(folder / "p.gif")));
    EXPECT_THROW(imaging::read_file_header(folder / "p.gif", 1), imaging::EndOfFrames);

    test_support::write_file(folder / "empty.png", {});
    test_support::write_file(folder / "text.png", {'h', 'i'});
    for (const fs::path& path : {folder / "missing.png", folder / "empty.png", folder / "text.png", folder.path()}) {
        SCOPED_TRACE(path.string());
        try {
            imaging::read_file_header(path);
            ADD_FAILURE() << "read a header";
        } catch (const imaging::Error& e) {
            EXPECT_NE(std::string(e.what()).find(imaging::display_name(path)), std::string::npos) << e.what();
        }
    }
}

}  // namespace
