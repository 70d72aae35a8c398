#pragma once

#include <QtGui/QTransform>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace tambrel::deck::ui {

// The circular "More actions" button a card may carry in its top right corner. Pressing it
// hands the host the screen point of the button's bottom-left corner, where the host opens its
// menu; a button that is not laid out does nothing.
class CardMoreButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 22;
    static constexpr int kIconSize = 14;
    static constexpr int kGlowMs = 400;
    static constexpr double kGlowOpacity = 0.7;
    static constexpr double kGlowBlur = 12;
    static constexpr double kGlowSpread = 2;

    explicit CardMoreButton(std::function<void(QPoint global)> onPressed,
                            QWidget* parent = nullptr);

    void setEmphasized(bool emphasized);
    [[nodiscard]] bool isEmphasized() const { return m_emphasized; }
    // The glow's strength now, 0 to 1 (it follows the emphasis over 400 ms).
    [[nodiscard]] double glow() const { return m_glow; }
    // What a press would report; none when the button is not laid out.
    [[nodiscard]] std::optional<QPoint> menuAnchor() const;

    [[nodiscard]] QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPoint)> m_onPressed;
    bool m_emphasized = false;
    double m_glow = 0;
    QVariantAnimation* m_glowAnimation = nullptr;
};

// The lift a card gets while carried, at progress v (0 to 1 on the spring curve over 220 ms):
// up by 6, turned by −0.02 radians about its centre and grown by 4.5 %.
inline constexpr int kCardLiftMs = 220;
[[nodiscard]] QTransform cardLiftTransform(QSizeF size, double v);

// Shows its child lifted: the child's picture drawn with the lift transform as it animates in
// once. With reduced motion the child is shown unchanged. Owns the child.
class CardLiftTransition : public QWidget {
    Q_OBJECT
public:
    explicit CardLiftTransition(QWidget* child, QWidget* parent = nullptr);
    [[nodiscard]] double progress() const { return m_v; }
    [[nodiscard]] QWidget* child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_child;
    double m_v = 0;
    bool m_started = false;
};

}  // namespace tambrel::deck::ui
