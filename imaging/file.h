#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging {

class InputFile;

// An opened image file positioned at one frame (frame 0 after open). The
// format is recognised from the content, never from the extension.
class ImageFile {
public:
    // Reads the file and decodes frame 0; fails with an Error naming the file,
    // also when the file changes while it is read (then and at each seek).
    // Every frame is decoded within `limits` (by default the process's, as
    // they are at the call).
    static ImageFile open(const std::filesystem::path& path, const Limits& limits = imaging::limits());
    static ImageFile open_bytes(std::vector<std::uint8_t> bytes, std::string_view name = "data",
                                const Limits& limits = imaging::limits());
    // The same for a file or stream already opened (InputFile::read_stream).
    static ImageFile open(std::shared_ptr<const InputFile> input, const Limits& limits = imaging::limits());

    // Makes frame n (from 0) the current one. Past the last frame: EndOfFrames.
    // On any failure the current frame stays as it was.
    void seek(int n);
    int frame() const { return frame_; }
    // From the file's headers, without decoding: see FrameReader.
    int frame_count() const { return reader_->frame_count(); }
    std::optional<FrameSize> frame_size(int n) const { return reader_->frame_size(n); }
    const RasterImage& image() const { return image_; }
    // The current frame, taken out of a file done with: not copied, so its
    // info (an ICC profile of any size) is held once.
    RasterImage take_image() && { return std::move(image_); }
    const Codec& codec() const { return *codec_; }

private:
    ImageFile() = default;
    static ImageFile open_contents(FileBytes bytes, std::string name, std::shared_ptr<const InputFile> input,
                                   const Limits& limits);
    const Codec* codec_ = nullptr;
    std::string name_;
    std::shared_ptr<const InputFile> input_;  // null for bytes given in memory
    std::shared_ptr<FrameReader> reader_;
    RasterImage image_;
    int frame_ = 0;
};

// Opens a file and returns its frame 0.
RasterImage open_image(const std::filesystem::path& path, const Limits& limits = imaging::limits());

// What a file is, read from its headers without decoding pixels: its format,
// the frames it holds and frame `frame`'s header (FrameReader::read_header).
// The file is mapped, not read, so only the pages its headers lie on are
// touched, whatever the picture's size. Fails as ImageFile::open does (also
// when the file changes while it is read), and past the last frame with
// EndOfFrames.
//
// With `frame_changes`, a file of several frames (not the sizes of an icon
// set) also gives where the frames' metadata ("duration", "loop",
// "icc_profile", "exif", "xmp", "text:" entries) differs from the frame
// before: for a file of thousands of frames, one more walk over its headers.
struct FrameChange {
    int frame = 0;
    InfoMap changed;                   // entries that differ or are new
    std::vector<std::string> dropped;  // keys the frame before had and this one has not
    bool operator==(const FrameChange&) const = default;
};
struct FileHeader {
    std::string format;
    int frames = 0;
    FrameHeader frame;
    std::optional<std::vector<FrameChange>> frame_changes = {};  // when asked for and the file has them
};
FileHeader read_file_header(const std::filesystem::path& path, int frame = 0, const Limits& limits = imaging::limits(),
                            bool frame_changes = false);
FileHeader read_header_bytes(std::vector<std::uint8_t> bytes, int frame = 0, std::string_view name = "data",
                             const Limits& limits = imaging::limits(), bool frame_changes = false);
FileHeader read_input_header(const InputFile& input, int frame = 0, const Limits& limits = imaging::limits(),
                             bool frame_changes = false);

// Encodes with the codec named `format` (case-insensitive), or, without one,
// the codec that the path's extension names, and writes the bytes as
// write_file_atomically does.
void save_image(const RasterImage& image, const std::filesystem::path& path,
                std::optional<std::string_view> format = std::nullopt,
                const SaveOptions& options = {});

// The codec that save_image would write `path` with: the one `format` names,
// else the one the path's extension names.
const Codec& codec_for_saving(const std::filesystem::path& path, std::optional<std::string_view> format);

// Writes every frame into one file as save_image writes one, with a codec
// that holds several (Codec::write_frames).
void save_frames(FrameSequence& frames, const std::filesystem::path& path,
                 std::optional<std::string_view> format = std::nullopt);
std::vector<std::uint8_t> encode_frames(FrameSequence& frames, std::string_view format);

// The encoded file, as save_image would write it to a path with this format
// (its codec's name, any case; a JPG or TIF alias too).
std::vector<std::uint8_t> encode_image(const RasterImage& image, std::string_view format,
                                       const SaveOptions& options = {});

// Writes bytes to path without ever leaving a damaged or partial file: into a
// temporary in the same folder (unnamed where the file system allows), synced,
// then put in place. The file keeps its mode, owner and group (a new one gets
// 0666 less the umask); symbolic links are followed (a dangling one creates
// its target); a file with several hard links is rewritten in place, so every
// name sees the new bytes, under a lock against other saves, with its growth
// reserved and its old bytes kept in ".NAME.orvelle-backup" beside it until
// the new ones are synced (a save killed meanwhile leaves the backup, and the
// next save puts it back first); a write-protected file is refused; a device,
// FIFO or standard output is written through, never replaced.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The same for a file made as it is written: `write` appends its bytes to
// the temporary (or, for a target that cannot be replaced, to memory). An
// exception from it leaves the target as it was.
using FileWriter = std::function<void(ByteSink& out)>;
void write_file_atomically(const std::filesystem::path& path, const FileWriter& write);

// A path as messages name it, in single quotes.
std::string display_name(const std::filesystem::path& path);

// The extension of a path's file name from its last dot, lower-cased; empty
// when there is none or the only dot starts the name (".profile").
std::string extension_of(const std::filesystem::path& path);

}  // namespace imaging
