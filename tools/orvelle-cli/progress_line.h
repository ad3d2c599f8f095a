#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "imaging/progress.h"

namespace orvelle_cli {

// Where one file of a call stands.
struct FileProgress {
    bool running = false;
    imaging::RowStage stage = imaging::RowStage::Decoding;
    int rows_done = 0;  // of the current stage
    int rows = 0;       // 0 until the stage reports
};

// The share of a call's work done, 0 to 1: each finished file whole, and of
// each file under way the rows done, decoding counting for its first half and
// encoding for its second.
double share_done(std::size_t finished, std::span<const FileProgress> files);

// The time left after `elapsed` seconds with `share` of the work done, at the
// pace so far; nothing before any work is measured or after all of it.
std::optional<double> seconds_left(double elapsed, double share);

// The one line on standard error that an updating call shows: files done of
// all, the file being worked on (with its rows while one is decoded or
// encoded), the time so far and an estimate of the time left from the rows
// done across the files under way. Shown once the
// call has taken a second, or from the start when forced; files report from
// their job threads, and the line is drawn on the thread that made it (also
// when a file there reports rows).
class ProgressLine {
public:
    enum class When { Never, AfterASecond, Always };
    ProgressLine(When when, std::vector<std::string> names);

    // From any thread.
    void started(std::size_t file);
    // `finished` more of `total` rows of the file's current stage are done.
    void rows(std::size_t file, imaging::RowStage stage, int finished, int total);
    void finished(std::size_t file);

    // On the thread that made it: draws the line when it is due.
    void update();
    // Takes the line away before a message is written to standard error.
    void clear();
    // At the end: a terminal's line is taken away, a forced one ends with a newline.
    void close();

private:
    std::string text(std::chrono::steady_clock::duration elapsed);
    void draw(const std::string& line);

    When when_;
    bool terminal_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::vector<std::string> names_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
    std::mutex lock_;
    std::vector<FileProgress> files_;
    std::size_t done_ = 0;
    std::size_t shown_width_ = 0;  // of the line on screen, 0 when none is
    bool ever_shown_ = false;
};

}  // namespace orvelle_cli
