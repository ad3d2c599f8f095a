#pragma once

#include <QCoreApplication>
#include <QSplashScreen>
#include <QString>
#include <memory>

// The start-up splash: "splash.png" from `directory` when present (title and
// maker's name painted over it), otherwise a dark canvas with a drawn skull.
// A failure to build it prints "Splash error: ..." and yields none; start-up
// goes on without a splash.
std::unique_ptr<QSplashScreen> create_splash(
    const QString& directory = QCoreApplication::applicationDirPath());

// Shows the splash and steps it through the three start-up messages, pausing
// 0.3 s on each; the first pause begins only once the splash is on screen
// (exposed and painted, which a window manager delays), so each message is
// seen for its 0.3 s.
void show_startup_messages(QSplashScreen& splash);
