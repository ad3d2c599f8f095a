// Every corpus file, cut short at several offsets and with a few bytes
// flipped, either decodes or ends in an imaging::Error: never a crash, a
// sanitizer report, another exception type, or a hang (CTest's timeout).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "imaging/error.h"
#include "robustness/decode_all.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Searches the folder and its subfolders for regular files with one of the given extensions, which
// must be lowercase and include the dot. A missing folder gives an empty list rather than an
// exception.
std::vector<fs::path> files_with_extensions(const fs::path& dir, std::vector<std::string> extensions) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        // Lowercased so that a file ending in .JPG matches ".jpg".
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes runs visit the files in the same
    // sequence.
    std::sort(files.begin(), files.end());
    return files;
}

// The damaged versions of one file: truncations and seeded byte flips.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged_versions(
    const std::vector<std::uint8_t>& original) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> versions;
    const std::size_t n = original.size();
    for (std::size_t cut : {std::size_t(8), std::size_t(33), n / 8, n / 4, n / 2, n * 3 / 4, n - 1}) {
        // Small files make some cuts useless. With n = 20 the cut at 33 is skipped; with n = 4, n
        // / 8 is 0 and is skipped too. With n = 0 the last cut, n - 1, wraps to a huge value and
        // also fails this check.
        if (cut == 0 || cut >= n) continue;
        versions.emplace_back("cut at " + std::to_string(cut),
                              std::vector<std::uint8_t>(original.begin(), original.begin() + long(cut)));
    }
    // The fixed seed gives the same flips for the same file on each run, so the round named in a
    // failure can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 4 && n > 16; ++round) {
        std::vector<std::uint8_t> flipped = original;
        // Headers hold the sizes and offsets that decoders must not trust:
        // flip there half the time.
        const std::size_t span = round % 2 ? n : std::min<std::size_t>(n, 256);
        // Rounds 0 to 3 make 1, 3, 5 and 7 single-bit flips. Positions may repeat, and the same
        // bit flipped twice is back where it was.
        for (int i = 0; i < 1 + round * 2; ++i) flipped[random() % span] ^= std::uint8_t(1u << (random() % 8));
        versions.emplace_back("flip round " + std::to_string(round), std::move(flipped));
    }
    return versions;
}

struct FormatFiles {
    const char* name;
    std::vector<std::string> extensions;
};

class DamagedFiles : public testing::TestWithParam<FormatFiles> {};

}  // namespace

TEST_P(DamagedFiles, DecodeOrFailWithAClearError) {
    REQUIRE_CORPUS();
    const std::vector<fs::path> files =
        files_with_extensions(test_support::corpus_dir(), GetParam().extensions);
    // Without this check an empty list would let the loop below pass with nothing decoded.
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        for (auto& [what, bytes] : damaged_versions(test_support::read_file(file))) {
            try {
                // Each damaged version is used once, so its bytes are moved out of the list
                // instead of copied.
                robustness::decode_all_frames(std::move(bytes));
            } catch (const imaging::Error& e) {
                // A refusal is a good outcome as long as its message says something: more than
                // five characters.
                EXPECT_GT(std::string(e.what()).size(), 5u) << file << " " << what;
            } catch (const std::exception& e) {
                ADD_FAILURE() << file << " " << what << ": escaped as " << typeid(e).name() << ": " << e.what();
            }
        }
    }
}

// The format name becomes the last part of the test name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Corpus, DamagedFiles,
    testing::Values(FormatFiles{"png", {".png"}}, FormatFiles{"jpeg", {".jpg", ".jpeg"}},
                    FormatFiles{"gif", {".gif"}}, FormatFiles{"bmp", {".bmp"}},
                    FormatFiles{"tiff", {".tif", ".tiff"}}, FormatFiles{"webp", {".webp"}},
                    FormatFiles{"ico", {".ico"}}, FormatFiles{"icns", {".icns"}}),
    [](const testing::TestParamInfo<FormatFiles>& info) { return std::string(info.param.name); });

// Runs each file of the crashers folder through both decoding paths. A missing or empty folder
// skips the test instead of failing it.
TEST(DamagedFiles, KeptCrashersDecodeOrFailWithAClearError) {
    const fs::path dir = fs::path(ORVELLE_SOURCE_DIR) / "tests/fixtures/crashers";
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || fs::is_empty(dir, ec)) GTEST_SKIP() << "no crashers kept";
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        const std::vector<std::uint8_t> bytes = test_support::read_file(entry.path());
        try {
            // This call catches each codec's imaging::Error itself, so a refusal here does not
            // keep decode_all_frames from running on the same bytes.
            robustness::decode_with_every_codec(bytes);
            robustness::decode_all_frames(bytes);
        } catch (const imaging::Error& e) {
            EXPECT_GT(std::string(e.what()).size(), 5u) << entry.path();
        } catch (const std::exception& e) {
            ADD_FAILURE() << entry.path() << ": escaped as " << typeid(e).name() << ": " << e.what();
        }
    }
}
