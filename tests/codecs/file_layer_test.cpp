// The file layer: opening by content, frames, choosing the encoder, and the
// atomic write that never damages the file already there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "imaging/error.h"
#include "imaging/codecs/orientation.h"
#include "imaging/file.h"
#include "support/test_support.h"

using namespace imaging;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Exercises opening, saving and extension lookup against real files on disk. Each test gets a
// fresh temporary folder and a 5 x 4 RGB picture, since googletest builds a new fixture per test.
// Tests write either a picture through `save_image` or raw bytes, act on that file, then check the
// reopened pixels, the error text or the folder's listing. PNG is lossless, so pixels can be
// compared exactly after a round trip.
class FileLayer : public testing::Test {
protected:
    // Sorted because a directory iterator promises no order. Entries of any kind are listed, so a
    // leftover temporary makes an exact comparison fail.
    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Catches only `Error`; an exception of another type escapes and fails the test. Without an
    // exception it records a failure and returns an empty string, so the caller's substring check
    // fails too.
    std::string error_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    test_support::TempDir folder;
    RasterImage picture = test_support::pattern_image(Mode::RGB, 5, 4);
};

TEST_F(FileLayer, FormatComesFromTheContentNotTheName) {
    save_image(picture, folder / "picture.png");
    // Renamed after saving, because saving straight to a .jpg name would pick the JPEG encoder and
    // leave name and content in agreement.
    fs::rename(folder / "picture.png", folder / "picture.jpg");
    const RasterImage opened = open_image(folder / "picture.jpg");
    EXPECT_EQ(opened.format(), "PNG");
    EXPECT_TRUE(opened.same_pixels(picture));
}

TEST_F(FileLayer, FilesThatAreNoImageFailNamingTheFile) {
    test_support::write_file(folder / "notes.png", {'h', 'e', 'l', 'l', 'o'});
    test_support::write_file(folder / "empty.png", {});
    fs::create_directory(folder / "folder.png");
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"notes.png", "cannot identify image file '" + (folder / "notes.png").string() + "'"},
        {"empty.png", "cannot identify image file"},
        {"folder.png", "it is a folder"},
        {"missing.png", "No such file or directory"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(error_of([&] { open_image(folder / c.file); }), HasSubstr(c.message)) << c.file;
}

TEST_F(FileLayer, GoingPastTheLastFrameKeepsTheCurrentOne) {
    save_image(picture, folder / "one.png");
    ImageFile file = ImageFile::open(folder / "one.png");
    // The file has one frame, so 1 and -1 are the nearest indices outside the valid range on
    // either side.
    EXPECT_THROW(file.seek(1), EndOfFrames);
    EXPECT_THROW(file.seek(-1), EndOfFrames);
    EXPECT_EQ(file.frame(), 0);
    EXPECT_TRUE(file.image().same_pixels(picture));
}

TEST_F(FileLayer, EncoderComesFromTheFormatNameElseTheExtension) {
    save_image(picture, folder / "upper.PNG");
    EXPECT_EQ(open_image(folder / "upper.PNG").format(), "PNG");
    save_image(picture, folder / "named.bin", "png");
    EXPECT_EQ(open_image(folder / "named.bin").format(), "PNG");

    EXPECT_THAT(error_of([&] { save_image(picture, folder / "noextension"); }), HasSubstr("has no extension"));
    EXPECT_THAT(error_of([&] { save_image(picture, folder / "a.xyz"); }), HasSubstr("unknown file extension '.xyz'"));
    // The extension is valid here, so the error shows that a given format name is not ignored in
    // favour of the extension.
    EXPECT_THAT(error_of([&] { save_image(picture, folder / "a.png", "XCF"); }), HasSubstr("unknown image format 'XCF'"));
    EXPECT_THAT(error_of([&] { save_image(RasterImage(), folder / "a.png"); }), HasSubstr("empty image"));
}

TEST_F(FileLayer, FailedSaveLeavesTheOldFileAndNoTemporary) {
    test_support::write_file(folder / "keep.jpg", {'o', 'l', 'd'});
    EXPECT_THAT(error_of([&] { save_image(RasterImage(Mode::RGBA, 2, 2), folder / "keep.jpg"); }),
                HasSubstr("cannot write mode RGBA as JPEG"));
    EXPECT_EQ(test_support::read_file(folder / "keep.jpg"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"keep.jpg"});
}

TEST_F(FileLayer, SavingOverAFileKeepsItsPermissions) {
    test_support::write_file(folder / "shared.png", {'o', 'l', 'd'});
    // 0640 differs from the 0644 a new file gets under the common umask 022, which tells kept
    // permissions from default ones.
    fs::permissions(folder / "shared.png", fs::perms(0640));
    save_image(picture, folder / "shared.png");
    EXPECT_EQ(fs::status(folder / "shared.png").permissions(), fs::perms(0640));
    EXPECT_TRUE(open_image(folder / "shared.png").same_pixels(picture));

    // The umask belongs to the whole process, so it is pinned for this one save and restored at
    // once. A new file then gets 0666 less 022, which is 0644, whatever the environment set.
    const mode_t mask = ::umask(022);
    save_image(picture, folder / "new.png");
    ::umask(mask);
    EXPECT_EQ(fs::status(folder / "new.png").permissions(), fs::perms(0644));
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"new.png", "shared.png"}));
}

TEST_F(FileLayer, SavesUnderTheLongestNameAFolderTakes) {
    // 251 + 4 = 255 bytes, the usual limit for one name, so a temporary named by lengthening this
    // one could not be created.
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes
    save_image(picture, folder / name);
    EXPECT_TRUE(open_image(folder / name).same_pixels(picture));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{name});
}

TEST_F(FileLayer, SavingOverASymbolicLinkWritesTheFileItPointsTo) {
    fs::create_directory(folder / "real");
    test_support::write_file(folder / "real" / "target.png", {'o', 'l', 'd'});
    // The link's target is relative and so resolves from the link's own folder, not from the
    // working directory.
    fs::create_symlink(fs::path("real") / "target.png", folder / "link.png");
    save_image(picture, folder / "link.png");
    // Renaming a finished file onto the link's own path would replace the link with a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    EXPECT_TRUE(open_image(folder / "real" / "target.png").same_pixels(picture));
}

// An ICC profile may be as large as the file: taking the picture out of its
// file, and turning an upright picture upright, keep the profile's bytes
// where they are instead of copying them.
TEST_F(FileLayer, TakingThePictureOutCopiesNoProfile) {
    RasterImage tagged = picture;
    tagged.info()["icc_profile"] = Bytes(4096, 7);
    for (const char* name : {"tagged.tif", "tagged.webp", "tagged.bmp", "tagged.jpg"}) {
        SCOPED_TRACE(name);
        save_image(tagged, folder / name);
        ImageFile file = ImageFile::open(folder / name);
        const Bytes* held = value_as<Bytes>(icc_profile_of(file.image().info()));
        ASSERT_TRUE(held);
        // Only the buffer's address is kept for comparison; `held` points into the file's picture
        // and must not be used once that is moved out.
        const std::uint8_t* bytes = held->data();
        const RasterImage taken = std::move(file).take_image();
        const Bytes* kept = value_as<Bytes>(icc_profile_of(taken.info()));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->data(), bytes);
        EXPECT_EQ(*kept, Bytes(4096, 7));
    }
    // A copy with its own profile buffer, so the address is taken afresh. Orientation 1 means
    // already upright, and the picture is moved in and out, so an unchanged address shows the
    // buffer was handed along.
    RasterImage upright = tagged;
    const std::uint8_t* bytes = value_as<Bytes>(icc_profile_of(upright.info()))->data();
    upright = apply_orientation(std::move(upright), 1);
    EXPECT_EQ(value_as<Bytes>(icc_profile_of(upright.info()))->data(), bytes);
    upright = upright_by_exif(std::move(upright));
    EXPECT_EQ(value_as<Bytes>(icc_profile_of(upright.info()))->data(), bytes);
}

TEST(ExtensionOf, TakesTheLastDotOfTheFileNameLowerCased) {
    // Edge cases: a leading dot starts a hidden name, not an extension; a dot in a folder's name
    // does not count; a trailing dot yields "." rather than nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", ".jpg"}, {"archive.tar.gz", ".gz"}, {"dir/.profile", ""},
        {"noext", ""},         {"dir.d/file", ""},         {"name.", "."},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(extension_of(path), extension) << path;
}

}  // namespace
