#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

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
    // The root view's route listener reports every new location here.
    virtual void setRoute(const std::string& location) { (void)location; }
    // A line the layer keeps on screen while it is not empty (developer endpoints in use).
    [[nodiscard]] virtual QString bannerText() const { return {}; }

signals:
    void onChanged(bool on);
    void bannerChanged();
};
extern const state::Provider<std::shared_ptr<PerfHud>> perfHudProvider;

// The layer over every screen that shows the performance HUD: nothing unless developer mode is
// unlocked; then the HUD's overlay while the HUD is on, nothing while it is off, and the HUD's
// banner while it has one. The layer covers its host and lets every pointer event through to
// the screen beneath; the overlay itself sits over the host's top-left corner, moved down below
// any control of the screen there (a page's back arrow), and takes its own presses (its
// buttons). The banner takes no presses; on a host laid out by a box layout it is
// the last item of that layout, so it has a room of its own below what the host shows (else it
// lies over the host's bottom edge).
//
// Requires: the container given to bind() outlives the layer. UI thread only.
class PerfHudLayer : public QWidget {
    Q_OBJECT
public:
    explicit PerfHudLayer(QWidget* host);
    ~PerfHudLayer() override;

    void bind(state::Container& container);
    // The host shows another screen: the overlay finds its place on it again (it keeps clear of
    // the controls in its corner, such as a page's back arrow).
    void screenChanged();
    // The overlay on show now; null while there is none.
    [[nodiscard]] QWidget* overlay() const { return m_overlay; }
    // The banner on show now; null while there is none.
    [[nodiscard]] QWidget* banner() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void setShown(bool shown);
    void refreshBanner();
    void place();

    state::Container* m_container = nullptr;
    ::tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::shared_ptr<PerfHud> m_hud;
    QMetaObject::Connection m_hudConnection;
    QMetaObject::Connection m_bannerConnection;
    QPointer<QWidget> m_overlay;
    QPointer<QLabel> m_banner;
};

}  // namespace tambrel::widgets
