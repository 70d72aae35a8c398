/*
 * Climbs from a widget through its parents and runs the first opener found among their direct
 * children.
 */
#include "widgets/command_palette_request.h"

#include <QtWidgets/QWidget>

namespace tambrel::widgets {

CommandPaletteOpener::CommandPaletteOpener(QWidget* root, std::function<void()> open)
    : QObject(root), m_open(std::move(open)) {
    setObjectName(QStringLiteral("commandPaletteOpener"));
}

bool requestCommandPalette(const QWidget* from) {
    // Starts with the widget itself; a null one skips the loop and gives false.
    for (const QWidget* w = from; w != nullptr; w = w->parentWidget()) {
        for (QObject* child : w->children()) {
            // The class has no Q_OBJECT macro, so qobject_cast cannot be used on it.
            if (auto* opener = dynamic_cast<CommandPaletteOpener*>(child)) {
                opener->open();
                return true;
            }
        }
    }
    return false;
}

}  // namespace tambrel::widgets
