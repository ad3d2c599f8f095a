/*
 * Finds, loads and caches the benchmark pictures. A name becomes a path in the folder that
 * ORVELLE_BENCH_INPUTS gives, and the file is kept either as raw bytes or as an image read from
 * PAM. The two caches are separate, so a file asked for both ways is read twice. A failed load
 * throws and leaves nothing in the cache.
 */
#include "bench/inputs.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

std::runtime_error input_error(const std::filesystem::path& path, const std::string& what) {
    return std::runtime_error(path.string() + ": " + what);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw input_error(path, "missing (run bench/prepare-inputs)");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PamHeader {
    int width = 0;
    int height = 0;
    int depth = 0;
    std::size_t pixel_offset = 0;
};

PamHeader parse_pam_header(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path) {
    static constexpr std::string_view end_marker = "ENDHDR\n";
    // Only the first 512 bytes are searched for the end of the header, so a large file that is not
    // a PAM is refused quickly; min keeps the view inside a shorter file.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), 512));
    const auto end = text.find(end_marker);
    if (!text.starts_with("P7\n") || end == std::string_view::npos)
        throw input_error(path, "not a PAM file");
    PamHeader header;
    header.pixel_offset = end + end_marker.size();
    // Starts after the three bytes of "P7\n" and stops before ENDHDR, so the loop sees nothing but
    // the header's own lines.
    std::istringstream lines{std::string(text.substr(3, end - 3))};
    std::string key;
    int maxval = 0;
    // Keys may come in any order. One that is missing, or whose value is not a number, leaves a 0
    // that the check below rejects.
    while (lines >> key) {
        if (key == "WIDTH") lines >> header.width;
        else if (key == "HEIGHT") lines >> header.height;
        else if (key == "DEPTH") lines >> header.depth;
        else if (key == "MAXVAL") lines >> maxval;
        else lines.ignore(512, '\n');  // TUPLTYPE and comments: DEPTH already says it
    }
    // Depth 2 has to be refused here, because read_pam takes every depth other than 1 and 3 as
    // RGBA.
    if (header.width < 1 || header.height < 1 || maxval != 255 || header.depth < 1 || header.depth > 4 ||
        header.depth == 2)
        throw input_error(path, "PAM header is not 8-bit grey, RGB or RGBA");
    return header;
}

imaging::RasterImage read_pam(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    const PamHeader header = parse_pam_header(bytes, path);
    const imaging::Mode mode = header.depth == 1   ? imaging::Mode::L
                               : header.depth == 3 ? imaging::Mode::RGB
                                                   : imaging::Mode::RGBA;
    // The pixels need no initial fill, since the loop below writes every row before the image is
    // returned.
    imaging::RasterImage image(mode, header.width, header.height, imaging::RasterImage::Fill::Uninitialized);
    const std::size_t row_bytes = image.row_bytes();
    // Checked before the copy, so memcpy cannot read past the file's bytes. Bytes after the last
    // row are ignored.
    if (bytes.size() < header.pixel_offset + row_bytes * std::size_t(header.height))
        throw input_error(path, "PAM pixels are truncated");
    const std::uint8_t* source = bytes.data() + header.pixel_offset;
    for (int y = 0; y < header.height; ++y, source += row_bytes)
        std::memcpy(image.mutable_row(y), source, row_bytes);
    return image;
}

// Benchmarks run one after the other on the main thread, so plain maps do.
template <class Value, class Load>
const Value& cached(std::map<std::string, Value, std::less<>>& cache, std::string_view name, Load load) {
    // std::less<> lets find take the string_view without building a string. A std::map does not
    // move its elements when it grows, so references handed out earlier stay valid.
    if (const auto found = cache.find(name); found != cache.end()) return found->second;
    return cache.emplace(std::string(name), load(input_path(name))).first->second;
}

}  // namespace

std::filesystem::path input_path(std::string_view name) {
    const char* folder = std::getenv("ORVELLE_BENCH_INPUTS");
    // Empty counts as unset; otherwise the name would be looked up in the current directory.
    if (!folder || !*folder)
        throw std::runtime_error("ORVELLE_BENCH_INPUTS is not set (bench/run-all sets it)");
    return std::filesystem::path(folder) / name;
}

const std::vector<std::uint8_t>& input_bytes(std::string_view name) {
    static std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
    return cached(files, name, read_file);
}

const imaging::RasterImage& input_image(std::string_view pam_name) {
    static std::map<std::string, imaging::RasterImage, std::less<>> images;
    return cached(images, pam_name, read_pam);
}

}  // namespace bench
