#pragma once

#include <QtWidgets/QWidget>

#include "shell/theme_look.h"

namespace tambrel::widgets {

// The warning triangle, painted in one of the colours of the look it is painted in (it follows a
// look switch). UI thread only.
class WarningSign : public QWidget {
public:
    explicit WarningSign(QWidget* parent,
                         shell::Argb shell::ThemeLook::*colour = &shell::ThemeLook::danger,
                         int size = 12);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    shell::Argb shell::ThemeLook::*m_colour;
    int m_size;
};

}  // namespace tambrel::widgets
