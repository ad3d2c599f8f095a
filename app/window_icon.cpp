/*
 * Collects every file directly under :/icons, so a new size needs no code here.
 */
#include "app/window_icon.h"

#include <QDir>

QIcon window_icon() {
    QIcon icon;
    for (const QString& name : QDir(":/icons").entryList(QDir::Files)) icon.addFile(":/icons/" + name);
    return icon;
}
