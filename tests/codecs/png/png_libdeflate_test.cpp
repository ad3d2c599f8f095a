// Strips deflated by libdeflate, joined into one zlib stream as the PNG
// writer joins them: zlib inflates the whole, checking every block, the end
// of the stream and its Adler-32 against the bytes given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/codecs/png/png_libdeflate.h"
#include "imaging/error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using imaging::png::LibdeflateStrips;

struct Strip {
    Bytes bytes;
    int level;
};

Bytes noise(std::size_t n, unsigned seed) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = std::uint8_t(seed >> 23);
    }
    return bytes;
}

// Words from a small vocabulary: matches of every length and distance.
Bytes text(std::size_t n, unsigned seed) {
    static const std::string kWords[] = {"strip ", "block ", "final ", "stored ", "deflate ", "huffman ", "\n"};
    Bytes bytes;
    while (bytes.size() < n) {
        seed = seed * 1103515245 + 12345;
        const std::string& word = kWords[(seed >> 16) % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(n);
    return bytes;
}

// Filtered rows of a photograph: small values, mostly literals, several
// blocks in a strip of this size.
Bytes small_values(std::size_t n, unsigned seed) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = std::uint8_t((seed >> 28) - 8);
    }
    return bytes;
}

// The strips as one zlib stream: header, each strip deflated (the last one
// ending the stream), the Adler-32 of all their bytes.
Bytes joined(const std::vector<Strip>& strips) {
    LibdeflateStrips libdeflate;
    Bytes stream{0x78, 0x9c};
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const Bytes& bytes = strips[i].bytes;
        Bytes out(LibdeflateStrips::bound(bytes.size()));
        out.resize(libdeflate.deflate(strips[i].level, bytes, out, i + 1 == strips.size()));
        stream.insert(stream.end(), out.begin(), out.end());
        adler = adler32_combine(adler, adler32(1, bytes.data(), uInt(bytes.size())), z_off_t(bytes.size()));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(std::uint8_t(adler >> shift));
    return stream;
}

// The stream inflated by zlib, which must end it exactly at its last byte;
// empty when zlib finds it damaged or its Adler-32 wrong.
Bytes inflated(Bytes stream, std::size_t expected) {
    Bytes out(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : Bytes{};
}

TEST(PngLibdeflate, StripsJoinIntoOneStream) {
    struct Case {
        const char* what;
        std::vector<Strip> strips;
    };
    std::vector<Case> cases = {
        {"noise, kept in stored blocks, which end on a byte boundary",
         {{noise(100000, 1), 6}, {text(5000, 2), 6}, {noise(70000, 3), 7}, {text(3000, 4), 6}}},
        {"level 0: stored blocks alone", {{text(70000, 5), 0}, {small_values(1000, 6), 0}, {text(10, 7), 0}}},
        {"all zeros", {{Bytes(1u << 20), 6}, {Bytes(3), 7}, {Bytes(300000), 1}}},
        {"tiny and empty strips", {{Bytes{42}, 6}, {Bytes{}, 7}, {Bytes{1, 2}, 1}, {Bytes{}, 6}, {Bytes{9}, 12}}},
        {"several blocks a strip, at every kind of level",
         {{small_values(1u << 20, 8), 6}, {small_values(400000, 9), 1}, {text(300000, 10), 10}, {text(1u << 20, 11), 7}}},
        {"one strip ends the stream alone", {{text(20000, 12), 6}}},
    };
    // Strips of every length up to 64 bytes end their last block at every
    // bit of a byte, so the stored block after it starts in that byte or the next.
    Case lengths{"every length up to 64 bytes", {}};
    for (unsigned n = 1; n <= 64; ++n) lengths.strips.push_back({n % 2 ? text(n, n) : small_values(n, n), int(n % 3) * 6});
    cases.push_back(lengths);

    for (const Case& c : cases) {
        Bytes all;
        for (const Strip& strip : c.strips) all.insert(all.end(), strip.bytes.begin(), strip.bytes.end());
        EXPECT_EQ(inflated(joined(c.strips), all.size()), all) << c.what;
    }
}

TEST(PngLibdeflate, TooLittleRoomFailsWithTheLibrarysError) {
    // libdeflate says 0 when its output does not fit.
    const Bytes data = text(50000, 13);
    LibdeflateStrips libdeflate;
    Bytes out(LibdeflateStrips::bound(data.size()));
    const std::size_t joinable = libdeflate.deflate(6, data, out, false);
    for (const bool ends_stream : {false, true})
        for (const std::size_t room : {std::size_t{0}, std::size_t{4}, joinable / 2}) {
            Bytes short_out(room);
            EXPECT_THROW(libdeflate.deflate(6, data, short_out, ends_stream), imaging::Error) << room;
        }
    // Room for libdeflate's output, short of the stored block after it.
    Bytes short_out(joinable - 1);
    EXPECT_THROW(libdeflate.deflate(6, data, short_out, false), imaging::Error);
}

}  // namespace
