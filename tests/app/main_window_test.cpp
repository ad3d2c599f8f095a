// The shell of the main window: its start state, menus, toolbar, view fit,
// title and status line, About and Exit.
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusTipEvent>
#include <QTest>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/style_sheets.h"
#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using test_support::PromptKind;
using test_support::WindowHarness;

// "Menu/Item|Shortcut", "Menu/-" for a separator, submenus as "Menu/Sub/Item".
void list_menu(const QMenu& menu, const QString& prefix, QStringList& out) {
    // Walks the actions in display order and calls itself for submenus. An action that opens a
    // submenu adds no line of its own, only its text to the prefix: Rotate under Edit/ makes the
    // prefix Edit/Rotate/. An item without a shortcut ends in a bare bar, so a shortcut added by
    // mistake shows up as a difference.
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << prefix + "-";
        } else if (action->menu()) {
            list_menu(*action->menu(), prefix + action->text() + "/", out);
        } else {
            out << prefix + action->text() + "|" + action->shortcut().toString();
        }
    }
}

// Searches all descendants of the window and returns the first exact match, so the text must
// include any dots or degree sign. Where several actions share a text, only the first found is
// returned; with no match the result is null.
QAction* find_action(Orvelle& window, const QString& text) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == text) return action;
    return nullptr;
}

TEST(MainWindow, StartsEmptyWithReadyStatus) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    EXPECT_EQ(window.windowTitle(), "Orvelle - Keldran");
    EXPECT_EQ(window.status_bar->currentMessage(), "Ready");
    EXPECT_EQ(window.image_label->text(), "No image loaded");
    EXPECT_EQ(window.image_label->styleSheet(), "QLabel { color: #888888; font-size: 16px; }");
    // The label must be the widget the scroll area holds, or a picture larger than the view could
    // not be scrolled.
    EXPECT_EQ(window.scroll_area->widget(), window.image_label);
    EXPECT_EQ(window.styleSheet(), MAIN_WINDOW_STYLE_SHEET);
    EXPECT_EQ(window.geometry(), QRect(100, 100, 1024, 768));
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
    EXPECT_FALSE(window.current_image);
    EXPECT_FALSE(window.current_file_path);
    EXPECT_FALSE(window.current_pixmap);
    EXPECT_EQ(window.last_directory, QDir::homePath());
    EXPECT_TRUE(window.undo_stack.empty());
    EXPECT_TRUE(window.redo_stack.empty());
    // KeepsTwentyStepsAndSharesPixels in the history tests counts on this limit.
    EXPECT_EQ(window.max_history, 20);
    EXPECT_FALSE(window.has_unsaved_changes);
}

TEST(MainWindow, MenusHoldEveryItemShortcutAndSeparator) {
    WindowHarness harness;
    QStringList items;
    // The submenu pointer is used straight away, so every entry of the menu bar has to open a
    // menu.
    for (const QAction* action : harness.window().menuBar()->actions())
        list_menu(*action->menu(), action->text() + "/", items);
    const QStringList expected = {
        "File/Open...|Ctrl+O",
        "File/Save|Ctrl+S",
        "File/Save As...|Ctrl+Shift+S",
        "File/-",
        "File/Close Image|Ctrl+W",
        "File/-",
        "File/Exit|Ctrl+Q",
        "Edit/Undo|Ctrl+Z",
        "Edit/Redo|Ctrl+Y",
        "Edit/-",
        QString::fromUtf16(u"Edit/Rotate/Rotate 90\u00B0 Clockwise|Ctrl+R"),
        QString::fromUtf16(u"Edit/Rotate/Rotate 90\u00B0 Counter-Clockwise|Ctrl+Shift+R"),
        QString::fromUtf16(u"Edit/Rotate/Rotate 180\u00B0|"),
        "Edit/Flip/Flip Horizontal|Ctrl+H",
        "Edit/Flip/Flip Vertical|Ctrl+Shift+H",
        "Edit/-",
        "Edit/Resize...|",
        "Edit/Crop...|",
        "Edit/-",
        "Edit/Change DPI...|",
        "Edit/Convert Format...|",
        "Help/Image Information|Ctrl+I",
        "Help/-",
        "Help/About|",
    };
    // Comparing whole lists also fixes the order and catches extra items, which a lookup of single
    // items would miss.
    EXPECT_EQ(items, expected);
}

TEST(MainWindow, ToolbarHasTwelveButtonsWithExactCodePoints) {
    WindowHarness harness;
    const QList<QToolBar*> toolbars = harness.window().findChildren<QToolBar*>();
    // The rest of the test reads toolbars[0], so it stops unless there is exactly one.
    ASSERT_EQ(toolbars.size(), 1);
    EXPECT_FALSE(toolbars[0]->isMovable());
    QStringList items;
    for (QAction* action : toolbars[0]->actions()) {
        if (action->isSeparator()) {
            // The buttons are widgets placed in the toolbar, so their text is read from the widget
            // behind each action. An action that is neither a separator nor a push button is left
            // out of the list.
            items << "-";
        } else if (auto* button = qobject_cast<QPushButton*>(toolbars[0]->widgetForAction(action))) {
            items << button->text();
        }
    }
    const QStringList expected = {
        QString::fromUtf16(u"\U0001F4C2 Open"), QString::fromUtf16(u"\U0001F4BE Save"),
        QString::fromUtf16(u"\u2716\uFE0F Close"), "-",
        QString::fromUtf16(u"\u21B6 Undo"), QString::fromUtf16(u"\u21B7 Redo"), "-",
        QString::fromUtf16(u"\u21BB Rotate"), QString::fromUtf16(u"\u21C4 Flip H"), "-",
        QString::fromUtf16(u"\U0001F4D0 Resize"), QString::fromUtf16(u"\u2702\uFE0F Crop"), "-",
        QString::fromUtf16(u"\U0001F50D DPI"), QString::fromUtf16(u"\U0001F504 Convert"), "-",
        QString::fromUtf16(u"\u2139\uFE0F Info"),
    };
    EXPECT_EQ(items, expected);
}

TEST(MainWindow, ToolbarRotateAndFlipMatchTheirMenuItems) {
    // Not square, so a quarter turn changes the size as well as the pixels.
    const imaging::RasterImage start = test_support::pattern_image(imaging::Mode::RGB, 5, 3);
    const struct {
        const char16_t* button;
        const char16_t* menu_item;
    } pairs[] = {{u"\u21BB Rotate", u"Rotate 90\u00B0 Clockwise"},
                 {u"\u21C4 Flip H", u"Flip Horizontal"}};
    for (const auto& pair : pairs) {
        // Two separate windows, so each path works on an unedited picture and neither can affect
        // the other.
        WindowHarness by_button;
        WindowHarness by_menu;
        for (WindowHarness* harness : {&by_button, &by_menu}) {
            harness->window().current_image = start;
            harness->window().current_file_path = "pattern.png";
        }
        // If no button has this text, nothing is clicked and the check below that the picture
        // changed will fail.
        for (QPushButton* button : by_button.window().findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf16(pair.button)) button->click();
        QAction* action = find_action(by_menu.window(), QString::fromUtf16(pair.menu_item));
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_TRUE(by_button.window().current_image);
        // Needed beside the comparison of the two windows, since two untouched pictures would
        // match as well.
        EXPECT_FALSE(by_button.window().current_image->same_pixels(start));
        EXPECT_TRUE(by_button.window().current_image->same_pixels(*by_menu.window().current_image));
    }
}

TEST(MainWindow, AboutNamesProgramVersionAndMaker) {
    WindowHarness harness;
    find_action(harness.window(), "About")->trigger();
    ASSERT_EQ(harness.prompts().calls.size(), 1u);
    const test_support::PromptCall& call = harness.prompts().calls[0];
    EXPECT_EQ(call.kind, PromptKind::About);
    // The box must have the main window as its parent, which ties it to that window on screen.
    EXPECT_EQ(call.parent, &harness.window());
    EXPECT_EQ(call.title, "About Orvelle");
    EXPECT_EQ(call.text,
              "<h2>Orvelle</h2><p>Version 1.0.0</p><p><b>Keldran</b></p><p>A simple image converter "
              "and editor</p><p>Features:</p><ul><li>Convert between image formats</li><li>Resize "
              "images</li><li>Crop images with interactive handles</li><li>Change DPI</li></ul>");
}

TEST(MainWindow, ExitClosesWithoutAskingEvenWithUnsavedChanges) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    // Without being shown first, the window would count as not visible from the start and the
    // check after Exit would prove nothing.
    window.show();
    window.current_image = test_support::pattern_image(imaging::Mode::RGB, 4, 4);
    window.current_file_path = "edited.png";
    // In this state Close Image asks before it drops the picture; Exit must not.
    window.has_unsaved_changes = true;
    find_action(window, "Exit")->trigger();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(harness.prompts().calls.empty());
}

TEST(MainWindow, ViewFitsLargeImagesAndShowsIconsAt128) {
    // With the view at 1000x600, pictures are fitted into 900x540, nine tenths of each side, and
    // smaller ones are not enlarged. 901x540 scales by 900/901, so its height of 539.4 becomes
    // 539; 450x600 scales by 0.9 to 405x540. Icons are scaled up or down to a longest side of 128
    // instead, so 48x24 becomes 128x64. The letter case of the extension does not matter, a
    // folder's extension does not count, and a file named just .ico has none.
    const struct {
        const char* path;
        QSize pixmap;
        QSize shown;
    } cases[] = {
        {"fits.png", {900, 540}, {900, 540}},
        {"wider.png", {901, 540}, {900, 539}},
        {"taller.png", {450, 600}, {405, 540}},
        {"small.png", {16, 16}, {16, 16}},
        {"small.ICO", {16, 16}, {128, 128}},
        {"large.ico", {256, 256}, {128, 128}},
        {"wide.Icns", {48, 24}, {128, 64}},
        {"folder.ico/picture.png", {16, 16}, {16, 16}},
        {".ico", {16, 16}, {16, 16}},
    };
    for (const auto& c : cases) {
        WindowHarness harness;
        Orvelle& window = harness.window();
        // The fit depends on the size of the view, so it is fixed before the update instead of
        // being left to the window's layout.
        window.scroll_area->resize(1000, 600);
        window.current_file_path = c.path;
        QPixmap pixmap(c.pixmap);
        // A new QPixmap of a given size has undefined contents, so it is filled before use.
        pixmap.fill(Qt::red);
        window.current_pixmap = pixmap;
        window.update_image_display();
        EXPECT_EQ(window.image_label->pixmap().size(), c.shown) << c.path;
        // The label takes the size of the scaled picture, so the area that can be scrolled is the
        // picture itself.
        EXPECT_EQ(window.image_label->size(), c.shown) << c.path;
    }
}

TEST(MainWindow, ResizingTheViewDoesNotRefit) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    window.scroll_area->resize(1000, 600);
    window.current_file_path = "big.png";
    // Scaled by 0.45, this gives 900x540. That result is asserted first, as the later check has
    // meaning only if the picture was fitted once.
    window.current_pixmap = QPixmap(2000, 1200);
    window.update_image_display();
    ASSERT_EQ(window.image_label->pixmap().size(), QSize(900, 540));
    window.scroll_area->resize(500, 300);
    // Gives any queued resize or layout work the chance to run; a refit done later through the
    // event loop would otherwise go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.image_label->pixmap().size(), QSize(900, 540));
}

TEST(MainWindow, TitleAndSummaryDescribeTheImage) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    imaging::RasterImage image = test_support::pattern_image(imaging::Mode::RGBA, 7, 3);
    // Both values lie halfway between whole numbers and go to the even neighbour, 72.5 to 72 and
    // 73.5 to 74. Rounding halves up would give 73x74.
    image.info()["dpi"] = imaging::NumberPair{72.5, 73.5};
    window.current_image = image;
    // Only the last part of the path is shown, and the dot inside the name must not cut it short.
    window.current_file_path = "/some/folder/picture.final.png";
    window.update_status();
    EXPECT_EQ(window.windowTitle(), "picture.final.png - Orvelle - Keldran");
    EXPECT_EQ(window.status_bar->currentMessage(),
              "picture.final.png | 7x3 | RGBA | Unknown | DPI: 72x74");

    // The path stays set here, so it is the missing image alone that brings back the start texts.
    window.current_image.reset();
    window.update_status();
    EXPECT_EQ(window.windowTitle(), "Orvelle - Keldran");
    EXPECT_EQ(window.status_bar->currentMessage(), "Ready");
}

// Hovering menu items and closing a menu send empty status tips; the line
// keeps "Ready" or the summary until the next message of our own.
TEST(MainWindow, UsingTheMenuBarKeepsTheStatusLine) {
    // Runs once with Ready and once with a summary, as both texts have to survive the empty tips.
    for (const bool with_image : {false, true}) {
        WindowHarness harness;
        Orvelle& window = harness.window();
        window.show();
        // The click below needs a window that is really on screen, and showing it may take a few
        // turns of the event loop.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (with_image) {
            window.current_image = test_support::pattern_image(imaging::Mode::RGB, 4, 3);
            window.current_file_path = "shown.png";
            window.update_status();
        }
        const QString before = window.status_bar->currentMessage();
        // An empty line before the test would look the same as one cleared by an empty tip.
        ASSERT_FALSE(before.isEmpty());

        QMenuBar* bar = window.menuBar();
        QAction* file = bar->actions().at(0);
        // The click is aimed at the File entry's own rectangle inside the bar, which opens its
        // menu as a user would.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
        QMenu* menu = file->menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        const QRect first_item = menu->actionGeometry(menu->actions().at(0));
        // Highlights items by mouse and then by keyboard, since both ways of moving through a menu
        // can send status tips.
        QTest::mouseMove(menu, first_item.center());
        QTest::keyClick(menu, Qt::Key_Down);
        // The first Escape goes to the open menu and closes it; the second goes to the bar, which
        // may still be holding the keyboard focus.
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::keyClick(bar, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(window.status_bar->currentMessage(), before) << "with image: " << with_image;

        // A tip with text is still shown: only the empty ones are dropped.
        QStatusTipEvent tip("a tip");
        // The tip goes to the menu bar and travels up to the main window, the same way as a real
        // one. sendEvent handles it before returning, so an event on the stack is fine here.
        QCoreApplication::sendEvent(bar, &tip);
        EXPECT_EQ(window.status_bar->currentMessage(), "a tip");
    }
}

// At the window's minimum width the last buttons move behind the toolbar's
// extension button, which must be as plain to see as the buttons themselves.
TEST(MainWindow, TheExtensionButtonOfANarrowToolbarLooksLikeItsButtons) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    // The toolbar has to be too narrow for its buttons, since Qt shows the extension button only
    // then; the visibility check confirms it.
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // This is the object name Qt itself gives to the extension button, and the only handle on it,
    // since the window does not create it.
    auto* extension = window.findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_NE(extension, nullptr);
    ASSERT_TRUE(extension->isVisible());
    EXPECT_EQ(extension->text(), QString::fromUtf16(u"\u00BB"));

    // Checks the pixels as drawn, because a style sheet rule that does not match the button would
    // leave the colours unchanged without any error.
    const QImage shown = extension->grab().toImage();
    int background = 0, border = 0, white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor colour = shown.pixelColor(x, y);
            // Each comparison adds 1 when true and 0 when false. The colours for background and
            // border must match exactly, while white takes any lightness above 230, so the
            // smoothed edges of the arrow may count too.
            background += colour == QColor(0x3c, 0x3c, 0x3c);
            border += colour == QColor(0x55, 0x55, 0x55);
            white += colour.lightness() > 230;
        }
    const int pixels = shown.width() * shown.height();
    // The limits are loose because the size and font of the button can vary. A single line one
    // pixel wide down one side would give exactly as many border pixels as the height, so more
    // than that means that the border goes further than one edge.
    EXPECT_GT(background, pixels / 3);
    EXPECT_GT(border, shown.height());
    EXPECT_GE(white, 4);
}

TEST(MainWindow, AssistiveTechnologyReadsTheButtonsWordsAndNamesTheView) {
    WindowHarness harness;
    QStringList names;
    // The names are read in the order of the toolbar's child widgets, so adding or moving a button
    // means changing the list below too.
    for (QPushButton* button : harness.window().findChildren<QToolBar*>().at(0)->findChildren<QPushButton*>())
        names << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
    // Same words as on the buttons but without the leading symbols, which a screen reader might
    // otherwise read aloud or skip.
    const QStringList expected = {"Open",   "Save", "Close", "Undo", "Redo",    "Rotate",
                                  "Flip H", "Resize", "Crop", "DPI", "Convert", "Info"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(harness.window().scroll_area)->text(QAccessible::Name),
              "Image view");
    // The window is not shown in this test. The extension button exists even so, and its visible
    // text is just an arrow sign, so it needs a name in words.
    auto* more = harness.window().findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name), "More buttons");
}

}  // namespace
