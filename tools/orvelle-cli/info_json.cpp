/*
 * Builds one line of JSON from a picture's file header by joining strings. info_json() writes the
 * fixed keys, then hands the metadata map to info_entries(), which renders each value by its type;
 * text passes through quoted(), the one place that escapes. Per-frame changes, when the header
 * carries them, go through the same entry writer. info_json_of_file() splices two keys in front of
 * that finished object.
 */
#include "tools/orvelle-cli/info_json.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace orvelle_cli {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0. Valid as RFC 3629
// has it: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(const std::string& text, std::size_t i) {
    // Bytes are compared unsigned: where char is signed, a lead such as 0xc3 would read as
    // negative and match no range.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xbf;  // the range of the byte after the lead
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    // Four leads narrow the range of the second byte: 0xe0 and 0xf0 to shut out overlong forms,
    // 0xed surrogates, 0xf4 code points past U+10FFFF. So ed a0 80 gives 0, while ed 9f bf gives
    // 3.
    if (lead == 0xe0) second_low = 0xa0;
    if (lead == 0xed) second_high = 0x9f;
    if (lead == 0xf0) second_low = 0x90;
    if (lead == 0xf4) second_high = 0x8f;
    // Checked before any later byte is read, so a sequence cut off by the end of the text gives 0.
    if (length == 0 || i + length > text.size()) return 0;
    if (byte(i + 1) < second_low || byte(i + 1) > second_high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    return length;
}

// A JSON string. Metadata text from files is not always UTF-8: a byte that
// starts no valid sequence is taken as Latin-1, so the output stays valid JSON.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x80) {
            out += char(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8_sequence(text, i) : 0; length > 0) {
            out.append(text, i, length);
            // The loop's own ++i steps over the last byte of the sequence.
            i += length - 1;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
    }
    return out + "\"";
}

// JSON has no spelling for NaN or infinity, so they become null.
std::string real(double value) { return std::isfinite(value) ? imaging::real_text(value) : "null"; }

std::string number(const imaging::Number& n) {
    return n.is_integer() ? std::to_string(std::get<std::int64_t>(n.value)) : real(std::get<double>(n.value));
}

std::string value_json(const imaging::InfoValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return real(v);
            else if constexpr (std::is_same_v<T, std::string>) return quoted(v);
            else if constexpr (std::is_same_v<T, imaging::NumberPair>)
                return std::string("[") + number(v.first) + ", " + number(v.second) + "]";
            else return std::string("{\"bytes\": ") + std::to_string(v.size()) + "}";
        },
        value);
}

// Comes without braces, so that it can fill an object or continue one. An empty map gives an empty
// string, which a caller that puts a comma in front has to check for.
std::string info_entries(const imaging::InfoMap& info) {
    std::string out;
    const char* separator = "";
    for (const auto& [key, value] : info) {
        out += separator + quoted(key) + ": " + value_json(value);
        separator = ", ";
    }
    return out;
}

// [{"frame": 3, "duration": 50, "xmp": null}, ...]: a key the frame before had
// and this one has not is null.
std::string frame_changes_json(const std::vector<imaging::FrameChange>& changes) {
    std::string out = "[";
    const char* separator = "";
    for (const imaging::FrameChange& change : changes) {
        out += separator + std::string("{\"frame\": ") + std::to_string(change.frame);
        if (!change.changed.empty()) out += ", " + info_entries(change.changed);
        for (const std::string& key : change.dropped) out += ", " + quoted(key) + ": null";
        out += "}";
        separator = ", ";
    }
    return out + "]";
}

}  // namespace

std::string info_json(const imaging::FileHeader& header) {
    const imaging::FrameHeader& frame = header.frame;
    std::string out = "{\"format\": " + quoted(header.format);
    out += ", \"mode\": " + quoted(std::string(imaging::mode_name(frame.mode)));
    out += ", \"width\": " + std::to_string(frame.size.width);
    out += ", \"height\": " + std::to_string(frame.size.height);
    out += ", \"frames\": " + std::to_string(header.frames);
    out += ", \"info\": {" + info_entries(frame.info) + "}";
    if (header.frame_changes) out += ", \"frame_changes\": " + frame_changes_json(*header.frame_changes);
    return out + "}";
}

std::string info_json_of_file(const std::string& file, std::uint64_t file_size, const imaging::FileHeader& header) {
    // substr(1) drops the inner object's opening brace and keeps its closing one, so the keys from
    // "format" on continue the object begun here. This relies on info_json() starting with the
    // brace and having at least one key after it.
    return "{\"file\": " + quoted(file) + ", \"file_size\": " + std::to_string(file_size) + ", " +
           info_json(header).substr(1);
}

}  // namespace orvelle_cli
