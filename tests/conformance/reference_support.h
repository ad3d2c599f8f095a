#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Helpers for comparing decodes of the corpus with its reference renderings.
namespace conformance {

// Image files below corpus/peer-suite/images/<format> (README, LICENSE and
// text files left out), sorted.
std::vector<std::filesystem::path> peer_images(const std::string& format);
std::vector<std::filesystem::path> peer_bad_files(const std::string& format);

// The still reference rendering of a peer-suite image: reference/<same
// folder>/<name>.<crc32>.png or <name>.png (animation frames excluded).
std::optional<std::filesystem::path> reference_for(const std::filesystem::path& image);

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // width * height * 4
};

// Frame `frame` of a file, decoded by the library and converted to RGBA.
Rgba decode_rgba(const std::filesystem::path& file, int frame = 0);

// Frame 0 as decode_rgba gives it; a file that fails to decode adds a test
// failure with the library's message and gives nothing.
std::optional<Rgba> decode_rgba_or_add_failure(const std::filesystem::path& file);

// Every frame of a file in order, up to the end of its frames; a damaged
// frame throws the library's Error.
std::vector<Rgba> decode_all_frames(const std::filesystem::path& file);

// Largest difference of any channel; fully transparent pixels compare equal
// whatever their colour. Sizes must be equal.
int max_difference(const Rgba& a, const Rgba& b);

}  // namespace conformance
