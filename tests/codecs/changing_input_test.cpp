// Files that change while they are read: truncated, grown, rewritten in place
// or replaced at a fixed point of the read (the file layer's input seam). A
// small file is read into memory and changes after its first read; a large one
// (16 MB and more) is mapped and changes before its first byte is decoded, so
// its decoder then meets pages that are gone. A header is read from a mapping
// whatever the size. Each read ends in an error naming the file, or in what the
// file held before or after the change; never in a signal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/input_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::FileHeader;
using imaging::Mode;
using imaging::RasterImage;
using testing::HasSubstr;

// What a change does to `file`; `other` is another picture's file of the same format.
struct Change {
    const char* name;
    std::function<void(const fs::path& file, const std::vector<std::uint8_t>& other)> apply;
};

void write_at_start(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
}

const Change kChanges[] = {
    {"truncated to 1000000 bytes", [](const fs::path& file, auto&) { ASSERT_EQ(::truncate(file.c_str(), 1000000), 0); }},
    {"truncated to nothing", [](const fs::path& file, auto&) { ASSERT_EQ(::truncate(file.c_str(), 0), 0); }},
    {"grown by 1 MB",
     [](const fs::path& file, auto&) {
         const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const std::vector<std::uint8_t> tail(1 << 20, 0x55);
         ASSERT_EQ(::write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
         ::close(fd);
     }},
    {"rewritten in place", [](const fs::path& file, const auto& other) { write_at_start(file, other); }},
    {"replaced under its name",
     [](const fs::path& file, const auto& other) {
         const fs::path next = file.string() + ".next";
         test_support::write_file(next, other);
         fs::rename(next, file);
     }},
};

struct Input {
    const char* format;
    const char* extension;
    int side;  // pixels, square
    bool mapped;
};

std::string input_name(const testing::TestParamInfo<Input>& info) {
    return std::string(info.param.format) + (info.param.mapped ? "_Mapped" : "_Read");
}

class ChangingInput : public testing::TestWithParam<Input> {
protected:
    void SetUp() override {
        // Noise, so that every format's file is about the size of its pixels.
        const Input& input = GetParam();
        imaging::SaveOptions options;
        options.quality = 100;
        before_ = imaging::encode_image(test_support::pattern_image(Mode::RGB, input.side, input.side, 1),
                                        input.format, options);
        after_ = imaging::encode_image(test_support::pattern_image(Mode::RGB, input.side, input.side, 2),
                                       input.format, options);
        constexpr std::size_t kMapped = std::size_t(16) << 20;
        ASSERT_EQ(before_.size() >= kMapped, input.mapped) << before_.size() << " bytes";
        ASSERT_GT(before_.size(), imaging::kInputReadBytes);  // read in more than one piece
        old_picture_ = imaging::ImageFile::open_bytes(before_).image();
        new_picture_ = imaging::ImageFile::open_bytes(after_).image();
        old_header_ = imaging::read_header_bytes(before_);
        new_header_ = imaging::read_header_bytes(after_);
    }
    void TearDown() override { imaging::set_input_seam({}); }

    // A fresh copy of the file, dated long ago as a file that was there
    // before would be, and the seam set to make `change` at its first call.
    fs::path file_to_change(const Change& change) {
        const fs::path file = folder_ / (std::string("picture") + GetParam().extension);
        test_support::write_file(file, before_);
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
        imaging::set_input_seam([this, file, &change, done = false](const fs::path& read) mutable {
            if (done || read != file) return;
            done = true;
            change.apply(file, after_);
        });
        return file;
    }

    static void expect_names_the_change(const std::string& message, const fs::path& file) {
        EXPECT_THAT(message, HasSubstr(imaging::display_name(file)));
        EXPECT_THAT(message, HasSubstr("while it was read"));
    }

    test_support::TempDir folder_;
    std::vector<std::uint8_t> before_, after_;
    RasterImage old_picture_, new_picture_;
    FileHeader old_header_, new_header_;
};

bool same_header(const FileHeader& a, const FileHeader& b) {
    return a.format == b.format && a.frames == b.frames && a.frame == b.frame;
}

TEST_P(ChangingInput, DecodingEndsInAnErrorNamingTheFileOrInTheOldOrNewPicture) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const fs::path file = file_to_change(change);
        try {
            const RasterImage opened = imaging::ImageFile::open(file).image();
            EXPECT_TRUE(opened.same_pixels(old_picture_) || opened.same_pixels(new_picture_));
        } catch (const imaging::Error& error) {
            expect_names_the_change(error.what(), file);
        }
    }
}

TEST_P(ChangingInput, ReadingTheHeaderEndsInAnErrorNamingTheFileOrInTheOldOrNewHeader) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const fs::path file = file_to_change(change);
        try {
            const FileHeader header = imaging::read_file_header(file);
            EXPECT_TRUE(same_header(header, old_header_) || same_header(header, new_header_));
        } catch (const imaging::Error& error) {
            expect_names_the_change(error.what(), file);
        }
    }
}

// A file that stays as it was reads as it always did, the seam called all the same.
TEST_P(ChangingInput, AFileLeftAloneReadsWhole) {
    const Change nothing{"nothing", [](const fs::path&, auto&) {}};
    const fs::path file = file_to_change(nothing);
    EXPECT_TRUE(imaging::ImageFile::open(file).image().same_pixels(old_picture_));
    EXPECT_TRUE(same_header(imaging::read_file_header(file), old_header_));
}

INSTANTIATE_TEST_SUITE_P(Formats, ChangingInput,
                         testing::Values(Input{"BMP", ".bmp", 1000, false}, Input{"BMP", ".bmp", 2500, true},
                                         Input{"TIFF", ".tif", 1000, false}, Input{"TIFF", ".tif", 2500, true},
                                         Input{"PNG", ".png", 1000, false}, Input{"PNG", ".png", 2500, true},
                                         Input{"JPEG", ".jpg", 1000, false}, Input{"JPEG", ".jpg", 2500, true}),
                         input_name);

}  // namespace
