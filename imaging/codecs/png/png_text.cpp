/*
 * Turns the text chunks of a PNG into info map entries and back. On reading, each chunk passes
 * once through read_text_chunk, which splits off the keyword, inflates what is compressed and
 * files the text in a TextChunks that the caller keeps for the whole file, since its byte count
 * and its entries decide what later chunks may add. On writing, append_text_chunks walks the map
 * and picks the chunk type by whether Latin-1 can hold the text. Bad input is dropped silently
 * when read and skipped when written; only a failed compression throws Error.
 */
#include "imaging/codecs/png/png_text.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "imaging/codecs/png/png_idat.h"
#include "imaging/codecs/xmp.h"
#include "imaging/error.h"

namespace imaging::png {

namespace {

// In bytes of the encoding written: Latin-1 for tEXt and zTXt, UTF-8 for iTXt. A text of exactly
// 1024 bytes stays uncompressed.
constexpr std::size_t kCompressAbove = 1024;

// The zlib stream inflated, or none when it is damaged, cut short or
// inflates to more than `cap` bytes (where inflating stops).
std::optional<std::string> inflated(std::string_view packed, std::size_t cap) {
    // Zeroed fields leave the allocator pointers null, which makes zlib use its own allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK && out.size() <= cap) {
        const std::size_t at = out.size();
        // Grows by 64 KiB at a time, but to one byte past `cap` at most. That extra byte tells a
        // text that just fits from one too long: with a cap of 100, a 100-byte text ends with size
        // 100, while a longer one reaches 101 and is refused below.
        out.resize(std::min(at + (std::size_t{64} << 10), cap + 1));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        stream.avail_out = uInt(out.size() - at);
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts off the room inflate left unused, so that size() counts only real output, both for
        // the loop's test and for the next write position.
        out.resize(out.size() - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_out != 0) break;  // the input ended first
    }
    inflateEnd(&stream);
    // Without Z_STREAM_END the data was damaged or ran out, so a partial text is never returned.
    if (status != Z_STREAM_END || out.size() > cap) return std::nullopt;
    return out;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes hold any value from 0x80 up: 0xe9 gives 0xc3 (0xc0 | 3), then 0xa9 (0x80 |
            // 0x29).
            out += char(0xc0 | byte >> 6);
            out += char(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

// The text in Latin-1, or none when it holds a character past U+00FF (or is
// not UTF-8).
std::optional<std::string> utf8_to_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += text[i];
        } else if ((byte == 0xc2 || byte == 0xc3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
            // The lead bytes 0xc2 and 0xc3 cover just U+0080 to U+00FF, so two payload bits of the
            // lead are enough: 0xc3 0xa9 gives 0xc0 | 0x29 = 0xe9.
            out += char((byte & 0x03) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A keyword as PNG allows it: 1 to 79 printable Latin-1 characters, no
// leading, trailing or double spaces.
bool valid_keyword(std::string_view keyword) {
    if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ') return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        const auto c = static_cast<unsigned char>(keyword[i]);
        // Reading keyword[i + 1] stays in range because a trailing space was refused above. The
        // excluded range 0x7f to 0xa0 includes the no-break space.
        if (c < 0x20 || (c > 0x7e && c < 0xa1) || (c == ' ' && keyword[i + 1] == ' ')) return false;
    }
    return true;
}

std::vector<std::uint8_t> deflated(std::string_view text) {
    // compressBound gives the worst-case size, so compress2 has room enough; it then overwrites
    // `size` with the length really used.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK)
        throw Error("PNG: cannot compress a text chunk");
    out.resize(size);
    return out;
}

void append_bytes(std::vector<std::uint8_t>& chunk, std::string_view text) { chunk.insert(chunk.end(), text.begin(), text.end()); }

// iTXt: keyword, NUL, compression flag and method, empty language and
// translated keyword (each NUL-ended), the UTF-8 text.
void append_international(std::vector<std::uint8_t>& out, std::string_view keyword, std::string_view text,
                          bool compress) {
    std::vector<std::uint8_t> chunk;
    append_bytes(chunk, keyword);
    chunk.insert(chunk.end(), {0, std::uint8_t(compress ? 1 : 0), 0, 0, 0});
    if (compress) {
        const std::vector<std::uint8_t> packed = deflated(text);
        chunk.insert(chunk.end(), packed.begin(), packed.end());
    } else {
        append_bytes(chunk, text);
    }
    append_chunk(out, "iTXt", chunk);
}

// Expects both strings in Latin-1 already; nothing is converted or checked here.
void append_latin1(std::vector<std::uint8_t>& out, std::string_view keyword, std::string_view text) {
    std::vector<std::uint8_t> chunk;
    append_bytes(chunk, keyword);
    chunk.push_back(0);
    if (text.size() > kCompressAbove) {
        chunk.push_back(0);  // deflate
        const std::vector<std::uint8_t> packed = deflated(text);
        chunk.insert(chunk.end(), packed.begin(), packed.end());
        append_chunk(out, "zTXt", chunk);
    } else {
        append_bytes(chunk, text);
        append_chunk(out, "tEXt", chunk);
    }
}

}  // namespace

void read_text_chunk(std::string_view type, std::span<const std::uint8_t> data, TextChunks& chunks) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t keyword_end = bytes.find('\0');
    if (keyword_end == std::string_view::npos || keyword_end == 0 || keyword_end > 79) return;
    const std::string_view keyword = bytes.substr(0, keyword_end);
    std::string_view rest = bytes.substr(keyword_end + 1);
    const bool is_xmp = keyword == xmp::kPngKeyword;
    const bool is_raw_exif = keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
    // The subtraction cannot wrap, as kept_bytes grows only by texts no longer than the cap
    // computed here. With 15.5 MiB kept, the next text may have 0.5 MiB instead of 1 MiB.
    const std::size_t cap = std::min(is_xmp ? xmp::kMaxBytes : kMaxTextBytes, kMaxTextTotal - chunks.kept_bytes);
    bool international = false, compressed = false;
    if (type == "zTXt") {
        if (rest.empty() || rest[0] != 0) return;  // deflate is the only method
        rest.remove_prefix(1);
        compressed = true;
    } else if (type == "iTXt") {
        // Compression flag and method, then the language tag and the
        // translated keyword, each ended by a NUL.
        if (rest.size() < 2 || (rest[0] != 0 && rest[0] != 1) || rest[1] != 0) return;
        compressed = rest[0] == 1;
        rest.remove_prefix(2);
        for (int field = 0; field < 2; ++field) {
            // Both fields are skipped and not kept; a missing NUL drops the chunk.
            const std::size_t end = rest.find('\0');
            if (end == std::string_view::npos) return;
            rest.remove_prefix(end + 1);
        }
        international = true;
    } else if (type != "tEXt") {
        return;
    }
    std::optional<std::string> text = compressed ? inflated(rest, cap) : std::optional<std::string>(rest);
    // Needed for the uncompressed texts, which inflated() has not measured.
    if (!text || text->size() > cap) return;
    if (is_xmp) {
        // XMP counts only from an iTXt; the same keyword in a tEXt or zTXt is dropped, not filed
        // as an ordinary text.
        if (!international || chunks.entries.contains("xmp")) return;
        chunks.kept_bytes += text->size();
        chunks.entries["xmp"] = Bytes(text->begin(), text->end());
    } else if (is_raw_exif) {
        if (chunks.raw_exif) return;
        chunks.kept_bytes += text->size();
        // Kept as the undecoded text; the PNG reader decodes it only when there is no eXIf data.
        chunks.raw_exif = std::move(*text);
    } else {
        const std::string key = std::string(kTextKeyPrefix) + latin1_to_utf8(keyword);
        if (chunks.entries.contains(key)) return;
        chunks.kept_bytes += text->size();
        chunks.entries[key] = international ? std::move(*text) : latin1_to_utf8(*text);
    }
}

void append_text_chunks(std::vector<std::uint8_t>& out, const InfoMap& info) {
    if (const Bytes* packet = value_as<Bytes>(xmp_of(info)); packet && !packet->empty())
        append_international(out, xmp::kPngKeyword, {reinterpret_cast<const char*>(packet->data()), packet->size()},
                             false);
    // The map is sorted, so all keys with the prefix lie together from lower_bound on, and the
    // first key without it ends the walk.
    for (auto it = info.lower_bound(std::string(kTextKeyPrefix));
         it != info.end() && it->first.starts_with(kTextKeyPrefix); ++it) {
        const std::string_view keyword = std::string_view(it->first).substr(kTextKeyPrefix.size());
        const std::string* text = std::get_if<std::string>(&it->second);
        const std::optional<std::string> latin1_keyword = utf8_to_latin1(keyword);
        if (!text || !latin1_keyword || !valid_keyword(*latin1_keyword)) continue;
        // A text with "é" goes out as Latin-1, while one "€" (U+20AC) sends the whole text to
        // iTXt.
        if (const std::optional<std::string> latin1 = utf8_to_latin1(*text))
            append_latin1(out, *latin1_keyword, *latin1);
        else
            append_international(out, *latin1_keyword, *text, text->size() > kCompressAbove);
    }
}

}  // namespace imaging::png
