// Undoing PNG's row filters, against the filters' definitions byte by byte:
// every filter and pixel size, rows of one pixel, the vector steps' last pixel,
// and pictures large enough to be undone on several cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/codecs/png/png_unfilter.h"

using imaging::png::unfilter_rows;

namespace {

// Rows of repeatable noise with chosen filter bytes are undone by unfilter_rows and compared with
// a plain decoder that works one byte at a time. noise_rows makes a Filtered, and undone and
// reference both take it and return rows packed without gaps, so their results compare directly.
// The band test calls unfilter_rows itself, because it must also pass the finished row above.
// reference can index only filters 0 to 4, so the test of an unknown filter looks at the returned
// flag alone.
struct Filtered {
    std::size_t row_bytes;
    int pixel_bytes;
    std::vector<std::uint8_t> lines;  // filter byte + row, per row, then one spare byte
    // The spare byte comes off before the division: 4 rows of 12 bytes are 4 * 13 + 1 = 53 bytes,
    // and 52 / 13 gives 4.
    int height() const { return int((lines.size() - 1) / (row_bytes + 1)); }
};

// Rows of noise with the filter of each row taken from `filters` in turn.
Filtered noise_rows(std::size_t row_bytes, int pixel_bytes, int height, const std::vector<std::uint8_t>& filters) {
    Filtered f{row_bytes, pixel_bytes, {}};
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        f.lines.push_back(filters[std::size_t(y) % filters.size()]);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // The fixed seed and unsigned wrap-around repeat the same noise on every run. The top
            // byte is taken because the low bits of such a generator have short periods.
            state = state * 1103515245 + 12345;
            f.lines.push_back(std::uint8_t(state >> 24));
        }
    }
    f.lines.push_back(0);
    return f;
}

// The filters as the PNG standard defines them, one byte at a time.
std::vector<std::uint8_t> reference(const Filtered& f) {
    const std::size_t n = f.row_bytes, bpp = std::size_t(f.pixel_bytes);
    std::vector<std::uint8_t> out(n * std::size_t(f.height()));
    for (int y = 0; y < f.height(); ++y) {
        const std::uint8_t* in = &f.lines[std::size_t(y) * (n + 1)];
        std::uint8_t* row = &out[std::size_t(y) * n];
        // Points into the output, not the input: the filters predict from bytes already undone.
        // Neighbours outside the picture count as 0.
        const std::uint8_t* up = y > 0 ? row - n : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to a, then b, then c. With a = 10, b = 20, c = 15, p is 15 and the distances
            // are 5, 5 and 0, so c is taken.
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[] = {0, a, b, (a + b) / 2, paeth};
            row[i] = std::uint8_t(in[i + 1] + predicted[in[0]]);
        }
    }
    return out;
}

// Undone into rows of an image-like buffer whose rows are `stride` apart.
std::vector<std::uint8_t> undone(const Filtered& f, bool* ok = nullptr) {
    // The 5 bytes between rows expose code that takes the next row to follow directly instead of
    // asking the callback for it.
    const std::size_t stride = f.row_bytes + 5;
    std::vector<std::uint8_t> buffer(stride * std::size_t(f.height()), 0xAA);
    const bool done = unfilter_rows(f.lines.data(), f.height(), f.row_bytes, f.pixel_bytes,
                                    [&](int y) { return buffer.data() + std::size_t(y) * stride; });
    if (ok) *ok = done;
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < f.height(); ++y)
        rows.insert(rows.end(), buffer.begin() + std::ptrdiff_t(std::size_t(y) * stride),
                    buffer.begin() + std::ptrdiff_t(std::size_t(y) * stride + f.row_bytes));
    return rows;
}

}  // namespace

TEST(PngUnfilter, EveryFilterAndPixelSizeMatchesTheDefinition) {
    const std::vector<std::uint8_t> each_after_each{0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 2, 4, 1, 3};
    for (int pixel_bytes : {1, 2, 3, 4, 6, 8})
        for (std::size_t pixels : {std::size_t{1}, std::size_t{2}, std::size_t{37}}) {
            const Filtered f = noise_rows(pixels * std::size_t(pixel_bytes), pixel_bytes, 30, each_after_each);
            bool ok = false;
            EXPECT_EQ(undone(f, &ok), reference(f)) << pixel_bytes << " bytes a pixel, " << pixels << " pixels";
            EXPECT_TRUE(ok);
        }
}

TEST(PngUnfilter, LargePicturesSplitAtIndependentRowsMatchTheDefinition) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> filters;
    };
    // Sub and None rows read nothing from the row above. In the first case such a row comes every
    // 7 rows, at 0, 7 and on to 119, which makes 18 chains.
    const Case cases[] = {
        {"Sub rows start chains that run on several cores", {1, 4, 4, 3, 2, 4, 4}},
        {"None rows start chains", {0, 4, 3, 4, 2, 4, 4, 4}},
        {"one chain: only the first row is independent", {4, 3, 2}},
    };
    for (const Case& c : cases)
        for (int pixel_bytes : {3, 4}) {
            const Filtered f = noise_rows(3000 * std::size_t(pixel_bytes), pixel_bytes, 120, c.filters);
            EXPECT_EQ(undone(f), reference(f)) << c.what << ", " << pixel_bytes << " bytes a pixel";
        }
}

TEST(PngUnfilter, AnUnknownFilterIsRefused) {
    Filtered f = noise_rows(12, 3, 4, {4});
    // A line is 12 + 1 bytes, so this is the third row's filter byte.
    f.lines[2 * 13] = 5;
    bool ok = true;
    undone(f, &ok);
    EXPECT_FALSE(ok);
}

TEST(PngUnfilter, BandsUndoneOneAfterAnotherMatchTheWhole) {
    struct Case {
        const char* what;
        std::size_t row_bytes;
        int height;
        int band_rows;
        std::vector<std::uint8_t> filters;
    };
    // 60 rows in bands of 7 leave a last band of 4; 200,000 rows in bands of 65,536 leave one of
    // 3,392.
    const Case cases[] = {
        {"bands start on Up, Average and Paeth rows", 48, 60, 7, {2, 3, 4, 1, 4}},
        {"a one-byte column of mostly None rows, many rows a chain", 1, 200'000, 65'536, {0, 0, 2, 0, 4, 1}},
    };
    for (const Case& c : cases) {
        const Filtered f = noise_rows(c.row_bytes, 1, c.height, c.filters);
        const std::size_t line = c.row_bytes + 1;
        std::vector<std::uint8_t> rows(c.row_bytes * std::size_t(c.height) + 1);
        for (int top = 0; top < c.height; top += c.band_rows) {
            const int band = std::min(c.band_rows, c.height - top);
            // The last row of the band before, already undone, so the bands must run top to
            // bottom. The first band has none.
            const std::uint8_t* above = top > 0 ? &rows[std::size_t(top - 1) * c.row_bytes] : nullptr;
            EXPECT_TRUE(unfilter_rows(&f.lines[std::size_t(top) * line], band, c.row_bytes, 1,
                                      [&](int y) { return &rows[std::size_t(top + y) * c.row_bytes]; }, above));
        }
        rows.pop_back();
        EXPECT_EQ(rows, reference(f)) << c.what;
    }
}
