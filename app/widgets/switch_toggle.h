#pragma once

#include <QtWidgets/QAbstractButton>

namespace tambrel::widgets {

// An on/off switch: a rounded track with a round thumb, the thumb and the track in the accent
// while on, in the muted text colour on surfaceHigh while off. It is a checkable button, so a
// click or Space toggles it and `clicked(bool)` reports the user's change; setChecked alone
// changes what it shows.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tambrel::widgets
