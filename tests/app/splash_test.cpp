// The splash picture: drawn when there is no splash.png, painted over the
// picture (fitted into 800 x 600) when there is one.
#include <QImage>
#include <QSplashScreen>
#include <gtest/gtest.h>

#include "app/splash.h"
#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

// Pixels are compared exactly, so this must equal the background that create_splash paints; a
// slightly different shade would count as drawing everywhere.
const QColor CANVAS(20, 20, 20);
const QColor PICTURE(30, 60, 120);

// Whether any pixel inside `rect` differs from `background`: text was drawn there.
bool has_drawing(const QImage& image, const QRect& rect, const QColor& background) {
    // Clipping keeps pixelColor within the image. QRect's bottom and right are inclusive, hence
    // the <= in both loops: a top of 40 and a height of 61 cover rows 40 to 100. An empty overlap
    // runs no loop and gives false.
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (image.pixelColor(x, y) != background) return true;
    return false;
}

QImage splash_image(const test_support::TempDir& dir) {
    // Pixmaps need a running GUI application, so this comes before the splash is created.
    test_support::qt_app();
    const std::unique_ptr<QSplashScreen> splash = create_splash(test_support::qt_path(dir.path()));
    EXPECT_TRUE(splash);
    // EXPECT_TRUE does not stop the function, so null must be caught before it is used. The empty
    // image returned then fails the caller's size check.
    if (!splash) return {};
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    return splash->pixmap().toImage();
}

void write_picture(const test_support::TempDir& dir, int width, int height) {
    test_support::qt_app();
    QImage picture(width, height, QImage::Format_RGB32);
    // One flat colour, so a pixel that differs after scaling must come from something drawn on
    // top.
    picture.fill(PICTURE);
    ASSERT_TRUE(picture.save(test_support::qt_path(dir / "splash.png"), "PNG"));
}

// Rows of the footer text, the skull region, and the rows between title and skull.
const QRect SKULL(250, 230, 330, 175);

TEST(Splash, WithoutAPictureDrawsTitleSkullAndFooter) {
    test_support::TempDir dir;
    const QImage image = splash_image(dir);
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(image.pixelColor(5, 5), CANVAS);
    // The title lies in rows 40 to 100, and the next check wants rows 0 to 39 empty.
    EXPECT_TRUE(has_drawing(image, QRect(0, 40, 800, 61), CANVAS));
    EXPECT_FALSE(has_drawing(image, QRect(0, 0, 800, 40), CANVAS));
    EXPECT_TRUE(has_drawing(image, SKULL, CANVAS));
    EXPECT_FALSE(has_drawing(image, QRect(0, 230, 240, 175), CANVAS)) << "skull starts at x 250";
    EXPECT_TRUE(has_drawing(image, QRect(0, 550, 800, 50), CANVAS));
    // Rows 410 to 544 stay clear between the skull, which ends at row 404, and the footer from row
    // 550 on.
    EXPECT_FALSE(has_drawing(image, QRect(0, 410, 800, 135), CANVAS));
}

// A splash.png that exists but does not decode gives the layout used with a picture, on the bare
// canvas: no skull, and the footer in rows 500 to 550 instead of the last 50.
TEST(Splash, UndecodablePictureGivesThePlainCanvasWithoutSkull) {
    test_support::TempDir dir;
    test_support::write_file(dir / "splash.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const QImage image = splash_image(dir);
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(image.pixelColor(5, 5), CANVAS);
    EXPECT_TRUE(has_drawing(image, QRect(0, 40, 800, 61), CANVAS));
    EXPECT_FALSE(has_drawing(image, SKULL, CANVAS));
    EXPECT_TRUE(has_drawing(image, QRect(0, 500, 800, 51), CANVAS));
    EXPECT_FALSE(has_drawing(image, QRect(0, 552, 800, 48), CANVAS));
}

TEST(Splash, PictureIsFittedIntoTheSplashSize) {
    const struct {
        int width;
        int height;
        // The size after fitting with proportions kept: 1000 x 1000 shrinks by 0.6 to 600 x 600,
        // and 400 x 300 doubles to 800 x 600, so small pictures are enlarged too.
        QSize shown;
    } cases[] = {{800, 600, {800, 600}}, {1000, 1000, {600, 600}}, {400, 300, {800, 600}}};
    for (const auto& c : cases) {
        test_support::TempDir dir;
        write_picture(dir, c.width, c.height);
        const QImage image = splash_image(dir);
        ASSERT_EQ(image.size(), c.shown) << c.width << "x" << c.height;
        const int height = c.shown.height();
        EXPECT_EQ(image.pixelColor(5, 5), PICTURE);
        EXPECT_TRUE(has_drawing(image, QRect(0, 40, c.shown.width(), 61), PICTURE));
        EXPECT_FALSE(has_drawing(image, SKULL, PICTURE));
        // The footer is placed from the bottom edge: at a height of 600 its text falls in rows 500
        // to 550, and rows 552 to 599 stay clear.
        EXPECT_TRUE(has_drawing(image, QRect(0, height - 100, c.shown.width(), 51), PICTURE));
        EXPECT_FALSE(has_drawing(image, QRect(0, height - 48, c.shown.width(), 48), PICTURE));
    }
}

}  // namespace
