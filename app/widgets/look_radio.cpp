/*
 * Builds a radio button whose icon serves as its mark: the style's indicator is shrunk to nothing,
 * and each toggle swaps the icon.
 */
#include "widgets/look_radio.h"

#include <QtWidgets/QRadioButton>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

QRadioButton* lookRadioButton(const QString& label, QWidget* parent) {
    auto* radio = new QRadioButton(label, parent);
    radio->setMinimumHeight(28);
    radio->setStyleSheet(QStringLiteral("QRadioButton::indicator { width: 0px; height: 0px; border: none; image: none; }"));
    radio->setIconSize(QSize(20, 20));
    const auto paint = [radio](bool on) {
        const shell::ThemeLook& look = currentThemeLook();
        radio->setIcon(icon(on ? IconKind::RadioChecked : IconKind::RadioUnchecked,
                            toQColor(on ? look.accent : look.textSecondary), 20));
    };
    // The toggled signal comes only on a change, so the first icon is set here.
    paint(radio->isChecked());
    // With the radio as context, the connection ends with it and the captured pointer cannot
    // dangle.
    QObject::connect(radio, &QRadioButton::toggled, radio, paint);
    return radio;
}

}  // namespace tambrel::widgets
