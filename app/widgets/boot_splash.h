#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include "shell/theme_look.h"

namespace tambrel::widgets {

// The start-up splash in one of the dark looks: a gradient, the app mark in two turning rings,
// "Tambrel" and "Drawing the cards…".
class BootSplash : public QWidget {
    Q_OBJECT
public:
    explicit BootSplash(DarkLook look = DarkLook::Warm, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DarkLook m_look;
    QTimer m_timer;
    int m_angle = 0;
};

}  // namespace tambrel::widgets
