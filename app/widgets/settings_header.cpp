/*
 * Sets up a label as a section heading, all in the constructor.
 */
#include "widgets/settings_header.h"

#include "widgets/look.h"

namespace tambrel::widgets {

SettingsHeader::SettingsHeader(const QString& label, QWidget* parent) : QLabel(label, parent) {
    setObjectName(QStringLiteral("settingsHeader"));
    setContentsMargins(16, 28, 16, 12);
    // Set once from `label`; a later setText() leaves this name as it is.
    setAccessibleName(label);
    setAccessibleDescription(tr("heading"));
    setTextRole(this, TextColorRole::AccentDeep);
    setTextStyle(this, shell::TextRole::LabelLarge, 11, 600, 2);
}

}  // namespace tambrel::widgets
