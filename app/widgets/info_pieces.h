#pragma once

// A titled info card screens place, which can glow with a pulse.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "shell/color.h"

class QGraphicsDropShadowEffect;
class QLabel;
class QVariantAnimation;

namespace tambrel::widgets {

// A titled card: the title (11 points, bold, spaced by 2, in the title colour) with an optional
// trailing view beside it, then the body (12 points, at most four lines, the last one cut with
// an ellipsis). Without a pulse it is a box of the raised surface with a faint outline; with one
// its border and an accent glow follow the pulse's value (0 to 1) through an ease-in-out curve.
// The pulse animation is the owner's: the card only reads it.
//
// UI thread only.
class PulsingInfoCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBodyLines = 4;
    static constexpr double kRadius = 10;

    PulsingInfoCard(const QString& title, shell::Argb titleColor, const QString& body,
                    QVariantAnimation* pulse = nullptr, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QString bodyText() const { return m_body; }
    // The body as drawn at the current width, one entry per line.
    [[nodiscard]] QStringList shownBodyLines() const;
    // The eased pulse value, 0 without a pulse.
    [[nodiscard]] double easedPulse() const;
    // The border's colour and the glow's opacity and blur for the current pulse value.
    [[nodiscard]] QColor borderColor() const;
    [[nodiscard]] double glowOpacity() const;
    [[nodiscard]] double glowBlur() const;

    // x passed through the cubic ease-in-out (0.42, 0, 0.58, 1).
    [[nodiscard]] static double easeInOut(double x);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followPulse();

    QLabel* m_title;
    QString m_body;
    QWidget* m_bodyView;
    QPointer<QVariantAnimation> m_pulse;
    QGraphicsDropShadowEffect* m_glow = nullptr;
};

}  // namespace tambrel::widgets
