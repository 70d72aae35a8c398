#include "widgets/icon_action_button.h"

#include "widgets/look.h"

namespace tambrel::widgets {

IconActionButton::IconActionButton(const QString& tooltip, IconKind kind,
                                   std::function<void()> action, std::optional<shell::Argb> color,
                                   QWidget* parent)
    : QToolButton(parent), m_icon(kind), m_color(color) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setIconSize(QSize(16, 16));
    setFixedSize(36, 36);
    setButtonRole(this, ButtonRole::Icon);
    if (action) connect(this, &QToolButton::clicked, this, std::move(action));
    connect(&lookNotifier(), &LookNotifier::lookChanged, this,
            &IconActionButton::refresh);
    refresh();
}

void IconActionButton::setIconColor(std::optional<shell::Argb> color) {
    m_color = color;
    refresh();
}

void IconActionButton::setIconOpacity(double opacity) {
    m_opacity = opacity;
    refresh();
}

void IconActionButton::refresh() {
    const shell::Argb color =
        shell::withOpacity(m_color.value_or(currentThemeLook().accent), m_opacity);
    setIcon(widgets::icon(m_icon, toQColor(color), 16));
}

}  // namespace tambrel::widgets
