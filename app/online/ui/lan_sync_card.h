#pragma once

#include <QtWidgets/QFrame>
#include <optional>
#include <string>
#include <vector>

#include "online/lan_mirror.h"

class QLabel;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class QrCodeView;
class SwitchToggle;
}

namespace tambrel::online::ui {

using widgets::QrCodeView;

// The rows of the LAN mirror, this device's own server first: a check when in step, a warning
// and the reason otherwise. Shows nothing without rows.
class LanMirrorStatusList : public QWidget {
    Q_OBJECT
public:
    explicit LanMirrorStatusList(QWidget* parent = nullptr);
    void setStatus(const LanMirrorStatus& status);
    [[nodiscard]] bool hasRows() const { return !m_rows.empty(); }

private:
    std::vector<LanMirrorStatusEntry> m_rows;
};

// The "Sync over LAN" card: the switch of this device's LAN server and, while it runs, the name
// it serves as, its addresses (a tap copies one), a QR code of the first and how to add it on
// the other device, and how the LAN mirror is doing.
//
// Requires: the container outlives the card. UI thread only.
class LanSyncCard : public QFrame {
    Q_OBJECT
public:
    explicit LanSyncCard(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] widgets::SwitchToggle* toggle() const { return m_switch; }
    [[nodiscard]] QrCodeView* qrCode() const { return m_qr; }
    [[nodiscard]] LanMirrorStatusList* mirrorList() const { return m_mirror; }

private:
    void rebuild();

    state::Container& m_container;
    QLabel* m_icon = nullptr;
    QWidget* m_spinner = nullptr;
    widgets::SwitchToggle* m_switch = nullptr;
    QWidget* m_body = nullptr;
    QrCodeView* m_qr = nullptr;
    LanMirrorStatusList* m_mirror = nullptr;
};

}  // namespace tambrel::online::ui
