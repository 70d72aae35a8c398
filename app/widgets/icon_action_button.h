#pragma once

#include <QtWidgets/QToolButton>

#include <functional>
#include <optional>

#include "shell/color.h"
#include "widgets/icons.h"

namespace tambrel::widgets {

// A circular icon button with a tooltip; the icon in the given colour, else the accent.
class IconActionButton : public QToolButton {
    Q_OBJECT
public:
    IconActionButton(const QString& tooltip, IconKind icon, std::function<void()> action,
                     std::optional<shell::Argb> color = std::nullopt, QWidget* parent = nullptr);
    void setIconColor(std::optional<shell::Argb> color);
    void setIconOpacity(double opacity);

private:
    void refresh();
    IconKind m_icon;
    std::optional<shell::Argb> m_color;
    double m_opacity = 1.0;
};

}  // namespace tambrel::widgets
