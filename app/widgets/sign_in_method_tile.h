#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "widgets/icons.h"

class QLabel;

namespace tambrel::widgets {

class LabeledTapSurface;
class SmallSpinner;

// One way of opening a system on another device ("Passkey", "Password", "Recovery phrase"): a
// bordered card with the icon in the accent, the title, an optional badge in small bold
// capitals on an accent tint, and at the end a spinner while busy, else a chevron (right
// without expansion, up when expanded, down when collapsed). Taps and Enter run the action only
// while enabled; busy alone does not disable it. Its accessible label is the title. Keeps no
// state of its own: the screen sets busy, enabled and expanded.
class SignInMethodTile : public QWidget {
    Q_OBJECT
public:
    enum class Trailing { Spinner, ChevronRight, ChevronUp, ChevronDown };

    SignInMethodTile(IconKind icon, const QString& title, const QString& badge,
                     std::function<void()> onTap, QWidget* parent = nullptr);

    void setBusy(bool busy);
    void setTileEnabled(bool enabled);
    // None: the tile leads on; true or false: it opens or closes something under it.
    void setExpanded(std::optional<bool> expanded);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool tileEnabled() const;
    [[nodiscard]] Trailing trailing() const;
    [[nodiscard]] QLabel* badgeLabel() const { return m_badge; }  // null without badge
    [[nodiscard]] LabeledTapSurface* surface() const { return m_surface; }
    // What a tap does: the action, when enabled.
    void tap();

private:
    void refresh();

    LabeledTapSurface* m_surface;
    QLabel* m_badge = nullptr;
    QLabel* m_chevron;
    SmallSpinner* m_spinner;
    bool m_busy = false;
    std::optional<bool> m_expanded;
};

}  // namespace tambrel::widgets
