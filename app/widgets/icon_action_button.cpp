/*
 * Builds a fixed-size tool button whose icon is rendered anew by refresh(). The setters store
 * their value and then call it, and so does a change of look, so the picture follows what is
 * stored. Code that changes a stored value must call refresh() too.
 */
#include "widgets/icon_action_button.h"

#include <algorithm>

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
    // An empty function would throw std::bad_function_call on a click, so it is not connected.
    if (action) connect(this, &QToolButton::clicked, this, std::move(action));
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, &IconActionButton::refresh);
    refresh();
}

void IconActionButton::setIconColor(std::optional<shell::Argb> color) {
    m_color = color;
    refresh();
}

void IconActionButton::setIconColorRole(shell::Argb shell::ThemeLook::*role) {
    m_role = role;
    m_color.reset();
    refresh();
}

void IconActionButton::setIconOpacity(double opacity) {
    m_opacity = opacity;
    refresh();
}

void IconActionButton::refresh() {
    const shell::ThemeLook& look = currentThemeLook();
    // The role comes first, then the given colour, then the accent.
    const shell::Argb base = m_role != nullptr ? look.*m_role : m_color.value_or(look.accent);
    const shell::Argb color = shell::withOpacity(base, m_opacity);
    setIcon(widgets::icon(m_icon, toQColor(color), std::max(16, iconSize().width())));
}

}  // namespace tambrel::widgets
