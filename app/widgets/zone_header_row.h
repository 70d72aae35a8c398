#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "shell/color.h"

class QLabel;
class QToolButton;

namespace tambrel::widgets {

// The label of a zone of the deck: a 6-pixel dot in the colour, the label on one line (cut with
// an ellipsis, at most 70 % of the width), a small swap button when a swap action is given, and
// a divider line of the look's border colour (2 pixels in high-contrast looks) filling the rest.
// A tap action makes the label tappable.
class ZoneLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDot = 6;
    static constexpr double kMaxLabelShare = 0.7;

    ZoneLabel(QString label, shell::Argb dotColor, std::function<void()> onSwap = {},
              std::function<void()> onTap = {}, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* labelView() const { return m_label; }
    [[nodiscard]] QToolButton* swapButton() const { return m_swap; }  // null without a swap
    [[nodiscard]] shell::Argb dotColor() const { return m_dot; }
    // The label text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void elide();

    QString m_text;
    shell::Argb m_dot;
    std::function<void()> m_onTap;
    QLabel* m_label = nullptr;
    QToolButton* m_swap = nullptr;
    QWidget* m_divider = nullptr;
};

// A zone's header row: the zone label in the small bold label style (letter spacing 1.2, in
// the tertiary text colour), then the trailing view when given; inset 16 left, 8 right, and
// 6 / 2 above and below when compact, 14 / 6 otherwise. The dot defaults to the accent.
class ZoneHeaderRow : public QWidget {
    Q_OBJECT
public:
    ZoneHeaderRow(QString label, std::optional<shell::Argb> dotColor = std::nullopt,
                  bool compact = false, QWidget* trailing = nullptr,
                  std::function<void()> onSwap = {}, std::function<void()> onTap = {},
                  QWidget* parent = nullptr);

    [[nodiscard]] ZoneLabel* zoneLabel() const { return m_zone; }

private:
    ZoneLabel* m_zone;
};

}  // namespace tambrel::widgets
