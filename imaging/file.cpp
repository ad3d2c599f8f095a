/*
 * Turns stored bytes into images or header summaries, and images back into files or byte vectors,
 * with a codec doing the format work. Reads pick their codec from the content: full opens meet in
 * open_contents, which keeps a reader for later seeks, while header reads meet in
 * header_of_contents, which drops its reader on return. Both run inside InputFile::read when there
 * is an input. Saves resolve a codec from a format name or the extension, check that it can write,
 * and only then start on the target or buffer.
 */
#include "imaging/file.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "imaging/error.h"
#include "imaging/input_file.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

// The entries a conversion carries from frame to frame.
bool is_frame_metadata(const std::string& key) {
    // An entry such as "text:Title" counts, whatever its keyword; "dpi" does not, so a change in
    // it between frames goes unreported.
    return key == "duration" || key == "loop" || key == "icc_profile" || key == "exif" || key == "xmp" ||
           key.starts_with("text:");
}

InfoMap frame_metadata(const InfoMap& info) {
    InfoMap kept;
    for (const auto& [key, value] : info)
        if (is_frame_metadata(key)) kept.emplace(key, value);
    return kept;
}

// Compares each frame's kept metadata with that of the frame just before it. With durations 100,
// 100, 50 the result is a single change, frame 2 with duration 50; frames that repeat their
// predecessor add nothing.
std::vector<FrameChange> frame_changes(FrameReader& reader) {
    std::vector<FrameChange> changes;
    InfoMap before;
    int n = 0;
    reader.visit_frame_infos([&](const InfoMap& info) {
        InfoMap now = frame_metadata(info);
        FrameChange change{n, {}, {}};
        for (const auto& [key, value] : now)
            if (const auto old = before.find(key); old == before.end() || old->second != value) change.changed.emplace(key, value);
        for (const auto& [key, value] : before)
            if (!now.contains(key)) change.dropped.push_back(key);
        // Frame 0 is compared with an empty map, so all its entries look new. It is not reported,
        // but still becomes the baseline for frame 1.
        if (n > 0 && (!change.changed.empty() || !change.dropped.empty())) changes.push_back(std::move(change));
        // Moving the map is fine here because the change holds its own copies of keys and values.
        before = std::move(now);
        ++n;
    });
    return changes;
}

FileHeader header_of_contents(FileBytes bytes, const std::string& name, int frame, const Limits& limits,
                              bool with_frame_changes) {
    // A negative frame is refused before the content is examined, so it gives EndOfFrames even for
    // bytes no codec would recognise.
    if (frame < 0) throw EndOfFrames("frame " + std::to_string(frame) + " does not exist");
    const Codec& codec = codec_of_contents(bytes->bytes, name);
    // The bytes are handed over here, so the codec lookup that reads them has to come first.
    const std::unique_ptr<FrameReader> reader = codec.open(std::move(bytes), limits);
    FileHeader header;
    header.format = std::string(codec.name);
    header.frame = reader->read_header(frame);
    header.frames = reader->frame_count();
    // The extra walk is made only for several frames outside an icon set. Otherwise the field
    // stays absent, which differs from an empty list: that means the frames were compared and
    // matched.
    if (with_frame_changes && header.frames > 1 && !codec.icon_set) header.frame_changes = frame_changes(*reader);
    return header;
}

// Runs a read of `input`'s bytes, or of bytes in memory when there is none.
template <typename Step>
auto read_input(const InputFile* input, Step&& step) {
    return input ? input->read(std::forward<Step>(step)) : step();
}

}  // namespace

// Every way of opening an ImageFile ends here. If recognition, opening or decoding throws, the
// half-built local object is destroyed and the caller gets no file.
ImageFile ImageFile::open_contents(FileBytes bytes, std::string name, std::shared_ptr<const InputFile> input,
                                   const Limits& limits) {
    ImageFile file;
    file.name_ = std::move(name);
    // The input is stored in the object because each later seek reads through it again. From here
    // on the parameters `name` and `input` are moved from, so the lambda uses the members.
    file.input_ = std::move(input);
    read_input(file.input_.get(), [&] {
        file.codec_ = &codec_of_contents(bytes->bytes, file.name_);
        file.reader_ = file.codec_->open(std::move(bytes), limits);
        file.image_ = file.reader_->read_frame(0);
        return 0;
    });
    file.image_.set_format(std::string(file.codec_->name));
    return file;
}

ImageFile ImageFile::open_bytes(std::vector<std::uint8_t> bytes, std::string_view name, const Limits& limits) {
    return open_contents(file_bytes(std::move(bytes)), std::string(name), nullptr, limits);
}

ImageFile ImageFile::open(std::shared_ptr<const InputFile> input, const Limits& limits) {
    // Bytes and name are fetched in statements of their own: as arguments beside std::move(input)
    // they might be evaluated after the pointer had been emptied. `input` must not be null.
    FileBytes bytes = input->bytes();
    std::string name = input->name();
    return open_contents(std::move(bytes), std::move(name), std::move(input), limits);
}

ImageFile ImageFile::open(const fs::path& path, const Limits& limits) {
    return open(InputFile::open(path, InputFile::Access::Decode), limits);
}

void ImageFile::seek(int n) {
    if (n < 0) throw EndOfFrames("frame " + std::to_string(n) + " does not exist");
    // The frame is decoded into a local and tagged with its format before any member changes, so
    // an exception leaves image_ and frame_ describing the same old frame.
    RasterImage next = read_input(input_.get(), [&] { return reader_->read_frame(n); });
    next.set_format(std::string(codec_->name));
    image_ = std::move(next);
    frame_ = n;
}

RasterImage open_image(const fs::path& path, const Limits& limits) { return ImageFile::open(path, limits).take_image(); }

FileHeader read_input_header(const InputFile& input, int frame, const Limits& limits, bool frame_changes) {
    return input.read([&] { return header_of_contents(input.bytes(), input.name(), frame, limits, frame_changes); });
}

FileHeader read_file_header(const fs::path& path, int frame, const Limits& limits, bool frame_changes) {
    // The opened input is a temporary that lives until the end of this full expression, long
    // enough for the whole header read.
    return read_input_header(*InputFile::open(path, InputFile::Access::Headers), frame, limits, frame_changes);
}

FileHeader read_header_bytes(std::vector<std::uint8_t> bytes, int frame, std::string_view name, const Limits& limits,
                             bool frame_changes) {
    return header_of_contents(file_bytes(std::move(bytes)), std::string(name), frame, limits, frame_changes);
}

std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // "photo.tar.GZ" gives ".gz". A name that ends in a dot gives ".", which is not empty, so
    // codec_for_saving reports it as an unknown extension rather than a missing one.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

// A codec without `write` is refused for encoding to memory as well, since encode_with shares this
// check.
void check_writable(const Codec& codec, const RasterImage& image) {
    if (!codec.write) throw Error("cannot write " + std::string(codec.name) + " files");
    if (image.empty()) throw Error("cannot write an empty image");
}

std::vector<std::uint8_t> encode_with(const Codec& codec, const RasterImage& image, const SaveOptions& options) {
    check_writable(codec, image);
    return codec.encode(image, options);
}

const Codec& codec_named(std::string_view format) {
    const Codec* codec = codec_by_name(format);
    if (!codec) throw Error("unknown image format '" + std::string(format) + "'");
    return *codec;
}

}  // namespace

std::vector<std::uint8_t> encode_image(const RasterImage& image, std::string_view format, const SaveOptions& options) {
    return encode_with(codec_named(format), image, options);
}

const Codec& codec_for_saving(const fs::path& path, std::optional<std::string_view> format) {
    // An explicit format wins and the extension is not looked at: "png" with the path "a.jpg"
    // selects the PNG codec.
    if (format) return codec_named(*format);
    const std::string ext = extension_of(path);
    if (ext.empty())
        throw Error("cannot choose a format for " + display_name(path) + ": the file name has no extension");
    const Codec* codec = codec_by_extension(ext);
    if (!codec) throw Error("unknown file extension '" + ext + "' for " + display_name(path));
    return *codec;
}

void save_image(const RasterImage& image, const fs::path& path, std::optional<std::string_view> format,
                const SaveOptions& options) {
    const Codec& codec = codec_for_saving(path, format);
    // Checked before the atomic write begins, so an unsupported format or an empty image fails
    // without a temporary being made.
    check_writable(codec, image);
    write_file_atomically(path, [&](ByteSink& out) { codec.write(image, options, out); });
}

namespace {

// Returns its argument so the check can wrap the codec lookup, ahead of any output.
const Codec& frames_codec(const Codec& codec) {
    if (!codec.write_frames) throw Error("cannot write several frames as " + std::string(codec.name));
    return codec;
}

}  // namespace

void save_frames(FrameSequence& frames, const fs::path& path, std::optional<std::string_view> format) {
    const Codec& codec = frames_codec(codec_for_saving(path, format));
    write_file_atomically(path, [&](ByteSink& out) { codec.write_frames(frames, out); });
}

std::vector<std::uint8_t> encode_frames(FrameSequence& frames, std::string_view format) {
    const Codec& codec = frames_codec(codec_named(format));
    MemorySink sink;
    codec.write_frames(frames, sink);
    return sink.take();
}

}  // namespace imaging
