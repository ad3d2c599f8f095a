#include <QApplication>

#include "app/orvelle.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    Orvelle window;
    window.show();
    return QApplication::exec();
}
