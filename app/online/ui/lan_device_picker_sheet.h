#pragma once

#include <QtWidgets/QDialog>
#include <functional>

#include "bridge/native_bridge.h"

class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// The sheet "DEVICES ON THIS NETWORK": the devices the network scan found, each with the name,
// address and key it announces (claims nobody has checked), and a button to scan again. Opening
// it starts a scan unless one runs. Tapping a device closes the sheet with it. Deletes itself
// when closed.
//
// Requires: the container outlives the sheet. UI thread only.
class LanDevicePickerSheet : public QDialog {
    Q_OBJECT
public:
    LanDevicePickerSheet(state::Container& container, QWidget* parent);

    [[nodiscard]] const std::optional<bridge::LanPeer>& picked() const { return m_picked; }
    [[nodiscard]] QPushButton* scanAgainButton() const { return m_scanAgain; }

signals:
    void devicePicked(const tambrel::bridge::LanPeer& peer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void scan();

    state::Container& m_container;
    QWidget* m_body = nullptr;
    QPushButton* m_scanAgain = nullptr;
    std::optional<bridge::LanPeer> m_picked;
};

// Opens the sheet over `context`'s window; `onPicked` runs with the device the user tapped
// (never when the sheet closes without one).
LanDevicePickerSheet* pickLanDevice(QWidget* context, state::Container& container,
                                    std::function<void(const bridge::LanPeer&)> onPicked);

}  // namespace tambrel::online::ui
