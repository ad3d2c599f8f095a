// WebP through libwebp: still images decode straight into the image rows,
// animations through WebPAnimDecoder (frame n as shown, composited on the
// canvas) and are written through WebPAnimEncoder, metadata chunks through
// the demuxer and the muxer.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "imaging/codecs/animation.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/orientation.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"
#include "imaging/progress.h"

namespace imaging {

namespace {

constexpr int kMaxSide = WEBP_MAX_DIMENSION;  // 16383
constexpr float kDefaultLossyQuality = 80;

// Words for the decoder's status, without the "WEBP: " prefix that callers add. A status not
// listed keeps its number in the message.
std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "the image data is damaged";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "the file uses a feature this decoder does not support";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "file is truncated";
        default: return "decoding failed (status " + std::to_string(int(status)) + ")";
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// A copy of the chunk; the file's pages it lay on are let go, so that a
// large one (an ICC profile of any size) is held once.
std::optional<Bytes> chunk(WebPDemuxer* demux, const char fourcc[4], const FileContents& file) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return std::nullopt;
    Bytes bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    file.done_with(std::size_t(it.chunk.bytes - file.data()), it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return bytes;
}

class WebpReader : public FrameReader {
public:
    WebpReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), data_{bytes_->data(), bytes_->size()} {
        const VP8StatusCode status = WebPGetFeatures(data_.bytes, data_.size, &features_);
        if (status != VP8_STATUS_OK) throw Error("WEBP: " + status_text(status));
        demux_.reset(WebPDemux(&data_));
        if (!demux_) throw Error("WEBP: file is truncated or its chunks are damaged");
        width_ = int(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH));
        height_ = int(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT));
        checked_image_bytes(width_, height_, 4, "WEBP image", limits);
        frames_ = int(WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT));
        if (frames_ < 1) throw Error("WEBP: the file holds no image");
        if (const std::optional<Bytes> exif = chunk(demux_.get(), "EXIF", *bytes_)) exif_ = exif::with_header(*exif);
        xmp_ = chunk(demux_.get(), "XMP ", *bytes_);
    }

    // Chooses among three decoders: a still file is decoded whole, an animation's frame 0 straight
    // from its own bitstream, and later frames through the animation decoder, because they may
    // build on earlier ones. The info is set before the image is turned upright, since the
    // orientation is in its EXIF.
    RasterImage read_frame(int n) override {
        check_frame(n);
        RasterImage image = !features_.has_animation ? decode_still() : n == 0 ? decode_first_frame() : decode_animated(n);
        image.info() = frame_info(n);
        return upright_by_exif(std::move(image));
    }

    // Answers from what the constructor gathered and the frame's chunk data, without decoding
    // pixels.
    FrameHeader read_header(int n) override {
        check_frame(n);
        return upright_by_exif(FrameHeader{mode(), {width_, height_}, frame_info(n)});
    }

    int frame_count() override { return frames_; }

    // Every frame is the whole canvas, as the animation shows it.
    std::optional<FrameSize> frame_size(int n) override {
        check_frame(n);
        // Orientation 1 is EXIF's value for a picture stored upright, so a file without EXIF keeps
        // its canvas size.
        return oriented_size({width_, height_}, exif_ ? exif::orientation(*exif_) : 1);
    }

private:
    // Frames count from 0 here: a file of 3 frames accepts 0 to 2, and anything else, negative
    // numbers included, throws EndOfFrames.
    void check_frame(int n) const {
        if (n < 0 || n >= frames_)
            throw EndOfFrames("WEBP: there is no frame " + std::to_string(n) + "; the file holds " +
                              std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames"));
    }

    // Taken from the file's features rather than from a frame, so every frame of an animation has
    // the same mode.
    Mode mode() const { return features_.has_alpha ? Mode::RGBA : Mode::RGB; }

    // A still picture fills the canvas, so the rows can start uninitialised. The whole file is
    // passed on, as WebPDecode finds the bitstream in the container itself.
    RasterImage decode_still() {
        RasterImage image(mode(), width_, height_, RasterImage::Fill::Uninitialized);
        decode_into(data_.bytes, data_.size, image, 0, 0);
        return image;
    }

    // Decodes a bitstream into `image` with its top left corner at (x, y).
    void decode_into(const std::uint8_t* bytes, std::size_t size, RasterImage& image, int x, int y) const {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        // Has to agree with mode(), which set the bytes per pixel of the image being written to.
        config.output.colorspace = features_.has_alpha ? MODE_RGBA : MODE_RGB;
        // Makes libwebp write into the image's own rows instead of allocating a buffer that would
        // then need copying.
        config.output.is_external_memory = 1;
        // For an RGBA image with a stride of 400 bytes, a frame at (10, 2) starts at 2 * 400 + 10
        // * 4 = 840.
        const std::size_t start = std::size_t(y) * image.stride() + std::size_t(x) * std::size_t(image.bytes_per_pixel());
        config.output.u.RGBA.rgba = image.mutable_row(0) + start;
        config.output.u.RGBA.stride = int(image.stride());
        // The bytes left from the start position to the end of the image, which libwebp checks the
        // frame against before writing. It relies on the image being height_ rows high, so the
        // image passed in must be canvas-sized.
        config.output.u.RGBA.size = image.stride() * std::size_t(height_) - start;
        const VP8StatusCode status = WebPDecode(bytes, size, &config);
        // Called before the status is looked at, so that a failed decode frees its state too.
        // External memory is left alone, so the pixels stay.
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) throw Error("WEBP: " + status_text(status));
    }

    // An animation's frame 0 is its own pixels on a transparent canvas (the
    // first frame blends with nothing), decoded in place: the animation
    // decoder would hold two canvases of its own beside the picture.
    RasterImage decode_first_frame() {
        WebPIterator it;
        // The demuxer counts frames from 1, so frame 0 here is its frame 1.
        if (!WebPDemuxGetFrame(demux_.get(), 1, &it)) throw Error("WEBP: cannot decode frame 0: the file is damaged");
        // A frame of 60 x 40 at (20, 10) on a 100 x 80 canvas leaves pixels that nobody writes, so
        // the image must start zeroed. Clearing is skipped only when the frame covers the whole
        // canvas.
        const bool covers = it.x_offset == 0 && it.y_offset == 0 && it.width == width_ && it.height == height_;
        RasterImage image(mode(), width_, height_, covers ? RasterImage::Fill::Uninitialized : RasterImage::Fill::Zero);
        // The iterator is a plain C struct with no destructor, so it is released by hand on both
        // the failing and the normal path.
        try {
            decode_into(it.fragment.bytes, it.fragment.size, image, it.x_offset, it.y_offset);
        } catch (...) {
            WebPDemuxReleaseIterator(&it);
            throw;
        }
        WebPDemuxReleaseIterator(&it);
        return image;
    }

    // The decoder only steps forwards; going back starts again from frame 0.
    RasterImage decode_animated(int n) {
        // The decoder is made on the first request for a later frame and kept, so reading frames
        // in order costs one step each.
        if (!animation_) {
            WebPAnimDecoderOptions options;
            WebPAnimDecoderOptionsInit(&options);
            // The animation decoder offers only four-channel output, so RGB files drop the fourth
            // byte when the canvas is copied below.
            options.color_mode = MODE_RGBA;
            animation_.reset(WebPAnimDecoderNew(&data_, &options));
            if (!animation_) throw Error("WEBP: cannot decode the animation: the file is damaged");
        }
        // Asking for the current frame again restarts as well, because its canvas is not kept
        // between calls. With decoded_ at 5, frame 7 takes two steps, while frame 5 takes six from
        // the start.
        if (n <= decoded_) {
            WebPAnimDecoderReset(animation_.get());
            decoded_ = -1;
        }
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        while (decoded_ < n) {
            // The canvas belongs to the decoder and is valid only until its next step or reset, so
            // it is copied out below. On failure decoded_ still names the last good frame, and the
            // message names the one after it.
            if (!WebPAnimDecoderGetNext(animation_.get(), &canvas, &timestamp))
                throw Error("WEBP: cannot decode frame " + std::to_string(decoded_ + 1) + ": the file is damaged");
            ++decoded_;
        }
        RasterImage image(mode(), width_, height_, RasterImage::Fill::Uninitialized);
        const int bands = image.bands();
        for (int y = 0; y < height_; ++y) {
            // Canvas rows are packed at four bytes a pixel; the image's rows are reached through
            // mutable_row, since their stride may differ.
            const std::uint8_t* in = canvas + std::size_t(y) * width_ * 4;
            std::uint8_t* out = image.mutable_row(y);
            if (bands == 4) {
                std::memcpy(out, in, image.row_bytes());
                continue;
            }
            for (int x = 0; x < width_; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
        }
        return image;
    }

    // "compression" from the frame's own bitstream chunk; animations also get
    // the frame's "duration" and the "loop" count; the file's profile, EXIF and XMP.
    InfoMap frame_info(int n) const {
        InfoMap info;
        // Taken from the file for each frame rather than kept beside its copies.
        if (std::optional<Bytes> icc = chunk(demux_.get(), "ICCP", *bytes_)) info["icc_profile"] = std::move(*icc);
        if (exif_) info["exif"] = *exif_;
        if (xmp_) info["xmp"] = *xmp_;
        WebPIterator it;
        if (!WebPDemuxGetFrame(demux_.get(), n + 1, &it)) return info;
        const bool lossless = it.fragment.size >= 4 && std::memcmp(it.fragment.bytes, "VP8L", 4) == 0;
        info["compression"] = std::string(lossless ? "lossless" : "lossy");
        if (features_.has_animation) {
            info["duration"] = std::int64_t{it.duration};
            info["loop"] = std::int64_t{WebPDemuxGetI(demux_.get(), WEBP_FF_LOOP_COUNT)};
        }
        WebPDemuxReleaseIterator(&it);
        return info;
    }

    FileBytes bytes_;
    WebPData data_;
    WebPBitstreamFeatures features_{};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux_;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> animation_;
    int decoded_ = -1;  // the animation decoder's last frame
    int width_ = 0;
    int height_ = 0;
    int frames_ = 0;
    std::optional<Bytes> exif_;
    std::optional<Bytes> xmp_;
};

// A RIFF file has its size in bytes 4 to 7, so only the words before and after it are compared.
// Fewer than 12 bytes never match.
bool sniff(std::span<const std::uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits) {
    return std::make_unique<WebpReader>(std::move(bytes), limits);
}

// ---- writing ---------------------------------------------------------------

std::string encoding_error_text(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "the image size is not one a WebP file holds";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture is too large for lossy WebP at this quality";
        default: return "the encoder failed (code " + std::to_string(int(error)) + ")";
    }
}

// A libwebp struct, set up by its init function and cleared by its own
// however the scope ends.
template <typename T, auto Init, auto Clear>
class Owned {
public:
    Owned() { Init(&value_); }
    ~Owned() { Clear(&value_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() { return &value_; }

private:
    T value_;
};

using Picture = Owned<WebPPicture, WebPPictureInit, WebPPictureFree>;
using MemoryWriter = Owned<WebPMemoryWriter, WebPMemoryWriterInit, WebPMemoryWriterClear>;
// libwebp's own buffer of a whole file.
using OwnedData = Owned<WebPData, WebPDataInit, WebPDataClear>;

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Null when the key is missing or holds something other than bytes. The pointer leads into the
// image's info map and is good only while that image lives unchanged.
const Bytes* info_bytes(const RasterImage& image, const char* key) {
    const auto found = image.info().find(key);
    return found == image.info().end() ? nullptr : std::get_if<Bytes>(&found->second);
}

// Looks for the same word that frame_info stores, so a lossless file that is read and saved
// without a quality stays lossless.
bool marked_lossless(const RasterImage& image) {
    const std::string* name = value_as<std::string>(compression_of(image.info()));
    return name && *name == "lossless";
}

// With a quality: lossy at it. Without: lossless for an image that came from a
// lossless file, else lossy at 80.
WebPConfig config_for(const RasterImage& image, const SaveOptions& options) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw Error("WEBP: the encoder library does not match its headers");
    if (options.quality) {
        // A quality of 0 is refused, although libwebp itself would accept it.
        if (*options.quality < 1 || *options.quality > 100)
            throw Error("WEBP: quality " + std::to_string(*options.quality) + " is outside 1 to 100");
        config.quality = float(*options.quality);
    } else if (marked_lossless(image)) {
        config.lossless = 1;
        config.exact = 1;  // keep the colour under transparent pixels: lossless means every byte
    } else {
        config.quality = kDefaultLossyQuality;
    }
    return config;
}

// The encoded file with the picture's profile, EXIF and XMP chunks, appended
// without a copy of its own.
void append_with_metadata(const WebPData& encoded, const RasterImage& image, const SaveOptions& options, ByteSink& out) {
    const Bytes* icc = info_bytes(image, "icc_profile");
    const Bytes* exif_blob = info_bytes(image, "exif");
    const Bytes* xmp = info_bytes(image, "xmp");
    if (!icc && !exif_blob && !xmp) return out.append({encoded.bytes, encoded.size});

    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&encoded, 0));
    if (!mux) throw Error("WEBP: cannot add metadata to the encoded image");
    Bytes exif;
    if (exif_blob) {
        // WebP's EXIF chunk holds the TIFF part alone.
        const Bytes upright = exif::for_writing(*exif_blob, options.dpi);
        const auto tiff = exif::without_header(upright);
        exif.assign(tiff.begin(), tiff.end());
    }
    // The mux points at the chunks' bytes instead of copying them (an ICC
    // profile of any size): they outlive it, which is let go below.
    const auto set = [&](const char fourcc[4], const Bytes* bytes) {
        if (!bytes) return true;
        const WebPData data{bytes->data(), bytes->size()};
        return WebPMuxSetChunk(mux.get(), fourcc, &data, 0) == WEBP_MUX_OK;
    };
    if (!set("ICCP", icc) || !set("EXIF", exif_blob ? &exif : nullptr) || !set("XMP ", xmp))
        throw Error("WEBP: cannot add metadata to the encoded image");
    OwnedData assembled;
    if (WebPMuxAssemble(mux.get(), assembled.get()) != WEBP_MUX_OK) throw Error("WEBP: cannot assemble the file");
    mux.reset();
    out.append({assembled.get()->bytes, assembled.get()->size});
}

// libwebp tells how far it is in percent: passed on as rows.
int report_encoded_rows(int percent, const WebPPicture* picture) {
    // user_data is the rows_reported counter in encode, which outlives the encoder's calls to this
    // hook.
    int& reported = *static_cast<int*>(picture->user_data);
    // At 37 percent of 250 rows this gives 92. Only the increase since the last call is passed on,
    // so a repeated or lower percentage reports nothing.
    const int rows = int(std::int64_t(percent) * picture->height / 100);
    if (rows > reported) report_rows(RowStage::Encoding, rows - reported, picture->height);
    reported = std::max(reported, rows);
    // Returning 0 would make libwebp abort the encoding.
    return 1;
}

// WebP pictures are RGB or RGBA: everything else is converted to them.
constexpr StoredLayouts kLayouts{{Mode::RGB, Mode::RGBA}};

RasterImage stored_picture(const RasterImage& given) {
    RasterImage image = stored_form(given, webp_codec());
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        throw Error("WEBP: image of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                    " pixels is larger than the 16383 x 16383 a WebP file holds");
    return image;
}

bool import_pixels(WebPPicture* pic, const RasterImage& image) {
    const int stride = int(image.stride());
    return image.mode() == Mode::RGBA ? WebPPictureImportRGBA(pic, image.const_row(0), stride)
                                      : WebPPictureImportRGB(pic, image.const_row(0), stride);
}

void encode(const RasterImage& given, const SaveOptions& options, ByteSink& out) {
    const RasterImage image = stored_picture(given);
    WebPConfig config = config_for(image, options);

    Picture picture;
    MemoryWriter writer;
    WebPPicture* pic = picture.get();
    pic->width = image.width();
    pic->height = image.height();
    pic->use_argb = config.lossless;
    pic->writer = WebPMemoryWrite;
    pic->custom_ptr = writer.get();
    int rows_reported = 0;
    pic->user_data = &rows_reported;
    pic->progress_hook = report_encoded_rows;
    if (!import_pixels(pic, image)) throw Error("WEBP: out of memory");
    if (!WebPEncode(&config, pic)) throw Error("WEBP: " + encoding_error_text(pic->error_code));
    // libwebp's last report may stop short of 100 %.
    report_rows(RowStage::Encoding, image.height() - rows_reported, image.height());
    append_with_metadata(WebPData{writer.get()->mem, writer.get()->size}, image, options, out);
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

std::int64_t info_integer(const RasterImage& image, const char* key, std::int64_t otherwise) {
    const auto found = image.info().find(key);
    const std::int64_t* value = found == image.info().end() ? nullptr : std::get_if<std::int64_t>(&found->second);
    return value ? *value : otherwise;
}

// An animation through libwebp's animation encoder, which is given each whole
// frame and finds what changed (sub-frames, blending) itself. It plays as
// often as the source did (plays_of); frames without a duration last 100 ms,
// as browsers show them. The first frame's profile, EXIF and XMP are the file's.
void encode_frames(FrameSequence& frames, ByteSink& out) {
    std::optional<FrameToWrite> frame = frames.next();
    if (!frame) throw Error("WEBP: there is no frame to write");
    const RasterImage first = stored_picture(frame->image);
    const SaveOptions first_options = frame->options;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw Error("WEBP: the encoder library does not match its headers");
    options.anim_params.loop_count = int(std::clamp<std::int64_t>(plays_of(first), 0, 65535));
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
        WebPAnimEncoderNew(first.width(), first.height(), &options));
    if (!encoder) throw Error("WEBP: out of memory");
    const auto failed = [&] { return Error(std::string("WEBP: ") + WebPAnimEncoderGetError(encoder.get())); };
    std::int64_t timestamp = 0;
    for (int n = 0; frame; ++n, frame = frames.next()) {
        const RasterImage image = n == 0 ? first : stored_picture(frame->image);
        check_frame_size("WEBP", n, image, first.width(), first.height());
        const WebPConfig config = config_for(image, frame->options);
        Picture picture;
        WebPPicture* pic = picture.get();
        pic->width = image.width();
        pic->height = image.height();
        pic->use_argb = 1;  // the animation encoder works on ARGB
        if (!import_pixels(pic, image)) throw Error("WEBP: out of memory");
        if (timestamp > INT32_MAX) throw Error("WEBP: the animation is longer than a WebP file can time");
        if (!WebPAnimEncoderAdd(encoder.get(), pic, int(timestamp), &config)) throw failed();
        timestamp += std::max<std::int64_t>(0, info_integer(image, "duration", 100));
    }
    if (timestamp > INT32_MAX) throw Error("WEBP: the animation is longer than a WebP file can time");
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, int(timestamp), nullptr)) throw failed();
    OwnedData assembled;
    if (!WebPAnimEncoderAssemble(encoder.get(), assembled.get())) throw failed();
    encoder.reset();  // its frames, now in `assembled`
    append_with_metadata(*assembled.get(), first, first_options, out);
}

}  // namespace

const Codec& webp_codec() {
    static const Codec codec{.name = "WEBP", .extensions = {".webp"}, .sniff = sniff, .open = open,
                             .write = encode, .write_frames = encode_frames, .stores = kLayouts,
                             .quality = QualityUse::Chosen,
                             .save_as_label = "WebP"};
    return codec;
}

}  // namespace imaging
