#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <functional>

#include "willow/willow_address.h"

class QHBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

class SystemSwitcherOverlay;
class SwitcherPalette;

// The system switcher of one deck panel's top bar: the chip of the system the panel shows and,
// in the main panel (index 0), the host of the dropdown and of the palette. Of several main
// chips (several windows), the one tapped shows the dropdown, and the palette opens in the
// window whose chip asked for it (else in the active window). Tapping the main
// chip opens the dropdown under it (or collapses an open one); tapping the chip of any other
// panel opens the palette. The dropdown lives exactly while the switcher's mode is panel; the
// palette opens on the turn after the mode became palette and its closing collapses the
// switcher. `openInPanel` (Meta+Enter in the palette) pins a system in a new panel.
//
// Requires: `container` outlives the chip. UI thread only.
class SystemSwitcherChip : public QWidget {
    Q_OBJECT
public:
    SystemSwitcherChip(state::Container& container, int panelIndex,
                       std::function<void(const willow::WillowAddress&)> openInPanel,
                       QWidget* parent = nullptr);
    ~SystemSwitcherChip() override;

    [[nodiscard]] int panelIndex() const { return m_panel; }
    [[nodiscard]] QWidget* chip() const { return m_chip; }
    [[nodiscard]] SystemSwitcherOverlay* overlay() const;
    [[nodiscard]] SwitcherPalette* palette() const;
    // The chip's tap.
    void tap();

private:
    void rebuildChip();
    void follow();
    void collapse();
    void openPalette();

    state::Container& m_container;
    int m_panel;
    std::function<void(const willow::WillowAddress&)> m_openInPanel;
    QHBoxLayout* m_row;
    QWidget* m_chip = nullptr;
    QRect m_anchor;
    QPointer<SystemSwitcherOverlay> m_overlay;
    QPointer<SwitcherPalette> m_palette;
    bool m_paletteOpen = false;
    // This chip opened the dropdown; a chip of another panel asked this one for the palette.
    bool m_panelRequested = false;
    bool m_paletteRequested = false;
};

// Removes a system from the device (the row asked already): the sync notifier's profile service
// forgets it. Failures are shown in the snack bar of `context`.
QCoro::Task<void> removeSystemFromSwitcher(QWidget* context, state::Container& container,
                                           willow::WillowAddress address);

// Folds `source` into `target` after asking ("Merge … into …?"), reports the result in the snack
// bar and offers to remove the source. Nothing happens when either is not loaded. A failed merge
// shows "Merge failed: …" and leaves both systems as they were.
QCoro::Task<void> mergeSystemFromSwitcher(QWidget* context, state::Container& container,
                                          willow::WillowAddress source,
                                          willow::WillowAddress target);

}  // namespace tambrel::members::ui
