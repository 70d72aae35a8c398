#pragma once

#include <QtWidgets/QPushButton>

class QPainter;
class QVariantAnimation;

namespace tambrel::deck::ui {

// The confirm pill of the staged front changes: "CONFIRM" with a check mark while idle, pulsing
// (its fill, border and glow breathe between 0.6 and 1.0 of their strength, 900 ms each way);
// "SAVING" with a turning ring (one turn a second), dimmed at 0.4 (its mark and word at 60 %) and
// disabled while a commit runs. Its tooltip and accessible name say "Confirm " / "Saving " + the
// front word + " changes".
//
// UI thread only.
class FrontConfirmButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 900;

    explicit FrontConfirmButton(QWidget* parent = nullptr);

    // `frontWord`: the singular front word in lower case.
    void setState(bool saving, const QString& frontWord);
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] bool pulsing() const;
    // Whether the saving ring turns (while saving and shown).
    [[nodiscard]] bool spinning() const;
    // The strength the face is drawn with now.
    [[nodiscard]] double strength() const { return m_strength; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    // The face the label is drawn in and the rectangle it is drawn into.
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] QRect labelRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshPulse();

    QVariantAnimation* m_pulse;
    QVariantAnimation* m_spin;
    double m_ringTurn = 0;
    bool m_saving = false;
    double m_strength = 1.0;
};

// Draws the button's mark and label in `ink` with `font`: a check mark and the label, or while
// saving a ring (three quarters of a circle, its gap turned `ringTurn` degrees clockwise) and
// the label, both dimmed.
void paintConfirmFace(QPainter& painter, QPointF markCenter, const QRect& labelRect,
                      const QFont& font, const QString& text, bool saving, QColor ink,
                      double ringTurn = 0);

// The pulse's strength at a point of its back-and-forth cycle (`phase` 0..1 over 1800 ms):
// eased in and out from 0.6 up to 1.0 and back.
[[nodiscard]] double confirmPulseStrength(double phase);

}  // namespace tambrel::deck::ui
