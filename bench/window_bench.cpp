// The main window on the 6000 x 4000 JPEG, driven through its public commands
// with scripted prompts: each command is timed until its new picture is on
// screen (the command, then the events it posted, painting included).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDialog>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/orvelle.h"
#include "bench/inputs.h"
#include "bench/measure.h"

namespace bench {

namespace {

constexpr const char* kPicture = "photo-6000x4000.jpg";

// Answers the open dialog with one path; a message box the window shows is
// kept so that the benchmark can fail with its text.
class AnsweringPrompts final : public Prompts {
public:
    explicit AnsweringPrompts(QString path) : path_(std::move(path)) {}

    std::optional<QString> take_message() { return std::exchange(message_, std::nullopt); }

    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return path_; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void warning(QWidget*, const QString& title, const QString& text) override { keep(title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { keep(title, text); }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        keep(title, text);
        return QMessageBox::No;
    }
    void about(QWidget*, const QString&, const QString&) override {}
    int exec_dialog(QDialog&) override { return QDialog::Rejected; }

private:
    void keep(const QString& title, const QString& text) { message_ = title + ": " + text; }

    QString path_;
    std::optional<QString> message_;
};

// A shown window of a typical size with the picture open.
struct Session {
    AnsweringPrompts* prompts = nullptr;
    std::unique_ptr<Orvelle> window;

    Session() {
        auto answers = std::make_unique<AnsweringPrompts>(QString::fromStdString(input_path(kPicture).string()));
        prompts = answers.get();
        window = std::make_unique<Orvelle>(std::move(answers));
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
    }

    // Runs one command to the refreshed view and returns its wall time in
    // seconds. Fails when the window reported an error or kept its picture.
    double run(void (Orvelle::*command)(), const char* what) {
        return run([&] { (window.get()->*command)(); }, what);
    }
    template <class Command>
    double run(Command command, const char* what) {
        const qint64 pixmap_before = window->current_pixmap ? window->current_pixmap->cacheKey() : 0;
        const auto start = std::chrono::steady_clock::now();
        command();
        QCoreApplication::processEvents();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (const auto message = prompts->take_message())
            throw std::runtime_error(std::string(what) + ": " + message->toStdString());
        if (!window->current_pixmap || window->current_pixmap->cacheKey() == pixmap_before)
            throw std::runtime_error(std::string(what) + " left the view unchanged");
        return elapsed.count();
    }

    double picture_pixels() const { return pixels(*window->current_image); }
};

// Registers a window benchmark whose iterations time themselves through
// Session::run; `step` returns the seconds of its timed part.
void add_window(const std::string& name, std::function<double(Session&)> step) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [step](benchmark::State& state) {
                                     try {
                                         Session session;
                                         session.run(&Orvelle::open_image, "open");
                                         const double megapixels = session.picture_pixels() / 1e6;
                                         step(session);  // untimed: the first call may warm caches
                                         for (auto _ : state) state.SetIterationTime(step(session));
                                         state.counters["megapixels"] = benchmark::Counter(
                                             megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
                                     } catch (const std::exception& error) {
                                         state.SkipWithError(error.what());
                                     }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

double peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024;  // Linux reports kilobytes
}

// After 21 rotations the history holds 20 earlier pictures and the window
// the current one: 21 distinct pictures, which is what the memory may hold
// (plus the display copy and the process). Meaningful only as the one
// benchmark of its process: ru_maxrss is the peak of the whole run.
void history_memory(benchmark::State& state) {
    try {
        for (auto _ : state) {
            const double before_open = peak_resident_bytes();
            Session session;
            session.run(&Orvelle::open_image, "open");
            const double after_open = peak_resident_bytes();
            for (int i = 0; i < 21; ++i) session.run([&] { session.window->rotate_image(90); }, "rotate 90");
            const double pictures = 21 * double(session.window->current_image->row_bytes()) *
                                    session.window->current_image->height();
            const double peak = peak_resident_bytes();
            state.counters["peak_MiB"] = peak / (1 << 20);
            state.counters["before_open_MiB"] = before_open / (1 << 20);
            state.counters["after_open_MiB"] = after_open / (1 << 20);
            state.counters["pictures_MiB"] = pictures / (1 << 20);
            state.counters["peak_over_pictures"] = peak / pictures;
            state.counters["undo_entries"] = double(session.window->undo_stack.size());
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

void register_window_benchmarks() {
    add_window("window/open/JPEG/6000x4000", [](Session& s) { return s.run(&Orvelle::open_image, "open"); });
    add_window("window/rotate/90/6000x4000", [](Session& s) {
        return s.run([&] { s.window->rotate_image(90); }, "rotate 90");
    });
    add_window("window/flip/horizontal/6000x4000", [](Session& s) {
        return s.run([&] { s.window->flip_image("horizontal"); }, "flip horizontal");
    });
    // Undo and redo each need the other between two of their runs; only the
    // named one is timed.
    add_window("window/undo/6000x4000", [](Session& s) {
        if (s.window->undo_stack.empty()) s.run([&] { s.window->rotate_image(90); }, "rotate 90");
        const double seconds = s.run(&Orvelle::undo, "undo");
        s.run(&Orvelle::redo, "redo");
        return seconds;
    });
    add_window("window/redo/6000x4000", [](Session& s) {
        if (s.window->undo_stack.empty()) s.run([&] { s.window->rotate_image(90); }, "rotate 90");
        s.run(&Orvelle::undo, "undo");
        return s.run(&Orvelle::redo, "redo");
    });
    benchmark::RegisterBenchmark("window/history-memory/21-rotations", history_memory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
