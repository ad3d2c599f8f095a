#include <QApplication>

#include "app/memory_reuse.h"
#include "app/orvelle.h"
#include "app/splash.h"

int main(int argc, char* argv[]) {
    keep_large_blocks_in_heap();
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);

    const std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash) show_startup_messages(*splash);

    Orvelle window;
    window.show();
    if (splash) splash->finish(&window);
    return QApplication::exec();
}
