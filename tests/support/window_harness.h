#pragma once

// The real main window with scripted prompts, for tests that drive commands.
// The QApplication is made once per test program (headless under
// QT_QPA_PLATFORM=offscreen).

#include <QApplication>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/orvelle.h"
#include "imaging/image.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_support.h"

namespace test_support {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "orvelle-tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

inline QString qt_path(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

class WindowHarness {
public:
    WindowHarness() {
        qt_app();
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts_ = scripted.get();
        window_ = std::make_unique<Orvelle>(std::move(scripted));
    }

    Orvelle& window() { return *window_; }
    ScriptedPrompts& prompts() { return *prompts_; }

    // Runs the Open command with `path` as the dialog's answer.
    void open(const std::filesystem::path& path) {
        prompts_->open_names.push_back(qt_path(path));
        window_->open_image();
    }

private:
    ScriptedPrompts* prompts_ = nullptr;
    std::unique_ptr<Orvelle> window_;
};

}  // namespace test_support
