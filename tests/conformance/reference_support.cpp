/*
 * Finds the corpus images and their reference renderings, and turns either into RGBA bytes that
 * can be compared whatever the file format or pixel mode. A test lists files with peer_images or
 * peer_bad_files, asks reference_for for the matching rendering, decodes both and passes them to
 * max_difference. A missing folder is no error here: it gives an empty list or no reference, and
 * the caller decides what that means.
 */
#include "conformance/reference_support.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace conformance {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> image_files_below(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        const std::string name = entry.path().filename().string();
        if (ext == ".txt" || ext == ".md" || name == "README" || name.starts_with("LICENSE")) continue;
        files.push_back(entry.path());
    }
    // Directory iteration has no set order; sorting makes runs and their failure output
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<fs::path> peer_images(const std::string& format) {
    return image_files_below(test_support::corpus_dir() / "peer-suite" / "images" / format);
}

std::vector<fs::path> peer_bad_files(const std::string& format) {
    return image_files_below(test_support::corpus_dir() / "peer-suite" / "bad" / format);
}

std::optional<fs::path> reference_for(const fs::path& image) {
    const fs::path images = test_support::corpus_dir() / "peer-suite" / "images";
    // The folder below images/ is carried over: images/webp/anim.webp is looked up in
    // reference/webp.
    const fs::path relative = fs::relative(image.parent_path(), images);
    const fs::path folder = test_support::corpus_dir() / "peer-suite" / "reference" / relative;
    const std::string name = image.filename().string();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string ref = entry.path().filename().string();
        if (!ref.starts_with(name + ".") || ref.find(".anim_") != std::string::npos) continue;
        // For "3.jpg", the file "3.jpg.1a2b3c4d.png" leaves "1a2b3c4d.png": 12 characters with the
        // first dot at 8 = 12 - 4, so it is taken. "a.b.png" has its first dot at 1, not 3, and is
        // passed over.
        const std::string middle = ref.substr(name.size() + 1);
        // "<crc>.png" or just "png"
        if (middle == "png" || (middle.ends_with(".png") && middle.find('.') == middle.size() - 4))
            return entry.path();
    }
    return std::nullopt;
}

Rgba decode_rgba(const fs::path& file, int frame) {
    imaging::ImageFile opened = imaging::ImageFile::open(file);
    if (frame != 0) opened.seek(frame);
    Rgba out;
    out.width = opened.image().width();
    out.height = opened.image().height();
    out.bytes = test_support::rgba_bytes(opened.image());
    return out;
}

// Catches the library's Error only; any other exception reaches the test.
std::optional<Rgba> decode_rgba_or_add_failure(const fs::path& file) {
    try {
        return decode_rgba(file);
    } catch (const imaging::Error& e) {
        ADD_FAILURE() << "does not decode: " << e.what();
        return std::nullopt;
    }
}

std::vector<Rgba> decode_all_frames(const fs::path& file) {
    std::vector<Rgba> frames;
    imaging::ImageFile opened = imaging::ImageFile::open(file);
    // Frame 0 is current after opening and is stored without a seek, so the result holds at least
    // one frame.
    for (int n = 0;; ++n) {
        try {
            if (n) opened.seek(n);
        } catch (const imaging::EndOfFrames&) {
            break;
        }
        frames.push_back({opened.image().width(), opened.image().height(), test_support::rgba_bytes(opened.image())});
    }
    return frames;
}

// Only the bytes are passed on: 2 x 8 and 4 x 4 pixels both have 64, so callers compare width and
// height first.
int max_difference(const Rgba& a, const Rgba& b) { return test_support::max_rgba_difference(a.bytes, b.bytes); }

}  // namespace conformance
