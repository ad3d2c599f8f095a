/*
 * Returns true to stop an empty status tip; the type check must precede the cast.
 */
#include "app/status_tip_filter.h"

#include <QStatusTipEvent>

bool EmptyStatusTipFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty())
        return true;
    return QObject::eventFilter(watched, event);
}
