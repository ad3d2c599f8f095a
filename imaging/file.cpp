#include "imaging/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "imaging/error.h"
#include "imaging/big_buffers.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor however reading ends.
struct Descriptor {
    int fd;
    explicit Descriptor(int open_fd) : fd(open_fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// An open regular file and its size.
struct OpenFile {
    Descriptor descriptor;
    std::size_t size = 0;
};

OpenFile open_regular_file(const fs::path& path) {
    OpenFile file{Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC))};
    if (file.descriptor.fd < 0) throw Error("cannot open " + display_name(path) + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.descriptor.fd, &status) != 0)
        throw Error("cannot read " + display_name(path) + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw Error("cannot open " + display_name(path) + ": it is a folder");
    if (!S_ISREG(status.st_mode)) throw Error("cannot read " + display_name(path));
    file.size = static_cast<std::size_t>(status.st_size);
    return file;
}

constexpr std::size_t kPage = 4096;
// Files from this size are mapped rather than read: reading copies every byte
// into memory the kernel must first clear.
constexpr std::size_t kMappedFileBytes = std::size_t(16) << 20;

// The file's pages as the page cache holds them, or nullptr when the kernel
// refuses the mapping.
FileBytes map_pages(const OpenFile& file) {
    void* pages = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.descriptor.fd, 0);
    if (pages == MAP_FAILED) return nullptr;
    const std::size_t size = file.size;
    std::shared_ptr<const void> mapping(pages, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(pages), size);
    return std::make_shared<const FileContents>(FileContents{bytes, std::move(mapping), -1, true});
}

FileBytes read_whole_file(const fs::path& path) {
    const OpenFile opened = open_regular_file(path);
    const Descriptor& file = opened.descriptor;
    const std::size_t size = opened.size;
    if (size >= kMappedFileBytes)
        if (FileBytes mapped = map_pages(opened)) return mapped;
    std::shared_ptr<std::uint8_t[]> buffer = big_bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(file.fd, buffer.get() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("cannot read " + display_name(path) + ": " + std::strerror(errno));
        if (n == 0) break;  // the file shrank since fstat: what is there is the file
        done += static_cast<std::size_t>(n);
    }
    return std::make_shared<const FileContents>(FileContents{{buffer.get(), done}, std::move(buffer)});
}

// The file's pages as the page cache holds them: reading a header touches
// only the pages it lies on.
FileBytes map_whole_file(const fs::path& path) {
    OpenFile file = open_regular_file(path);
    if (file.size == 0) return file_bytes({});
    void* pages = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.descriptor.fd, 0);
    if (pages == MAP_FAILED) throw Error("cannot read " + display_name(path) + ": " + std::strerror(errno));
    // The descriptor stays open with the mapping, for reads beside it.
    const std::size_t size = file.size;
    const int fd = std::exchange(file.descriptor.fd, -1);
    std::shared_ptr<const void> mapping(pages, [size, fd](const void* p) {
        ::munmap(const_cast<void*>(p), size);
        ::close(fd);
    });
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(pages), size);
    return std::make_shared<const FileContents>(FileContents{bytes, std::move(mapping), fd, true});
}

const Codec& codec_of(const FileBytes& bytes, const std::string& name) {
    const Codec* codec = codec_by_content(bytes->bytes);
    if (!codec || !codec->open) throw Error("cannot identify image file " + name + ": not a format this program reads");
    return *codec;
}

// The entries a conversion carries from frame to frame.
bool is_frame_metadata(const std::string& key) {
    return key == "duration" || key == "loop" || key == "icc_profile" || key == "exif" || key == "xmp" ||
           key.starts_with("text:");
}

InfoMap frame_metadata(const InfoMap& info) {
    InfoMap kept;
    for (const auto& [key, value] : info)
        if (is_frame_metadata(key)) kept.emplace(key, value);
    return kept;
}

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
        if (n > 0 && (!change.changed.empty() || !change.dropped.empty())) changes.push_back(std::move(change));
        before = std::move(now);
        ++n;
    });
    return changes;
}

FileHeader header_of_contents(FileBytes bytes, const std::string& name, int frame, bool with_frame_changes) {
    if (frame < 0) throw EndOfFrames("frame " + std::to_string(frame) + " does not exist");
    const Codec& codec = codec_of(bytes, name);
    const std::unique_ptr<FrameReader> reader = codec.open(std::move(bytes));
    FileHeader header;
    header.format = std::string(codec.name);
    header.frame = reader->read_header(frame);
    header.frames = reader->frame_count();
    if (with_frame_changes && header.frames > 1 && !codec.icon_set) header.frame_changes = frame_changes(*reader);
    return header;
}

}  // namespace

void FileContents::done_with(std::size_t offset, std::size_t size) const {
    if (!mapped_file) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) + offset;
    const std::uintptr_t first = (begin + kPage - 1) & ~std::uintptr_t(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~std::uintptr_t(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

ImageFile ImageFile::open_contents(FileBytes bytes, std::string name) {
    ImageFile file;
    file.name_ = std::move(name);
    file.codec_ = &codec_of(bytes, file.name_);
    file.reader_ = file.codec_->open(std::move(bytes));
    file.image_ = file.reader_->read_frame(0);
    file.image_.set_format(std::string(file.codec_->name));
    return file;
}

ImageFile ImageFile::open_bytes(std::vector<std::uint8_t> bytes, std::string_view name) {
    return open_contents(file_bytes(std::move(bytes)), std::string(name));
}

ImageFile ImageFile::open(const fs::path& path) { return open_contents(read_whole_file(path), display_name(path)); }

void ImageFile::seek(int n) {
    if (n < 0) throw EndOfFrames("frame " + std::to_string(n) + " does not exist");
    RasterImage next = reader_->read_frame(n);
    next.set_format(std::string(codec_->name));
    image_ = std::move(next);
    frame_ = n;
}

RasterImage open_image(const fs::path& path) { return ImageFile::open(path).image(); }

FileHeader read_file_header(const fs::path& path, int frame, bool frame_changes) {
    return header_of_contents(map_whole_file(path), display_name(path), frame, frame_changes);
}

FileHeader read_header_bytes(std::vector<std::uint8_t> bytes, int frame, std::string_view name, bool frame_changes) {
    return header_of_contents(file_bytes(std::move(bytes)), std::string(name), frame, frame_changes);
}

std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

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
    check_writable(codec, image);
    write_file_atomically(path, [&](ByteSink& out) { codec.write(image, options, out); });
}

namespace {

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
