#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/progress.h"

namespace orvelle_cli {

// The one line on standard error that an updating call shows: files done of
// all, the file being worked on (with its rows while one is decoded or
// encoded), the time so far and an estimate of the time left. Shown once the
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
    struct FileState {
        bool running = false;
        imaging::RowStage stage = imaging::RowStage::Decoding;
        int rows_done = 0;
        int rows = 0;
    };
    std::string text(std::chrono::steady_clock::duration elapsed);
    void draw(const std::string& line);

    When when_;
    bool terminal_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::vector<std::string> names_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
    std::mutex lock_;
    std::vector<FileState> files_;
    std::size_t done_ = 0;
    std::size_t shown_width_ = 0;  // of the line on screen, 0 when none is
    bool ever_shown_ = false;
};

}  // namespace orvelle_cli
