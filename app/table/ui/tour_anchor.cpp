/*
 * Keeps a tour anchor id as a dynamic property on the widget itself, so a mark goes away with its
 * widget and no separate list has to be kept in step.
 */
#include "table/ui/tour_anchor.h"

#include <QtCore/QVariant>

namespace tambrel::table::ui {

namespace {
constexpr const char* kProperty = "tambrelTourAnchor";
}

void setTourAnchor(QWidget* widget, const QString& id) {
    if (widget) widget->setProperty(kProperty, id);
}

QString tourAnchorOf(const QWidget* widget) {
    return widget ? widget->property(kProperty).toString() : QString();
}

std::vector<QWidget*> findTourAnchors(const QWidget* root, const QString& id) {
    std::vector<QWidget*> found;
    // Unmarked widgets read back as an empty id, so an empty id would otherwise match every one of
    // them.
    if (!root || id.isEmpty()) return found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is judged only up to the window, so a piece still counts as shown while the
        // window itself is hidden.
        if (tourAnchorOf(w) == id && w->isVisibleTo(root->window())) found.push_back(w);
    }
    return found;
}

bool hasTourAnchor(const QWidget* root, const QString& id) {
    if (!root || id.isEmpty()) return false;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (tourAnchorOf(w) == id) return true;
    }
    return false;
}

}  // namespace tambrel::table::ui
