// The Convert dialog, and the command through the prompt seam with real files.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <cstring>

#include "dialogs/convert_dialog.h"
#include "imaging/file.h"
#include "imaging/library_name.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"
#include "support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using test_support::PromptKind;
using test_support::qt_path;

TEST(ConvertDialog, PreselectsTheImagesFormatOrJpeg) {
    test_support::qt_app();
    // The first element spells out std::pair because the type of the list cannot be deduced from
    // bare braces. "webp" shows that case is ignored, "XYZ" that an unknown format falls back to
    // JPEG.
    for (const auto& [given, selected] : {std::pair{"PNG", "PNG"}, {"webp", "WEBP"}, {"XYZ", "JPEG"}, {"", "JPEG"}}) {
        ConvertDialog dialog(given);
        EXPECT_EQ(dialog.get_format(), selected) << given;
        EXPECT_EQ(dialog.get_quality(), 95);
    }
}

// The dialog is never shown, so isVisible() would be false for every child; isHidden() tells
// whether the group itself was hidden.
TEST(ConvertDialog, QualityShownOnlyForJpegAndWebpKeepingItsValue) {
    test_support::qt_app();
    ConvertDialog dialog("PNG");
    EXPECT_TRUE(dialog.quality_group->isHidden());
    for (const char* name : {"JPEG", "GIF", "WEBP", "ICNS"}) {
        dialog.format_combo->setCurrentText(name);
        const bool shown = QString(name) == "JPEG" || QString(name) == "WEBP";
        EXPECT_EQ(!dialog.quality_group->isHidden(), shown) << name;
        // Set once while JPEG is selected; the value then has to survive GIF and ICNS, which hide
        // the group, and WEBP, which shows it again.
        if (QString(name) == "JPEG") dialog.quality_spin->setValue(40);
    }
    EXPECT_EQ(dialog.get_quality(), 40);
}

// The dialog as the real widgets paint it, inside the main window whose sheet
// cascades into it as in the program.
class ConvertDialogLook : public ::testing::Test {
protected:
    void SetUp() override {
        harness.window().show();
        dialog.show();
        // The tests grab pixels, so they wait until the window system has really put the dialog on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Declared before the dialog, so the window is built first and destroyed last. In the other
    // order the window would delete its child dialog, which is a member here, and it would be
    // destroyed twice.
    test_support::WindowHarness harness;
    ConvertDialog dialog{"PNG", &harness.window()};
};

// Pure white pixels per row near the combo's right end, where only the arrow is.
std::vector<int> white_runs_of_arrow(const QImage& combo) {
    std::vector<int> widths;
    for (int y = 0; y < combo.height(); ++y) {
        int white = 0;
        for (int x = combo.width() - 30; x < combo.width(); ++x)
            if (combo.pixelColor(x, y) == QColor(Qt::white)) ++white;
        // Rows without white are left out, so the list holds just the arrow's rows, top to bottom.
        // Only pure white counts: blended edge pixels do not widen a row.
        if (white > 0) widths.push_back(white);
    }
    return widths;
}

// Each row must be narrower than the one above: widths of 7, 5, 3, 1 pass, while a bar of 7, 7, 7
// fails at its second row. The last two checks demand a pointed tip and keep the head small.
TEST_F(ConvertDialogLook, TheArrowIsADownwardHeadNotABar) {
    const std::vector<int> widths = white_runs_of_arrow(dialog.format_combo->grab().toImage());
    ASSERT_GE(widths.size(), 3u);
    for (std::size_t row = 1; row < widths.size(); ++row)
        EXPECT_LT(widths[row], widths[row - 1]) << "row " << row << " of the arrow";
    EXPECT_LE(widths.back(), 2);
    EXPECT_LE(widths.front(), 10);
}

TEST_F(ConvertDialogLook, TheOpenListIsLightTextOnTheDarkBackground) {
    QComboBox& combo = *dialog.format_combo;
    combo.showPopup();
    QAbstractItemView& list = *combo.view();
    ASSERT_TRUE(list.isVisible());
    const QImage shown = list.viewport()->grab().toImage();
    const QColor background(0x2b, 0x2b, 0x2b);
    for (int row = 0; row < combo.count(); ++row) {
        // visualRect is in viewport coordinates, the same as the grabbed image. Clipping to the
        // image keeps the pixel reads inside it, and a row scrolled out of view then fails the
        // height check.
        const QRect item = list.visualRect(combo.model()->index(row, 0)) & shown.rect();
        ASSERT_GT(item.height(), 8) << row;
        // Sampled two pixels from the right edge, away from the start of the text, to get the
        // row's background.
        const QColor behind = shown.pixelColor(item.right() - 2, item.center().y());
        if (row == combo.currentIndex())
            EXPECT_NE(behind, background) << "the current item is not marked";
        else
            EXPECT_EQ(behind, background) << combo.itemText(row).toStdString();
        // Glyph edges are blended with the background, so the brightest pixel on the row's middle
        // line stands for the text colour.
        int brightest = 0;
        for (int x = item.left(); x <= item.right(); ++x)
            brightest = std::max(brightest, shown.pixelColor(x, item.center().y()).lightness());
        EXPECT_GT(brightest, 200) << combo.itemText(row).toStdString();
        // On the plain background, lightness 43, this follows from the check above. It matters for
        // the current item: with a highlight of lightness 100 the text must exceed 220.
        EXPECT_GT(brightest - behind.lightness(), 120) << combo.itemText(row).toStdString();
    }
    combo.hidePopup();
}

// A window holding a freshly opened RGBA PNG at /tmp/.../picture.png.
class ConvertCommand : public ::testing::Test {
protected:
    void open(const imaging::RasterImage& image) {
        imaging::save_image(image, dir / "picture.png");
        harness.open(dir / "picture.png");
        ASSERT_TRUE(window().current_image);
        // Opening may have prompted; clearing the record lets the tests count the prompts of the
        // conversion alone.
        harness.prompts().calls.clear();
    }
    // Accepts the dialog with `format` at `quality` and answers the save dialog with `target`.
    void choose(const QString& format, int quality, const std::filesystem::path& target) {
        // Captured by value because the lambda runs later, inside convert_format, when the
        // arguments of choose are gone. The cast to a reference throws if some other dialog comes
        // up.
        harness.prompts().on_dialog = [format, quality](QDialog& dialog) {
            auto& convert = dynamic_cast<ConvertDialog&>(dialog);
            convert.format_combo->setCurrentText(format);
            convert.quality_spin->setValue(quality);
            return int(QDialog::Accepted);
        };
        harness.prompts().save_names.push_back(qt_path(target));
    }
    Orvelle& window() { return harness.window(); }
    std::vector<test_support::PromptCall> calls(PromptKind kind) { return harness.prompts().calls_of(kind); }

    // Declared before the harness, so the folder outlives the window that has a file from it open.
    test_support::TempDir dir;
    test_support::WindowHarness harness;
};


// The source is RGBA in every case, so `written` shows what each format keeps of it: JPEG and BMP
// come back without alpha, GIF with a palette. `format` serves as combo text, codec name and part
// of the titles.
struct FormatCase {
    const char* format;
    const char* extension;  // the proposed file's
    Mode written;           // the mode read back
};

class ConvertEachFormat : public ConvertCommand, public ::testing::WithParamInterface<FormatCase> {};

// The target ends in ".out", an extension of none of the formats, so only the choice in the dialog
// can decide what is written. The file is then opened again to see which codec recognises it.
TEST_P(ConvertEachFormat, WritesThatFormatWhateverTheNameAndAdoptsTheFile) {
    const FormatCase c = GetParam();
    open(test_support::pattern_image(Mode::RGBA, 16, 16));
    window().current_image->info()["dpi"] = imaging::NumberPair{150, 150};
    // An undo entry and the unsaved flag are planted so that the checks below can tell that the
    // conversion leaves both alone.
    window().undo_stack.push_back(*window().current_image);
    window().has_unsaved_changes = true;
    // A copy of a QPixmap shares its cacheKey, and a rebuilt pixmap gets a new one, so equal keys
    // later mean the view still has the same pixmap.
    const QPixmap shown = *window().current_pixmap;

    const std::filesystem::path target = dir / "converted.out";
    choose(c.format, 80, target);
    window().convert_format();

    ASSERT_TRUE(calls(PromptKind::Critical).empty()) << calls(PromptKind::Critical)[0].text.toStdString();
    const auto save = calls(PromptKind::SaveFile);
    ASSERT_EQ(save.size(), 1u);
    EXPECT_EQ(save[0].title, QString("Save as %1").arg(c.format));
    // The proposal joins the open document's folder and stem with the new format's extension,
    // picture.png giving picture.jpg for JPEG.
    EXPECT_EQ(save[0].path, qt_path(dir / (std::string("picture") + c.extension)));
    EXPECT_TRUE(save[0].filter.startsWith(QString("%1 (*%2").arg(c.format, c.extension))) << save[0].filter.toStdString();

    const imaging::ImageFile written = imaging::ImageFile::open(target);
    EXPECT_EQ(written.codec().name, c.format);
    EXPECT_EQ(written.image().mode(), c.written);
    if (std::string_view(c.format) == "JPEG") {
        // 80 differs from the dialog's initial 95, so finding it in the file shows that the chosen
        // quality reached the encoder.
        EXPECT_EQ(written.image().info().at("quality"), imaging::InfoValue(std::int64_t{80}));
    }

    EXPECT_EQ(window().current_file_path, qt_path(target));
    EXPECT_EQ(window().last_directory, qt_path(dir.path()));
    EXPECT_EQ(window().undo_stack.size(), 1u);
    EXPECT_TRUE(window().redo_stack.empty());
    EXPECT_TRUE(window().has_unsaved_changes);
    EXPECT_EQ(window().current_pixmap->cacheKey(), shown.cacheKey()) << "the view is not rebuilt";
    EXPECT_EQ(window().status_bar->currentMessage(), QString("Converted to %1: converted.out").arg(c.format));
    EXPECT_TRUE(window().windowTitle().startsWith("converted.out - "));
}

// The lambda ends each test's name with its format, so a failure names JPEG or ICO instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Formats, ConvertEachFormat,
                         ::testing::Values(FormatCase{"JPEG", ".jpg", Mode::RGB}, FormatCase{"PNG", ".png", Mode::RGBA},
                                           FormatCase{"GIF", ".gif", Mode::P}, FormatCase{"BMP", ".bmp", Mode::RGB},
                                           FormatCase{"TIFF", ".tiff", Mode::RGBA},
                                           FormatCase{"ICO", ".ico", Mode::RGBA},
                                           FormatCase{"ICNS", ".icns", Mode::RGBA},
                                           FormatCase{"WEBP", ".webp", Mode::RGBA}),
                         [](const auto& info) { return std::string(info.param.format); });

// The flattening as the convert command describes it: a white canvas, palette
// images as RGBA first, then composited through their last band.
imaging::RasterImage composited_on_white(const imaging::RasterImage& image) {
    // The last band has to be alpha, as it is in LA and RGBA; an RGB image would be composited
    // through its blue band.
    const imaging::RasterImage source = image.mode() == Mode::P ? imaging::convert(image, Mode::RGBA) : image;
    return imaging::composite(source, imaging::white_canvas(image.width(), image.height()),
                              imaging::bands(source).back());
}

// The flattened picture keeps only the working image's "dpi", so that Save
// after Convert writes it again.
TEST_F(ConvertCommand, JpegAndBmpFlattenTransparencyOntoWhite) {
    imaging::RasterImage rgba = test_support::pattern_image(Mode::RGBA, 8, 8);
    rgba.mutable_row(0)[3] = 0;    // fully transparent
    rgba.mutable_row(0)[7] = 255;  // opaque
    // memcpy with a length, since a string copy would stop at the first zero byte. Alpha 128 over
    // white leaves 255 - 128 = 127, a mid grey that tells blending from simply dropping the alpha.
    std::memcpy(rgba.mutable_row(1), "\0\0\0\x80", 4);  // half-transparent black
    imaging::RasterImage palette = test_support::pattern_image(Mode::P, 8, 8);
    // Makes the palette index of the top-left pixel transparent, and with it every pixel that uses
    // this index.
    palette.info()["transparency"] = imaging::InfoValue(std::int64_t{palette.const_row(0)[0]});
    const imaging::RasterImage sources[] = {rgba, test_support::pattern_image(Mode::LA, 8, 8), palette};

    for (const imaging::RasterImage& source : sources) {
        for (const char* format : {"JPEG", "BMP"}) {
            SCOPED_TRACE(std::string(source.mode_name()) + " to " + format);
            open(source);
            window().current_image->info()["dpi"] = imaging::NumberPair{150, 150};
            // Computed before the conversion, which replaces current_image with the flattened
            // picture.
            const imaging::RasterImage expected = composited_on_white(*window().current_image);
            const std::filesystem::path target = dir / (std::string("flat.") + format);
            choose(format, 95, target);
            window().convert_format();
            ASSERT_TRUE(calls(PromptKind::Critical).empty());
            const imaging::RasterImage& flat = *window().current_image;
            EXPECT_TRUE(flat.same_pixels(expected));
            EXPECT_EQ(flat.format(), std::nullopt);
            // Comparing the whole map also shows that the palette image's "transparency" is gone
            // once its pixels are flattened.
            EXPECT_EQ(flat.info(), (imaging::InfoMap{{"dpi", imaging::NumberPair{150, 150}}}));
            // BMP is lossless: the file holds exactly the flattened pixels.
            if (std::string_view(format) == "BMP") {
                EXPECT_TRUE(imaging::open_image(target).same_pixels(expected));
            }
            // Save writes to the adopted path, so the file read next is the one from Save, not the
            // one the conversion wrote.
            window().save_image();
            const imaging::InfoValue saved_dpi = imaging::open_image(target).info().at("dpi");
            // BMP holds whole pixels per metre: 5906 is 150.0124 dpi.
            EXPECT_NEAR(std::get<imaging::NumberPair>(saved_dpi).first.as_double(), 150, 0.02);
        }
    }
}

TEST_F(ConvertCommand, IcnsAsksAboutOddSizesAndNoWritesNothing) {
    struct Case {
        int width, height;
        bool asked;
    };
    // 256 x 128 shows that a matching width alone is not enough to avoid the question.
    for (const Case& c : {Case{256, 256, false}, Case{64, 64, true}, Case{256, 128, true}}) {
        open(test_support::pattern_image(Mode::L, c.width, c.height));
        const std::filesystem::path target = dir / "icon.icns";
        // The cases share one target; without this, the file written by the first would make the
        // later existence checks fail.
        std::filesystem::remove(target);
        choose("ICNS", 95, target);
        // Queued only where the question is expected, so no reply is left over for a later case.
        if (c.asked) harness.prompts().question_replies.push_back(QMessageBox::No);
        window().convert_format();
        const auto questions = calls(PromptKind::Question);
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u) << c.width << "x" << c.height;
        EXPECT_EQ(std::filesystem::exists(target), !c.asked);
        if (!c.asked) continue;
        EXPECT_EQ(questions[0].title, "ICNS Size Warning");
        EXPECT_EQ(questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(questions[0].default_button, QMessageBox::No);
        EXPECT_TRUE(questions[0].text.startsWith(QString("Current image size is %1x%2.\n\n").arg(c.width).arg(c.height)));
        EXPECT_TRUE(questions[0].text.contains(QString::fromUtf8(imaging::IMAGING_LIBRARY_NAME) +
                                               "'s ICNS encoder may have issues with other sizes.\n\nContinue anyway?"));
        // After No the document is as it was: same path, and still grey rather than converted for
        // the encoder.
        EXPECT_EQ(window().current_file_path, qt_path(dir / "picture.png"));
        EXPECT_EQ(window().current_image->mode(), Mode::L);
    }
    // Yes writes it.
    harness.prompts().calls.clear();
    // Works on the 256 x 128 document of the last case, whose target was removed and not written,
    // so the file found below comes from this conversion.
    choose("ICNS", 95, dir / "icon.icns");
    harness.prompts().question_replies.push_back(QMessageBox::Yes);
    window().convert_format();
    EXPECT_TRUE(std::filesystem::exists(dir / "icon.icns"));
    // With Yes the grey document itself becomes RGBA, the picture that was written.
    EXPECT_EQ(window().current_image->mode(), Mode::RGBA);
}

TEST_F(ConvertCommand, AFailingWriteKeepsTheDocument) {
    open(test_support::pattern_image(Mode::RGB, 16, 16));
    // ICNS reports its failures under a title and text of its own, hence the two cases. Both use
    // the document opened above, so the second also runs after a failed conversion.
    for (const auto& [format, title, opening] :
         {std::tuple{"PNG", "Error", "Failed to convert image:\n"},
          std::tuple{"ICNS", "ICNS Save Error", "Failed to save ICNS file: "}}) {
        harness.prompts().calls.clear();
        // The parent folder does not exist, so the file cannot be created, whatever the format.
        choose(format, 95, dir / "missing-folder" / "out.img");
        window().convert_format();
        const auto errors = calls(PromptKind::Critical);
        ASSERT_EQ(errors.size(), 1u) << format;
        EXPECT_EQ(errors[0].title, title);
        EXPECT_TRUE(errors[0].text.startsWith(opening)) << errors[0].text.toStdString();
        EXPECT_EQ(window().current_file_path, qt_path(dir / "picture.png"));
        // Still the folder of the opened picture: a failed write must not move it to the folder
        // that was chosen.
        EXPECT_EQ(window().last_directory, qt_path(dir.path()));
    }
}

TEST_F(ConvertCommand, CancellingTheSaveDialogEndsSilently) {
    open(test_support::pattern_image(Mode::RGB, 4, 4));
    choose("PNG", 95, "");
    window().convert_format();
    // A total over all kinds of prompt, so an error box or a question after the save dialog would
    // fail here too.
    EXPECT_EQ(harness.prompts().calls.size(), 2u);  // the dialog and the save dialog
    EXPECT_EQ(window().current_file_path, qt_path(dir / "picture.png"));
}

}  // namespace
