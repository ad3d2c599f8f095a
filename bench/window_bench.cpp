// The main window on the pictures bench/viewers opens, driven through its
// public commands with scripted prompts: each command is timed until its new
// picture is on screen (the command, then the events it posted, painting
// included). Beside each picture's rows, the Qt floor: the calls the display
// path makes of Qt, alone, on the same picture.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "app/orvelle.h"
#include "imaging/ops/display.h"
#include "bench/inputs.h"
#include "bench/measure.h"

namespace bench {

namespace {

// The pictures of bench/viewers' edit rows, by the name their rows take.
const struct {
    const char* name;
    const char* file;
} kPictures[] = {
    {"JPEG/6000x4000", "photo-6000x4000.jpg"},
    {"PNG-RGBA/6000x4000", "photo-rgba-6000x4000.png"},
    {"JPEG/10000x6000", "photo-10000x6000.jpg"},
};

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

    explicit Session(const char* picture) {
        auto answers = std::make_unique<AnsweringPrompts>(QString::fromStdString(input_path(picture).string()));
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
void add_window(const std::string& name, const char* picture, std::function<double(Session&)> step) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [step, picture](benchmark::State& state) {
                                     try {
                                         Session session(picture);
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

// What the process holds now (the peak says nothing about what stays).
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    double total_pages = 0, resident_pages = 0;
    if (!(statm >> total_pages >> resident_pages)) throw std::runtime_error("cannot read /proc/self/statm");
    return resident_pages * double(sysconf(_SC_PAGESIZE));
}

// The bytes of the distinct pixel buffers the window and its history hold:
// entries that share pixels count once.
double distinct_picture_bytes(const Orvelle& window, double& count) {
    std::set<const std::uint8_t*> seen;
    double bytes = 0;
    const auto add = [&](const imaging::RasterImage& image) {
        if (seen.insert(image.const_row(0)).second) bytes += double(image.stride()) * image.height();
    };
    add(*window.current_image);
    for (const imaging::RasterImage& image : window.undo_stack) add(image);
    for (const imaging::RasterImage& image : window.redo_stack) add(image);
    count = double(seen.size());
    return bytes;
}

// 21 rotations, then 20 undo steps: the history holds 20 earlier or later
// pictures and the window the current one. What stays resident beyond the
// window before the open is held to those distinct pictures (plus the
// display copy). The peak of the run, reported beside it, also counts the
// transient buffers of each refresh; it is meaningful only as the one
// benchmark of its process, since ru_maxrss is the peak of the whole run.
void history_memory(benchmark::State& state) {
    try {
        for (auto _ : state) {
            Session session(kPictures[0].file);
            const double before_open = resident_bytes();
            session.run(&Orvelle::open_image, "open");
            const double after_open = resident_bytes();
            for (int i = 0; i < 21; ++i) session.run([&] { session.window->rotate_image(90); }, "rotate 90");
            for (int i = 0; i < 20; ++i) session.run(&Orvelle::undo, "undo");
            const double held = resident_bytes() - before_open;
            double distinct = 0;
            const double pictures = distinct_picture_bytes(*session.window, distinct);
            state.counters["held_MiB"] = held / (1 << 20);
            state.counters["pictures_MiB"] = pictures / (1 << 20);
            state.counters["distinct_pictures"] = distinct;
            state.counters["held_over_pictures"] = held / pictures;
            state.counters["peak_MiB"] = peak_resident_bytes() / (1 << 20);
            state.counters["before_open_MiB"] = before_open / (1 << 20);
            state.counters["after_open_MiB"] = after_open / (1 << 20);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// What Qt does of a display update, on the picture the session shows: the
// packed bytes wrapped as RGB888, QPixmap::fromImage, and the smooth scaling
// to the size the view shows. The packing is done before the timing, as
// the floor of the steps that are Qt's own.
double qt_floor(Session& session) {
    const imaging::PackedBytes bytes = imaging::display_bytes(*session.window->current_image);
    const int width = session.window->current_image->width();
    const int height = session.window->current_image->height();
    const QSize shown = session.window->image_label->pixmap().size();
    const auto start = std::chrono::steady_clock::now();
    const QImage wrapped(bytes.data(), width, height, width * 3, QImage::Format_RGB888);
    const QPixmap full = QPixmap::fromImage(wrapped);
    const QPixmap fitted =
        shown == full.size() ? full : full.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (fitted.size() != shown) throw std::runtime_error("the floor made a pixmap of another size");
    return elapsed.count();
}

}  // namespace

void register_window_benchmarks() {
    for (const auto& picture : kPictures) {
        const std::string suffix = std::string("/") + picture.name;
        const char* const file = picture.file;
        add_window("window/open" + suffix, file, [](Session& s) { return s.run(&Orvelle::open_image, "open"); });
        add_window("window/rotate-90" + suffix, file, [](Session& s) {
            return s.run([&] { s.window->rotate_image(90); }, "rotate 90");
        });
        add_window("window/flip-horizontal" + suffix, file, [](Session& s) {
            return s.run([&] { s.window->flip_image("horizontal"); }, "flip horizontal");
        });
        // Undo and redo each need the other between two of their runs; only
        // the named one is timed.
        add_window("window/undo" + suffix, file, [](Session& s) {
            if (s.window->undo_stack.empty()) s.run([&] { s.window->rotate_image(90); }, "rotate 90");
            const double seconds = s.run(&Orvelle::undo, "undo");
            s.run(&Orvelle::redo, "redo");
            return seconds;
        });
        add_window("window/redo" + suffix, file, [](Session& s) {
            if (s.window->undo_stack.empty()) s.run([&] { s.window->rotate_image(90); }, "rotate 90");
            s.run(&Orvelle::undo, "undo");
            return s.run(&Orvelle::redo, "redo");
        });
        add_window("window/qt-floor" + suffix, file, qt_floor);
    }
    benchmark::RegisterBenchmark("window/history-memory/21-rotations-20-undos", history_memory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
