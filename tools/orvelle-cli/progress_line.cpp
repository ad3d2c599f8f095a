/*
 * Draws a progress report on standard error as one line, redrawn in place after a carriage return.
 * Jobs report through started(), rows() and finished(), which change the per-file state under
 * lock_, and text() reads it under the same lock. The drawing state, such as shown_width_ and
 * drawn_at_, has no lock, so rows() draws only on the thread owner_. close() ends the report,
 * either erasing the line or leaving a last one.
 */
#include "tools/orvelle-cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace orvelle_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstShownAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::size_t terminal_width() {
    struct winsize size {};
    // A failed query or a width of 20 or less falls back to 80, so the width less one in draw()
    // cannot wrap below zero.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
    return text;
}

}  // namespace

// Decoding and encoding count as half a file each. With 4 files, 1 finished and 1 that has encoded
// 50 of 100 rows, the share is (1 + 0.5 + 0.25) / 4, about 0.44.
double share_done(std::size_t finished, std::span<const FileProgress> files) {
    if (files.empty()) return 1;
    double done = double(finished);
    for (const FileProgress& file : files) {
        if (!file.running || file.rows <= 0) continue;
        const double stage_share = double(file.rows_done) / double(file.rows) / 2;
        done += file.stage == imaging::RowStage::Decoding ? stage_share : 0.5 + stage_share;
    }
    return std::min(1.0, done / double(files.size()));
}

std::optional<double> seconds_left(double elapsed, double share) {
    // Nothing can be projected from a share of 0, which would also divide by zero. After 10 s at
    // 0.25 the estimate is 10 * 0.75 / 0.25 = 30 s.
    if (share <= 0 || share >= 1) return std::nullopt;
    return elapsed * (1 - share) / share;
}

ProgressLine::ProgressLine(When when, std::vector<std::string> names)
    : when_(when), terminal_(::isatty(STDERR_FILENO) == 1), names_(std::move(names)), files_(names_.size()) {}

void ProgressLine::started(std::size_t file) {
    const std::lock_guard hold(lock_);
    files_[file].running = true;
}

void ProgressLine::rows(std::size_t file, imaging::RowStage stage, int finished, int total) {
    {
        const std::lock_guard hold(lock_);
        FileProgress& state = files_[file];
        if (state.stage != stage || state.rows != total) state.rows_done = 0;  // the next stage began
        state.stage = stage;
        state.rows = total;
        // `finished` is the number of rows since the last report, not a running total.
        state.rows_done = std::min(total, state.rows_done + finished);
    }
    // Called after the lock is released, since text() takes lock_ itself.
    if (std::this_thread::get_id() == owner_) update();
}

void ProgressLine::finished(std::size_t file) {
    const std::lock_guard hold(lock_);
    // Both changes share one lock, so text() never counts a file as running and finished at once.
    files_[file].running = false;
    ++done_;
}

std::string ProgressLine::text(Clock::duration elapsed) {
    const std::lock_guard hold(lock_);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string line;
    const std::size_t total = names_.size();
    if (total > 1) line = std::to_string(done_) + "/" + std::to_string(total) + " files, ";
    for (std::size_t i = 0; i < total; ++i) {
        const FileProgress& file = files_[i];
        if (!file.running) continue;
        line += names_[i];
        if (file.rows > 0)
            line += std::string(file.stage == imaging::RowStage::Decoding ? " decoding " : " encoding ") +
                    std::to_string(file.rows_done) + "/" + std::to_string(file.rows) + " rows";
        line += ", ";
        break;  // the earliest file still running
    }
    line += seconds_text(seconds);
    if (const auto left = seconds_left(seconds, share_done(done_, files_))) line += ", about " + seconds_text(*left) + " left";
    return line;
}

void ProgressLine::draw(const std::string& line) {
    // Cut to the terminal's width: a wrapped line could not be drawn over.
    std::string shown = line.substr(0, terminal_width() - 1);
    const std::size_t width = shown.size();
    // Spaces cover the tail of a longer line before: after 40 characters, a line of 30 gets 10
    // spaces.
    if (width < shown_width_) shown.append(shown_width_ - width, ' ');
    std::fprintf(stderr, "\r%s", shown.c_str());
    std::fflush(stderr);
    shown_width_ = width;
    ever_shown_ = true;
}

void ProgressLine::update() {
    if (when_ == When::Never || (when_ == When::AfterASecond && !terminal_)) return;
    const Clock::time_point now = Clock::now();
    if (when_ == When::AfterASecond && now - start_ < kFirstShownAfter) return;
    if (ever_shown_ && now - drawn_at_ < kRedrawEvery) return;
    drawn_at_ = now;
    draw(text(now - start_));
}

void ProgressLine::clear() {
    if (shown_width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(shown_width_, ' ').c_str());
    std::fflush(stderr);
    shown_width_ = 0;
    // Lets the next update() draw without waiting out kRedrawEvery.
    drawn_at_ = {};
}

void ProgressLine::close() {
    if (!ever_shown_ && when_ != When::Always) return;
    // Only When::Always keeps a final line, even if none was drawn before; otherwise the terminal
    // is left as it was.
    if (terminal_ && when_ != When::Always) return clear();
    draw(text(Clock::now() - start_));
    std::fputc('\n', stderr);
    shown_width_ = 0;
}

}  // namespace orvelle_cli
