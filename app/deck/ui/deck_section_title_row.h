#pragma once

#include <QtWidgets/QAbstractButton>
#include <functional>
#include <optional>

#include "shell/color.h"

class QTimer;

namespace tambrel::deck::ui {

// The title line of a deck section's header, taking the width its header leaves: a 6 × 6 square
// in the section's colour (the accent when none), the title on one line cut with an ellipsis at
// 70 % of the width, a small swap mark when tapping does something, and a rule to the end (2
// pixels in the high-contrast looks). With a tap or a long-press action it is one button for the
// pointer and for assistive tools (named by the title, described by the hint); without either it
// is a plain heading. Nothing here is stored: the owner sets the fields again when they change.
//
// UI thread only.
class DeckSectionTitleRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSquare = 6;
    static constexpr int kHoldMs = 500;
    static constexpr double kMaxTitleShare = 0.7;

    explicit DeckSectionTitleRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    [[nodiscard]] QString title() const { return text(); }
    void setColor(std::optional<shell::Argb> color);
    void setTapAction(std::function<void()> onTap);
    void setLongPressAction(std::function<void()> onLongPress);
    void setHint(const QString& hint);

    [[nodiscard]] bool isInteractive() const { return bool(m_onTap) || bool(m_onLongPress); }
    [[nodiscard]] bool showsSwapMark() const { return bool(m_onTap); }
    // The title as drawn at the current width.
    [[nodiscard]] QString shownTitle() const;
    // What a press held for kHoldMs does; called by the hold timer.
    void hold();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshAccess();
    [[nodiscard]] int titleWidthLimit() const;

    std::optional<shell::Argb> m_color;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    QTimer* m_holdTimer;
    bool m_held = false;
    bool m_hovered = false;
};

}  // namespace tambrel::deck::ui
