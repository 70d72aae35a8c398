#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>

#include "core/state/state_container.h"

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::widgets {

// The performance HUD of developer mode as the root view's layer sees it: an on/off value to
// follow and the overlay that shows its readings. The developer room installs its HUD through
// perfHudProvider; until one is installed there is nothing to show.
class PerfHud : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] virtual bool isOn() const = 0;
    // A new overlay without a parent; the layer owns it while it shows.
    [[nodiscard]] virtual QWidget* makeOverlay() = 0;

signals:
    void onChanged(bool on);
};
extern const state::Provider<std::shared_ptr<PerfHud>> perfHudProvider;

// The layer over every screen that shows the performance HUD: nothing unless developer mode is
// unlocked; then the HUD's overlay while the HUD is on, nothing while it is off. It covers its
// host and lets every pointer event through to the screen beneath.
//
// Requires: the container given to bind() outlives the layer. UI thread only.
class PerfHudLayer : public QWidget {
    Q_OBJECT
public:
    explicit PerfHudLayer(QWidget* host);

    void bind(state::Container& container);
    // The overlay on show now; null while there is none.
    [[nodiscard]] QWidget* overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void setShown(bool shown);

    state::Container* m_container = nullptr;
    ::tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::shared_ptr<PerfHud> m_hud;
    QMetaObject::Connection m_hudConnection;
    QPointer<QWidget> m_overlay;
};

}  // namespace tambrel::widgets
