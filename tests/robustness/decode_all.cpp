#include "robustness/decode_all.h"

#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/convert.h"

namespace robustness {

void decode_all_frames(std::vector<std::uint8_t> bytes) {
    constexpr int kMaxFrames = 64;
    imaging::ImageFile file = imaging::ImageFile::open_bytes(std::move(bytes), "damaged file");
    (void)imaging::convert(file.image(), imaging::Mode::RGBA);
    for (int n = 1; n < kMaxFrames; ++n) {
        try {
            file.seek(n);
        } catch (const imaging::EndOfFrames&) {
            return;
        }
        (void)imaging::convert(file.image(), imaging::Mode::RGBA);
    }
}

}  // namespace robustness
