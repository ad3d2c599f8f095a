// The rows decoders and encoders report as they go: together they make the
// whole picture, in the right stage, whichever thread did the work.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/file.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

// The rows heard in each stage, and the height they were reported of.
struct Heard {
    std::mutex lock;
    std::map<RowStage, int> rows;
    std::map<RowStage, int> of;

    RowListener listener() {
        return [this](RowStage stage, int finished, int total) {
            const std::lock_guard hold(lock);
            rows[stage] += finished;
            of[stage] = total;
        };
    }
};

TEST(RowProgress, EachHookedCodecReportsEveryRowOnce) {
    struct Case {
        const char* format;
        Mode mode;
        bool decode_reported;  // PNG and WebP decode in one library call
    };
    const Case cases[] = {
        {"JPEG", Mode::RGB, true}, {"TIFF", Mode::RGB, true}, {"PNG", Mode::RGBA, false}, {"WEBP", Mode::RGB, false},
    };
    // Tall enough for several strips and bands, and for the parallel JPEG
    // decoder where this machine has the cores.
    const RasterImage picture = test_support::pattern_image(Mode::RGB, 1100, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const RasterImage image = c.mode == Mode::RGB ? picture : test_support::pattern_image(c.mode, 1100, 1000);
        Heard encoding;
        std::vector<std::uint8_t> bytes;
        {
            const RowProgress listening(encoding.listener());
            bytes = encode_image(image, c.format);
        }
        EXPECT_EQ(encoding.rows[RowStage::Encoding], 1000);
        EXPECT_EQ(encoding.of[RowStage::Encoding], 1000);
        EXPECT_EQ(encoding.rows.count(RowStage::Decoding), 0u);

        Heard decoding;
        {
            const RowProgress listening(decoding.listener());
            (void)ImageFile::open_bytes(bytes);
        }
        if (c.decode_reported) {
            EXPECT_EQ(decoding.rows[RowStage::Decoding], 1000);
            EXPECT_EQ(decoding.of[RowStage::Decoding], 1000);
        }
        EXPECT_EQ(decoding.rows.count(RowStage::Encoding), 0u);
    }
}

// The parallel JPEG decoder reports from its worker threads, to the listener
// of the thread that called it; libjpeg alone reports from the caller.
TEST(RowProgress, ReportsFromParallelWorkReachTheCallersListener) {
    const std::vector<std::uint8_t> bytes = encode_image(test_support::pattern_image(Mode::RGB, 1400, 1200), "JPEG");
    for (const jpeg::Decoder decoder : {jpeg::Decoder::Parallel, jpeg::Decoder::LibjpegOnly}) {
        Heard heard;
        bool parallel = false;
        {
            const RowProgress listening(heard.listener());
            (void)jpeg::decode_jpeg(bytes, decoder, 4, &parallel);
        }
        EXPECT_EQ(parallel, decoder == jpeg::Decoder::Parallel);
        EXPECT_EQ(heard.rows[RowStage::Decoding], 1200);
    }
}

TEST(RowProgress, AListenerIsHeardOnlyWhileItLives) {
    const std::vector<std::uint8_t> bytes = encode_image(test_support::pattern_image(Mode::RGB, 40, 30), "TIFF");
    Heard outer, inner;
    {
        const RowProgress outer_listening(outer.listener());
        {
            const RowProgress inner_listening(inner.listener());
            (void)ImageFile::open_bytes(bytes);
        }
        (void)ImageFile::open_bytes(bytes);
    }
    (void)ImageFile::open_bytes(bytes);
    EXPECT_EQ(inner.rows[RowStage::Decoding], 30);
    EXPECT_EQ(outer.rows[RowStage::Decoding], 30);
}

}  // namespace
