#pragma once

#include <QObject>

// Keeps the status line through menu use. Qt sends a status-tip event for
// every menu item hovered and another when a menu closes; QMainWindow shows
// each tip with showMessage, and an empty tip (no action of ours has one)
// wipes the summary line or "Ready". Installed on the main window, this drops
// the empty ones before the window sees them; a non-empty tip still shows.
class EmptyStatusTipFilter final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
