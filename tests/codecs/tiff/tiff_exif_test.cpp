// EXIF in TIFF files: a blob as JPEG files carry it, written as the TIFF's own
// text tags and Exif, GPS and interoperability directories, read by libtiff,
// tiffinfo and ImageMagick, and read back by us as a blob that a JPEG keeps.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <libexif/exif-data.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

// A big-endian EXIF blob built field by field, so that the byte order changes
// on the way into a little-endian TIFF file.
struct Field {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;  // big-endian; a directory pointer's is filled in
    int points_to = -1;  // index of the directory it points at
};
using Directory = std::vector<Field>;

void put_be(Bytes& out, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out[at + std::size_t(i)] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

Bytes blob_of(const std::vector<Directory>& directories) {
    Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8};
    std::vector<std::size_t> at(directories.size()), value_fields;
    std::vector<std::pair<std::size_t, int>> pointers;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        at[d] = tiff.size();
        const Directory& dir = directories[d];
        tiff.resize(tiff.size() + 2 + 12 * dir.size() + 4, 0);
        put_be(tiff, at[d], std::uint32_t(dir.size()), 2);
        for (std::size_t i = 0; i < dir.size(); ++i) {
            const std::size_t entry = at[d] + 2 + 12 * i;
            put_be(tiff, entry, dir[i].tag, 2);
            put_be(tiff, entry + 2, dir[i].type, 2);
            put_be(tiff, entry + 4, dir[i].count, 4);
            if (dir[i].points_to >= 0) {
                pointers.emplace_back(entry + 8, dir[i].points_to);
            } else if (dir[i].value.size() <= 4) {
                std::copy(dir[i].value.begin(), dir[i].value.end(), tiff.begin() + std::ptrdiff_t(entry + 8));
            } else {
                put_be(tiff, entry + 8, std::uint32_t(tiff.size()), 4);
                tiff.insert(tiff.end(), dir[i].value.begin(), dir[i].value.end());
            }
        }
    }
    for (const auto& [field, target] : pointers) put_be(tiff, field, std::uint32_t(at[std::size_t(target)]), 4);
    Bytes blob{'E', 'x', 'i', 'f', 0, 0};
    blob.insert(blob.end(), tiff.begin(), tiff.end());
    return blob;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// IFD0: Make, Orientation (not the TIFF's: its pixels are upright), the Exif
// and GPS pointers; Exif: DateTimeOriginal, ExposureTime 1/250, ISO 400 and
// the interoperability pointer; interoperability index "R98"; GPS latitude.
Bytes camera_blob() {
    return blob_of({
        {{271, 2, 4, text("Cam")}, {274, 3, 1, {0, 6, 0, 0}}, {34665, 4, 1, {}, 1}, {34853, 4, 1, {}, 3}},
        {{33434, 5, 1, {0, 0, 0, 1, 0, 0, 0, 250}}, {34855, 3, 1, {0x01, 0x90, 0, 0}},
         {36867, 2, 20, text("2024:05:06 07:08:09")}, {40965, 4, 1, {}, 2}},
        {{1, 2, 4, text("R98")}},
        {{1, 2, 2, text("N")}, {2, 5, 3, {0, 0, 0, 48, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 2}}},
    });
}

struct ExifDataDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

std::string entry_text(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry) return "(absent)";
    char value[256];
    return exif_entry_get_value(entry, value, sizeof value);
}

TEST(TiffExif, TravelsAsTheFilesOwnDirectoriesAndComesBack) {
    test_support::TempDir dir;
    RasterImage image = test_support::pattern_image(Mode::RGB, 6, 4);
    image.info()["exif"] = camera_blob();
    const auto path = dir / "camera.tif";
    test_support::write_file(path, imaging::tiff_codec().encode(image, {}));

    // libtiff finds the text tag in the image's directory and the rest in its own.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char* make = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
    EXPECT_STREQ(make, "Cam");
    toff_t exif_at = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif_at));
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif_at));
    std::uint16_t iso_count = 0;
    std::uint16_t* iso = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_ISOSPEEDRATINGS, &iso_count, &iso));
    EXPECT_EQ(iso[0], 400);
    char* taken = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &taken));
    EXPECT_STREQ(taken, "2024:05:06 07:08:09");
    TIFFClose(tif);

    if (test_support::program_present("tiffinfo")) {
        const auto listed = test_support::run_command("tiffinfo " + test_support::shell_quoted(path.string()));
        // (This libtiff warns that it does not know the interoperability pointer, 40965.)
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.output.find("rror"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("DateTimeOriginal: 2024:05:06 07:08:09"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("LatitudeRef: N"), std::string::npos) << listed.output;
    }
    if (test_support::program_present("identify")) {
        // ImageMagick reads a TIFF's Exif directory (not its GPS one).
        const auto read = test_support::run_command("identify -format '%[EXIF:DateTimeOriginal] %[EXIF:ExposureTime]' " +
                                                    test_support::shell_quoted(path.string()) + " 2> /dev/null");
        EXPECT_EQ(read.output, "2024:05:06 07:08:09 0.004");
    }

    // Our reader gives a blob back, which a JPEG then carries.
    const RasterImage back = imaging::open_image(path);
    const Bytes& blob = std::get<Bytes>(back.info().at("exif"));
    const std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new_from_data(blob.data(), unsigned(blob.size())));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE), "Cam");
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), "(absent)");
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), "1/250 sec.");
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), "400");
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_INTEROPERABILITY, EXIF_TAG_INTEROPERABILITY_INDEX), "R98");
    EXPECT_EQ(entry_text(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF)), "N");
    const RasterImage jpeg = imaging::ImageFile::open_bytes(imaging::jpeg_codec().encode(back, {})).image();
    EXPECT_EQ(std::get<Bytes>(jpeg.info().at("exif")), blob);
}

// Readers refuse an empty directory: a blob whose Exif directory holds
// nothing gives a file without one, and nothing to read back.
TEST(TiffExif, AnEmptyExifDirectoryIsLeftOut) {
    RasterImage image = test_support::pattern_image(Mode::L, 3, 3);
    image.info()["exif"] = blob_of({{{306, 2, 20, text("2013:10:09 11:13:48")}, {34665, 4, 1, {}, 1}}, {}});
    const RasterImage back = imaging::ImageFile::open_bytes(imaging::tiff_codec().encode(image, {})).image();
    EXPECT_FALSE(back.info().contains("exif"));
    EXPECT_TRUE(back.same_pixels(image));
}

}  // namespace
