#pragma once

#include <QtWidgets/QFrame>
#include <functional>

class QLabel;

namespace tambrel::widgets {

class SwitchToggle;

// A settings switch on the outlined surface of a link tile: the title (body style,
// textPrimary) and the switch in the accent, inset 16 at the sides. A click anywhere on the
// card, or Space on the switch, flips the value and runs the change action with the new value;
// setValue only changes what the card shows (the owner calls it when its holder changes).
class SettingsSwitchCard : public QFrame {
    Q_OBJECT
public:
    SettingsSwitchCard(const QString& title, bool value, std::function<void(bool)> onChanged,
                       QWidget* parent = nullptr);

    void setValue(bool value);
    [[nodiscard]] bool value() const;
    [[nodiscard]] SwitchToggle* toggle() const { return m_switch; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_title;
    SwitchToggle* m_switch;
    std::function<void(bool)> m_onChanged;
};

}  // namespace tambrel::widgets
