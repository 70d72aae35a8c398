#pragma once

#include <QtWidgets/QWidget>

#include "core/preferences/setting_enums.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tambrel::state {
class Container;
template <typename T>
class AsyncValue;
}  // namespace tambrel::state

namespace tambrel::widgets {

// Whether the start-up cover shows for a state of the boot hydration: only while it loads for
// the first time (loading and no value yet). A failed hydration, and every later reload (which
// has a value by then), leave it hidden.
template <typename T>
[[nodiscard]] bool hydrationCoverShown(const state::AsyncValue<T>& hydration) {
    return hydration.isLoading() && !hydration.previous().has_value();
}

// The start-up cover laid over the whole of its host (the root view) while the device's systems
// are first loaded: the start-up splash in the dark look setting, always left to right. It comes
// and goes by a 400 ms cross-fade (ease-out) and lets every pointer event through from the moment
// it starts to go, so the screen beneath is usable at once.
//
// The cover is a child of the host and follows its size. Requires: a container bound with
// bind() outlives the cover. UI thread only.
class HydrationCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 400;

    explicit HydrationCover(QWidget* host);

    // Follows the boot hydration and the dark look of the container from now on.
    void bind(state::Container& container);

    // Shows or hides the cover, fading.
    void setCovering(bool covering);
    // Whether it covers (or is fading in): false from the moment it starts to go.
    [[nodiscard]] bool covering() const { return m_covering; }
    void setDarkLook(DarkLook look);
    [[nodiscard]] QWidget* splash() const { return m_splash; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHost();

    bool m_covering = true;
    DarkLook m_look = DarkLook::Warm;
    QWidget* m_splash = nullptr;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_fade;
};

}  // namespace tambrel::widgets
