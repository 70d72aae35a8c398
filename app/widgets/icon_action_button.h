#pragma once

#include <QtWidgets/QToolButton>
#include <functional>
#include <optional>

#include "shell/color.h"
#include "shell/theme_look.h"
#include "widgets/icons.h"

namespace tambrel::widgets {

// A circular icon button with a tooltip; the icon in the given colour, else the accent.
class IconActionButton : public QToolButton {
    Q_OBJECT
public:
    IconActionButton(const QString& tooltip, IconKind icon, std::function<void()> action,
                     std::optional<shell::Argb> color = std::nullopt, QWidget* parent = nullptr);
    void setIconColor(std::optional<shell::Argb> color);
    // The icon in one of the look's colours, read again whenever the look changes (a colour
    // given once stays the colour of the look it was read from).
    void setIconColorRole(shell::Argb shell::ThemeLook::*role);
    void setIconOpacity(double opacity);
    [[nodiscard]] IconKind iconKind() const { return m_icon; }

private:
    void refresh();
    IconKind m_icon;
    std::optional<shell::Argb> m_color;
    shell::Argb shell::ThemeLook::*m_role = nullptr;
    double m_opacity = 1.0;
};

}  // namespace tambrel::widgets
