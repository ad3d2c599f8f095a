// ICNS: Apple's icon container, "icns" + length, then typed entries. Every
// image entry is one frame, in file order, decoded to "RGBA"; the table of
// contents, the version and the 8-bit masks are not frames (a mask gives the
// alpha of the 24-bit entry of its size in the same family). A file whose own
// entries hold no picture takes the pictures of its variant families.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/icons/icns_jpeg2000.h"
#include "imaging/codecs/icons/icns_legacy.h"
#include "imaging/codecs/icons/icns_rle.h"
#include "imaging/codecs/icons/ico_and_icns_common.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"

namespace imaging {

namespace {

// The square sides Convert writes without asking first (64 is not one of them).
constexpr std::array<int, 7> icns_sizes = {16, 32, 48, 128, 256, 512, 1024};

constexpr std::size_t HEADER_SIZE = 8;  // a four-character type and a big-endian length, for the file and each entry

enum class Kind {
    Compressed,  // PNG or JPEG 2000, sized by its own header
    Argb,        // 'ARGB' + four run-length channels, or PNG / JPEG 2000
    Rgb24,       // three run-length channels, alpha from an 8-bit mask entry
    Legacy,      // classic 1-, 4- or 8-bit icon
};

struct IconType {
    std::string_view code;
    Kind kind;
    int width;   // 0: sized by the entry's own header
    int height;
    int bits;    // legacy icons
    std::string_view mask;  // the entry that holds the alpha or the 1-bit mask
};

constexpr std::array<IconType, 30> ICON_TYPES{{
    // code    kind              width height bits mask
    {"icp4", Kind::Compressed,   0,   0, 0, ""     },
    {"icp5", Kind::Compressed,   0,   0, 0, ""     },
    {"icp6", Kind::Compressed,   0,   0, 0, ""     },
    {"ic07", Kind::Compressed,   0,   0, 0, ""     },
    {"ic08", Kind::Compressed,   0,   0, 0, ""     },
    {"ic09", Kind::Compressed,   0,   0, 0, ""     },
    {"ic10", Kind::Compressed,   0,   0, 0, ""     },
    {"ic11", Kind::Compressed,   0,   0, 0, ""     },
    {"ic12", Kind::Compressed,   0,   0, 0, ""     },
    {"ic13", Kind::Compressed,   0,   0, 0, ""     },
    {"ic14", Kind::Compressed,   0,   0, 0, ""     },
    {"ic04", Kind::Argb,        16,  16, 0, ""     },
    {"ic05", Kind::Argb,        32,  32, 0, ""     },
    {"is32", Kind::Rgb24,       16,  16, 0, "s8mk" },
    {"il32", Kind::Rgb24,       32,  32, 0, "l8mk" },
    {"ih32", Kind::Rgb24,       48,  48, 0, "h8mk" },
    {"it32", Kind::Rgb24,      128, 128, 0, "t8mk" },
    {"ICON", Kind::Legacy,      32,  32, 1, ""     },
    {"ICN#", Kind::Legacy,      32,  32, 1, "ICN#" },
    {"icm#", Kind::Legacy,      16,  12, 1, "icm#" },
    {"ics#", Kind::Legacy,      16,  16, 1, "ics#" },
    {"ich#", Kind::Legacy,      48,  48, 1, "ich#" },
    {"icl4", Kind::Legacy,      32,  32, 4, "ICN#" },
    {"icm4", Kind::Legacy,      16,  12, 4, "icm#" },
    {"ics4", Kind::Legacy,      16,  16, 4, "ics#" },
    {"ich4", Kind::Legacy,      48,  48, 4, "ich#" },
    {"icl8", Kind::Legacy,      32,  32, 8, "ICN#" },
    {"icm8", Kind::Legacy,      16,  12, 8, "icm#" },
    {"ics8", Kind::Legacy,      16,  16, 8, "ics#" },
    {"ich8", Kind::Legacy,      48,  48, 8, "ich#" },
}};

const IconType* icon_type(std::string_view code) {
    const auto it = std::ranges::find(ICON_TYPES, code, &IconType::code);
    return it == ICON_TYPES.end() ? nullptr : &*it;
}

void put_code(std::vector<std::uint8_t>& out, std::string_view code) { out.insert(out.end(), code.begin(), code.end()); }

bool sniff_icns(std::span<const std::uint8_t> head) {
    return head.size() >= HEADER_SIZE && std::equal(head.begin(), head.begin() + 4, "icns") &&
           load_be32(head, 4) >= HEADER_SIZE;
}

struct Entry {
    std::string code;
    std::span<const std::uint8_t> data;  // without the entry's header
    int family = 0;                      // 0 the file's own, then each variant family in turn
};

bool is_image_data(std::span<const std::uint8_t> data) {
    return icon::starts_with_png_signature(data) || icns::starts_with_jpeg2000_signature(data);
}

// Bytes of one channel of a fixed-size entry, checked against the limits.
std::size_t plane_bytes(const IconType& type, const std::string& where, const Limits& limits) {
    checked_image_bytes(type.width, type.height, 4, where, limits);
    return std::size_t(type.width) * std::size_t(type.height);
}

// Alternative looks of the icon (tile, rollover, open, drop target, open
// drop target), each a nested family of entries.
constexpr std::array<std::string_view, 5> VARIANT_FAMILIES{"tile", "over", "open", "drop", "odrp"};

class IcnsReader : public FrameReader {
public:
    IcnsReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {
        const std::span<const std::uint8_t> file(*bytes_);
        if (file.size() < HEADER_SIZE) throw Error("ICNS: the file is truncated in its header");
        const std::uint32_t length = load_be32(file, 4);
        if (length < HEADER_SIZE || length > file.size())
            throw Error("ICNS: the header claims " + std::to_string(length) + " bytes, the file has " +
                        std::to_string(file.size()));
        read_family(file.first(length), HEADER_SIZE, 0);
        // Pictures kept only in variant families (some tools write no others) are the icon's.
        if (frames_.empty()) read_variant_families();
        if (frames_.empty()) throw Error("ICNS: the file holds no image entries");
    }

    RasterImage read_frame(int n) override {
        const Entry& entry = frame_entry(n);
        const std::string where = frame_name(n, entry);
        if (icon::starts_with_png_signature(entry.data)) return icon::decode_png_payload(entry.data, "ICNS", n, limits_);
        if (icns::starts_with_jpeg2000_signature(entry.data)) return icns::decode_jpeg2000(entry.data, where, limits_);
        const IconType* type = icon_type(entry.code);
        switch (type->kind) {
            case Kind::Compressed: break;
            case Kind::Argb: return decode_argb(*type, entry.data, where);
            case Kind::Rgb24: return decode_rgb24(*type, entry, where);
            case Kind::Legacy: return decode_legacy(*type, entry, where);
        }
        throw Error(where + " holds data that is neither PNG nor JPEG 2000");
    }

    // Every frame is "RGBA" without info; its size is what frame_size says,
    // a JPEG 2000 entry's from its own header.
    FrameHeader read_header(int n) override {
        const Entry& entry = frame_entry(n);
        const std::string where = frame_name(n, entry);
        if (icon::starts_with_png_signature(entry.data)) return icon::png_payload_header(entry.data, "ICNS", n, limits_);
        if (icns::starts_with_jpeg2000_signature(entry.data))
            return {Mode::RGBA, icns::jpeg2000_size(entry.data, where, limits_), {}};
        const IconType* type = icon_type(entry.code);
        if (type->kind == Kind::Compressed) throw Error(where + " holds data that is neither PNG nor JPEG 2000");
        if (type->kind == Kind::Argb) check_argb(entry.data, where);
        return {Mode::RGBA, {type->width, type->height}, {}};
    }

    int frame_count() override { return int(frames_.size()); }

    // A PNG entry's own header, else the size its type fixes; JPEG 2000
    // entries of a type without a fixed size tell it only when decoded.
    std::optional<FrameSize> frame_size(int n) override {
        const Entry& entry = frame_entry(n);
        if (icon::starts_with_png_signature(entry.data)) return icon::png_payload_size(entry.data);
        const IconType* type = icon_type(entry.code);
        if (type && type->width > 0) return FrameSize{type->width, type->height};
        return std::nullopt;
    }

private:
    const Entry& frame_entry(int n) const {
        if (n < 0 || std::size_t(n) >= frames_.size())
            throw EndOfFrames("ICNS: frame " + std::to_string(n) + " does not exist; the file holds " +
                              std::to_string(frames_.size()) + " frames");
        return frames_[std::size_t(n)];
    }

    static std::string frame_name(int n, const Entry& entry) {
        return "ICNS: frame " + std::to_string(n) + " ('" + entry.code + "')";
    }

    // The entries of one family from byte `at` of `family` (a span of the
    // file) to its end; image entries become frames.
    void read_family(std::span<const std::uint8_t> family, std::size_t at, int id) {
        const std::span<const std::uint8_t> file(*bytes_);
        const std::size_t origin = std::size_t(family.data() - file.data());
        const std::size_t length = family.size();
        while (at < length) {
            const std::size_t offset = origin + at;
            if (length - at < HEADER_SIZE)
                throw Error("ICNS: the entry at byte " + std::to_string(offset) + " is truncated in its header");
            const std::string code(family.begin() + std::ptrdiff_t(at), family.begin() + std::ptrdiff_t(at + 4));
            const std::uint32_t size = load_be32(family, at + 4);
            if (size < HEADER_SIZE || size > length - at)
                throw Error("ICNS: entry '" + code + "' at byte " + std::to_string(offset) + " claims " +
                            std::to_string(size) + " bytes, past the end of the icon family (" +
                            std::to_string(length) + " bytes)");
            Entry entry{code, family.subspan(at + HEADER_SIZE, size - HEADER_SIZE), id};
            const IconType* type = icon_type(code);
            if (type || is_image_data(entry.data)) frames_.push_back(entry);
            entries_.push_back(std::move(entry));
            at += size;
        }
    }

    // A variant's data is a family of entries, with or without its own "icns" header.
    void read_variant_families() {
        std::vector<Entry> variants;
        std::ranges::copy_if(entries_, std::back_inserter(variants),
                             [](const Entry& e) { return std::ranges::find(VARIANT_FAMILIES, e.code) != VARIANT_FAMILIES.end(); });
        int id = 0;
        for (const Entry& variant : variants) {
            const std::span<const std::uint8_t> data = variant.data;
            const bool headed = data.size() >= HEADER_SIZE && std::equal(data.begin(), data.begin() + 4, "icns") &&
                                load_be32(data, 4) >= HEADER_SIZE && load_be32(data, 4) <= data.size();
            if (headed) read_family(data.first(load_be32(data, 4)), HEADER_SIZE, ++id);
            else read_family(data, 0, ++id);
        }
    }

    // The entry of that type in the same family as `of`.
    const Entry* find(std::string_view code, const Entry& of) const {
        const auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.code == code && e.family == of.family; });
        return it == entries_.end() ? nullptr : &*it;
    }

    static void check_argb(std::span<const std::uint8_t> data, const std::string& where) {
        if (data.size() < 4 || !std::equal(data.begin(), data.begin() + 4, "ARGB"))
            throw Error(where + " holds data that is neither ARGB, PNG nor JPEG 2000");
    }

    RasterImage decode_argb(const IconType& type, std::span<const std::uint8_t> data, const std::string& where) const {
        check_argb(data, where);
        const std::size_t plane = plane_bytes(type, where, limits_);
        const auto planes = icns::unpack_planes(data.subspan(4), plane, 4, where);
        return from_planes(type, &planes[plane], &planes[0]);
    }

    RasterImage decode_rgb24(const IconType& type, const Entry& entry, const std::string& where) const {
        const std::span<const std::uint8_t> data = entry.data;
        // it32 data starts with four bytes (zero) before the channels.
        const std::size_t skip = type.code == "it32" ? 4 : 0;
        if (data.size() < skip) throw Error(where + " is truncated");
        const std::size_t plane = plane_bytes(type, where, limits_);
        const auto planes = icns::unpack_planes(data.subspan(skip), plane, 3, where);
        const Entry* mask = find(type.mask, entry);
        if (mask && mask->data.size() < plane)
            throw Error("ICNS: the mask '" + mask->code + "' of frame '" + std::string(type.code) + "' is truncated");
        return from_planes(type, &planes[0], mask ? mask->data.data() : nullptr);
    }

    // "RGBA" from planar channels: red, green and blue one after another from
    // `colour`, and `alpha` (opaque without one).
    static RasterImage from_planes(const IconType& type, const std::uint8_t* colour, const std::uint8_t* alpha) {
        const std::size_t plane = std::size_t(type.width) * std::size_t(type.height);
        RasterImage image(Mode::RGBA, type.width, type.height, RasterImage::Fill::Uninitialized);
        for (int y = 0; y < type.height; ++y) {
            std::uint8_t* row = image.mutable_row(y);
            for (int x = 0; x < type.width; ++x, row += 4) {
                const std::size_t i = std::size_t(y) * std::size_t(type.width) + std::size_t(x);
                row[0] = colour[i];
                row[1] = colour[plane + i];
                row[2] = colour[2 * plane + i];
                row[3] = alpha ? alpha[i] : 255;
            }
        }
        return image;
    }

    RasterImage decode_legacy(const IconType& type, const Entry& entry, const std::string& where) const {
        // A 1-bit entry with mask holds the icon, then the mask; deeper icons borrow that mask.
        std::optional<std::span<const std::uint8_t>> mask;
        const std::size_t mask_bytes = icns::legacy_pixel_bytes(1, type.width, type.height);
        if (const Entry* owner = type.mask.empty() ? nullptr : find(type.mask, entry);
            owner && owner->data.size() >= 2 * mask_bytes)
            mask = owner->data.subspan(mask_bytes, mask_bytes);
        return icns::decode_legacy(type.bits, type.width, type.height, entry.data, mask, where);
    }

    FileBytes bytes_;
    Limits limits_;
    std::vector<Entry> entries_;
    std::vector<Entry> frames_;
};

std::unique_ptr<FrameReader> open_icns(FileBytes bytes, const Limits& limits) {
    return std::make_unique<IcnsReader>(std::move(bytes), limits);
}

// The PNG entry type Apple defines for each pixel size, one entry per size:
// readers that do not know the @2x aliases (ic11-ic14) still find every size.
struct WrittenType {
    int side;
    std::string_view code;
};
constexpr std::array<WrittenType, 7> WRITTEN_TYPES{{
    {16, "icp4"}, {32, "icp5"}, {64, "icp6"}, {128, "ic07"}, {256, "ic08"}, {512, "ic09"}, {1024, "ic10"},
}};
// 48 has no PNG type; a 48 x 48 picture keeps its size in the 24-bit entry and its mask.
constexpr int RLE_SIDE = 48;

using WrittenEntry = std::pair<std::string_view, std::vector<std::uint8_t>>;

// ih32 (three packed colour channels) and h8mk (the alpha channel as is).
std::array<WrittenEntry, 2> rle_entries(const RasterImage& icon) {
    std::array<std::vector<std::uint8_t>, 4> planes;
    for (int y = 0; y < icon.height(); ++y) {
        const std::uint8_t* row = icon.const_row(y);
        for (int x = 0; x < icon.width(); ++x)
            for (std::size_t c = 0; c < 4; ++c) planes[c].push_back(row[4 * x + int(c)]);
    }
    std::vector<std::uint8_t> packed;
    for (std::size_t c = 0; c < 3; ++c) icns::pack_plane(planes[c], packed);
    return {WrittenEntry{"ih32", std::move(packed)}, WrittenEntry{"h8mk", std::move(planes[3])}};
}

std::vector<WrittenEntry> icon_entries(const RasterImage& rgba) {
    const int longer = std::max(rgba.width(), rgba.height());
    std::vector<WrittenEntry> entries;
    for (const auto& [side, code] : WRITTEN_TYPES)
        // The smallest size is always written, enlarging a picture below 16, so the file holds an icon.
        if (side <= longer || entries.empty())
            entries.emplace_back(code, icon::encode_png_payload(icon::icon_at_side(rgba, side), "ICNS"));
    if (longer == RLE_SIDE)
        for (auto& entry : rle_entries(icon::icon_at_side(rgba, RLE_SIDE))) entries.push_back(std::move(entry));
    return entries;
}

std::vector<std::uint8_t> encode_icns(const RasterImage& image, const SaveOptions&) {
    const std::vector<WrittenEntry> entries = icon_entries(stored_form(image, icns_codec()));
    const std::size_t toc_size = HEADER_SIZE + HEADER_SIZE * entries.size();
    std::size_t total = HEADER_SIZE + toc_size;
    for (const auto& [code, data] : entries) total += HEADER_SIZE + data.size();

    std::vector<std::uint8_t> out;
    out.reserve(total);
    put_code(out, "icns");
    append_be32(out, std::uint32_t(total));
    put_code(out, "TOC ");
    append_be32(out, std::uint32_t(toc_size));
    for (const auto& [code, data] : entries) {
        put_code(out, code);
        append_be32(out, std::uint32_t(HEADER_SIZE + data.size()));
    }
    for (const auto& [code, data] : entries) {
        put_code(out, code);
        append_be32(out, std::uint32_t(HEADER_SIZE + data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace

const Codec& icns_codec() {
    // Convert writes no DPI: the container has no place for one.
    static const Codec codec{.name = "ICNS", .extensions = {".icns"}, .sniff = sniff_icns, .open = open_icns,
                             .write = written_whole<encode_icns>, .stores = {{Mode::RGBA}},
                             .convert_preparation = ConvertPreparation::RgbOrRgba, .convert_passes_dpi = false,
                             .preferred_sides = icns_sizes, .icon_set = true, .save_as_label = "ICNS"};
    return codec;
}

}  // namespace imaging
