// Every allocation of a decode, an encode, a conversion and a save made to
// fail in turn: each run ends whole or with the library's error (named after
// the file where it crosses the command-line tool's file boundary), with
// nothing leaked (the sanitizer build checks), the target as it was and no
// temporary left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <typeinfo>
#include <string>
#include <vector>

#include "document/edit.h"
#include "document/save_rules.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_parallel_encode.h"
#include "imaging/codecs/jpeg/jpeg_transform.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/allocation_failure.h"
#include "support/test_support.h"
#include "tools/orvelle-cli/command_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::Codec;
using imaging::Mode;
using imaging::RasterImage;
using test_support::AllocationRun;
using test_support::sweep_allocation_failures;

// The runs must fail at the same allocation each time: one thread.
const bool kOneThread = ::setenv("ORVELLE_THREADS", "1", 1) == 0;

// Small, so that a sweep of every allocation stays short; RGBA where the
// format keeps it, so that the alpha paths run too.
RasterImage small_picture(const Codec& codec) {
    const bool alpha = codec.stores.modes.contains(Mode::RGBA) || codec.name == "ICO" || codec.name == "ICNS";
    return test_support::pattern_image(alpha ? Mode::RGBA : Mode::RGB, 16, 16);
}

std::string file_name(const Codec& codec, const std::string& stem) {
    return stem + std::string(codec.extensions.front());
}

// What a failed run may end with: the library's error, or (inside the
// library, where no file is named yet) memory that could not be had.
void expect_library_failure(const AllocationRun& run) {
    try {
        std::rethrow_exception(run.failure);
    } catch (const imaging::Error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "allocation " << run.failing << " ended in " << typeid(e).name() << ": " << e.what();
    }
}

// Past the tool's file boundary: always an Error that names the file.
void expect_error_naming(const AllocationRun& run, const std::string& label) {
    try {
        std::rethrow_exception(run.failure);
    } catch (const imaging::Error& e) {
        EXPECT_NE(std::string(e.what()).find(label), std::string::npos)
            << "allocation " << run.failing << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "allocation " << run.failing << " ended in " << typeid(e).name() << ": " << e.what();
    }
}

// The folder holds exactly `names`: a failed write left no temporary.
void expect_folder_holds(const fs::path& folder, std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
}

bool same_pixels(const RasterImage& a, const RasterImage& b) {
    return test_support::rgba_bytes(a) == test_support::rgba_bytes(b);
}

// Runs `body(codec, folder)` for every format the program writes, each in a
// fresh folder.
template <class Body>
void for_each_written_format(const Body& body) {
    for (const Codec* codec : imaging::all_codecs()) {
        if (!codec->write) continue;
        SCOPED_TRACE(std::string(codec->name));
        test_support::TempDir dir;
        body(*codec, dir);
    }
}

TEST(AllocationFailure, EveryDecodeEndsWholeOrWithAnErrorNamingTheFile) {
    ASSERT_TRUE(kOneThread);
    for_each_written_format([&](const Codec& codec, const test_support::TempDir& dir) {
        const fs::path path = dir / file_name(codec, "small");
        test_support::write_file(path, codec.encode(small_picture(codec), {}));
        const RasterImage expected = imaging::open_image(path);
        const std::string label = imaging::display_name(path);
        RasterImage decoded;
        const long allocations = sweep_allocation_failures(
            [&] { decoded = orvelle_cli::about_file(label, [&] { return imaging::open_image(path); }); },
            [&](const AllocationRun& run) {
                if (run.failure)
                    expect_error_naming(run, label);
                else
                    EXPECT_TRUE(same_pixels(expected, decoded)) << "allocation " << run.failing;
            });
        EXPECT_GT(allocations, 0);
        // The header alone, as `info` reads it.
        sweep_allocation_failures(
            [&] { (void)orvelle_cli::about_file(label, [&] { return imaging::read_file_header(path); }); },
            [&](const AllocationRun& run) {
                if (run.failure) expect_error_naming(run, label);
            });
    });
}

// The parallel JPEG decoder's own buffers, its parts run one after another.
TEST(AllocationFailure, TheParallelJpegDecoderEndsWholeOrWithAnError) {
    ASSERT_TRUE(kOneThread);
    const RasterImage picture = test_support::pattern_image(Mode::RGB, 48, 40);
    const imaging::Bytes bytes = imaging::jpeg::encode_sampled(picture, 2, 2, 0);
    const RasterImage expected = imaging::jpeg::decode_jpeg(bytes, imaging::jpeg::Decoder::LibjpegOnly);
    RasterImage decoded;
    sweep_allocation_failures([&] { decoded = imaging::jpeg::decode_jpeg(bytes, imaging::jpeg::Decoder::Parallel, 3); },
                              [&](const AllocationRun& run) {
                                  if (run.failure)
                                      expect_library_failure(run);
                                  else
                                      EXPECT_TRUE(same_pixels(expected, decoded)) << "allocation " << run.failing;
                              });
}

// The JPEG paths that work in bands, their bands one after another on a
// picture small enough for a short sweep: the banded encoder (which the
// encoder takes from a megapixel on) and the lossless turn.
TEST(AllocationFailure, TheBandedJpegPathsEndWholeOrWithAnError) {
    ASSERT_TRUE(kOneThread);
    // Whole MCUs, so that the quarter turn is lossless.
    const RasterImage picture = test_support::pattern_image(Mode::RGB, 48, 48);
    const imaging::jpeg::BandedPicture banded{
        picture, JCS_RGB, [](jpeg_compress_struct& cinfo) { jpeg_set_quality(&cinfo, 85, TRUE); },
        [](jpeg_compress_struct& cinfo) { jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>("c"), 1); }};
    const imaging::Bytes file = imaging::jpeg::encode_sampled(picture, 2, 2, 0);
    const imaging::jpeg::LosslessStep quarter_turn = imaging::jpeg::Turn{6};
    const struct {
        const char* name;
        std::function<imaging::Bytes()> run;
    } cases[] = {
        {"banded encoder",
         [&] {
             constexpr int kBandRows = 1;  // three bands
             return imaging::jpeg::encode_in_bands(banded, imaging::jpeg::sampled_tables(banded, kBandRows), kBandRows);
         }},
        {"lossless turn", [&] { return imaging::jpeg::transform_losslessly(file, {&quarter_turn, 1}, std::nullopt).value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const imaging::Bytes expected = c.run();
        imaging::Bytes made;
        const long allocations = sweep_allocation_failures([&] { made = c.run(); },
                                                           [&](const AllocationRun& run) {
                                                               if (run.failure)
                                                                   expect_library_failure(run);
                                                               else
                                                                   EXPECT_EQ(made, expected) << "allocation " << run.failing;
                                                           });
        EXPECT_GT(allocations, 0);
    }
}

// A write onto an existing file: the old bytes stay whole until the new file
// is complete. `write` saves `picture` at `target`.
template <class Write>
void sweep_writes_onto(const fs::path& target, const RasterImage& picture, const Write& write,
                       const std::string& label) {
    const std::vector<std::uint8_t> old_bytes{'o', 'l', 'd'};
    test_support::write_file(target, old_bytes);
    sweep_allocation_failures([&] { orvelle_cli::about_file(label, [&] { write(picture); }); },
                              [&](const AllocationRun& run) {
                                  expect_folder_holds(target.parent_path(), {target.filename().string()});
                                  if (run.failure) {
                                      expect_error_naming(run, label);
                                      EXPECT_EQ(test_support::read_file(target), old_bytes)
                                          << "allocation " << run.failing << " changed the target";
                                  } else {
                                      EXPECT_NE(test_support::read_file(target), old_bytes);
                                  }
                                  test_support::write_file(target, old_bytes);
                              });
}

TEST(AllocationFailure, EveryEncodeLeavesTheTargetAsItWasOrWritesItWhole) {
    ASSERT_TRUE(kOneThread);
    for_each_written_format([&](const Codec& codec, const test_support::TempDir& dir) {
        const fs::path target = dir / file_name(codec, "out");
        sweep_writes_onto(target, small_picture(codec),
                          [&](const RasterImage& picture) { imaging::save_image(picture, target); },
                          imaging::display_name(target));
    });
}

// As `orvelle-cli convert in.png out.EXT --rotate 90` does it: read, edit,
// write in the target's format.
TEST(AllocationFailure, EveryConversionLeavesTheTargetAsItWasOrWritesItWhole) {
    ASSERT_TRUE(kOneThread);
    test_support::TempDir inputs;
    const fs::path input = inputs / "in.png";
    test_support::write_file(input, imaging::png_codec().encode(test_support::pattern_image(Mode::RGB, 16, 16), {}));
    for_each_written_format([&](const Codec& codec, const test_support::TempDir& dir) {
        const fs::path target = dir / file_name(codec, "out");
        const auto convert = [&](const RasterImage&) {
            const RasterImage turned = orvelle::apply_edit(imaging::open_image(input), orvelle::Rotate{90});
            imaging::save_image(turned, target, codec.name);
        };
        sweep_writes_onto(target, RasterImage(), convert, imaging::display_name(target));
    });
}

// The window's Save below its message box: the document's picture written
// back over its own file with the options Save passes.
TEST(AllocationFailure, EverySaveOverTheDocumentsFileKeepsItOrWritesItWhole) {
    ASSERT_TRUE(kOneThread);
    for_each_written_format([&](const Codec& codec, const test_support::TempDir& dir) {
        const fs::path target = dir / file_name(codec, "picture");
        const auto save = [&](const RasterImage& picture) {
            imaging::save_image(picture, target, std::nullopt,
                                orvelle::save_options(picture.info(), target, orvelle::SaveCommand::Save));
        };
        sweep_writes_onto(target, small_picture(codec), save, imaging::display_name(target));
    });
}

}  // namespace
