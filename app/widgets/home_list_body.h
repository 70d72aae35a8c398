#pragma once

#include <QtWidgets/QScrollArea>
#include <functional>
#include <vector>

class QLabel;
class QTimer;
class QVariantAnimation;

namespace tambrel::widgets {

// The scrolling body of the home screen: the given children one under another, then 100 of
// empty space. The mouse wheel glides the list: each notch moves it 88 further, never more than
// 1100 ahead of where it stands, easing there over 160 ms. With a refresh action, pulling past
// the top (the wheel turned up while the list is at its top, also when it is too short to
// scroll) shows the refresh mark and, once pulled far enough, runs the action.
class HomeListBody : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kTailSpace = 100;
    static constexpr int kWheelStep = 88;
    static constexpr int kMaxWheelLead = 1100;
    static constexpr int kWheelMs = 160;
    static constexpr int kPullToRefresh = 120;  // how far past the top a pull runs the refresh

    explicit HomeListBody(std::vector<QWidget*> children, std::function<void()> refresh = {},
                          QWidget* parent = nullptr);

    [[nodiscard]] bool refreshable() const { return static_cast<bool>(m_refresh); }
    // Where the wheel is taking the list (the position once the glide ends).
    [[nodiscard]] int wheelTarget() const { return m_target; }
    // How far the list is pulled past its top now.
    [[nodiscard]] int pull() const { return m_pull; }
    [[nodiscard]] QWidget* column() const { return widget(); }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void glideTo(int target);
    void setPull(int pull);

    std::function<void()> m_refresh;
    QVariantAnimation* m_glide;
    QTimer* m_pullReset;
    QLabel* m_pullMark = nullptr;
    int m_target = 0;
    int m_pull = 0;
};

}  // namespace tambrel::widgets
