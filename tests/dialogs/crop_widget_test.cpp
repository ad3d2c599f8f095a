#include <gtest/gtest.h>

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <ostream>

#include "dialogs/crop_widget.h"

// Readable rectangles in failure messages.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

namespace {

using Handle = CropWidget::Handle;

// A widget of exactly the given size showing a pixmap of the given size.
std::unique_ptr<CropWidget> shown_widget(QSize pixmap_size, QSize widget_size) {
    QPixmap pixmap(pixmap_size);
    pixmap.fill(Qt::darkCyan);
    auto widget = std::make_unique<CropWidget>(pixmap);
    widget->resize(widget_size);
    widget->show();
    EXPECT_EQ(widget->size(), widget_size);
    return widget;
}

// A press, one move by `by` and a release; `expected` is the box after it.
struct DragCase {
    const char* what;
    QPoint press;
    QPoint by;
    QRect expected;
};

void drag(CropWidget& widget, QPoint from, QPoint by) {
    QTest::mousePress(&widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(&widget, from + by);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, from + by);
}

// A 400 x 300 pixmap in a 1000 x 600 widget: shown at 800 x 600 (factor 2)
// with 100 pixels of margin left and right. The box starts in the middle:
// image (100, 75, 200, 150), widget (300, 150) to (699, 449), centre (499, 299).
class CropWidgetDrag : public ::testing::Test {
protected:
    void SetUp() override {
        widget = shown_widget({400, 300}, {1000, 600});
        ASSERT_DOUBLE_EQ(widget->scale_factor, 2.0);
        widget->crop_rect = QRect(100, 75, 200, 150);
    }
    std::unique_ptr<CropWidget> widget;
};

TEST_F(CropWidgetDrag, EveryZoneMovesItsEdgesStopsAtTheMinimumAndIsClipped) {
    const DragCase cases[] = {
        {"tl", {300, 150}, {-20, -10}, {90, 70, 210, 155}},
        {"tr", {699, 150}, {20, -10}, {100, 70, 210, 155}},
        {"bl", {300, 449}, {-20, 10}, {90, 75, 210, 155}},
        {"br", {699, 449}, {20, 10}, {100, 75, 210, 155}},
        {"top", {499, 150}, {0, -10}, {100, 70, 200, 155}},
        {"bottom", {499, 449}, {0, 10}, {100, 75, 200, 155}},
        {"left", {300, 299}, {-20, 0}, {90, 75, 210, 150}},
        {"right", {699, 299}, {20, 0}, {100, 75, 210, 150}},
        {"move", {450, 250}, {30, 20}, {115, 85, 200, 150}},
        {"move against the left border", {450, 250}, {-1000, 0}, {0, 75, 200, 150}},
        {"move against the bottom-right corner", {450, 250}, {1000, 1000}, {200, 150, 200, 150}},
        // 11 display pixels across at factor 2: 5.5 image pixels, truncated
        {"left past the right edge", {300, 299}, {1000, 0}, {294, 75, 5, 150}},
        {"right past the left edge", {699, 299}, {-1000, 0}, {100, 75, 5, 150}},
        {"top past the bottom edge", {499, 150}, {0, 1000}, {100, 219, 200, 5}},
        {"bottom past the top edge", {499, 449}, {0, -1000}, {100, 75, 200, 5}},
        {"tl past the opposite corner", {300, 150}, {1000, 1000}, {294, 219, 5, 5}},
        {"br past the opposite corner", {699, 449}, {-1000, -1000}, {100, 75, 5, 5}},
        {"left beyond the picture", {300, 299}, {-1000, 0}, {0, 75, 300, 150}},
        {"br beyond the picture", {699, 449}, {1000, 1000}, {100, 75, 300, 225}},
    };
    for (const DragCase& c : cases) {
        widget->crop_rect = QRect(100, 75, 200, 150);
        drag(*widget, c.press, c.by);
        EXPECT_EQ(widget->crop_rect, c.expected) << c.what;
    }
}

TEST_F(CropWidgetDrag, EachStepStartsFromThePressAndIsReportedOnce) {
    QSignalSpy changes(widget.get(), &CropWidget::cropChanged);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, {450, 250});
    EXPECT_EQ(widget->dragging, Handle::move);
    QTest::mouseMove(widget.get(), {480, 270});
    QTest::mouseMove(widget.get(), {490, 280});
    EXPECT_EQ(widget->crop_rect, QRect(120, 90, 200, 150));
    QTest::mouseMove(widget.get(), {450, 250});
    EXPECT_EQ(widget->crop_rect, QRect(100, 75, 200, 150));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, {450, 250});
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.at(1).at(0).toRect(), QRect(120, 90, 200, 150));
    EXPECT_FALSE(widget->dragging);
}

TEST_F(CropWidgetDrag, APressOutsideEveryZoneStartsNoDrag) {
    QSignalSpy changes(widget.get(), &CropWidget::cropChanged);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, {50, 50});
    EXPECT_FALSE(widget->dragging);
    EXPECT_EQ(widget->drag_start_pos, QPoint(50, 50));
    QTest::mouseMove(widget.get(), {450, 250});
    EXPECT_EQ(widget->cursor().shape(), Qt::SizeAllCursor);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, {450, 250});
    EXPECT_FALSE(widget->drag_start_pos);
    EXPECT_FALSE(widget->drag_start_rect);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(widget->crop_rect, QRect(100, 75, 200, 150));
}

TEST_F(CropWidgetDrag, HoverCursorFollowsTheHitTestOrder) {
    struct Case {
        const char* what;
        QRect box;
        QPoint at;
        Qt::CursorShape shape;
    };
    const QRect big(100, 75, 200, 150);
    // image (100, 75, 6, 6) is the widget box (300, 150) to (311, 161)
    const QRect small(100, 75, 6, 6);
    const Case cases[] = {
        {"on the disc's boundary (6, 8) from tl", big, {306, 158}, Qt::SizeFDiagCursor},
        {"just outside it at (7, 8): inside the box", big, {307, 158}, Qt::SizeAllCursor},
        {"near tr", big, {705, 145}, Qt::SizeBDiagCursor},
        {"near the right midpoint", big, {690, 299}, Qt::SizeHorCursor},
        {"inside, near the top midpoint: the midpoint wins", big, {499, 155}, Qt::SizeVerCursor},
        {"outside everything", big, {50, 50}, Qt::ArrowCursor},
        {"near both tl and the top midpoint: tl wins", small, {303, 152}, Qt::SizeFDiagCursor},
    };
    for (const Case& c : cases) {
        widget->crop_rect = c.box;
        QTest::mouseMove(widget.get(), c.at);
        EXPECT_EQ(widget->cursor().shape(), c.shape) << c.what;
    }
}

// Truncations in both directions re-derive all four values on every drag.
TEST(CropWidgetArithmetic, TruncationsAndTheWidthFactor) {
    {
        // factor 0.5: 399 rows show as 199, and come back as 398
        auto widget = shown_widget({800, 399}, {400, 400});
        ASSERT_DOUBLE_EQ(widget->scale_factor, 0.5);
        ASSERT_EQ(widget->get_display_rect().height(), 199);
        const QRect box = widget->get_display_rect().translated(0, 100);
        drag(*widget, {box.left(), box.center().y()}, {10, 0});
        EXPECT_EQ(widget->crop_rect, QRect(20, 0, 780, 398));
    }
    {
        // 110 / 1.1 evaluates just below 100
        auto widget = shown_widget({100, 50}, {110, 110});
        ASSERT_EQ(widget->display_pixmap.width(), 110);
        drag(*widget, {55, 27}, {0, 5});
        EXPECT_EQ(widget->crop_rect.width(), 99);
    }
    {
        // 400 x 399 shown at 200 x 200: the full-height box maps to 400 rows
        auto widget = shown_widget({400, 399}, {800, 200});
        ASSERT_EQ(widget->display_pixmap.size(), QSize(200, 200));
        drag(*widget, {400, 198}, {0, 50});
        EXPECT_EQ(widget->crop_rect.height(), 400);
    }
    {
        // 400 x 399 shown at 200 x 199: the full-height box maps to 398 rows
        auto widget = shown_widget({400, 399}, {200, 800});
        ASSERT_EQ(widget->display_pixmap.size(), QSize(200, 199));
        drag(*widget, {100, 300 + 198}, {0, 50});
        EXPECT_EQ(widget->crop_rect.height(), 398);
    }
    {
        // an enlarged picture: factor 10, so 15 display pixels are 1 image pixel
        auto widget = shown_widget({100, 100}, {1000, 1000});
        ASSERT_DOUBLE_EQ(widget->scale_factor, 10.0);
        widget->set_crop_from_display(QRect(0, 0, 15, 15));
        EXPECT_EQ(widget->crop_rect, QRect(0, 0, 1, 1));
    }
}

// A 10 x 10 picture shown at 700 x 700 (factor 70): the narrowest box a drag
// allows, 11 display pixels, is less than one picture pixel and counts as one.
TEST(CropWidgetArithmetic, AnEnlargedPictureKeepsAtLeastOnePixel) {
    const DragCase cases[] = {
        {"left past the right edge", {0, 350}, {690, 0}, {9, 0, 1, 10}},
        {"top past the bottom edge", {350, 0}, {0, 690}, {0, 9, 10, 1}},
        {"right past the left edge", {699, 350}, {-690, 0}, {0, 0, 1, 10}},
        // (1, 1): QTest takes a press at (0, 0) as one at the widget's centre
        {"tl past the opposite corner", {1, 1}, {690, 690}, {9, 9, 1, 1}},
        // 140 display pixels are two picture pixels, as before
        {"right to two pixels", {699, 350}, {-560, 0}, {0, 0, 2, 10}},
    };
    for (const DragCase& c : cases) {
        auto widget = shown_widget({10, 10}, {700, 700});
        ASSERT_DOUBLE_EQ(widget->scale_factor, 70.0);
        drag(*widget, c.press, c.by);
        EXPECT_EQ(widget->crop_rect, c.expected) << c.what;
    }
}

TEST(CropWidgetFit, MinimumSizeFollowsTheDisplayCopy) {
    auto widget = shown_widget({400, 300}, {1000, 600});
    EXPECT_EQ(widget->minimumSize(), QSize(800, 600));
    EXPECT_EQ(widget->crop_rect, QRect(0, 0, 400, 300));
}

TEST(CropWidgetFit, AWidgetWithoutAreaKeepsTheBox) {
    QPixmap pixmap(40, 30);
    pixmap.fill(Qt::white);
    CropWidget widget(pixmap);
    widget.resize(0, 0);
    widget.scale_image_to_fit();
    ASSERT_EQ(widget.scale_factor, 0.0);
    widget.set_crop_from_display(QRect(0, 0, 10, 10));
    EXPECT_EQ(widget.crop_rect, QRect(0, 0, 40, 30));
}

}  // namespace
