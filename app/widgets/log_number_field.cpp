/*
 * Edits a whole number through a slider on a logarithmic scale or by typing into a box, with
 * m_value as the value both show. positionOf() and valueAt() convert between a value and a
 * position from 0 to 1, which the slider holds as 0 to kSliderSteps. A change in one control
 * updates m_value, then the other control with its signals blocked, then the colours through
 * restyle(), and last calls m_onChanged. setValue() updates both controls without that call.
 */
#include "widgets/log_number_field.h"

#include <QtCore/QEvent>
#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// The logarithm of 0 is minus infinity, so a minimum below 1 starts the scale at log(1), which is
// 0.
double lowEnd(int64_t minimum) { return std::log(double(std::max<int64_t>(minimum, 1))); }

// The look's slider with its filled part in the warning colour while the field is flagged.
class WarningSlider : public QSlider {
public:
    explicit WarningSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
    void setWarning(bool on) {
        if (on == m_warning) return;
        m_warning = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QSlider::paintEvent(event);
        // The base class has already drawn the whole slider; the warning colour goes on top, and a
        // disabled slider keeps its plain look.
        if (!m_warning || !isEnabled()) return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        QRect before = groove;
        // Ending at the handle's left edge keeps the bar from covering the handle.
        before.setRight(std::min(groove.right(), handle.left()));
        if (before.width() <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(currentThemeLook().warning));
        const double radius = before.height() / 2.0;
        p.drawRoundedRect(QRectF(before), radius, radius);
    }

private:
    bool m_warning = false;
};

}  // namespace

// Equal ratios take equal travel: in a range of 1 to 10000 the value 100 sits at 0.5, as log(100)
// is half of log(10000).
double LogNumberField::positionOf(int64_t value, int64_t minimum, int64_t maximum) {
    if (minimum >= maximum || minimum >= value) return 0;
    const double lo = lowEnd(minimum);
    const double hi = std::log(double(maximum));
    // A range of 0 to 1 has both ends at 0 on the log scale; returning here avoids dividing by
    // zero.
    if (hi <= lo) return 0;
    return std::clamp((std::log(double(value)) - lo) / (hi - lo), 0.0, 1.0);
}

int64_t LogNumberField::valueAt(double position, int64_t minimum, int64_t maximum) {
    // The log scale begins at 1 when the minimum is 0, so the lowest thousandth of the travel is
    // set aside for 0.
    if (minimum == 0 && position < 0.001) return 0;
    const double lo = lowEnd(minimum);
    const double hi = std::log(double(std::max<int64_t>(maximum, 1)));
    // The reverse of positionOf(), rounded to a whole number: in 1 to 10000, position 0.25 gives
    // 10 and 0.6 gives 251.
    const double v = std::round(std::exp(lo + (hi - lo) * std::clamp(position, 0.0, 1.0)));
    return std::clamp(static_cast<int64_t>(v), minimum, maximum);
}

LogNumberField::LogNumberField(Options options, int64_t value,
                               std::function<void(int64_t)> onChanged, QWidget* parent)
    : QFrame(parent),
      m_options(std::move(options)),
      m_value(value),
      m_onChanged(std::move(onChanged)) {
    setSurfaceRole(this, SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    auto* head = new QHBoxLayout();
    auto* label = new QLabel(m_options.label, this);
    setTextStyle(label, shell::TextRole::LabelLarge);
    head->addWidget(label, 1);
    m_box = new QLineEdit(QString::number(value), this);
    m_box->setObjectName(QStringLiteral("logNumberBox"));
    m_box->setAccessibleName(m_options.label);
    m_box->setFixedWidth(110);
    m_box->setMinimumHeight(32);
    m_box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_box->setInputMethodHints(Qt::ImhDigitsOnly);
    head->addWidget(m_box);
    column->addLayout(head);

    m_slider = new WarningSlider(this);
    m_slider->setObjectName(QStringLiteral("logNumberSlider"));
    m_slider->setAccessibleName(m_options.label);
    m_slider->setRange(0, kSliderSteps);
    // Set before valueChanged is connected, so building the field reports no change.
    m_slider->setValue(static_cast<int>(
        std::lround(positionOf(value, m_options.minimum, m_options.maximum) * kSliderSteps)));
    column->addWidget(m_slider);

    auto* ends = new QHBoxLayout();
    auto* low = new QLabel(QString::number(m_options.minimum), this);
    auto* high = new QLabel(QString::number(m_options.maximum), this);
    for (QLabel* end : {low, high}) {
        setTextStyle(end, shell::TextRole::LabelSmall);
        setTextRole(end, TextColorRole::Secondary);
    }
    ends->addWidget(low);
    ends->addStretch(1);
    ends->addWidget(high);
    column->addLayout(ends);

    m_warning = new QWidget(this);
    m_warning->setObjectName(QStringLiteral("logNumberWarning"));
    auto* warnRow = new QHBoxLayout(m_warning);
    warnRow->setContentsMargins(0, 0, 0, 0);
    warnRow->setSpacing(6);
    m_warningIcon = new QLabel(m_warning);
    m_warningText = new QLabel(m_options.warningText, m_warning);
    m_warningText->setWordWrap(true);
    setTextStyle(m_warningText, shell::TextRole::BodySmall);
    setTextRole(m_warningText, TextColorRole::Warning);
    QFont italic = m_warningText->font();
    italic.setItalic(true);
    m_warningText->setFont(italic);
    warnRow->addWidget(m_warningIcon);
    warnRow->addWidget(m_warningText, 1);
    column->addWidget(m_warning);

    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        const int64_t next =
            valueAt(double(step) / kSliderSteps, m_options.minimum, m_options.maximum);
        // Near the low end neighbouring steps can round to the same value; such moves report
        // nothing.
        if (next == m_value) return;
        m_value = next;
        {
            const QSignalBlocker quiet(m_box);
            m_box->setText(QString::number(next));
        }
        restyle();
        if (m_onChanged) m_onChanged(next);
    });
    // editingFinished comes on Return or when the box loses focus, so a half-typed number is not
    // applied.
    connect(m_box, &QLineEdit::editingFinished, this, [this] { applyTypedText(); });
    restyle();
}

bool LogNumberField::flagged() const {
    // The limit itself is still fine: with warnAbove at 500, 500 is not flagged and 501 is.
    // Without a limit nothing is flagged.
    return m_options.warnAbove && m_value > *m_options.warnAbove;
}

void LogNumberField::setValue(int64_t value) {
    // The value is kept as given, even outside the range; only the slider's position is held to
    // its ends.
    m_value = value;
    {
        const QSignalBlocker quiet(m_box);
        if (m_box->text() != QString::number(value)) m_box->setText(QString::number(value));
    }
    {
        // Unblocked, the slider's handler would replace the value with the one its step stands
        // for. In 1 to 10000 with 1000 steps, 5000 lands on step 925, which reads back as 5012.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(static_cast<int>(
            std::lround(positionOf(value, m_options.minimum, m_options.maximum) * kSliderSteps)));
    }
    restyle();
}

void LogNumberField::applyTypedText() {
    bool ok = false;
    const qlonglong typed = m_box->text().trimmed().toLongLong(&ok, 10);
    // Empty text, letters or a number too large for 64 bits bring back the last value, with no
    // callback.
    if (!ok) {
        m_box->setText(QString::number(m_value));
        return;
    }
    // In a range of 1 to 10000, a typed 20000 becomes 10000. std::clamp needs a minimum that is
    // not above the maximum.
    const int64_t clamped = std::clamp<int64_t>(typed, m_options.minimum, m_options.maximum);
    const QString digits = QString::number(clamped);
    if (clamped != m_value) {
        m_value = clamped;
        {
            const QSignalBlocker quiet(m_slider);
            m_slider->setValue(static_cast<int>(std::lround(
                positionOf(clamped, m_options.minimum, m_options.maximum) * kSliderSteps)));
        }
        restyle();
        if (m_onChanged) m_onChanged(clamped);
    }
    // Done even when the value stayed the same, so that a typed 007 turns into 7.
    if (m_box->text() != digits) m_box->setText(digits);
}

void LogNumberField::restyle() {
    const bool warn = flagged();
    // Without a warning text the row stays hidden, though the slider still takes the warning
    // colour.
    m_warning->setVisible(warn && !m_options.warningText.isEmpty());
    const shell::ThemeLook& look = currentThemeLook();
    const QColor colour = toQColor(warn ? look.warning : look.accent);
    // The pixmap has its colour and pixel ratio drawn in, so it is made anew on each call.
    m_warningIcon->setPixmap(
        iconPixmap(IconKind::Warning, toQColor(look.warning), 16, devicePixelRatioF()));
    QPalette palette = m_slider->palette();
    palette.setColor(QPalette::Highlight, colour);
    m_slider->setPalette(palette);
    // The cast holds because the constructor makes m_slider a WarningSlider.
    static_cast<WarningSlider*>(m_slider)->setWarning(warn);
}

void LogNumberField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A change event can arrive while the constructor is still running, before there is a slider
    // to restyle.
    if (m_slider != nullptr &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        // The look changed: the slider's colour follows it. The palette set here is the
        // slider's own, so this does not come back.
        const shell::ThemeLook& look = currentThemeLook();
        const QColor colour = toQColor(flagged() ? look.warning : look.accent);
        if (m_slider->palette().color(QPalette::Highlight) != colour) restyle();
    }
}

}  // namespace tambrel::widgets
