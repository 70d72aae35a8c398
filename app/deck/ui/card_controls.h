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

}  // namespace tambrel::deck::ui
