#include "app/splash.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QWindow>
#include <array>
#include <exception>
#include <iostream>

#include "document/app_names.h"

namespace {

constexpr int SPLASH_WIDTH = 800;
constexpr int SPLASH_HEIGHT = 600;
const QColor CANVAS_COLOUR(20, 20, 20);
const char* const FONT_FAMILY = "Courier";

// Each line starts at x 250 on its baseline; the spaces place the drawing.
constexpr std::array<const char*, 7> SKULL_LINES = {
    "        ___________      ",
    "       /           \\    ",
    "      |  O       O  |   ",
    "      |      ^      |   ",
    "      |   \\_____/   |   ",
    "       \\_         _/    ",
    "         |_______|      ",
};
// The seven lines fall on baselines 250, 275 and so on to 400, below the title band (40 to 100)
// and above the footer at 550.
constexpr int SKULL_X = 250;
constexpr int SKULL_FIRST_BASELINE = 250;
constexpr int SKULL_LINE_STEP = 25;

constexpr int MESSAGE_PAUSE_MS = 300;
constexpr int EXPOSE_WAIT_MS = 1000;
constexpr int EXPOSE_POLL_MS = 5;

QPixmap plain_canvas() {
    QPixmap canvas(SPLASH_WIDTH, SPLASH_HEIGHT);
    canvas.fill(CANVAS_COLOUR);
    return canvas;
}

// Rows top..bottom (inclusive, as QRect counts) over the full width.
QRect band(const QPixmap& pixmap, int top, int bottom) {
    // setTop and setBottom each move one edge and leave the other, so the height is bottom - top +
    // 1: 40 and 100 give 61 rows.
    QRect rect = pixmap.rect();
    rect.setTop(top);
    rect.setBottom(bottom);
    return rect;
}

void draw_title(QPainter& painter, const QPixmap& pixmap) {
    painter.setPen(Qt::white);
    painter.setFont(QFont(FONT_FAMILY, 38, QFont::Bold));
    painter.drawText(band(pixmap, 40, 100), Qt::AlignCenter | Qt::AlignVCenter, APP_NAME);
}

void draw_footer(QPainter& painter, const QRect& footer) {
    painter.setPen(Qt::white);
    painter.setFont(QFont(FONT_FAMILY, 14, QFont::Bold));
    painter.drawText(footer, Qt::AlignCenter | Qt::AlignVCenter, ORG_NAME);
}

QPixmap splash_from_picture(const QString& path) {
    QPixmap pixmap(path);
    // A file that exists but cannot be decoded gives a null pixmap, which no painter can draw on,
    // so the plain canvas takes its place.
    if (pixmap.isNull()) pixmap = plain_canvas();
    // Keeping the aspect ratio can leave one side short: a 1000x1000 picture becomes 600x600. The
    // footer is therefore placed from the pixmap's real height, not from SPLASH_HEIGHT.
    if (pixmap.width() != SPLASH_WIDTH || pixmap.height() != SPLASH_HEIGHT)
        pixmap = pixmap.scaled(SPLASH_WIDTH, SPLASH_HEIGHT, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    QPainter painter(&pixmap);
    draw_title(painter, pixmap);
    draw_footer(painter, band(pixmap, pixmap.height() - 100, pixmap.height() - 50));
    painter.end();  // before the pixmap is handed on
    return pixmap;
}

QPixmap drawn_splash() {
    QPixmap pixmap = plain_canvas();
    QPainter painter(&pixmap);
    draw_title(painter, pixmap);
    // Replaces the 38-point bold font that draw_title left on the painter; its white pen stays in
    // use for the skull.
    painter.setFont(QFont(FONT_FAMILY, 14, QFont::Normal));
    for (std::size_t line = 0; line < SKULL_LINES.size(); ++line)
        painter.drawText(QPoint(SKULL_X, SKULL_FIRST_BASELINE + SKULL_LINE_STEP * int(line)),
                         SKULL_LINES[line]);
    // The band's last row is one past the pixmap; the text is clipped to it.
    draw_footer(painter, band(pixmap, pixmap.height() - 50, pixmap.height()));
    painter.end();
    return pixmap;
}

// A window manager maps the splash some time after show(), and what is painted
// before then never reaches the screen: without this wait the first message
// would be replaced before its first frame. Bounded, so that a server that
// never exposes it delays start-up by a second at most.
void wait_until_painted(QSplashScreen& splash) {
    QElapsedTimer waited;
    waited.start();
    const auto exposed = [&] { return splash.windowHandle() && splash.windowHandle()->isExposed(); };
    while (!exposed() && waited.elapsed() < EXPOSE_WAIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, EXPOSE_POLL_MS);
        if (!exposed()) QThread::msleep(EXPOSE_POLL_MS);
    }
    if (exposed()) splash.repaint();
}

}  // namespace

std::unique_ptr<QSplashScreen> create_splash(const QString& directory) {
    try {
        const QString picture = QDir(directory).filePath("splash.png");
        const QPixmap pixmap =
            QFileInfo::exists(picture) ? splash_from_picture(picture) : drawn_splash();
        return std::make_unique<QSplashScreen>(pixmap, Qt::WindowStaysOnTopHint);
    } catch (const std::exception& error) {
        std::cout << "Splash error: " << error.what() << std::endl;
        // Callers must test for null before show_startup_messages, which takes a reference.
        return nullptr;
    }
}

void show_startup_messages(QSplashScreen& splash) {
    splash.show();
    bool first = true;
    for (const char* message : {"Initializing...", "Loading components...", "Almost ready..."}) {
        splash.showMessage(QString("\n\n\n\n\n\n\n") + message, Qt::AlignBottom | Qt::AlignCenter,
                           Qt::white);
        QCoreApplication::processEvents();
        if (first) wait_until_painted(splash);
        first = false;
        QThread::msleep(MESSAGE_PAUSE_MS);
    }
}
