// The codecs. Each format has a folder of its own here: jpeg/ (its parallel
// decoder in jpeg/parallel/), png/, gif/, tiff/, webp/, bmp/ and icons/ (ICO
// and ICNS, which use bmp/'s DIB code); the CMakeLists.txt at the top of each
// says where its reading, writing and declarations live. Beside them, the
// pieces every format shares: this file (what a codec is), CMakeLists.txt
// (the registry: one line per format), registry.cpp (the table and look-ups
// made from it), stored_form (the nearest layout an encoder stores), exif,
// orientation, file_window (reads that do not page a mapped file in) and
// byte_order.h.
#pragma once

#include <algorithm>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/error.h"
#include "imaging/image.h"
#include "imaging/info.h"

namespace imaging {

// What a caller may ask an encoder for. Absent options leave the format's own
// default; an encoder ignores an option its format cannot hold.
struct SaveOptions {
    std::optional<NumberPair> dpi;
    std::optional<int> quality;  // 1..100
};

// The whole file's bytes, a view of a buffer that `storage` keeps alive (read
// into memory without first being zero-filled, or a caller's vector). Reads
// like a contiguous range, so it converts to std::span<const std::uint8_t>.
struct FileContents {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> storage;
    // The open file whose lazy mapping `bytes` is (kept open by `storage`),
    // for reads that should not page it in (FileWindow); -1 for bytes in memory.
    int descriptor = -1;
    // Set when `bytes` map the file itself (ImageFile::open does for large
    // files): their pages belong to the page cache.
    bool mapped_file = false;

    // Says that [offset, offset + size) will not be read again soon. For a
    // mapped file, the whole pages in it leave the process's memory (they stay
    // in the page cache, and a later read maps them again), so a decoder that
    // reads its input once holds the picture and not the file beside it.
    void done_with(std::size_t offset, std::size_t size) const;

    const std::uint8_t* data() const { return bytes.data(); }
    std::size_t size() const { return bytes.size(); }
    bool empty() const { return bytes.empty(); }
    const std::uint8_t* begin() const { return bytes.data(); }
    const std::uint8_t* end() const { return bytes.data() + bytes.size(); }
    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

// Shared by a reader and the frames it decodes lazily.
using FileBytes = std::shared_ptr<const FileContents>;

// A caller's bytes as FileBytes, kept alive by it.
inline FileBytes file_bytes(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const std::span<const std::uint8_t> view(*owned);
    return std::make_shared<const FileContents>(FileContents{view, std::move(owned)});
}

// A frame's size in pixels.
struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// A frame as its decoding would give it, without the pixels: the mode, the
// size (upright, as decoded) and the info map. What `info` shows of a frame.
struct FrameHeader {
    Mode mode = Mode::RGB;
    FrameSize size;
    InfoMap info;
    bool operator==(const FrameHeader&) const = default;
};

// The header a decoded frame has.
inline FrameHeader header_of(const RasterImage& image) {
    return {image.mode(), {image.width(), image.height()}, image.info()};
}

// Decodes the frames of one file. Frame 0 exists for every file a codec
// accepted; read_frame(n) past the last frame throws EndOfFrames.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual RasterImage read_frame(int n) = 0;
    // Frame n's header, equal to header_of(read_frame(n)) for every frame that
    // decodes, read from the file's headers: its memory and time do not grow
    // with the picture. A frame whose headers are whole but whose pixel data
    // is damaged still has one. Past the last frame: EndOfFrames.
    virtual FrameHeader read_header(int n) = 0;
    // How many frames the file holds, from its headers or a walk over its
    // blocks, without decoding pixels: cheap for any file. A frame counted
    // here may still fail to decode when its data is damaged.
    virtual int frame_count() { return 1; }
    // Hands each frame's info in turn to `visit`, as read_header gives it
    // (the metadata at least: timing, profiles, EXIF, XMP, text), from the
    // headers: a format whose read_header(n) walks the frames before n walks
    // them once here.
    virtual void visit_frame_infos(const std::function<void(const InfoMap&)>& visit) {
        for (int n = 0, count = frame_count(); n < count; ++n) visit(read_header(n).info);
    }
    // Frame n's size as the headers give it, without decoding; absent where
    // only decoding tells. Past the last frame: EndOfFrames.
    virtual std::optional<FrameSize> frame_size(int n) {
        if (n != 0) throw EndOfFrames("frame " + std::to_string(n) + " does not exist; the file holds 1 frame");
        return std::nullopt;
    }
};

// How a codec starts reading a file: parses its header (and may defer pixel
// decoding to read_frame) and keeps `within` for every frame it decodes.
// Called without limits, a read takes the process's, as they are then (a
// class, not a function pointer, so that callers may leave them out).
class ReaderOpener {
public:
    using Function = std::unique_ptr<FrameReader> (*)(FileBytes bytes, const Limits& within);
    constexpr ReaderOpener(Function open = nullptr) : open_(open) {}
    std::unique_ptr<FrameReader> operator()(FileBytes bytes, const Limits& within = limits()) const {
        return open_(std::move(bytes), within);
    }
    explicit operator bool() const { return open_ != nullptr; }

private:
    Function open_;
};

// Where an encoder puts a file's bytes as it makes them: a file being written
// (write_file_atomically), or memory. Most bytes are appended; a format that
// fills in a field once the data is written (TIFF's directory offset)
// overwrites bytes appended before.
class ByteSink {
public:
    virtual void append(std::span<const std::uint8_t> bytes) = 0;
    // [offset, offset + size) must lie within what was appended.
    virtual void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint64_t size() const = 0;

protected:
    ~ByteSink() = default;
};

// A sink into a vector.
class MemorySink final : public ByteSink {
public:
    void append(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + std::ptrdiff_t(offset));
    }
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

using Encoder = void (*)(const RasterImage& image, const SaveOptions& options, ByteSink& out);

// One frame of a file of several, with the options it is written with.
struct FrameToWrite {
    RasterImage image;
    SaveOptions options;
};

// The frames of a file of several, handed over one at a time and in order, so
// that an encoder holds only those it needs at once: a 5000-frame animation
// is never all decoded.
class FrameSequence {
public:
    // The next frame, or none after the last.
    virtual std::optional<FrameToWrite> next() = 0;

protected:
    ~FrameSequence() = default;
};

// Writes every frame into one file: an animation (each frame the whole
// canvas as it is shown, its "duration" in ms and the first frame's "loop"),
// or pages. Reading the file back gives the same frames.
using FramesEncoder = void (*)(FrameSequence& frames, ByteSink& out);

// The Encoder of a format whose file is made whole in memory first.
template <std::vector<std::uint8_t> (*Encode)(const RasterImage&, const SaveOptions&)>
void written_whole(const RasterImage& image, const SaveOptions& options, ByteSink& out) {
    out.append(Encode(image, options));
}

// A set of modes, as a constant.
class ModeSet {
public:
    constexpr ModeSet(std::initializer_list<Mode> modes) {
        for (Mode mode : modes) bits_ |= 1u << unsigned(mode);
    }
    constexpr bool contains(Mode mode) const { return (bits_ >> unsigned(mode) & 1u) != 0; }

private:
    unsigned bits_ = 0;
};

// What an encoder writes as it is; stored_form() (stored_form.h) gives every
// other picture the nearest of these layouts.
struct StoredLayouts {
    ModeSet modes;
    bool palette_transparency = false;  // a "P" image's "transparency" is written with its palette
};

// Which writes hand the encoder a quality (SaveOptions::quality).
enum class QualityUse {
    None,    // the format has no quality setting
    Chosen,  // Convert passes the chosen one, Save As the save quality; Save leaves the encoder's default
    Always,  // as Chosen, and Save writes at the save quality too
};

// What Convert does to a picture before the encoder gets it.
enum class ConvertPreparation {
    AsItIs,
    FlattenOnWhite,  // "RGBA", "LA" and "P" composited onto white, keeping the picture's DPI
    RgbOrRgba,       // "RGB" and "RGBA" as they are, every other mode made "RGBA"
};

// One file format, and everything the program asks of it. A format joins the
// program with a folder of its own under codecs/ that defines its `Codec` and
// its accessor, and one line in the registry of codecs/CMakeLists.txt; the
// file dialogs, Convert's preparation and the save options follow from these
// fields.
struct Codec {
    std::string_view name;                      // "PNG": upper case, as SUPPORTED_FORMATS
    std::vector<std::string_view> extensions;   // lower case with the dot, default first
    // True when the leading bytes are this format's. Detection never uses the extension.
    bool (*sniff)(std::span<const std::uint8_t> head);
    ReaderOpener open;
    // Writes the encoded file. Takes every mode, as stored_form(image, codec)
    // gives it; throws AlphaWouldBeLost for a picture whose transparency the
    // format cannot hold. Encoders that write a band of rows at a time (PNG,
    // TIFF, BMP) hold no copy of the whole file.
    Encoder write;
    // For a format that holds several frames (GIF and WebP animations, TIFF
    // pages); null where a file holds one picture.
    FramesEncoder write_frames = nullptr;
    StoredLayouts stores;
    QualityUse quality = QualityUse::None;
    ConvertPreparation convert_preparation = ConvertPreparation::AsItIs;
    // False where Convert writes without the picture's DPI (ICNS, which has no
    // place for one; Save still passes it, and the encoder ignores it).
    bool convert_passes_dpi = true;
    // The square sides the format holds well; before writing any other size,
    // Convert asks. Empty: every size is fine.
    std::span<const int> preferred_sides = {};
    // A set of icons of several sizes: the view shows it at icon size.
    bool icon_set = false;
    std::string_view save_as_label;             // its entry in the Save As filter: "WebP"

    // The encoded file in memory.
    std::vector<std::uint8_t> encode(const RasterImage& image, const SaveOptions& options) const {
        MemorySink sink;
        write(image, options, sink);
        return sink.take();
    }
};

// Each format's codec: png_codec(), jpeg_codec()... one for every line of the
// registry (codecs/CMakeLists.txt), each defined in its format's folder.
#define ORVELLE_CODEC(name) const Codec& name##_codec();
#include "imaging/codecs/registered_codecs.inc"
#undef ORVELLE_CODEC

// Every codec, in detection order.
std::span<const Codec* const> all_codecs();
// By name or by an extension without its dot ("JPG", "tif"), in any case.
const Codec* codec_by_name(std::string_view name);
const Codec* codec_by_extension(std::string_view ext);    // ".png", case-insensitive
const Codec* codec_by_content(std::span<const std::uint8_t> head);

}  // namespace imaging
