/*
 * Lays out a title row above a body that wraps and cuts its own text, and paints the rounded box
 * behind them. With a pulse, each value change runs followPulse, which restyles the shadow effect
 * and asks for a repaint; paintEvent then works out the border from the same pulse value, so glow
 * and border stay in step. The eased value is never stored but read from the animation on each
 * call. A change of look takes the same path, since colours other than the title's are looked up
 * when used.
 */
#include "widgets/info_pieces.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "widgets/elided_text.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// The body's lines. It keeps its own text: it may still be asked for its height while the card
// that made it is being taken apart.
class BodyView : public QWidget {
public:
    BodyView(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // A narrower card wraps the text into more lines, so the layout must ask for a height to
        // fit the width it gives.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setTextStyle(this, shell::TextRole::BodySmall, 12);
        setTextRole(this, TextColorRole::Secondary);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Wraps with the same font and line limit as lines(), so the height asked for matches what is
    // painted. Three lines at a spacing of 15 give 45.
    [[nodiscard]] int heightForWidth(int width) const override {
        const auto lines = elidedLines(m_text, font(), width, PulsingInfoCard::kBodyLines);
        return int(lines.size()) * QFontMetrics(font()).lineSpacing();
    }
    [[nodiscard]] QSize sizeHint() const override {
        // Only the preferred width; at another width the layout goes by heightForWidth.
        const int width = 240;
        return {width, heightForWidth(width)};
    }
    [[nodiscard]] QStringList lines() const {
        return elidedLines(m_text, font(), width(), PulsingInfoCard::kBodyLines);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm(font());
        // drawText takes a baseline, not a top edge. With an ascent of 11 and a spacing of 15 the
        // lines sit at 11, 26, 41 and 56.
        int y = fm.ascent();
        for (const QString& line : lines()) {
            p.drawText(0, y, line);
            y += fm.lineSpacing();
        }
    }

private:
    QString m_text;
};

}  // namespace

PulsingInfoCard::PulsingInfoCard(const QString& title, shell::Argb titleColor, const QString& body,
                                 QVariantAnimation* pulse, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_body(body), m_pulse(pulse) {
    setObjectName(QStringLiteral("pulsingInfoCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("infoCardTitle"));
    setTextStyle(m_title, shell::TextRole::LabelSmall, 11, 700, 2);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, toQColor(titleColor));
    m_title->setPalette(palette);
    row->addWidget(m_title, 1);
    if (trailing != nullptr) {
        // The card becomes the parent and so deletes the trailing view along with itself.
        trailing->setParent(this);
        row->addWidget(trailing);
    }
    column->addLayout(row);
    m_bodyView = new BodyView(body, this);
    m_bodyView->setObjectName(QStringLiteral("infoCardBody"));
    // The body is painted by hand and may be cut, so assistive tools get the whole text from here.
    m_bodyView->setAccessibleName(body);
    column->addWidget(m_bodyView);
    if (m_pulse != nullptr) {
        // Made only when there is a pulse, so a null m_glow marks the plain card. The zero offset
        // spreads the glow evenly on all sides.
        m_glow = new QGraphicsDropShadowEffect(this);
        m_glow->setOffset(0, 0);
        setGraphicsEffect(m_glow);
        // With the card as context the connection ends when the card is destroyed, so the pulse
        // may outlive it. The other way round, m_pulse turns null and the getters return the plain
        // card's values.
        connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { followPulse(); });
        // A pulse that is not running sends no valueChanged, so the first colour and blur are set
        // by hand.
        followPulse();
    }
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] {
        if (m_glow != nullptr) followPulse();
        update();
    });
}

// Input outside 0 to 1 is clamped first: 2 gives 1, and 0.25 gives about 0.129. The curve is built
// once and shared by all cards.
double PulsingInfoCard::easeInOut(double x) {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

double PulsingInfoCard::easedPulse() const {
    if (m_pulse == nullptr) return 0;
    return easeInOut(m_pulse->currentValue().toDouble());
}

QColor PulsingInfoCard::borderColor() const {
    const shell::ThemeLook& look = currentThemeLook();
    if (m_pulse == nullptr) {
        QColor c = toQColor(look.border);
        c.setAlphaF(0.4);
        return c;
    }
    QColor c = toQColor(look.accent);
    // Runs from 0.35 at rest to 0.80 at the peak; an eased value of 0.5 gives 0.575.
    c.setAlphaF(std::clamp(0.45 * easedPulse() + 0.35, 0.0, 1.0));
    return c;
}

double PulsingInfoCard::glowOpacity() const {
    return m_pulse == nullptr ? 0.0 : 0.22 * easedPulse() + 0.08;
}

// Runs from 6 to 14. Halfway it is 10, which followPulse turns into an effect radius of 20.5.
double PulsingInfoCard::glowBlur() const { return m_pulse == nullptr ? 0.0 : 8 * easedPulse() + 6; }

QStringList PulsingInfoCard::shownBodyLines() const {
    // The cast holds because the constructor is the only place that sets m_bodyView, and it makes
    // a BodyView.
    return static_cast<const BodyView*>(m_bodyView)->lines();
}

void PulsingInfoCard::followPulse() {
    if (m_glow == nullptr) return;
    QColor glow = toQColor(currentThemeLook().accent);
    glow.setAlphaF(glowOpacity());
    m_glow->setColor(glow);
    // The blur grows the glow past the box: the effect's radius is about twice a blur's spread.
    m_glow->setBlurRadius(2 * glowBlur() + 0.5);
    update();
}

void PulsingInfoCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(toQColor(currentThemeLook().surfaceHigh));
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole outline inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace tambrel::widgets
