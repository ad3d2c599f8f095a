/*
 * Sets up the allocator before Qt takes its first block, then creates the application object ahead
 * of the icon, splash and window that need it. The splash, if there is one, covers the window's
 * construction until the event loop starts.
 */
#include <QApplication>

#include "app/memory_reuse.h"
#include "app/orvelle.h"
#include "app/splash.h"
#include "app/window_icon.h"

int main(int argc, char* argv[]) {
    keep_large_blocks_in_heap();
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    QApplication::setWindowIcon(window_icon());
    // The Wayland app id, which a desktop matches with the desktop entry.
    QGuiApplication::setDesktopFileName(APP_ID);

    const std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash) show_startup_messages(*splash);

    Orvelle window;
    window.show();
    if (splash) splash->finish(&window);
    return QApplication::exec();
}
