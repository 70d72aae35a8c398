#include "core/ui/container_lookup.h"

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace tambrel::ui {

namespace {

// A dynamic property, so a widget of any class can carry the mark; a marked root with no
// container still ends the walk, as the nearest root decides for its subtree.
constexpr const char* kContainerProperty = "tbStateContainer";

}  // namespace

void setContainerOf(QWidget* root, state::Container* container) {
    root->setProperty(kContainerProperty, QVariant::fromValue<void*>(container));
}

state::Container* containerOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant mark = w->property(kContainerProperty);
        if (mark.isValid()) return static_cast<state::Container*>(mark.value<void*>());
    }
    return nullptr;
}

}  // namespace tambrel::ui
