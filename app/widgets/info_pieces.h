#pragma once

// Two small wrappers screens place: a titled info card that can glow with a pulse, and a box that
// keeps its content clear of the drop-zone layer's bottom inset.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "shell/color.h"

class QGraphicsDropShadowEffect;
class QLabel;
class QVariantAnimation;

namespace tambrel::widgets {

class DropZoneLayer;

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

// Shows its child as it is, or, while the nearest drop-zone layer above it has a bottom inset,
// with that much room left free below it and the child cut at its own box. Without a layer
// above it, it adds nothing. The layer is looked for again whenever the box is moved to another
// parent.
//
// Owns the child. UI thread only.
class BottomInsetClearance : public QWidget {
    Q_OBJECT
public:
    explicit BottomInsetClearance(QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return m_child; }
    [[nodiscard]] int clearance() const { return m_clearance; }

protected:
    bool event(QEvent* event) override;

private:
    void attach();
    void apply(double inset);

    QWidget* m_child;
    QPointer<DropZoneLayer> m_layer;
    QMetaObject::Connection m_watch;
    int m_clearance = 0;
};

}  // namespace tambrel::widgets
