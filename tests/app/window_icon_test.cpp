// The icon the window hands the window manager: every hicolor size up to 256
// is built into the program, each one the drawing at that size.
#include <gtest/gtest.h>

#include <QImage>

#include "app/window_icon.h"
#include "tests/support/window_harness.h"

namespace {

TEST(WindowIcon, CarriesEachSmallHicolorSizeDrawn) {
    test_support::qt_app();
    const QIcon icon = window_icon();
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    const QList<QSize> expected = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    EXPECT_EQ(sizes, expected);
    for (const QSize size : expected) {
        SCOPED_TRACE(size.width());
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), size);
        // A rounded square: its corner is clear (the resampling leaves a trace at
        // the smallest sizes), its middle (the picture's dark ground) opaque.
        EXPECT_LT(qAlpha(image.pixel(0, 0)), 16);
        EXPECT_EQ(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
    }
}

}  // namespace
