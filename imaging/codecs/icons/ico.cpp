// ICO: a directory of entries, each a PNG stream or a bitmap with an AND mask.
// Every entry is one frame, in directory order, decoded to "RGBA".
#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/icons/ico_and_icns_common.h"
#include "imaging/codecs/icons/ico_dib.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"

namespace imaging {

namespace {

constexpr std::size_t HEADER_SIZE = 6;
constexpr std::size_t ENTRY_SIZE = 16;
constexpr int LARGEST_SIDE = 256;  // sides of 256 are stored as 0 in the directory
// The sizes desktop icon tools put in an icon set.
constexpr std::array<int, 7> STANDARD_SIDES{16, 24, 32, 48, 64, 128, 256};

bool sniff_ico(std::span<const std::uint8_t> head) {
    if (head.size() < HEADER_SIZE || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0) return false;
    const std::uint16_t count = load_le16(head, 4);
    if (count == 0) return false;
    // Other formats (colour-mapped TGA) may start alike: the first entry must
    // point past its own directory line. A directory too long for the file is
    // still an icon, reported as damaged when opened.
    if (head.size() < HEADER_SIZE + ENTRY_SIZE) return true;
    const std::uint32_t size = load_le32(head, HEADER_SIZE + 8);
    const std::uint32_t offset = load_le32(head, HEADER_SIZE + 12);
    return size != 0 && offset >= HEADER_SIZE + ENTRY_SIZE;
}

class IcoReader : public FrameReader {
public:
    IcoReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {
        const std::span<const std::uint8_t> file(*bytes_);
        if (file.size() < HEADER_SIZE) throw Error("ICO: the file is truncated in its header");
        count_ = load_le16(file, 4);
        const std::size_t directory_end = HEADER_SIZE + ENTRY_SIZE * count_;
        if (count_ == 0) throw Error("ICO: the file holds no images");
        if (directory_end > file.size())
            throw Error("ICO: the directory of " + std::to_string(count_) + " entries needs " +
                        std::to_string(directory_end) + " bytes, the file has " + std::to_string(file.size()));
    }

    // Entries that point at the same bytes decode to the same picture, so the
    // last one decoded is handed out again (pixels shared) instead of decoding
    // it once per entry: a directory of 65,535 lines over one payload costs one
    // decode, not 65,535.
    RasterImage read_frame(int n) override {
        const auto data = entry_data(n);
        if (last_decoded_ && data.data() == last_data_.data() && data.size() == last_data_.size())
            return *last_decoded_;
        RasterImage frame = icon::starts_with_png_signature(data)
                                ? icon::decode_png_payload(data, "ICO", n, limits_)
                                : ico::decode_entry_bitmap(from_entry_on(data), data.size(), n, limits_);
        last_data_ = data;
        last_decoded_ = frame;
        return frame;
    }

    FrameHeader read_header(int n) override {
        const auto data = entry_data(n);
        if (icon::starts_with_png_signature(data)) return icon::png_payload_header(data, "ICO", n, limits_);
        return ico::entry_bitmap_header(from_entry_on(data), data.size(), n, limits_);
    }

    int frame_count() override { return count_; }

    // From the entry's own PNG or bitmap header, which wins over the directory's.
    std::optional<FrameSize> frame_size(int n) override {
        const auto data = entry_data(n);
        if (icon::starts_with_png_signature(data)) return icon::png_payload_size(data);
        constexpr std::size_t kBitmapHeader = 12;  // header size, width, height (colour and mask rows)
        if (data.size() < kBitmapHeader) return std::nullopt;
        const auto width = std::int64_t(std::int32_t(load_le32(data, 4)));
        const auto height = std::int64_t(std::int32_t(load_le32(data, 8)));
        const auto side = [](std::int64_t v) { return int(std::min<std::int64_t>(v < 0 ? -v : v, INT32_MAX)); };
        return FrameSize{side(width), side(height) / 2};
    }

private:
    // The file's bytes from the entry's start on (a bitmap may reach past its directory size).
    std::span<const std::uint8_t> from_entry_on(std::span<const std::uint8_t> entry) const {
        const std::span<const std::uint8_t> file(*bytes_);
        return file.subspan(std::size_t(entry.data() - file.data()));
    }

    std::span<const std::uint8_t> entry_data(int n) const {
        if (n < 0 || n >= count_)
            throw EndOfFrames("ICO: frame " + std::to_string(n) + " does not exist; the file holds " +
                              std::to_string(count_) + " frames");
        const std::span<const std::uint8_t> file(*bytes_);
        const std::size_t entry = HEADER_SIZE + ENTRY_SIZE * std::size_t(n);
        const std::uint64_t size = load_le32(file, entry + 8);
        const std::uint64_t offset = load_le32(file, entry + 12);
        if (size == 0 || offset + size > file.size())
            throw Error("ICO: frame " + std::to_string(n) + " claims " + std::to_string(size) +
                        " bytes at offset " + std::to_string(offset) + ", past the end of the file of " +
                        std::to_string(file.size()) + " bytes");
        return file.subspan(std::size_t(offset), std::size_t(size));
    }

    FileBytes bytes_;
    Limits limits_;
    int count_ = 0;
    std::span<const std::uint8_t> last_data_;
    std::optional<RasterImage> last_decoded_;
};

std::unique_ptr<FrameReader> open_ico(FileBytes bytes, const Limits& limits) {
    return std::make_unique<IcoReader>(std::move(bytes), limits);
}

// The standard sides up to the picture's longer side, and that side itself
// when an icon can hold it; a picture below 16 gets its own size alone.
std::vector<int> icon_sides(int longer_side) {
    std::vector<int> sides;
    for (int side : STANDARD_SIDES)
        if (side <= longer_side) sides.push_back(side);
    if (longer_side <= LARGEST_SIDE && !std::ranges::binary_search(STANDARD_SIDES, longer_side)) {
        sides.push_back(longer_side);
        std::ranges::sort(sides);
    }
    return sides;
}

std::vector<std::uint8_t> encode_ico(const RasterImage& image, const SaveOptions&) {
    const RasterImage rgba = stored_form(image, ico_codec());
    std::vector<std::vector<std::uint8_t>> payloads;
    const std::vector<int> sides = icon_sides(std::max(rgba.width(), rgba.height()));
    for (int side : sides) {
        const RasterImage icon = icon::icon_at_side(rgba, side);
        // Only the 256 entry is compressed, as Windows' own icons are: older readers expect bitmaps below it.
        payloads.push_back(side == LARGEST_SIDE ? icon::encode_png_payload(icon, "ICO") : ico::encode_dib(icon));
    }

    std::vector<std::uint8_t> out;
    append_le16(out, 0);  // reserved
    append_le16(out, 1);  // icon, not cursor
    append_le16(out, std::uint32_t(sides.size()));
    std::size_t offset = HEADER_SIZE + ENTRY_SIZE * sides.size();
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const auto side_byte = std::uint8_t(sides[i] % LARGEST_SIDE);
        out.insert(out.end(), {side_byte, side_byte, 0 /* colours */, 0 /* reserved */});
        append_le16(out, 1);   // planes
        append_le16(out, 32);  // bits per pixel
        append_le32(out, std::uint32_t(payloads[i].size()));
        append_le32(out, std::uint32_t(offset));
        offset += payloads[i].size();
    }
    for (const auto& payload : payloads) out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

const Codec& ico_codec() {
    static const Codec codec{.name = "ICO", .extensions = {".ico"}, .sniff = sniff_ico, .open = open_ico,
                             .write = written_whole<encode_ico>, .stores = {{Mode::RGBA}}, .icon_set = true,
                             .save_as_label = "ICO"};
    return codec;
}

}  // namespace imaging
