/*
 * Drains a layout from the front: takeAt(0) hands over items until it returns null, and each one
 * is then the caller's to delete.
 */
#include "widgets/layout_clear.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

namespace tambrel::widgets {

void clearLayoutLater(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace tambrel::widgets
