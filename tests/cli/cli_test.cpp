// orvelle-cli as a user runs it: the JSON of info, the bytes of rgba, the
// edits of convert in their order, and the exit status and message of each
// kind of failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/file.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/display.h"
#include "imaging/ops/resample.h"
#include "imaging/ops/transform.h"
#include "cli/outcome.h"
#include "support/run_command.h"
#include "support/test_support.h"
#include "tools/orvelle-cli/interface.h"

using namespace imaging;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

namespace fs = std::filesystem;
using test_support::shell_quoted;

using cli_test::Outcome;
using cli_test::text_of;

// Runs the built orvelle-cli through the shell and judges it from outside: the exit status, the
// bytes on both output streams and the files it leaves. A test writes its input pictures into the
// fixture's temporary folder, runs the command on them and compares the Outcome with values
// written in a table or worked out in process by the imaging library. Most tests are such tables,
// and one loop runs every row, so a new case is usually one more row. The capture files of a run
// live in that same folder and are gone when the run returns, so a listing of the folder shows
// only what the test and the command made.
class Cli : public testing::Test {
protected:
    // Standard output goes to `stdout_to` when given (and `out` stays empty).
    Outcome run(const std::vector<std::string>& arguments, const fs::path& stdout_to = {}) {
        const fs::path out = stdout_to.empty() ? folder / "stdout" : stdout_to;
        std::string command = shell_quoted(ORVELLE_CLI);
        for (const std::string& argument : arguments) command += " " + shell_quoted(argument);
        // Every word is quoted for the shell, so spaces or quotes in a path or argument reach the
        // program unchanged. Standard error is captured in the folder even when standard output
        // goes elsewhere.
        command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted((folder / "stderr").string());
        const int status = std::system(command.c_str());
        Outcome result;
        // std::system returns a wait status, not an exit code, so it has to be unpacked first. A
        // shell that did not exit normally becomes -1, which no test expects.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A caller's own target is not read back: /dev/full, for one, yields zero bytes without
        // end when read.
        if (stdout_to.empty()) result.out = text_of(out);
        result.err = text_of(folder / "stderr");
        // Both streams have been read by now. When standard output went elsewhere there is no
        // "stdout" here, and fs::remove just returns false for it.
        fs::remove(folder / "stdout");
        fs::remove(folder / "stderr");
        return result;
    }

    // Writes a test's input file and returns its path as a string, ready to be an argument of run.
    // The extension in `name` is all that tells the format here, and a second call with the same
    // name replaces the first file.
    std::string saved(const RasterImage& image, const std::string& name, const SaveOptions& options = {}) {
        const fs::path path = folder / name;
        save_image(image, path, std::nullopt, options);
        return path.string();
    }

    // directory_iterator gives entries in no set order, so the names are sorted to be compared
    // with a written list. Subfolders are listed by name but not entered.
    std::vector<std::string> files_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // GoogleTest builds a new fixture object for each test, so tests do not see each other's
    // files.
    test_support::TempDir folder;
};

// One file gives the same keys as many: "file" and "file_size" first.
TEST_F(Cli, InfoPrintsOneLineOfJson) {
    SaveOptions dpi;
    // PNG stores whole pixels per metre: 300 / 0.0254 is 11811.02, kept as 11811, and 11811 *
    // 0.0254 is the 299.9994 expected below.
    dpi.dpi = NumberPair{300, 300};
    RasterImage palette = test_support::pattern_image(Mode::P, 4, 2);
    palette.info()["transparency"] = std::int64_t{2};
    RasterImage grey = test_support::pattern_image(Mode::I16, 7, 1);
    // The smallest TIFF structure: little-endian mark, 42, a directory at offset 8, and that
    // directory with 0 entries. These are 10 bytes, while info reports 16; the six more are the
    // length of the "Exif" identifier with its two zero bytes.
    grey.info()["exif"] = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    struct Case {
        std::string file;
        std::string json;
    };
    // Each row holds only the end of the line, from "format" on. The path and the file size vary
    // from run to run, so the loop puts them in front.
    const Case cases[] = {
        {saved(test_support::pattern_image(Mode::RGB, 5, 3), "rgb.png", dpi),
         R"("format": "PNG", "mode": "RGB", "width": 5, "height": 3, "frames": 1, "info": {"dpi": [299.9994, 299.9994]}})"},
        {saved(palette, "palette.png"),
         R"("format": "PNG", "mode": "P", "width": 4, "height": 2, "frames": 1, "info": {"transparency": 2}})"},
        {saved(grey, "grey16.png"),
         R"("format": "PNG", "mode": "I;16", "width": 7, "height": 1, "frames": 1, "info": {"exif": {"bytes": 16}}})"},
    };
    for (const Case& c : cases) {
        const Outcome result = run({"info", c.file});
        EXPECT_EQ(result.status, 0) << result.err;
        // The whole line is compared, so the order of keys, the spacing and the single newline at
        // the end are all part of what callers may rely on.
        EXPECT_EQ(result.out, R"({"file": ")" + c.file + R"(", "file_size": )" + std::to_string(fs::file_size(c.file)) +
                                  ", " + c.json + "\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Cli, InfoReadsTheFormatFromTheContent) {
    const std::string file = saved(test_support::pattern_image(Mode::L, 2, 2), "grey.png");
    // The name now says JPEG while the bytes are still PNG, so a program that trusted the
    // extension would report or fail differently.
    fs::rename(file, folder / "grey.jpg");
    EXPECT_THAT(run({"info", (folder / "grey.jpg").string()}).out, HasSubstr(R"(, "format": "PNG", "mode": "L")"));
}

// info reads the headers only: a file whose pixel data is cut short is
// described as the whole file is, while rgba fails on it.
TEST_F(Cli, InfoOfAFileWithDamagedPixelsIsItsHeaders) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 16, 16);
    image.info()["dpi"] = imaging::NumberPair{300, 300};
    const std::string whole = saved(image, "whole.png");
    std::vector<std::uint8_t> bytes = test_support::read_file(whole);
    // A PNG ends with a 12-byte IEND chunk, so taking 40 bytes off reaches 28 bytes into what
    // comes before it and damages the pixel data, while the header at the front stays whole.
    bytes.resize(bytes.size() - 40);
    test_support::write_file(folder / "cut.png", bytes);
    const std::string cut = (folder / "cut.png").string();

    const Outcome info = run({"info", cut});
    EXPECT_EQ(info.status, 0) << info.err;
    // Drops "file" and "file_size", which rightly differ between the two files. If "format" is not
    // in the line, find gives npos and substr throws, which fails the test.
    const auto past_size = [](const std::string& line) { return line.substr(line.find(R"("format")")); };
    EXPECT_EQ(past_size(info.out), past_size(run({"info", whole}).out));
    EXPECT_EQ(run({"rgba", cut}).status, 1);
    // Frames count from 0, so 1 asks for a second frame of a one-frame file. The error must be
    // about the frame, not about the damaged pixels.
    const Outcome past = run({"info", cut, "--frame", "1"});
    EXPECT_EQ(past.status, 1);
    EXPECT_THAT(past.err, HasSubstr("frame 1 does not exist"));
}

TEST_F(Cli, RgbaWritesFourBytesAPixel) {
    RasterImage image = test_support::pattern_image(Mode::P, 5, 3);
    // Makes the palette index of the first pixel the transparent one, so the fourth output byte,
    // that pixel's alpha, is known to be 0.
    image.info()["transparency"] = std::int64_t{image.const_row(0)[0]};
    const Outcome result = run({"rgba", saved(image, "p.png")});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::uint8_t> expected = test_support::rgba_bytes(image);
    // 60 bytes exactly: no header before the pixels and no newline after them. A wrong size stops
    // the test before the contents are compared.
    ASSERT_EQ(result.out.size(), 5u * 3u * 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(result.out.begin(), result.out.end()), expected);
    EXPECT_EQ(expected[3], 0) << "the transparent index has alpha 0";
}

// rgba converts a large picture a band of rows at a time: the bands must
// join into the whole picture, in order, raw and as displayed.
TEST_F(Cli, RgbaOfAPictureOfSeveralBandsIsWholeAndInOrder) {
    RasterImage image = test_support::pattern_image(Mode::P, 3000, 3000);  // 36 MB of RGBA: two bands
    image.info()["transparency"] = std::int64_t{image.const_row(0)[0]};
    const std::string path = saved(image, "large.png");
    const Outcome raw = run({"rgba", path});
    EXPECT_EQ(raw.status, 0) << raw.err;
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would try to print the two vectors of
    // 36,000,000 bytes on a mismatch.
    EXPECT_TRUE(std::vector<std::uint8_t>(raw.out.begin(), raw.out.end()) == test_support::rgba_bytes(image));
    const Outcome shown = run({"rgba", path, "--display"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(std::vector<std::uint8_t>(shown.out.begin(), shown.out.end()) ==
                test_support::rgba_bytes(display_image(image)));
}

// --display gives what the window shows: RGBA over white, every other
// mode's colours with its transparency left out, all opaque.
TEST_F(Cli, RgbaDisplayIsWhatTheWindowShows) {
    // Builds a picture one row high from raw sample bytes. The copy checks no bounds, so `samples`
    // must hold exactly width times the bytes per pixel: 12 for three RGBA pixels, 6 for three I16
    // ones.
    const auto image_of = [](Mode mode, int width, std::vector<std::uint8_t> samples) {
        RasterImage image(mode, width, 1);
        std::copy(samples.begin(), samples.end(), image.mutable_row(0));
        return image;
    };
    RasterImage palette = image_of(Mode::P, 2, {0, 1});
    palette.set_palette({1, 2, 3, 4, 5, 6});
    palette.info()["transparency"] = std::int64_t{1};
    std::vector<std::uint8_t> wide(6);
    const std::uint16_t greys[] = {0, 32768, 65535};
    // Three 16-bit samples become six bytes in the host's own byte order.
    std::memcpy(wide.data(), greys, sizeof greys);
    // In the RGBA row, black at alpha 128 over white gives 255 * (255 - 128) / 255 = 127, and
    // alpha 0 gives plain white. The LA pixel with alpha 0 still shows its grey 90, and the
    // transparent palette index 1 still shows 4, 5, 6. The 16-bit grey 32768 comes down to 128.
    const struct Case {
        const char* name;
        RasterImage image;
        std::vector<std::uint8_t> shown;
    } cases[] = {
        {"rgba.png", image_of(Mode::RGBA, 3, {10, 20, 30, 255, 0, 0, 0, 128, 200, 100, 50, 0}),
         {10, 20, 30, 255, 127, 127, 127, 255, 255, 255, 255, 255}},
        {"la.png", image_of(Mode::LA, 2, {90, 0, 200, 255}), {90, 90, 90, 255, 200, 200, 200, 255}},
        {"palette.png", palette, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"grey16.png", image_of(Mode::I16, 3, wide), {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome result = run({"rgba", saved(c.image, c.name), "--display"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(std::vector<std::uint8_t>(result.out.begin(), result.out.end()), c.shown);
    }
}

TEST_F(Cli, ConvertAppliesEachEditInTheOrderGiven) {
    // Width and height differ, so a turn that fails to swap them cannot pass.
    const RasterImage source = test_support::pattern_image(Mode::RGB, 6, 4);
    const std::string in = saved(source, "in.png");
    using Expected = std::function<RasterImage(const RasterImage&)>;
    // `expected` makes the right picture from the source with the library's own operations, called
    // in the order the options are given.
    struct Case {
        std::vector<std::string> edits;
        Expected expected;
    };
    // The last two rows pin the order. Turned first, the 6x4 source is 4x6, and only then does a
    // box 5 high fit in it. Cropped first, it is 2x4 and the turn makes it 4x2. Boxes are left,
    // top, right, bottom, so 1,1,4,3 is 3 wide and 2 high.
    const Case cases[] = {
        {{"--rotate", "90"}, rotate90_cw},
        {{"--rotate", "-90"}, rotate90_ccw},
        {{"--rotate", "180"}, rotate180},
        {{"--flip", "horizontal"}, mirror_left_right},
        {{"--flip", "vertical"}, mirror_top_bottom},
        {{"--crop", "1,1,4,3"}, [](const RasterImage& i) { return crop(i, {1, 1, 4, 3}); }},
        {{"--resize", "3x7"}, [](const RasterImage& i) { return resize_lanczos(i, 3, 7); }},
        {{"--rotate", "90", "--crop", "0,0,2,5"}, [](const RasterImage& i) { return crop(rotate90_cw(i), {0, 0, 2, 5}); }},
        {{"--crop", "0,0,2,4", "--rotate", "90"}, [](const RasterImage& i) { return rotate90_cw(crop(i, {0, 0, 2, 4})); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"convert", in, (folder / "out.png").string()};
        arguments.insert(arguments.end(), c.edits.begin(), c.edits.end());
        SCOPED_TRACE(testing::PrintToString(c.edits));
        const Outcome result = run(arguments);
        // An ASSERT, because all rows write the same out.png: going on after a failed run would
        // compare the picture of the row before.
        ASSERT_EQ(result.status, 0) << result.err;
        // PNG is lossless, so the pixels must match exactly.
        EXPECT_TRUE(open_image(folder / "out.png").same_pixels(c.expected(source)));
    }
}

TEST_F(Cli, ConvertDpiIsWrittenAndKept) {
    SaveOptions dpi;
    dpi.dpi = NumberPair{150, 150};
    const std::string in = saved(test_support::pattern_image(Mode::L, 3, 3), "in.png", dpi);
    // Both lookups throw, on a missing "dpi" and on a value of another type, and an exception
    // fails the test.
    const auto dpi_of = [&](const fs::path& file) { return std::get<NumberPair>(open_image(file).info().at("dpi")); };

    ASSERT_EQ(run({"convert", in, (folder / "kept.png").string(), "--rotate", "90"}).status, 0);
    // 150 dpi is 5905.5 pixels per metre, stored as 5906, which reads back as 150.0124. Writing
    // that value again gives 5906 once more, so a kept resolution does not drift.
    EXPECT_DOUBLE_EQ(dpi_of(folder / "kept.png").first.as_double(), 150.0124);
    ASSERT_EQ(run({"convert", in, (folder / "set.png").string(), "--dpi", "300,72"}).status, 0);
    EXPECT_DOUBLE_EQ(dpi_of(folder / "set.png").first.as_double(), 299.9994);
    // 72 dpi is stored as 2835 pixels per metre, or 72.009. The two axes are set apart from each
    // other.
    EXPECT_DOUBLE_EQ(dpi_of(folder / "set.png").second.as_double(), 72.009);
}

// The quality a JPEG's tables say: the file's own after a lossless turn,
// 95 after a new encode.
TEST_F(Cli, JpegTurnsFlipsAndCropsKeepTheFilesCoefficients) {
    SaveOptions q60;
    q60.quality = 60;
    // Both sides are multiples of 16, the block unit of a JPEG with halved colour, so any turn or
    // flip can move whole blocks. The 50x40 picture below leaves a remainder on both sides: 50 is
    // 3 * 16 + 2 and 40 is 2 * 16 + 8.
    const RasterImage whole_blocks = test_support::pattern_image(Mode::RGB, 64, 48);
    const std::string in = saved(whole_blocks, "in.jpg", q60);
    const std::string partial = saved(test_support::pattern_image(Mode::RGB, 50, 40), "partial.jpg", q60);
    const RasterImage decoded = open_image(in);
    const auto quality_of = [](const fs::path& file) { return std::get<std::int64_t>(open_image(file).info().at("quality")); };
    struct Case {
        std::string input;
        std::vector<std::string> arguments;
        std::int64_t quality;
    };
    // The input has quality 60 and a new encode without --quality gets 95, so the number read from
    // the output tells which way was taken. The crop after the flip starts at 16,0, on a block
    // corner, which keeps it lossless.
    const Case cases[] = {
        {in, {"--rotate", "90"}, 60},
        {in, {"--flip", "horizontal", "--crop", "16,0,64,32"}, 60},
        {in, {"--rotate", "180", "--dpi", "300,300"}, 60},
        {in, {"--rotate", "-90", "--format", "jpeg"}, 60},
        {in, {"--rotate", "90", "--quality", "80"}, 80},  // a quality asks for a new encode
        {in, {"--rotate", "90", "--resize", "24x32"}, 95},
        {in, {}, 95},                     // a plain convert stays one
        {in, {"--dpi", "300,300"}, 95},  // so does --dpi alone
        {partial, {"--rotate", "90"}, 95},  // its partial bottom blocks would move to the left
        {partial, {"--rotate", "-90"}, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> arguments{"convert", c.input, (folder / "out.jpg").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        // Converting a single file with success says nothing on standard error.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(quality_of(folder / "out.jpg"), c.quality);
    }
    // What came out is the turned picture.
    ASSERT_EQ(run({"convert", in, (folder / "turned.jpg").string(), "--rotate", "90"}).status, 0);
    // The reference is the decoded in.jpg, not the picture it was made from, so the loss of the
    // first encode does not count. Decoding turned blocks can round a little differently from
    // turning decoded pixels, hence a tolerance of 3 and not equality.
    EXPECT_LE(test_support::max_rgba_difference(test_support::rgba_bytes(open_image(folder / "turned.jpg")),
                                                test_support::rgba_bytes(rotate90_cw(decoded))),
              3);
    ASSERT_EQ(run({"convert", in, (folder / "dpi.jpg").string(), "--rotate", "90", "--dpi", "300,150"}).status, 0);
    const auto dpi = std::get<NumberPair>(open_image(folder / "dpi.jpg").info().at("dpi"));
    // The pair is written as given, 300 across and 150 down, and is not swapped by the quarter
    // turn. JPEG can hold dots per inch as whole numbers, so these compare exactly, unlike the PNG
    // values.
    EXPECT_EQ(dpi.first.as_double(), 300);
    EXPECT_EQ(dpi.second.as_double(), 150);
}

// jpegtran -perfect is the reference for lossless transforms: the same
// blocks, so libjpeg decodes both to the same pixels.
TEST_F(Cli, JpegTurnsGiveJpegtransPixels) {
    if (!test_support::program_present("jpegtran")) GTEST_SKIP() << "jpegtran (libjpeg-turbo-progs) is not installed";
    SaveOptions q80;
    q80.quality = 80;  // 4:2:0
    // 96 and 64 are multiples of 16. With -perfect, jpegtran fails on a transform that would leave
    // partial edge blocks in the wrong place, so the sizes here must stay whole.
    const std::string in = saved(test_support::photo_like_image(Mode::RGB, 96, 64), "in.jpg", q80);
    struct Case {
        std::vector<std::string> ours;
        std::string jpegtran;
    };
    // jpegtran turns clockwise only, so -90 is its 270. Its crop is a size and an offset: the box
    // 16,32,80,61 is 80 - 16 = 64 wide and 61 - 32 = 29 high at +16+32. The corner lies on a block
    // corner; the height may end inside a block.
    const Case cases[] = {
        {{"--rotate", "90"}, "-rotate 90"},         {{"--rotate", "-90"}, "-rotate 270"},
        {{"--rotate", "180"}, "-rotate 180"},       {{"--flip", "horizontal"}, "-flip horizontal"},
        {{"--flip", "vertical"}, "-flip vertical"}, {{"--crop", "16,32,80,61"}, "-crop 64x29+16+32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpegtran);
        std::vector<std::string> arguments{"convert", in, (folder / "ours.jpg").string()};
        arguments.insert(arguments.end(), c.ours.begin(), c.ours.end());
        ASSERT_EQ(run(arguments).status, 0);
        const std::string reference = (folder / "jpegtran.jpg").string();
        ASSERT_EQ(std::system(("jpegtran -perfect " + c.jpegtran + " -outfile " + shell_quoted(reference) + " " +
                               shell_quoted(in)).c_str()),
                  0);
        // Exact equality is fair here, since one decoder reads the same coefficients from both
        // files.
        EXPECT_TRUE(open_image(folder / "ours.jpg").same_pixels(open_image(reference)));
    }
}

TEST_F(Cli, ConvertWithFormatWritesThatFormatWhateverTheExtension) {
    const RasterImage source = test_support::pattern_image(Mode::RGBA, 8, 8);
    const std::string in = saved(source, "in.png");
    // The extension .data names no format, so --format alone has to decide.
    ASSERT_EQ(run({"convert", in, (folder / "picture.data").string(), "--format", "png"}).status, 0);
    const RasterImage png = open_image(folder / "picture.data");
    EXPECT_EQ(png.format(), "PNG");
    EXPECT_TRUE(png.same_pixels(source));

    // The extension says PNG and the option JPEG; the option wins. Naming the format also allows
    // the RGBA picture to be flattened, whereas a plain convert of RGBA to a .jpg is refused, as
    // EveryFailureNamesItsFile checks.
    const Outcome jpeg = run({"convert", in, (folder / "flat.png").string(), "--format", "JPEG", "--quality", "80"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    const RasterImage flattened = open_image(folder / "flat.png");
    EXPECT_EQ(flattened.format(), "JPEG");
    EXPECT_EQ(flattened.mode_name(), "RGB") << "transparency flattened onto white first";

    // Without --quality, the Convert dialog's own start value.
    ASSERT_EQ(run({"convert", in, (folder / "default.jpg").string(), "--format", "JPEG"}).status, 0);
    // `auto` copies the value out, which is needed because the opened image is a temporary that is
    // gone at the end of this statement.
    const auto quality = open_image(folder / "default.jpg").info().at("quality");
    EXPECT_EQ(std::get<std::int64_t>(quality), 95);
}

TEST_F(Cli, FormatNamesAndTheirAliasesWorkInAnyCase) {
    const std::string in = saved(test_support::pattern_image(Mode::RGB, 8, 8), "in.png");
    const std::pair<const char*, const char*> names[] = {
        {"jpg", "JPEG"}, {"JPG", "JPEG"}, {"Jpeg", "JPEG"}, {"tif", "TIFF"}, {"TIFF", "TIFF"},
        {"webp", "WEBP"}, {"Png", "PNG"}, {"ico", "ICO"},
    };
    for (const auto& [given, format] : names) {
        SCOPED_TRACE(given);
        // Names such as "out-jpg" have no extension, so nothing but the given format name can
        // choose the codec.
        const fs::path out = folder / (std::string("out-") + given);
        const Outcome result = run({"convert", in, out.string(), "--format", given});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ImageFile::open(out).codec().name, format);
    }
}

// Without --format, OUT is written as Save As writes it: JPEG and WebP at 95.
TEST_F(Cli, PlainConvertPassesSaveAsOptions) {
    const std::string in = saved(test_support::pattern_image(Mode::RGB, 16, 16), "in.png");
    const auto quality_of = [&](const std::string& name) {
        return std::get<std::int64_t>(open_image(folder / name).info().at("quality"));
    };
    ASSERT_EQ(run({"convert", in, (folder / "saved.jpg").string()}).status, 0);
    EXPECT_EQ(quality_of("saved.jpg"), 95);
    // The extension in capitals is recognised too, and --quality replaces the default of 95.
    ASSERT_EQ(run({"convert", in, (folder / "asked.JPEG").string(), "--quality", "60"}).status, 0);
    EXPECT_EQ(quality_of("asked.JPEG"), 60);
    // WebP at 95 is lossy (no quality leaves a picture from a PNG lossy at 80): larger than at 10.
    ASSERT_EQ(run({"convert", in, (folder / "saved.webp").string()}).status, 0);
    ASSERT_EQ(run({"convert", in, (folder / "low.webp").string(), "--quality", "10"}).status, 0);
    // The sizes stand in for a quality value: the same picture encoded at 95 must take more bytes
    // than at 10.
    EXPECT_GT(fs::file_size(folder / "saved.webp"), fs::file_size(folder / "low.webp"));
}

TEST_F(Cli, EveryFailureNamesItsFile) {
    const std::string in = saved(test_support::pattern_image(Mode::RGBA, 8, 8), "in.png");
    std::vector<std::uint8_t> truncated = test_support::read_file(in);
    truncated.resize(truncated.size() / 2);
    test_support::write_file(folder / "cut.png", truncated);
    const std::string cut = (folder / "cut.png").string();
    // The PNG signature takes 8 bytes, the length and type of the first chunk 8 more, and the
    // width 4, so the file ends just before its height. Even info, which needs only the headers,
    // must fail.
    truncated.resize(20);  // within the header
    test_support::write_file(folder / "cut-header.png", truncated);
    const std::string cut_header = (folder / "cut-header.png").string();
    const std::string jpeg = (folder / "out.jpg").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The messages are beginnings, so the decoder's own words after "PNG: " are left open. Reading
    // and resizing errors name the input, while errors about writing name the output.
    const Case cases[] = {
        {{"convert", in, jpeg}, "'" + jpeg + "': cannot write mode RGBA as JPEG; use --format JPEG"},
        {{"convert", cut, jpeg}, "'" + cut + "': PNG: "},
        {{"info", cut_header}, "'" + cut_header + "': PNG: "},
        {{"rgba", cut}, "'" + cut + "': PNG: "},
        {{"convert", in, jpeg, "--resize", "100000x100000"}, "'" + in + "': resized image of 100000 x 100000"},
        // A file that is there, in a folder where no file can be made beside it.
        {{"convert", in, "/proc/self/comm", "--format", "png"},
         "cannot write '/proc/self/comm': its folder takes no new files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, StartsWith("orvelle-cli: error: " + c.message));
    }
    // Four of the rows name this path as OUT or could have begun to write it; none may leave a
    // file there.
    EXPECT_FALSE(fs::exists(jpeg));
}

// Two lines and status 2: what is wrong, and where the help is.
TEST_F(Cli, BadArgumentsSayWhatIsWrongAndExitWithTwo) {
    const std::string in = saved(test_support::pattern_image(Mode::L, 2, 2), "in.png");
    const std::string out = (folder / "out.png").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The input file is a good one, so in rows that use it the argument is the only thing wrong.
    // In "-pz" the p takes no value, so z is read as a further short option and is the one
    // reported. "-q0" gives q the joined value 0, which is below the range. "--f" begins three
    // option names and is refused, with all three listed.
    const Case cases[] = {
        {{}, "a command is needed: info, rgba or convert"},
        {{"show", in}, "unknown command 'show'"},
        {{"info"}, "info takes one FILE, 0 given"},
        {{"convert", in}, "convert takes IN and OUT, 1 given"},
        {{"info", in, "--frame", "-1"}, "--frame expects a frame number from 0, not '-1'"},
        {{"rgba", in, "--rotate", "90"}, "unknown option '--rotate' for rgba"},
        {{"info", in, "--display"}, "unknown option '--display' for info"},
        {{"convert", in, out, "--rotate", "45"}, "--rotate expects 90, -90 or 180, not '45'"},
        {{"convert", in, out, "--flip", "diagonal"}, "--flip expects horizontal or vertical, not 'diagonal'"},
        {{"convert", in, out, "--resize", "10"}, "--resize expects WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%, not '10'"},
        {{"convert", in, out, "--crop", "3,3,1,1"},
         "--crop expects a box whose right passes its left and bottom passes its top, not '3,3,1,1'"},
        {{"convert", in, out, "--dpi", "0,72"}, "--dpi expects X,Y of positive numbers, not '0,72'"},
        {{"convert", in, out, "--quality", "101"}, "--quality expects an integer from 1 to 100, not '101'"},
        {{"convert", in, out, "--format", "XCF"}, "unknown format 'XCF'"},
        {{"convert", in, out, "--dpi"}, "--dpi needs a value"},
        {{"convert", in, out, "-q"}, "--quality needs a value"},
        {{"convert", in, out, "--quality=0"}, "--quality expects an integer from 1 to 100, not '0'"},
        {{"convert", in, out, "-q0"}, "--quality expects an integer from 1 to 100, not '0'"},
        {{"convert", in, out, "--progress=yes"}, "--progress takes no value"},
        {{"convert", in, out, "--f", "png"}, "option '--f' is ambiguous: --frame, --format, --flip"},
        {{"convert", in, out, "--colour=red"}, "unknown option '--colour' for convert"},
        {{"convert", in, out, "-pz"}, "unknown option '-z' for convert"},
        {{"info", in, "-q", "80"}, "unknown option '-q' for info"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--version=2"}, "--version takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        // The second line points to the help of the command when there is one, and to the general
        // help otherwise, as for "show". The emptiness test must come first because the first row
        // has no element 0.
        const bool has_command = !c.arguments.empty() && orvelle_cli::find_command(c.arguments[0]);
        EXPECT_EQ(result.err, cli_test::usage_error(c.message, has_command ? c.arguments[0] : ""));
        EXPECT_EQ(result.out, "");
    }
    // Arguments are judged before anything is written, so none of the rows may create OUT.
    EXPECT_FALSE(fs::exists(out));
}

// The ways getopt users write the same call: a value after "=" or joined to
// its short option, grouped short options, unique abbreviations, options
// before and among the files; the OPs keep their order whatever their form.
TEST_F(Cli, OptionsAreWrittenAsInGnuTools) {
    const std::string in = saved(test_support::pattern_image(Mode::RGB, 6, 4), "in.png");
    const std::string out = (folder / "out.jpg").string();
    const Outcome reference = run({"convert", in, out, "--quality", "80", "--rotate", "90", "--flip", "horizontal"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // The bytes of the finished file are the yardstick: another spelling must give the same file
    // down to the last byte, not just a similar picture.
    const std::vector<std::uint8_t> expected = test_support::read_file(out);
    // The 6x4 source comes out 4 wide and 6 high, which shows that the turn took place.
    EXPECT_THAT(run({"info", out}).out, HasSubstr(R"("width": 4, "height": 6, "frames": 1, "info": {"quality": 80})"));
    // "--rot" and "--fl" work because each fits one option only; the shorter "--f" is an error in
    // the test above.
    const std::vector<std::vector<std::string>> same = {
        {"convert", in, out, "--quality=80", "--rotate=90", "--flip=horizontal"},
        {"convert", in, out, "-q80", "--rotate", "90", "--flip", "horizontal"},
        {"convert", in, out, "-q", "80", "--rot=90", "--fl", "horizontal"},
        {"convert", "--quality", "80", in, "--rotate", "90", out, "--flip", "horizontal"},
        {"convert", "-fjpeg", "-q", "80", in, out, "--rotate=90", "--flip=horizontal"},
    };
    for (const std::vector<std::string>& arguments : same) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Without this, a run that wrote nothing would pass on the file left by the run before.
        fs::remove(out);
        const Outcome result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(test_support::read_file(out), expected);
    }
    // The same two OPs the other way round give another picture.
    fs::remove(out);
    // Turning and then mirroring swaps rows and columns about one diagonal; mirroring and then
    // turning does so about the other. The size is the same, so only the content can tell them
    // apart.
    ASSERT_EQ(run({"convert", in, out, "-q80", "--flip=horizontal", "--rotate=90"}).status, 0);
    EXPECT_NE(test_support::read_file(out), expected);
    // Grouped short options with the value of the last one joined.
    fs::create_directory(folder / "batch");
    const std::string second = saved(test_support::pattern_image(Mode::L, 3, 3), "second.png");
    // In "-pj1" the p takes no value and j takes the 1. With -o, both files before it are inputs,
    // and each output in the folder has the name of its input.
    const Outcome grouped = run({"convert", in, second, "-o", (folder / "batch").string(), "-pj1", "-fpng"});
    EXPECT_EQ(grouped.status, 0) << grouped.err;
    EXPECT_THAT(grouped.err, HasSubstr("2/2 files"));
    EXPECT_TRUE(fs::exists(folder / "batch" / "in.png"));
    EXPECT_TRUE(fs::exists(folder / "batch" / "second.png"));
}

TEST_F(Cli, FailuresExitWithOneAndNeverLeaveAPartialOutput) {
    const std::string in = saved(test_support::pattern_image(Mode::I16, 4, 4), "in.png");
    const fs::path out = folder / "out.jpg";
    // OUT exists beforehand with known content, so the test can tell an untouched file from one
    // that was emptied, cut short or replaced.
    test_support::write_file(out, {'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // a part of it
    };
    // 100000 x 100000 is 10,000,000,000 pixels, far over the limit. The extension .xyz fails only
    // because no --format is given to decide instead.
    const Case cases[] = {
        {{"convert", (folder / "missing.png").string(), out.string()}, "missing.png"},
        {{"convert", in, out.string(), "--frame", "2"}, "frame 2 does not exist"},
        {{"convert", in, (folder / "out.xyz").string()}, "unknown file extension '.xyz'"},
        {{"convert", in, out.string(), "--resize", "100000x100000"}, "larger than the 1 gigapixel limit"},
        {{"convert", in, (folder / "no-such-folder" / "out.png").string()}, "cannot write"},
        {{"info", (folder / "missing.png").string()}, "missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, StartsWith("orvelle-cli: error: "));
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(text_of(out), "old");
    // run has already removed its two capture files, so any further name here was left by the
    // command itself.
    EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"in.png", "out.jpg"})) << "no temporary file left behind";
}

// Each way onto standard output fails with the reason, as a file write does.
TEST_F(Cli, AStandardOutputThatCannotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string in = saved(test_support::pattern_image(Mode::RGB, 4, 4), "in.png");
    // The inner vectors are spelled out because a range-for cannot deduce a type from nested
    // braces. The list covers text, raw pixels and an encoded picture sent to "-".
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", in}, std::vector<std::string>{"rgba", in},
          std::vector<std::string>{"convert", in, "-", "--format", "png"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"--version"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // /dev/full accepts being opened and then fails each write with "no space left". Short
        // output may sit in a buffer until it is flushed, so the failure may appear only at the
        // very end of the program.
        const Outcome result = run(arguments, "/dev/full");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "orvelle-cli: error: cannot write to standard output: No space left on device\n");
    }
}

TEST_F(Cli, HelpGoesToStandardOutput) {
    const Outcome result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    // Help that was asked for is a success on standard output, unlike a usage error, which goes to
    // standard error with status 2. Only the first line is fixed, so the rest of the text may
    // change.
    EXPECT_THAT(result.out, StartsWith("usage: orvelle-cli info FILE [--frame N]\n"));
}

}  // namespace
