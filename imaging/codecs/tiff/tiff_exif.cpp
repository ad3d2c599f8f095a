/*
 * Reads the directories of a classic TIFF structure, from an EXIF blob or a whole TIFF file, and
 * rewrites chosen ones in little-endian order. Input goes through structure_of, which settles the
 * byte order, then entries, which yields bounds-checked views into the source bytes. The public
 * functions either report what those entries hold or pass the structure to a Writer, which appends
 * copies to a growing vector. Because that vector may reallocate, positions in it are kept as
 * indexes, and the source being copied must be a different buffer.
 */
#include "imaging/codecs/tiff/tiff_exif.h"

#include <algorithm>
#include <array>
#include <functional>

#include "imaging/codecs/exif.h"

namespace imaging::tiff_exif {

namespace {

constexpr std::uint16_t kInteropIfdTag = 40965;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::uint16_t kLongType = 4;  // what EXIF readers expect of a directory pointer
constexpr std::array<std::uint16_t, 7> kTextTags{270, 271, 272, 305, 306, 315, 33432};
constexpr std::size_t kMostEntries = 1000;  // a directory claiming more is damaged
constexpr int kDeepestDirectory = 2;        // IFD0 > Exif > Interoperability

bool is_pointer(std::uint16_t tag) { return tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag; }
bool is_text(std::uint16_t tag) { return std::find(kTextTags.begin(), kTextTags.end(), tag) != kTextTags.end(); }

// Bytes of one value of a TIFF field type; 0 for types this code does not know.
std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                  // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// Bytes that swap together when the byte order changes: a rational is two longs.
std::size_t element_size(std::uint16_t type) { return type == 5 || type == 10 ? 4 : type_size(type); }

// A classic TIFF structure, read with bounds checks.
struct Structure {
    std::span<const std::uint8_t> bytes;
    bool big_endian = false;

    // Reads an unsigned value of `size` bytes, at most 4, or nothing if it would run past the end.
    // The loop builds the value from its most significant byte down: with size 2, big-endian bytes
    // 01 02 and little-endian bytes 02 01 both give 0x0102.
    std::optional<std::uint32_t> number(std::uint64_t at, int size) const {
        // Checking `at` first keeps the subtraction from wrapping; adding `size` to a huge `at`
        // could overflow instead.
        if (at > bytes.size() || bytes.size() - at < std::uint64_t(size)) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint32_t(bytes[at + std::size_t(big_endian ? i : size - 1 - i)]) << (8 * (size - 1 - i));
        return value;
    }
};

// Accepts only a full 8-byte header whose order mark and number 42 agree on the byte order. The
// offset in bytes 4 to 7 is not checked here; a bad one makes entries() come back empty.
std::optional<Structure> structure_of(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
    if (!little && !big) return std::nullopt;
    return Structure{tiff, big};
}

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    // Position rather than value, so a pointer can be read from it and a placeholder patched
    // through it.
    std::uint64_t value_at;  // the entry's 4-byte value field
    // A view into the structure's bytes, valid only while that buffer stays in place.
    std::span<const std::uint8_t> data;
};

// The entries of the directory at `ifd` whose data lies inside the structure.
std::vector<Entry> entries(const Structure& s, std::uint64_t ifd) {
    std::vector<Entry> found;
    const auto count = s.number(ifd, 2);
    if (!count || *count > kMostEntries) return found;
    // A bad entry is skipped on its own, so the readable ones around it survive. File order and
    // repeated tags are kept.
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint64_t at = ifd + 2 + 12 * i;
        const auto tag = s.number(at, 2), type = s.number(at + 2, 2), values = s.number(at + 4, 4);
        if (!tag || !type || !values || type_size(std::uint16_t(*type)) == 0) continue;
        // Multiplied in 64 bits: 4294967295 values of 8 bytes make 34359738360, which would wrap
        // in 32 bits and slip past the bounds check.
        const std::uint64_t size = type_size(std::uint16_t(*type)) * std::uint64_t(*values);
        std::uint64_t data_at = at + 8;
        // Data of up to 4 bytes sits in the value field itself, anything longer at the offset
        // stored there: two SHORTs are inline, three (6 bytes) are not.
        if (size > 4) {
            const auto offset = s.number(at + 8, 4);
            if (!offset) continue;
            data_at = *offset;
        }
        if (data_at > s.bytes.size() || s.bytes.size() - data_at < size) continue;
        found.push_back({std::uint16_t(*tag), std::uint16_t(*type), *values, at + 8,
                         s.bytes.subspan(std::size_t(data_at), std::size_t(size))});
    }
    return found;
}

// A directory pointer to a directory that holds something: readers refuse
// empty ones.
bool points_at_entries(const Structure& s, const Entry& pointer) {
    if (pointer.count != 1) return false;
    const auto child = s.number(pointer.value_at, 4);
    return child && !entries(s, *child).empty();
}

// Overwrites bytes that must already exist; it never grows `out`.
void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Writes directories little-endian at the end of `out`; offsets count from `origin`.
class Writer {
public:
    Writer(std::vector<std::uint8_t>& out, std::size_t origin) : out_(out), origin_(origin) {}

    // A copy of the directory at `ifd` with the entries `keep` accepts, its
    // sub-directories copied too; returns its offset.
    std::uint32_t copy(const Structure& s, std::uint64_t ifd, const std::function<bool(std::uint16_t)>& keep,
                       int depth) {
        std::vector<Entry> kept;
        // Filtering comes before any writing because the table size and the stored count both
        // depend on it. The depth limit also ends the recursion when damaged pointers form a loop.
        for (const Entry& e : entries(s, ifd))
            if (keep(e.tag) && (!is_pointer(e.tag) || (depth < kDeepestDirectory && points_at_entries(s, e))))
                kept.push_back(e);
        // TIFF wants entries in ascending tag order; the stable sort leaves repeated tags in their
        // source order.
        std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        align();
        const std::size_t at = out_.size();
        // Reserves the whole table before any data: 2 bytes of count, 12 per entry and 4 for the
        // next-directory offset, so 42 bytes for three entries. That last offset stays zero, which
        // marks the end of the chain. Long values and sub-directories then land behind the table.
        out_.resize(at + 2 + 12 * kept.size() + 4, 0);
        put_le(out_, at, std::uint32_t(kept.size()), 2);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Entry& e = kept[i];
            const std::size_t entry = at + 2 + 12 * i;
            put_le(out_, entry, e.tag, 2);
            // Pointers stored with another type, such as IFD (13), are rewritten as LONG.
            put_le(out_, entry + 2, is_pointer(e.tag) ? kLongType : e.type, 2);
            put_le(out_, entry + 4, e.count, 4);
            if (is_pointer(e.tag)) {
                // The offset is known to be readable, since points_at_entries has already read the
                // same field. `keep` applies only to the directory it was passed for;
                // sub-directories take every readable entry.
                const std::uint32_t child = copy(s, *s.number(e.value_at, 4), [](std::uint16_t) { return true; }, depth + 1);
                put_le(out_, entry + 8, child, 4);
            } else if (e.data.size() <= 4) {
                // Short values are left-justified: two ASCII bytes fill the first half of the
                // field, and the rest keeps the zeros from the resize.
                const std::vector<std::uint8_t> value = little_endian(e, s.big_endian);
                std::copy(value.begin(), value.end(), out_.begin() + std::ptrdiff_t(entry + 8));
            } else {
                align();
                const std::size_t data_at = out_.size();
                const std::vector<std::uint8_t> value = little_endian(e, s.big_endian);
                out_.insert(out_.end(), value.begin(), value.end());
                put_le(out_, entry + 8, std::uint32_t(data_at - origin_), 4);
            }
        }
        return std::uint32_t(at - origin_);
    }

private:
    static std::vector<std::uint8_t> little_endian(const Entry& e, bool big_endian) {
        std::vector<std::uint8_t> value(e.data.begin(), e.data.end());
        const std::size_t element = element_size(e.type);
        // Swaps element by element, not across the whole value. The big-endian rational 1/2, 00 00
        // 00 01 00 00 00 02, becomes 01 00 00 00 02 00 00 00; reversing all 8 bytes would exchange
        // numerator and denominator.
        if (big_endian && element > 1)
            for (std::size_t i = 0; i + element <= value.size(); i += element)
                std::reverse(value.begin() + std::ptrdiff_t(i), value.begin() + std::ptrdiff_t(i + element));
        return value;
    }
    // TIFF offsets must be even, and they count from `origin_`, so parity is measured from there
    // and not from the start of the vector.
    void align() {
        if ((out_.size() - origin_) % 2) out_.push_back(0);
    }

    std::vector<std::uint8_t>& out_;
    // Index in `out_` of the structure's first byte: 0 for a whole file, 6 for a blob that starts
    // with the EXIF prefix.
    std::size_t origin_;
};

std::optional<Structure> blob_structure(std::span<const std::uint8_t> blob) {
    return structure_of(exif::without_header(blob));
}

std::vector<Entry> ifd0_entries(const Structure& s) {
    const auto ifd0 = s.number(4, 4);
    return ifd0 ? entries(s, *ifd0) : std::vector<Entry>{};
}

}  // namespace

// Collects the non-empty ASCII text tags of IFD0 in directory order. Each text ends at its first
// NUL, so "ab\0cd" yields "ab". A blob without a valid structure gives an empty list.
std::vector<std::pair<std::uint16_t, std::string>> text_tags(std::span<const std::uint8_t> blob) {
    std::vector<std::pair<std::uint16_t, std::string>> tags;
    const auto s = blob_structure(blob);
    if (!s) return tags;
    for (const Entry& e : ifd0_entries(*s)) {
        if (!is_text(e.tag) || e.type != kAsciiType) continue;
        std::string text(e.data.begin(), e.data.end());
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        if (!text.empty()) tags.emplace_back(e.tag, std::move(text));
    }
    return tags;
}

// Lists the Exif and GPS pointer tags in IFD0 that lead to at least one readable entry.
std::vector<std::uint16_t> sub_directories(std::span<const std::uint8_t> blob) {
    std::vector<std::uint16_t> tags;
    if (const auto s = blob_structure(blob))
        for (const Entry& e : ifd0_entries(*s))
            if ((e.tag == kExifIfdTag || e.tag == kGpsIfdTag) && points_at_entries(*s, e)) tags.push_back(e.tag);
    return tags;
}

// Fills in Exif and GPS pointers that `file` must already have in its IFD0; none are added. A
// placeholder without a counterpart in the blob is left as it is. Big-endian files are left
// untouched because the Writer produces little-endian data only.
void append_sub_directories(std::span<const std::uint8_t> blob, std::vector<std::uint8_t>& file) {
    const auto source = blob_structure(blob);
    const auto target = structure_of(file);
    if (!source || !target || target->big_endian) return;
    const std::vector<Entry> from = ifd0_entries(*source);
    // Placeholders first: appending moves the file's storage.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> patches;  // value field, source directory
    for (const Entry& placeholder : ifd0_entries(*target)) {
        if (placeholder.tag != kExifIfdTag && placeholder.tag != kGpsIfdTag) continue;
        for (const Entry& e : from)
            if (e.tag == placeholder.tag)
                if (const auto child = source->number(e.value_at, 4)) patches.emplace_back(placeholder.value_at, *child);
    }
    Writer writer(file, 0);
    for (const auto& [value_at, child] : patches) {
        // Depth starts at 1 since these directories hang below IFD0, leaving one more level for
        // Interoperability.
        const std::uint32_t copied = writer.copy(*source, child, [](std::uint16_t) { return true; }, 1);
        put_le(file, std::size_t(value_at), copied, 4);
    }
}

// Builds a standalone EXIF blob from one directory of a TIFF file. Returns nothing unless an Exif
// or GPS pointer there leads to readable entries, even if text tags are present.
std::optional<Bytes> blob_of_directory(std::span<const std::uint8_t> file, std::uint64_t ifd) {
    const auto s = structure_of(file);
    if (!s) return std::nullopt;
    const std::vector<Entry> found = entries(*s, ifd);
    if (std::none_of(found.begin(), found.end(), [&](const Entry& e) {
            return (e.tag == kExifIfdTag || e.tag == kGpsIfdTag) && points_at_entries(*s, e);
        }))
        return std::nullopt;
    // Six prefix bytes, then a little-endian TIFF header whose last four bytes place IFD0 at
    // offset 8. The copy must therefore be the first thing appended: it starts at index 14, and 14
    // - 6 = 8.
    Bytes blob{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // Tags that are neither text nor one of these two pointers, such as the image dimensions, stay
    // out of the blob's IFD0.
    Writer(blob, 6).copy(*s, ifd, [](std::uint16_t tag) { return is_text(tag) || tag == kExifIfdTag || tag == kGpsIfdTag; }, 0);
    return blob;
}

}  // namespace imaging::tiff_exif
