#include <QApplication>

#include "app/huge_page_malloc.h"
#include "app/orvelle.h"
#include "app/splash.h"

int main(int argc, char* argv[]) {
    ensure_huge_page_malloc(argv);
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
