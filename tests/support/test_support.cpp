/*
 * Gives image tests their shared ground: the corpus folder, temporary folders, synthetic pictures,
 * pixel comparison and whole-file reading and writing. The pictures are computed from their
 * arguments alone, so a test can rebuild the same one. To compare images of different modes,
 * rgba_bytes brings them to one packed layout that max_rgba_difference then walks pixel by pixel.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "imaging/ops/convert.h"

namespace test_support {

namespace fs = std::filesystem;

fs::path expected_corpus_dir() {
    const char* chosen = std::getenv("ORVELLE_CORPUS_DIR");
    // A variable that is set but empty counts as unset.
    return fs::path(chosen && *chosen ? chosen : ORVELLE_DEFAULT_CORPUS_DIR);
}

fs::path corpus_dir() {
    const fs::path dir = expected_corpus_dir();
    std::error_code ec;
    // With an error code, a path that cannot be examined yields false instead of throwing.
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-test-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so `pattern` names the folder only after
    // this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission off the folder, which would stop its entries from
    // being removed. The error code keeps the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

imaging::RasterImage photo_like_image(imaging::Mode mode, int width, int height) {
    imaging::RasterImage image(mode, width, height);
    const int bands = image.bytes_per_pixel();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bands; ++c) {
                // The sum can run from about -31 to 302, so it is clamped before the cast, which
                // is undefined for a double outside the byte's range. Periods that depend on c
                // keep the channels from being copies of each other.
                const double v = 110 + 50 * std::sin(x / (6.0 + c) + y / 17.0) + 40 * std::cos(y / (5.0 + c)) +
                                 0.4 * (x % 256) - 0.2 * (y % 256);
                row[x * bands + c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
    }
    return image;
}

imaging::RasterImage pattern_image(imaging::Mode mode, int width, int height, unsigned seed) {
    imaging::RasterImage image(mode, width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (std::size_t i = 0; i < image.row_bytes(); ++i) row[i] = std::uint8_t(random());
        if (mode == imaging::Mode::One)
            for (int x = 0; x < width; ++x) row[x] = row[x] & 1 ? 255 : 0;
        // Random bytes read as floats could be NaN or huge, so they are overwritten with values
        // from 0 to 1.
        if (mode == imaging::Mode::F32)
            for (int x = 0; x < width; ++x) {
                const float v = float(random() % 1000) / 999.0f;
                std::memcpy(row + 4 * x, &v, 4);
            }
    }
    if (mode == imaging::Mode::P) {
        std::vector<std::uint8_t> palette(256 * 3);
        // The first component is the index itself, so no two entries match; entry 100 is (100,
        // 155, 188), as 700 wraps to 188.
        for (int i = 0; i < 256; ++i) {
            palette[3 * i] = std::uint8_t(i);
            palette[3 * i + 1] = std::uint8_t(255 - i);
            palette[3 * i + 2] = std::uint8_t(i * 7);
        }
        image.set_palette(palette);
    }
    return image;
}

std::vector<std::uint8_t> rgba_bytes(const imaging::RasterImage& image) {
    const imaging::RasterImage rgba = imaging::convert(image, imaging::Mode::RGBA);
    std::vector<std::uint8_t> out;
    out.reserve(rgba.row_bytes() * rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        out.insert(out.end(), rgba.const_row(y), rgba.const_row(y) + rgba.row_bytes());
    return out;
}

int max_rgba_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        // If just one of the two is transparent, the pixel is still compared, alpha included.
        if (a[i + 3] == 0 && b[i + 3] == 0) continue;
        for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
    }
    return worst;
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace test_support
