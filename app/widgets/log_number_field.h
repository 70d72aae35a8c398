#pragma once

#include <QtWidgets/QFrame>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QSlider;

namespace tambrel::widgets {

// A whole number over a wide range: a box for the exact value, a slider on a logarithmic scale,
// the two ends under it, and a warning row while the value is above an optional threshold (the
// slider is then drawn in the warning colour, else in the accent colour). The field shows the
// value it is given; moving the slider or finishing the box calls `onChanged` with the new
// value, and the owner sets it back with setValue.
class LogNumberField : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QString label;
        int64_t minimum = 0;
        int64_t maximum = 1;
        std::optional<int64_t> warnAbove;
        QString warningText;
    };

    LogNumberField(Options options, int64_t value, std::function<void(int64_t)> onChanged,
                   QWidget* parent = nullptr);

    // Slider position (0 to 1) of a value: 0 when the range is empty or the value is at or
    // below the minimum; otherwise the share between ln(max(minimum, 1)) and ln(maximum).
    [[nodiscard]] static double positionOf(int64_t value, int64_t minimum, int64_t maximum);
    // The value of a slider position: 0 below 0.001 when the minimum is 0, otherwise the
    // rounded exponential, clamped to the range.
    [[nodiscard]] static int64_t valueAt(double position, int64_t minimum, int64_t maximum);

    void setValue(int64_t value);
    [[nodiscard]] int64_t value() const { return m_value; }
    [[nodiscard]] bool flagged() const;

    [[nodiscard]] QLineEdit* box() const { return m_box; }
    [[nodiscard]] QSlider* slider() const { return m_slider; }
    [[nodiscard]] QWidget* warningRow() const { return m_warning; }

    // The slider's steps between 0 and 1.
    static constexpr int kSliderSteps = 10000;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTypedText();
    void restyle();

    Options m_options;
    int64_t m_value;
    std::function<void(int64_t)> m_onChanged;
    // Null until the constructor has made them: a parent's style sheet may restyle the field
    // while it is being built.
    QLineEdit* m_box = nullptr;
    QSlider* m_slider = nullptr;
    QWidget* m_warning = nullptr;
    QLabel* m_warningIcon = nullptr;
    QLabel* m_warningText = nullptr;
};

}  // namespace tambrel::widgets
