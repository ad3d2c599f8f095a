/*
 * Reads orientation and resolution from an EXIF blob through libexif, and rewrites those tags by
 * hand in a copy. Parsing and rewriting both start from with_header, so the code after it can
 * count on the six-byte prefix. On the reading side, load, ifd0_entry and rational_value turn a
 * missing or malformed tag into null or nullopt, which the public functions map to their defaults.
 * On the writing side, edit_ifd0 passes IFD0 entries to a callback that overwrites values with
 * others of the same size, so no offset in the blob has to change.
 */
#include "imaging/codecs/exif.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace imaging::exif {

namespace {

constexpr std::array<std::uint8_t, 6> kHeader{'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kXResolutionTag = 0x011a;
constexpr std::uint16_t kYResolutionTag = 0x011b;
constexpr std::uint16_t kResolutionUnitTag = 0x0128;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kRationalType = 5;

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
    // Tested before with_header, which would turn an empty blob into a bare six-byte header.
    if (blob.empty()) return nullptr;
    const Bytes data = with_header(blob);
    ExifDataPtr parsed(exif_data_new());
    if (!parsed) return nullptr;
    // Has to precede the load, since the repairs are applied while loading.
    exif_data_unset_option(parsed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(parsed.get(), data.data(), static_cast<unsigned int>(data.size()));
    return parsed;
}

// The format must match exactly: an orientation stored as a LONG counts as absent. The size check
// lets callers decode one value from entry->data without reading past it. The entry belongs to
// `data` and must not outlive it.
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
    // A zero numerator is refused along with a zero denominator, so 72/1 gives 72.0 while 0/1
    // counts as no resolution.
    if (r.numerator == 0 || r.denominator == 0) return std::nullopt;
    return double(r.numerator) / double(r.denominator);
}

// Reads 16 or 32 bits in the blob's byte order; the caller checks bounds.
std::uint32_t read_uint(const std::uint8_t* p, int bytes, bool big_endian) {
    std::uint32_t value = 0;
    // i runs from the most significant byte down. For 0x0112 in two bytes, i = 0 takes 0x01 and
    // shifts it by 8, from p[0] in big-endian data (01 12) or p[1] in little-endian data (12 01).
    for (int i = 0; i < bytes; ++i) value |= std::uint32_t(p[big_endian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return value;
}

// One entry of IFD0, in place in the TIFF part of a blob.
struct Ifd0Entry {
    // A view into the blob being edited, so write() changes the blob itself although it is const.
    // Offsets count from the start of this part, as TIFF offsets do.
    std::span<std::uint8_t> tiff;
    bool big_endian;
    std::uint16_t tag;
    std::uint16_t type;
    std::size_t value;  // offset of the entry's value field (its data, or where its data is)

    std::uint32_t read(std::size_t at, int bytes) const { return read_uint(&tiff[at], bytes, big_endian); }
    void write(std::size_t at, int bytes, std::uint32_t number) const {
        for (int i = 0; i < bytes; ++i)
            tiff[at + std::size_t(big_endian ? i : bytes - 1 - i)] = std::uint8_t(number >> (8 * (bytes - 1 - i)));
    }
};

// Calls `edit` on every entry of IFD0. Walked by hand and edited in place:
// libexif would rebuild the whole blob, and maker notes would not survive.
template <typename Edit>
void edit_ifd0(Bytes& blob, Edit&& edit) {
    // Needs a blob of at least six bytes, which with_header guarantees.
    const std::span<std::uint8_t> tiff = std::span<std::uint8_t>(blob).subspan(kHeader.size());
    if (tiff.size() < 8) return;
    const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return;
    const std::size_t ifd = read_uint(&tiff[4], 4, big_endian);
    // Comparing first keeps the subtraction from wrapping when the offset points past the end.
    if (ifd > tiff.size() || tiff.size() - ifd < 2) return;
    const std::size_t count = read_uint(&tiff[ifd], 2, big_endian);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes after a two-byte count: tag, type, component count, then the value
        // field at +8. With ifd = 8, entry 1 starts at 22 and its value field at 30.
        const std::size_t entry = ifd + 2 + 12 * i;
        // A count larger than the data holds ends the walk at the last whole entry; edits already
        // made stay.
        if (entry + 12 > tiff.size()) break;
        edit(Ifd0Entry{tiff, big_endian, std::uint16_t(read_uint(&tiff[entry], 2, big_endian)),
                       std::uint16_t(read_uint(&tiff[entry + 2], 2, big_endian)), entry + 8});
    }
}

// A resolution as an EXIF rational: four decimals where they fit in 32 bits.
std::pair<std::uint32_t, std::uint32_t> as_rational(double value) {
    // Clamping makes denominator 1 fit whenever 10000 does not: 300.5 becomes 3005000/10000, but
    // 500000 would need 5000000000, so it becomes 500000/1.
    const double clamped = std::clamp(value, 0.0, double(UINT32_MAX));
    for (std::uint32_t denominator : {10000u, 1u})
        if (clamped * denominator <= double(UINT32_MAX))
            return {std::uint32_t(std::nearbyint(clamped * denominator)), denominator};
    return {UINT32_MAX, 1};
}

}  // namespace

Bytes with_header(std::span<const std::uint8_t> data) {
    // Data that already has the header is copied unchanged, so applying this twice is harmless.
    // Empty input gives the header alone.
    const std::size_t prefix = has_header(data) ? 0 : kHeader.size();
    Bytes out(prefix + data.size());
    std::copy_n(kHeader.begin(), prefix, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(prefix));
    return out;
}

// Returns a view into the caller's bytes, not a copy.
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

Bytes with_orientation_reset(std::span<const std::uint8_t> blob) { return for_writing(blob, std::nullopt); }

Bytes for_writing(std::span<const std::uint8_t> blob, const std::optional<NumberPair>& dpi) {
    Bytes out = with_header(blob);
    edit_ifd0(out, [&](const Ifd0Entry& entry) {
        // A SHORT fits inside the value field, in its first two bytes for either byte order, so it
        // is written there directly.
        if (entry.tag == kOrientationTag && entry.type == kShortType) entry.write(entry.value, 2, 1);
        if (!dpi) return;
        const bool x = entry.tag == kXResolutionTag, y = entry.tag == kYResolutionTag;
        if ((x || y) && entry.type == kRationalType) {
            // A rational takes eight bytes, too many for the four-byte value field, which
            // therefore holds the offset of the numerator and denominator.
            const std::size_t at = entry.read(entry.value, 4);
            if (at > entry.tiff.size() || entry.tiff.size() - at < 8) return;
            const auto [numerator, denominator] = as_rational((x ? dpi->first : dpi->second).as_double());
            entry.write(at, 4, numerator);
            entry.write(at + 4, 4, denominator);
        }
        // The unit has to change with the numbers: 300 left under unit 3 (centimetres) would read
        // back as 762 dpi.
        if (entry.tag == kResolutionUnitTag && entry.type == kShortType) entry.write(entry.value, 2, 2);  // inches
    });
    return out;
}

std::optional<NumberPair> resolution_dpi(std::span<const std::uint8_t> blob) {
    const ExifDataPtr data = load(blob);
    if (!data) return std::nullopt;
    const auto x = rational_value(data.get(), EXIF_TAG_X_RESOLUTION);
    const auto y = rational_value(data.get(), EXIF_TAG_Y_RESOLUTION);
    // Both axes are required; one is not guessed from the other.
    if (!x || !y) return std::nullopt;
    int unit = 2;
    if (const ExifEntry* entry = ifd0_entry(data.get(), EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT))
        unit = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    // 100 dots per centimetre become 254 per inch. Units other than 2 and 3 give no resolution, as
    // the numbers then have no physical size.
    if (unit == 3) return NumberPair{*x * 2.54, *y * 2.54};
    if (unit != 2) return std::nullopt;
    return NumberPair{*x, *y};
}

}  // namespace imaging::exif
