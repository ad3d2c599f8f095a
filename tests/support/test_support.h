#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace test_support {

// Where the corpus is looked for: $ORVELLE_CORPUS_DIR when set, else the
// folder built in (../shared/corpus beside the project).
std::filesystem::path expected_corpus_dir();

// expected_corpus_dir() when it is a folder; empty when absent.
std::filesystem::path corpus_dir();

// Fails the current test with a clear message when the corpus is absent: the
// tests that read it are part of the suite and must not pass unseen.
#define REQUIRE_CORPUS()                                                                          \
    do {                                                                                          \
        if (test_support::corpus_dir().empty())                                                   \
            GTEST_FAIL() << "the test corpus is missing: expected at "                            \
                         << test_support::expected_corpus_dir()                                   \
                         << " (set ORVELLE_CORPUS_DIR to name another folder)";                   \
    } while (0)

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A deterministic, non-symmetric test picture: every pixel differs from its
// neighbours, so a misplaced pixel shows. Palette images get a 256-grey palette.
imaging::RasterImage pattern_image(imaging::Mode mode, int width, int height, unsigned seed = 1);

// Smooth, with detail and no symmetry, as photographs are ("L", "RGB" or
// "RGBA"): lossy codecs treat it as they treat them, and a misplaced block shows.
imaging::RasterImage photo_like_image(imaging::Mode mode, int width, int height);

// Row-packed RGBA bytes of any image (through the library's conversion).
std::vector<std::uint8_t> rgba_bytes(const imaging::RasterImage& image);

// Largest difference of any channel between two RGBA byte strings, over the
// pixels both hold; pixels fully transparent in both compare equal whatever
// their colour.
int max_rgba_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// Lowers the library's pixel limit for one scope, so that making a new image
// fails while the images that exist stay usable.
class ScopedPixelLimit {
public:
    explicit ScopedPixelLimit(std::uint64_t max_pixels) : saved_(imaging::limits()) {
        imaging::limits().max_pixels = max_pixels;
    }
    ~ScopedPixelLimit() { imaging::limits() = saved_; }
    ScopedPixelLimit(const ScopedPixelLimit&) = delete;
    ScopedPixelLimit& operator=(const ScopedPixelLimit&) = delete;

private:
    imaging::Limits saved_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory takes terabytes of address space and counts in the resident
// set: tests of address-space caps and peak memory hold for the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace test_support
