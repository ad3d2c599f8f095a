#include "imaging/codecs/exif.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <memory>

namespace imaging::exif {

namespace {

constexpr std::array<std::uint8_t, 6> kHeader{'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

bool has_header(std::span<const std::uint8_t> data) {
    return data.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), data.begin());
}

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// Parses without libexif's "follow the standard" repairs, which would invent
// mandatory tags (a 72 dpi resolution among them) that the file never had.
ExifDataPtr load(std::span<const std::uint8_t> blob) {
    if (blob.empty()) return nullptr;
    const Bytes data = with_header(blob);
    ExifDataPtr parsed(exif_data_new());
    if (!parsed) return nullptr;
    exif_data_unset_option(parsed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(parsed.get(), data.data(), static_cast<unsigned int>(data.size()));
    return parsed;
}

ExifEntry* ifd0_entry(ExifData* data, ExifTag tag, ExifFormat format) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    if (!entry || entry->format != format || entry->components < 1 || !entry->data) return nullptr;
    if (entry->size < exif_format_get_size(format)) return nullptr;
    return entry;
}

std::optional<double> rational_value(ExifData* data, ExifTag tag) {
    const ExifEntry* entry = ifd0_entry(data, tag, EXIF_FORMAT_RATIONAL);
    if (!entry) return std::nullopt;
    const ExifRational r = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    if (r.numerator == 0 || r.denominator == 0) return std::nullopt;
    return double(r.numerator) / double(r.denominator);
}

// Reads 16 or 32 bits in the blob's byte order; the caller checks bounds.
std::uint32_t read_uint(const std::uint8_t* p, int bytes, bool big_endian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint32_t(p[big_endian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return value;
}

}  // namespace

Bytes with_header(std::span<const std::uint8_t> data) {
    const std::size_t prefix = has_header(data) ? 0 : kHeader.size();
    Bytes out(prefix + data.size());
    std::copy_n(kHeader.begin(), prefix, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(prefix));
    return out;
}

std::span<const std::uint8_t> without_header(std::span<const std::uint8_t> blob) {
    return has_header(blob) ? blob.subspan(kHeader.size()) : blob;
}

int orientation(std::span<const std::uint8_t> blob) {
    const ExifDataPtr data = load(blob);
    if (!data) return 1;
    const ExifEntry* entry = ifd0_entry(data.get(), EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT);
    if (!entry) return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

Bytes with_orientation_reset(std::span<const std::uint8_t> blob) {
    Bytes out = with_header(blob);
    // Walks IFD0 of the TIFF part by hand: libexif would rebuild the whole blob.
    const std::span<std::uint8_t> tiff = std::span<std::uint8_t>(out).subspan(kHeader.size());
    if (tiff.size() < 8) return out;
    const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return out;
    const std::size_t ifd = read_uint(&tiff[4], 4, big_endian);
    if (ifd > tiff.size() || tiff.size() - ifd < 2) return out;
    const std::size_t count = read_uint(&tiff[ifd], 2, big_endian);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > tiff.size()) break;
        if (read_uint(&tiff[entry], 2, big_endian) != kOrientationTag) continue;
        if (read_uint(&tiff[entry + 2], 2, big_endian) != kShortType) break;
        tiff[entry + 8 + (big_endian ? 0 : 1)] = 0;
        tiff[entry + 8 + (big_endian ? 1 : 0)] = 1;
        break;
    }
    return out;
}

std::optional<NumberPair> resolution_dpi(std::span<const std::uint8_t> blob) {
    const ExifDataPtr data = load(blob);
    if (!data) return std::nullopt;
    const auto x = rational_value(data.get(), EXIF_TAG_X_RESOLUTION);
    const auto y = rational_value(data.get(), EXIF_TAG_Y_RESOLUTION);
    if (!x || !y) return std::nullopt;
    int unit = 2;
    if (const ExifEntry* entry = ifd0_entry(data.get(), EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT))
        unit = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    if (unit == 3) return NumberPair{*x * 2.54, *y * 2.54};
    if (unit != 2) return std::nullopt;
    return NumberPair{*x, *y};
}

}  // namespace imaging::exif
