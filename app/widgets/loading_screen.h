#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

namespace tambrel::widgets {

// The shared full-screen loading placeholder: a turning arc and "Loading".
class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoadingScreen(const QString& label = tr("Loading"),
                           QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QTimer m_timer;
    int m_angle = 0;
};

}  // namespace tambrel::widgets
