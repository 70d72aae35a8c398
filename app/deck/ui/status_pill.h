#pragma once

#include <QtWidgets/QLabel>

namespace tambrel::deck::ui {

// The colour sets of a status pill, in their stored order.
enum class PillColor { Live, Muted, StagedAdd, StagedRem };
// "_PillColor." followed by the member name.
[[nodiscard]] QString toText(PillColor color);

// A small bold letter-spaced text on a rounded fill, coloured by its PillColor from the look.
class StatusPill : public QLabel {
    Q_OBJECT
public:
    StatusPill(const QString& text, PillColor color, QWidget* parent = nullptr);
    [[nodiscard]] PillColor color() const { return m_color; }

private:
    void applyLook();
    PillColor m_color;
};

}  // namespace tambrel::deck::ui
