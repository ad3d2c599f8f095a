// orvelle-cli over many files and through pipes, as scripts use it: --out-dir,
// info as JSON Lines, a failing file among good ones, --jobs, standard input
// and output, files that are not regular, --resize keeping the aspect ratio,
// --quality refused where it means nothing, and an interrupted batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/file.h"
#include "cli/outcome.h"
#include "support/run_command.h"
#include "support/test_support.h"

// Runs the built command-line tool as a separate process in a temporary folder, then checks its
// exit status, its two output streams and the files it leaves. The tests write their inputs with
// the imaging library, pass a script to the fixture's sh and compare the Outcome; the interrupted
// batch spawns the tool directly instead, because it needs the process id to send a signal. Status
// 0 means success, 1 a file or folder that failed, 2 a call refused as wrong usage. POSIX leaves
// it to the program to declare environ, which that spawn passes on.
extern char** environ;

using namespace imaging;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

namespace fs = std::filesystem;
using test_support::shell_quoted;

using cli_test::Outcome;
using cli_test::text_of;

// Splits at line feeds only: "a\nb\n" gives two lines and empty text gives none. A missing last
// line feed goes unnoticed, and carriage returns stay inside the line, which the progress test
// relies on.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class Batch : public testing::Test {
protected:
    // `script` runs in sh inside the test's folder; $CLI (exported) is the tool.
    Outcome sh(const std::string& script) {
        // The braces put the whole script under one redirection, so pipelines and chained commands
        // are captured together. The line feed before the closing brace ends the last command, so
        // a script needs no semicolon of its own. Quoting keeps folders with spaces in their names
        // working.
        const std::string command = "cd " + shell_quoted(folder.path().string()) + " && export CLI=" +
                                    shell_quoted(ORVELLE_CLI) + " && { " + script + "\n} >stdout 2>stderr";
        // The status is that of the script's last command; for a pipeline, that is its last stage.
        // A tool failing earlier in a pipe does not show here.
        const auto result = test_support::run_command(command);
        Outcome outcome{result.status, text_of(folder / "stdout"), text_of(folder / "stderr")};
        // The captures lie in the test's own folder, so they are removed once read. Otherwise
        // names_in(".") would list them.
        fs::remove(folder / "stdout");
        fs::remove(folder / "stderr");
        return outcome;
    }

    void save(const RasterImage& image, const std::string& name) { save_image(image, folder / name); }

    // A file that starts like a PNG and stops in its pixel data.
    void save_broken(const std::string& name) {
        save(test_support::pattern_image(Mode::RGB, 40, 40, 9), name);
        std::vector<std::uint8_t> bytes = test_support::read_file(folder / name);
        // Half the bytes still include the PNG signature and header, so the file is recognised and
        // fails while decoding. That gives the "PNG: " message the tests expect, not the one for
        // an unknown format.
        bytes.resize(bytes.size() / 2);
        test_support::write_file(folder / name, bytes);
    }

    std::vector<std::string> names_in(const std::string& sub) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / sub)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a plain
        // list. Subfolders are listed by name but not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own folder and
    // sees no files of another.
    test_support::TempDir folder;
};

// Five inputs, one of them broken: four outputs, the broken one named, exit
// 1; the same messages in the same order whatever the number of jobs.
TEST_F(Batch, OneBadFileFailsAloneAndTheOthersAreWritten) {
    // Every picture differs in size, so an output written under the wrong name by parallel jobs
    // would fail the pixel comparison.
    const RasterImage pictures[] = {test_support::pattern_image(Mode::RGB, 7, 5, 1),
                                    test_support::pattern_image(Mode::RGBA, 6, 6, 2),
                                    test_support::pattern_image(Mode::L, 9, 3, 3),
                                    test_support::pattern_image(Mode::RGB, 4, 8, 4)};
    save(pictures[0], "a.png");
    save(pictures[1], "b.png");
    save_broken("c.png");
    save(pictures[2], "d.png");
    save(pictures[3], "e.bmp");
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        // Starting again from an empty folder keeps the outputs of the first round from passing
        // for those of the second.
        fs::remove_all(folder / "out");
        fs::create_directory(folder / "out");
        const Outcome result =
            sh(std::string("$CLI convert a.png b.png c.png d.png e.bmp --out-dir out --jobs ") + jobs);
        EXPECT_EQ(result.status, 1);
        // ElementsAre with one matcher demands exactly one line, so a second message, or one about
        // a good file, fails too.
        EXPECT_THAT(lines_of(result.err), ElementsAre(StartsWith("orvelle-cli: error: 'c.png': PNG: ")));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(names_in("out"), (std::vector<std::string>{"a.png", "b.png", "d.png", "e.bmp"}));
        EXPECT_TRUE(open_image(folder / "out" / "a.png").same_pixels(pictures[0]));
        // The index is 3 although e.bmp is the fifth input, because the broken c.png has no entry
        // in pictures.
        EXPECT_TRUE(open_image(folder / "out" / "e.bmp").same_pixels(pictures[3]));
    }
    // Several failures are reported in the order of the inputs.
    save_broken("a.png");
    // With as many jobs as inputs, the failures may happen in any order. The messages must still
    // come out as a, c, missing, and b must still be converted.
    const Outcome twice = sh("$CLI convert a.png b.png c.png missing.png --out-dir out --format webp --jobs 4");
    EXPECT_EQ(twice.status, 1);
    EXPECT_THAT(lines_of(twice.err), ElementsAre(StartsWith("orvelle-cli: error: 'a.png': PNG: "),
                                                 StartsWith("orvelle-cli: error: 'c.png': PNG: "),
                                                 HasSubstr("'missing.png'")));
    EXPECT_EQ(ImageFile::open(folder / "out" / "b.webp").codec().name, "WEBP");
}

// Of an input's path, only the file name reaches the output folder: in/deeper/plain becomes
// out/plain with an extension added.
TEST_F(Batch, OutDirNamesEachOutputByItsInputAndTheFormat) {
    fs::create_directories(folder / "in" / "deeper");
    fs::create_directory(folder / "out");
    // The dot in the middle checks that just the last extension is replaced: photo.v2.jpg becomes
    // photo.v2.tiff, not photo.tiff.
    save(test_support::pattern_image(Mode::RGB, 5, 5), "in/photo.v2.jpg");
    // No extension: the content says PNG.
    save_image(test_support::pattern_image(Mode::RGB, 5, 5), folder / "in/deeper/plain", "PNG");
    struct Case {
        std::string options;
        std::vector<std::string> names;
    };
    // Without --format, a name that has an extension is kept and one without gets it from the
    // content. With --format, the extension is the format's usual one, however the option was
    // spelled: tif gives .tiff and JPEG gives .jpg.
    const Case cases[] = {
        {"", {"photo.v2.jpg", "plain.png"}},
        {"--format tif", {"photo.v2.tiff", "plain.tiff"}},
        {"--format JPEG --quality 40", {"photo.v2.jpg", "plain.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(folder / "out");
        fs::create_directory(folder / "out");
        const Outcome result = sh("$CLI convert in/photo.v2.jpg in/deeper/plain --out-dir out " + c.options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(names_in("out"), c.names);
    }
}

// Two inputs that would be written to one file, or an output that is an
// input: refused before anything is written.
TEST_F(Batch, CollisionsStopTheCallBeforeAnythingIsWritten) {
    fs::create_directories(folder / "one");
    fs::create_directories(folder / "two");
    fs::create_directories(folder / "out");
    save(test_support::pattern_image(Mode::RGB, 3, 3), "one/x.png");
    save(test_support::pattern_image(Mode::RGB, 3, 3), "two/x.png");
    save(test_support::pattern_image(Mode::RGB, 3, 3), "out/y.jpg");
    // A hard link gives the same file a second name, so writing to alias.jpg would also change
    // y.jpg.
    fs::create_hard_link(folder / "out/y.jpg", folder / "out/alias.jpg");
    const auto before = text_of(folder / "out/y.jpg");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Messages repeat the inputs as they were typed, so the path through ".." is not shortened.
    // Giving the same input twice counts as a collision too. In the last two cases one/x.png could
    // be written by itself, yet the whole call must stop.
    const Case cases[] = {
        {"one/x.png two/x.png --out-dir out", "'one/x.png' and 'two/x.png' would both be written as 'out/x.png'"},
        {"one/x.png one/x.png --out-dir out", "'one/x.png' and 'one/x.png' would both be written as 'out/x.png'"},
        {"one/x.png ./out/../two/x.png --out-dir out --format webp",
         "'one/x.png' and './out/../two/x.png' would both be written as 'out/x.webp'"},
        {"one/x.png out/y.jpg --out-dir out", "'out/y.jpg' would be written over the input 'out/y.jpg'"},
        {"one/x.png out/alias.jpg --out-dir out --format jpg --rotate 90",
         "'out/alias.jpg' would be written over the input 'out/alias.jpg'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome result = sh("$CLI convert " + c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("orvelle-cli: error: " + c.message + "\n"));
        // No x.png or x.webp may appear here, which shows that the check runs before the first
        // output and not as each file's turn comes.
        EXPECT_EQ(names_in("out"), (std::vector<std::string>{"alias.jpg", "y.jpg"}));
        EXPECT_EQ(text_of(folder / "out/y.jpg"), before);
    }
    // A missing output folder is an error and is not created. It counts as a failure, status 1,
    // not as wrong usage.
    const Outcome missing = sh("$CLI convert one/x.png --out-dir nowhere");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "orvelle-cli: error: cannot write into 'nowhere': there is no such folder\n");
}

// Three files give three JSON lines in their order, each with "file" and
// "file_size" first; one file gives the same keys.
TEST_F(Batch, InfoOverSeveralFilesIsJsonLines) {
    save(test_support::pattern_image(Mode::RGB, 5, 3), "a.png");
    save(test_support::pattern_image(Mode::L, 2, 7), "b.tif");
    save(test_support::pattern_image(Mode::RGB, 4, 4), "c.jpg");
    // Sizes are taken from disk when the test runs, because they depend on the encoders.
    const auto size = [&](const char* name) { return std::to_string(fs::file_size(folder / name)); };
    for (const char* jobs : {"", " --jobs 1", " --jobs 3"}) {
        SCOPED_TRACE(jobs);
        const Outcome result = sh(std::string("$CLI info a.png b.tif c.jpg") + jobs);
        EXPECT_EQ(result.status, 0) << result.err;
        // Each line is compared by its beginning, so later keys are left to other checks. The
        // order must match the arguments for every number of jobs.
        EXPECT_THAT(lines_of(result.out),
                    ElementsAre(StartsWith(R"({"file": "a.png", "file_size": )" + size("a.png") +
                                           R"(, "format": "PNG", "mode": "RGB", "width": 5, "height": 3,)"),
                                StartsWith(R"({"file": "b.tif", "file_size": )" + size("b.tif") +
                                           R"(, "format": "TIFF", "mode": "L", "width": 2, "height": 7,)"),
                                StartsWith(R"({"file": "c.jpg", "file_size": )" + size("c.jpg") +
                                           R"(, "format": "JPEG", "mode": "RGB", "width": 4)")));
    }
    const Outcome one_missing = sh("$CLI info a.png missing.png c.jpg");
    EXPECT_EQ(one_missing.status, 1);
    // The missing file gives no line of its own and does not stop c.jpg after it, so two lines
    // remain.
    EXPECT_EQ(lines_of(one_missing.out).size(), 2u);
    EXPECT_THAT(one_missing.err, HasSubstr("'missing.png'"));
    // One file alone must print exactly the line it gets among several. The line feed is added
    // back because lines_of drops it.
    EXPECT_EQ(sh("$CLI info a.png").out, lines_of(sh("$CLI info a.png b.tif").out).front() + "\n");
}

// "-" reads standard input and writes standard output; a pipe, a FIFO,
// /dev/stdin and a process substitution are read to their end.
TEST_F(Batch, StandardStreamsAndFilesThatAreNotRegular) {
    const RasterImage picture = test_support::pattern_image(Mode::RGBA, 6, 5);
    save(picture, "in.png");
    // The text keeps its opening brace. The checks below cut it off with substr(1), so that the
    // rest can follow the "file" and "file_size" keys.
    const std::string info = R"({"format": "PNG", "mode": "RGBA", "width": 6, "height": 5, "frames": 1, "info": {}})";
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string script;
    };
    // The FIFO's writer runs in the background because opening a FIFO to write blocks until
    // something opens it to read; in the foreground, info would not get to start. The cases differ
    // in file name and size, so just the start and end of the output are compared.
    std::vector<Case> cases = {
        {"cat in.png | $CLI info -"},
        {"$CLI info - < in.png"},
        {"cat in.png | $CLI info /dev/stdin"},
        {"cat in.png > fifo & $CLI info fifo"},
        {"$CLI convert in.png - --format png | $CLI info -"},
        {"cat in.png | $CLI convert - - --format PNG | $CLI info -"},
        {"cat in.png | $CLI convert - out.png && $CLI info out.png"},
    };
    // Process substitution belongs to bash, not to plain sh. The single quotes leave $CLI for the
    // inner bash, which knows it because sh exported it.
    if (test_support::program_present("bash")) cases.push_back({"bash -c '$CLI info <(cat in.png)'"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome result = sh(c.script);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, StartsWith(R"({"file": ")"));
        EXPECT_THAT(result.out, EndsWith(", " + info.substr(1) + "\n"));
    }
    // A stream is named "-" and its size is what it held.
    EXPECT_EQ(sh("cat in.png | $CLI info -").out, R"({"file": "-", "file_size": )" +
                                                      std::to_string(fs::file_size(folder / "in.png")) + ", " +
                                                      info.substr(1) + "\n");
    // The redirection inside the script wins over the one around it, so the image goes to copy.png
    // and not into the captured output.
    const Outcome piped = sh("cat in.png | $CLI convert - - --format png > copy.png");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(open_image(folder / "copy.png").same_pixels(picture));
    const Outcome raw = sh("$CLI rgba - < in.png");
    EXPECT_EQ(std::vector<std::uint8_t>(raw.out.begin(), raw.out.end()), test_support::rgba_bytes(picture));
    // What a failure on standard input names.
    const Outcome broken = sh("head -c 20 in.png | $CLI info -");
    // 20 bytes hold the 8-byte signature, the first chunk's length and type, and 4 bytes of its
    // data. That is enough to be recognised as PNG, but the header is cut short.
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.err, StartsWith("orvelle-cli: error: standard input: PNG: "));
}

// "--" ends the options: a file whose name starts with a dash, even "--help",
// is a file after it and an option before it.
TEST_F(Batch, TwoDashesEndTheOptions) {
    save(test_support::pattern_image(Mode::RGB, 4, 4), "-q.png");
    // The two commands are joined, so status 0 covers both. As convert prints nothing, the output
    // begins with the line from info.
    const Outcome after = sh("$CLI convert -- -q.png out.png && $CLI info -- -q.png");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_THAT(after.out, StartsWith(R"({"file": "-q.png", )"));
    EXPECT_TRUE(fs::exists(folder / "out.png"));
    // Without the dashes, "-q.png" is taken as the short option -q with the value ".png", hence a
    // complaint about an integer.
    const Outcome before = sh("$CLI convert -q.png out.png");
    EXPECT_EQ(before.status, 2);
    EXPECT_EQ(before.err, cli_test::usage_error("--quality expects an integer from 1 to 100, not '.png'", "convert"));
    // Status 1 and an error about opening the file show that --help was looked up as a file and
    // not acted on.
    const Outcome help = sh("$CLI info -- --help");
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "orvelle-cli: error: cannot open '--help': No such file or directory\n");
}

TEST_F(Batch, ArgumentsThatCannotWorkAreUsageErrors) {
    save(test_support::pattern_image(Mode::RGB, 4, 4), "in.png");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Here "-5%" must be taken as the value of --resize and refused as such, not reported as an
    // unknown option.
    const Case cases[] = {
        {"convert in.png -", "writing to standard output ('-') needs --format"},
        {"convert in.png a.png b.png", "convert takes IN and OUT, 3 given; several inputs are written with --out-dir DIR"},
        {"info - -", "standard input ('-') can be read only once"},
        {"convert - in.png --out-dir .", "standard input ('-') has no name to be written under in --out-dir"},
        {"convert --out-dir .", "convert --out-dir takes one IN or more, 0 given"},
        {"convert in.png --out-dir . --jobs 0", "--jobs expects a positive integer, not '0'"},
        {"rgba in.png in.png", "rgba takes one FILE, 2 given"},
        {"info in.png --progress", "unknown option '--progress' for info"},
        {"convert in.png out.png --resize 50", "--resize expects WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%, not '50'"},
        {"convert in.png out.png --resize 0x", "--resize expects WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%, not '0x'"},
        {"convert in.png out.png --resize x", "--resize expects WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%, not 'x'"},
        {"convert in.png out.png --resize -5%", "--resize expects WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%, not '-5%'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome result = sh("$CLI " + c.arguments);
        EXPECT_EQ(result.status, 2);
        // The usage text belongs to the subcommand, which is everything before the first space:
        // "rgba in.png in.png" gives "rgba". Each case therefore needs a space after its command.
        EXPECT_EQ(result.err, cli_test::usage_error(c.message, c.arguments.substr(0, c.arguments.find(' '))));
    }
    // None of the refused calls may leave a file, neither out.png nor a.png.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"in.png"}));
}

// --quality where the format written takes none is refused, naming it;
// wherever it is taken it stays as before.
TEST_F(Batch, QualityForAFormatWithoutOneIsRefused) {
    save(test_support::pattern_image(Mode::RGB, 4, 4), "in.png");
    save(test_support::pattern_image(Mode::RGB, 4, 4), "in.jpg");
    fs::create_directory(folder / "out");
    struct Case {
        std::string arguments;
        std::string refused;  // the format named, or empty where it is taken
    };
    // --format outranks the output's extension: out.jpg with gif is refused as GIF, and out.png
    // with jpeg is accepted. In a batch, one PNG input is enough to refuse the call, although
    // in.jpg could take the option.
    const Case cases[] = {
        {"convert in.png out.png --quality 50", "PNG"},
        {"convert in.png out.jpg --quality 50 --format gif", "GIF"},
        {"convert in.png - --format bmp --quality 50", "BMP"},
        {"convert in.jpg in.png --out-dir out --quality 50", "PNG"},
        {"convert in.png --out-dir out --format TIFF --quality 50", "TIFF"},
        {"convert in.png out.webp --quality 50", ""},
        {"convert in.png out.png --quality 50 --format jpeg", ""},
        {"convert in.jpg --out-dir out --quality 50", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome result = sh("$CLI " + c.arguments);
        if (c.refused.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, cli_test::usage_error(c.refused + " takes no --quality (JPEG and WEBP do)", "convert"));
        // This relies on the order of the cases. The accepted jpeg case writes out.png, so a
        // refused case placed after it would find that file and fail here.
        EXPECT_FALSE(fs::exists(folder / "out.png"));
    }
    EXPECT_EQ(names_in("out"), (std::vector<std::string>{"in.jpg"})) << "only the call that was not refused wrote";
}

TEST_F(Batch, ResizeKeepsTheAspectRatioAsImageMagickRounds) {
    save(test_support::pattern_image(Mode::RGB, 1600, 1001), "wide.png");
    save(test_support::pattern_image(Mode::RGB, 5, 3), "small.png");
    struct Case {
        std::string file;
        std::string geometry;
        int width;
        int height;
    };
    // The side not given follows the ratio, and halves go up. For wide.png, 800x gives 1001 * 800
    // / 1600 = 500.5, so 501, and x600 gives 1600 * 600 / 1001 = 959.04, so 959. For small.png,
    // 150% gives 7.5 and 4.5, so 8 by 5.
    const Case cases[] = {
        {"wide.png", "50%", 800, 501},  // 500.5 goes up
        {"wide.png", "800x", 800, 501},
        {"wide.png", "x600", 959, 600},
        {"small.png", "50%", 3, 2},
        {"small.png", "150%", 8, 5},
        {"small.png", "x1", 2, 1},
        {"small.png", "2x3", 2, 3},  // exact, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.geometry);
        const Outcome result = sh("$CLI convert " + c.file + " out.png --resize " + c.geometry);
        // Stops the test on failure, since out.png from the case before would still be there to be
        // measured.
        ASSERT_EQ(result.status, 0) << result.err;
        const RasterImage resized = open_image(folder / "out.png");
        EXPECT_EQ(resized.width(), c.width);
        EXPECT_EQ(resized.height(), c.height);
    }
}

TEST_F(Batch, DoubleDashEndsTheOptions) {
    save(test_support::pattern_image(Mode::RGB, 4, 4), "--odd.png");
    // Options before the dashes still apply, and the output may begin with dashes just as the
    // input may.
    const Outcome result = sh("$CLI convert --rotate 90 -- --odd.png --dash.jpg");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(open_image(folder / "--dash.jpg").format(), "JPEG");
}

// A forced progress line ends with the count of all files; without a
// terminal, and with --quiet, standard error stays clean.
TEST_F(Batch, ProgressShowsOnlyWhereAsked) {
    save(test_support::pattern_image(Mode::RGB, 4, 4), "a.png");
    save(test_support::pattern_image(Mode::RGB, 4, 4), "b.png");
    fs::create_directory(folder / "out");
    const Outcome forced = sh("$CLI convert a.png b.png --out-dir out --progress");
    EXPECT_EQ(forced.status, 0);
    EXPECT_THAT(forced.err, StartsWith("\r"));
    // Redraws are separated by carriage returns, not line feeds, so they all fall into one entry
    // of lines_of. The last entry must hold the full count.
    EXPECT_THAT(lines_of(forced.err).back(), HasSubstr("\r2/2 files, "));
    EXPECT_EQ(sh("$CLI convert a.png b.png --out-dir out").err, "");
    // Given both options, --quiet wins over --progress.
    EXPECT_EQ(sh("$CLI convert a.png b.png --out-dir out --progress --quiet").err, "");
    // A failure's message stands on a line of its own.
    fs::remove(folder / "b.png");
    const Outcome failed = sh("$CLI convert a.png b.png --out-dir out --progress");
    // The carriage return right before the message puts it at the start of the line, not behind
    // the progress text.
    EXPECT_THAT(failed.err, HasSubstr("\rorvelle-cli: error: cannot open 'b.png'"));
}

// Ended by a signal in the middle of a batch, the tool leaves only whole
// files: each output there decodes, and no temporary is left behind.
TEST_F(Batch, AnInterruptedBatchLeavesNoPartialOutput) {
    // These strings stay outside the loop because argv points into them. The child is not started
    // in the test's folder as sh does it, so the paths are given in full.
    std::vector<std::string> arguments = {ORVELLE_CLI, "convert"};
    // Sixteen pictures of 700 by 700 give two jobs enough work for the signal to arrive while
    // files are still being written.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "in" + std::to_string(i) + ".png";
        save(test_support::pattern_image(Mode::RGB, 700, 700, unsigned(i)), name);
        arguments.push_back((folder / name).string());
    }
    fs::create_directory(folder / "out");
    for (const std::string& extra :
         std::vector<std::string>{"--out-dir", (folder / "out").string(), "--format", "tiff", "--jobs", "2"})
        arguments.push_back(extra);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        for (const auto& entry : fs::directory_iterator(folder / "out")) fs::remove(entry.path());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        // The argument array has to end with a null pointer, as posix_spawn finds its length that
        // way.
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Once the first file is there, the batch is under way.
        for (int wait = 0; wait < 3000 && fs::is_empty(folder / "out"); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit is accepted as well, because the batch may finish before the signal
        // reaches it.
        EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
        }
        for (const auto& entry : fs::directory_iterator(folder / "out")) {
            SCOPED_TRACE(entry.path().string());
            // Only finished output names match, so a temporary left under another name fails here.
            EXPECT_THAT(entry.path().filename().string(), testing::MatchesRegex("in[0-9]+\\.tiff"));
            // Opening the file decodes it, so a TIFF cut off partway would not pass as whole.
            EXPECT_EQ(open_image(entry.path()).width(), 700);
        }
    }
}

// A stream is read only as far as it must be: info stops within its first
// 128 MB however long it goes on (the writer of a 1 GB stream is cut off), and
// a stream whose first bytes are no image fails at once, even one without end.
TEST_F(Batch, StreamsAreReadOnlyAsFarAsNeeded) {
    save(test_support::pattern_image(Mode::RGB, 6, 5), "in.png");
    // Outside the sanitizers, a fault that reads on gets 4 GB, not the machine.
    const std::string cap = test_support::kSanitized ? "" : "ulimit -v 4000000; ";
    // After the image come 1 GiB of zeros. When info exits early the pipe breaks and head fails,
    // so echo does not run and the file "written" is missing; if it exists, the whole stream was
    // taken in.
    const Outcome long_stream =
        sh(cap + "{ cat in.png; head -c 1073741824 /dev/zero && echo whole > written; } | $CLI info -");
    EXPECT_EQ(long_stream.status, 0) << long_stream.err;
    EXPECT_THAT(long_stream.out,
                EndsWith(R"("format": "PNG", "mode": "RGB", "width": 6, "height": 5, "frames": 1, "info": {}})" "\n"));
    EXPECT_FALSE(fs::exists(folder / "written"));

    // /dev/zero has no end, so a command that read its input whole before looking at the format
    // would not finish normally. Both commands must give up on the first bytes.
    for (const std::string command : {"info", "rgba"}) {
        SCOPED_TRACE(command);
        const Outcome endless = sh(cap + "$CLI " + command + " /dev/zero");
        EXPECT_EQ(endless.status, 1);
        EXPECT_EQ(endless.err, "orvelle-cli: error: cannot identify image file '/dev/zero': not a format this program reads\n");
    }
}

}  // namespace
