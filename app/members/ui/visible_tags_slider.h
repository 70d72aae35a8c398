#pragma once

#include <QtWidgets/QFrame>
#include <optional>
#include <string>

class QLabel;
class QSlider;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

// "None" for 0, "Primary only" for 1, otherwise the count and " tags".
[[nodiscard]] QString tagCountLabel(int count);

// How many tags each member card of the active system shows: its profile's tagDisplayLimit,
// 0..20 (1 while the profile loads or when there is none). Dragging moves the number shown only;
// letting go (or a step from the keyboard) stores the whole number on the active system's
// profile without waiting for it, and the slider keeps showing that number while it lives (a
// store that fails is told in the window's snack bar). The
// title names the member word: "Visible Tags Per <member> Card (<count>)".
//
// The slider reads the container of the root view it is shown in when it is first shown there.
// UI thread only.
class VisibleTagsSlider : public QFrame {
    Q_OBJECT
public:
    explicit VisibleTagsSlider(QWidget* parent = nullptr);

    [[nodiscard]] QSlider* slider() const { return m_slider; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* valueLabel() const { return m_value; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bind(state::Container& container);
    void showValue();
    void commit(int value);

    state::Container* m_container = nullptr;
    QLabel* m_title;
    QSlider* m_slider;
    QLabel* m_value;
    std::string m_memberWord = "Member";
    int m_stored = 1;
    // What the slider shows instead of the stored value: the dragged or the last released one.
    std::optional<double> m_dragging;
    std::optional<int> m_committed;
    bool m_showing = false;
};

}  // namespace tambrel::members::ui
