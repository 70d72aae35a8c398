/*
 * Shows a title beside a switch and makes the whole card act as the switch. The switch holds the
 * only copy of the value: setValue and value go straight to it. A click on the card is turned into
 * a click on the switch, so both routes reach the change action through the same signal.
 */
#include "widgets/settings_switch_card.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "widgets/look.h"
#include "widgets/switch_toggle.h"

namespace tambrel::widgets {

SettingsSwitchCard::SettingsSwitchCard(const QString& title, bool value,
                                       std::function<void(bool)> onChanged, QWidget* parent)
    : QFrame(parent), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("settingsSwitchCard"));
    setSurfaceRole(this, SurfaceRole::Card);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("settingsSwitchTitle"));
    m_title->setWordWrap(true);
    setTextRole(m_title, TextColorRole::Primary);
    setTextStyle(m_title, shell::TextRole::BodyLarge);
    m_switch = new SwitchToggle(this);
    m_switch->setAccessibleName(title);
    m_switch->setChecked(value);
    row->addWidget(m_title, 1);
    row->addWidget(m_switch);
    // Listens to clicks rather than to every change of state, so that setValue can follow the
    // owner's state without calling the action back.
    connect(m_switch, &SwitchToggle::clicked, this, [this](bool checked) {
        if (m_onChanged) m_onChanged(checked);
    });
}

void SettingsSwitchCard::setValue(bool value) { m_switch->setChecked(value); }

bool SettingsSwitchCard::value() const { return m_switch->isChecked(); }

void SettingsSwitchCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The card never calls m_onChanged itself, which would run the action twice.
        m_switch->click();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

}  // namespace tambrel::widgets
