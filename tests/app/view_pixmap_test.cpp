// The view's pixmap, made at the screen's device pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

#include "app/view_pixmap.h"
#include "tests/support/window_harness.h"

namespace {

QPixmap checkerboard(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, (x + y) % 2 ? 0xffffffff : 0xff000000);
    return QPixmap::fromImage(image);
}

// Neighbouring pixels all differ, so any resampling difference shows.
QPixmap noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, 0xff000000 | ((x * 7919u + y * 104729u) * 2654435761u >> 8));
    return QPixmap::fromImage(image);
}

// Whether every device pixel is the source pixel under it: the picture drawn
// with no resampling of its own, each pixel a whole square of device pixels.
bool is_source_enlarged(const QImage& device, const QImage& source) {
    for (int y = 0; y < device.height(); ++y)
        for (int x = 0; x < device.width(); ++x)
            if ((device.pixel(x, y) & 0xffffff) !=
                (source.pixel(x * source.width() / device.width(), y * source.height() / device.height()) & 0xffffff))
                return false;
    return true;
}

bool black_and_white_only(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xffffff;
            if (pixel != 0 && pixel != 0xffffff) return false;
        }
    return true;
}

// At a ratio of 1 the view shows what it showed before pixmaps carried one:
// the copy scaled into the box, or the copy itself.
TEST(ViewPixmap, AtRatioOneTheViewShowsTheCopyScaledIntoTheBoxOrItself) {
    test_support::WindowHarness harness;
    Orvelle& window = harness.window();
    ASSERT_EQ(window.devicePixelRatio(), 1.0);
    window.scroll_area->resize(1000, 600);
    const struct {
        const char* path;
        QSize full, box;
    } cases[] = {{"wide.png", {1200, 700}, {900, 540}},
                 {"wider.png", {901, 540}, {900, 540}},
                 {"small.ico", {16, 16}, {128, 128}},
                 {"wide.icns", {300, 100}, {128, 128}},
                 {"fits.png", {300, 200}, {}}};
    for (const auto& c : cases) {
        window.current_file_path = c.path;
        window.current_pixmap = noise(c.full);
        window.update_image_display();
        const QPixmap shown = window.image_label->pixmap();
        EXPECT_EQ(shown.devicePixelRatio(), 1.0) << c.path;
        if (c.box.isEmpty()) {
            EXPECT_EQ(shown.cacheKey(), window.current_pixmap->cacheKey()) << c.path;
        } else {
            EXPECT_EQ(shown.toImage(),
                      window.current_pixmap->scaled(c.box, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage())
                << c.path;
        }
    }
}

TEST(ViewPixmap, AtRatioTwoAOnePixelCheckerboardStaysBlackAndWhite) {
    const struct {
        const char* what;
        QSize full, logical;
    } cases[] = {
        {"fitted to exactly the device pixels", {1800, 1080}, {900, 540}},
        {"an icon of twice the icon box", {256, 256}, {128, 128}},
        {"shown unscaled, each pixel a 2 x 2 square", {64, 48}, {64, 48}},
    };
    for (const auto& c : cases) {
        const QPixmap full = checkerboard(c.full);
        const QPixmap shown = view_pixmap(full, c.logical, 2.0);
        EXPECT_EQ(shown.devicePixelRatio(), 2.0) << c.what;
        EXPECT_EQ(shown.size(), c.logical * 2) << c.what;
        EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(c.logical)) << c.what;
        EXPECT_TRUE(is_source_enlarged(shown.toImage(), full.toImage())) << c.what;
        EXPECT_TRUE(black_and_white_only(shown.toImage())) << c.what;
    }
}

// Runs at whatever ratio the screen has; the suite runs it once more with
// QT_SCALE_FACTOR=2. The fit stays in logical pixels, and what the label paints
// is the checkerboard's black and white, with no grey from scaling twice.
TEST(ViewOnTheScreen, ACheckerboardStaysBlackAndWhiteAtTheScreensRatio) {
    test_support::WindowHarness harness;
    Orvelle& window = harness.window();
    const qreal ratio = window.devicePixelRatio();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        EXPECT_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    window.scroll_area->resize(1000, 600);
    const QSize available(900, 540);
    const struct {
        const char* what;
        QSize board, shown;
    } cases[] = {
        {"filling the view's device pixels", available * ratio, available},
        {"small enough to show unscaled", {64, 48}, {64, 48}},
    };
    for (const auto& c : cases) {
        window.current_file_path = "board.png";
        window.current_pixmap = checkerboard(c.board);
        window.update_image_display();
        EXPECT_EQ(window.image_label->size(), c.shown) << c.what;
        EXPECT_EQ(window.image_label->pixmap().devicePixelRatio(), ratio) << c.what;
        // The label fills the view and paints the picture at its centre.
        const QImage label = window.image_label->grab().toImage();
        const QPoint corner((window.image_label->width() - c.shown.width()) / 2,
                            (window.image_label->height() - c.shown.height()) / 2);
        const QImage painted = label.copy(QRect(corner * ratio, c.shown * ratio));
        EXPECT_TRUE(is_source_enlarged(painted, window.current_pixmap->toImage())) << c.what;
        EXPECT_TRUE(black_and_white_only(painted)) << c.what;
    }
}

}  // namespace
