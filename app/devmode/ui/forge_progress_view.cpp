#include "devmode/ui/forge_progress_view.h"

#include <QtCore/QDateTime>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "widgets/look.h"

namespace tambrel::devmode::ui {

namespace {

// The trail is soft: it is drawn at a third of the view's size and scaled up, which keeps a
// picture of many blurred dots within one frame.
constexpr int kTrailScale = 3;

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
    return c;
}

bool darkLook() {
    const QColor bg = widgets::toQColor(widgets::currentThemeLook().background);
    return bg.lightnessF() < 0.5;
}

}  // namespace

QString formatRemaining(int64_t ms) {
    if (ms < 1000) return QStringLiteral("<1s");
    const auto s = static_cast<int64_t>(std::llround(double(ms) / 1000.0));
    if (s < 60) return QStringLiteral("%1s").arg(s);
    const double m = double(s) / 60.0;
    if (m < 5) {
        const auto whole = static_cast<int64_t>(std::floor(m));
        const int64_t rest = s - 60 * whole;
        if (rest > 9) return QStringLiteral("%1m %2s").arg(whole).arg(rest);
        return QStringLiteral("%1m").arg(whole);
    }
    const double half = std::round(m / 0.5) * 0.5;
    if (half == std::floor(half)) return QStringLiteral("%1m").arg(static_cast<int64_t>(half));
    return QStringLiteral("%1m").arg(half, 0, 'f', 1);
}

QString phaseLabel(synth::FuzzPhase phase) {
    switch (phase) {
        case synth::FuzzPhase::Tags:
            return ForgeProgressView::tr("Tuning the tag tree");
        case synth::FuzzPhase::System:
            return ForgeProgressView::tr("Sketching the system");
        case synth::FuzzPhase::Members:
            return ForgeProgressView::tr("Casting voices");
        case synth::FuzzPhase::Archetypes:
            return ForgeProgressView::tr("Slotting archetypes");
        case synth::FuzzPhase::Fronts:
            return ForgeProgressView::tr("Choreographing fronts");
        case synth::FuzzPhase::Journals:
            return ForgeProgressView::tr("Stitching journals");
        case synth::FuzzPhase::Coverage:
            return ForgeProgressView::tr("Patching coverage gaps");
        case synth::FuzzPhase::Done:
            break;
    }
    return ForgeProgressView::tr("Curtain");
}

// ---- Backdrop ---------------------------------------------------------------------------------

ForgeProgressBackdrop::ForgeProgressBackdrop(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgeProgressBackdrop"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ForgeProgressBackdrop::setState(const std::vector<synth::SynthProgressDot>& points,
                                     double fraction) {
    for (size_t i = m_points.size(); i < points.size(); ++i) {
        // The tint is a share of the colour wheel.
        m_points.push_back({points[i].x, points[i].y, points[i].tint * 360.0});
    }
    m_fraction = fraction;
    if (m_points.size() != m_pictureCount || m_fraction != m_pictureFraction) update();
}

QImage ForgeProgressBackdrop::render(QSize size) const {
    const QColor background = widgets::toQColor(widgets::currentThemeLook().background);
    const QSize small((size.width() + kTrailScale - 1) / kTrailScale,
                      (size.height() + kTrailScale - 1) / kTrailScale);
    QImage trail(small.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&trail);
        widgets::SynthTrailPainter(m_points, m_fraction, background).paint(p, QSizeF(small));
    }
    return trail.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ForgeProgressBackdrop::paintEvent(QPaintEvent*) {
    const QSize want = size();
    if (m_points.size() != m_pictureCount || m_fraction != m_pictureFraction ||
        m_picture.size() != want) {
        m_picture = render(want);
        m_pictureCount = m_points.size();
        m_pictureFraction = m_fraction;
        ++m_renders;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_picture);
}

// ---- Rainbow bar ------------------------------------------------------------------------------

RainbowProgressBar::RainbowProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgeRainbowBar"));
    setFixedHeight(18);
}

void RainbowProgressBar::setFraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    update();
}

void RainbowProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(4, (height() - 10) / 2.0, width() - 8, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(widgets::toQColor(widgets::currentThemeLook().textTertiary), 0.25));
    p.drawRoundedRect(track, 5, 5);
    if (m_fraction <= 0) return;
    QRectF fill = track;
    fill.setWidth(track.width() * m_fraction);
    const QColor glow = QColor::fromHsvF(
        static_cast<float>(std::fmod(m_fraction * 360.0, 360.0) / 360.0), 0.9f, 1.0f, 0.6f);
    for (int spread = 4; spread >= 1; --spread) {
        p.setBrush(withAlpha(glow, 0.6 / (spread + 1)));
        p.drawRoundedRect(fill.adjusted(-spread, -spread, spread, spread), 5 + spread, 5 + spread);
    }
    static const QColor kStops[] = {QColor(0xff0050), QColor(0xffb000), QColor(0xffee00),
                                    QColor(0x6fff50), QColor(0x00c8ff), QColor(0x7045ff),
                                    QColor(0xff50c8)};
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    for (int i = 0; i < 7; ++i) gradient.setColorAt(i / 6.0, kStops[i]);
    p.setBrush(gradient);
    p.drawRoundedRect(fill, 5, 5);
}

// ---- Indicator ---------------------------------------------------------------------------------

SynthesizingIndicator::SynthesizingIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("synthesizingIndicator"));
    setMinimumHeight(16);
    m_tick.setInterval(60);
    connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
}

void SynthesizingIndicator::showEvent(QShowEvent*) {
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    if (!widgets::lookNotifier().reducedMotion()) m_tick.start();
}

void SynthesizingIndicator::hideEvent(QHideEvent*) { m_tick.stop(); }

void SynthesizingIndicator::paintEvent(QPaintEvent*) {
    const int64_t elapsed = QDateTime::currentMSecsSinceEpoch() - m_startedMs;
    const double t = double(elapsed % 1400) / 1400.0;
    const QColor grey = darkLook() ? QColor(0xb6bdc6) : QColor(0x6e7480);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(grey, (std::sin(2 * std::numbers::pi * t) * 0.5 + 0.5) * 0.65 + 0.35));
    p.drawEllipse(QRectF(0, (height() - 7) / 2.0, 7, 7));
    QFont f = font();
    f.setItalic(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(grey);
    const int dots = std::clamp(static_cast<int>(std::floor(4 * t)), 0, 3);
    p.drawText(QRectF(15, 0, width() - 15, height()), Qt::AlignVCenter | Qt::AlignLeft,
               ForgeProgressView::tr("Synthesizing") + QString(dots, QLatin1Char('.')));
}

// ---- View --------------------------------------------------------------------------------------

ForgeProgressView::ForgeProgressView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgeProgressView"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    m_backdrop = new ForgeProgressBackdrop(this);
    m_front = new QWidget(this);
    auto* column = new QVBoxLayout(m_front);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(8);

    auto* head = new QHBoxLayout();
    auto* marks = new QLabel(QStringLiteral("☯ ✦"), m_front);
    widgets::setTextStyle(marks, shell::TextRole::TitleMedium, 18);
    auto* word = new QLabel(tr("SYNTHESIZING"), m_front);
    word->setObjectName(QStringLiteral("forgeProgressTitle"));
    widgets::setTextStyle(word, shell::TextRole::TitleSmall, -1, QFont::Bold, 4);
    widgets::setTextRole(word, widgets::TextColorRole::Accent);
    m_percent = new QLabel(QStringLiteral("0%"), m_front);
    m_percent->setObjectName(QStringLiteral("forgeProgressPercent"));
    widgets::setTextStyle(m_percent, shell::TextRole::TitleSmall);
    head->addWidget(marks);
    head->addSpacing(8);
    head->addWidget(word);
    head->addStretch(1);
    head->addWidget(m_percent);
    column->addLayout(head);
    column->addStretch(1);

    m_bar = new RainbowProgressBar(m_front);
    column->addWidget(m_bar);
    auto* phaseRow = new QHBoxLayout();
    m_phase = new QLabel(tr("warming up…"), m_front);
    m_phase->setObjectName(QStringLiteral("forgeProgressPhase"));
    widgets::setTextStyle(m_phase, shell::TextRole::BodyMedium);
    m_count = new QLabel(m_front);
    m_count->setObjectName(QStringLiteral("forgeProgressCount"));
    widgets::setTextStyle(m_count, shell::TextRole::BodySmall);
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    phaseRow->addWidget(m_phase);
    phaseRow->addStretch(1);
    phaseRow->addWidget(m_count);
    column->addLayout(phaseRow);

    m_indicator = new SynthesizingIndicator(m_front);
    m_indicator->hide();
    m_indicatorSpace = new QWidget(m_front);
    m_indicatorSpace->setFixedHeight(16);
    column->addWidget(m_indicator);
    column->addWidget(m_indicatorSpace);
    m_estimate = new QLabel(QStringLiteral(" "), m_front);
    m_estimate->setObjectName(QStringLiteral("forgeProgressEstimate"));
    widgets::setTextStyle(m_estimate, shell::TextRole::BodySmall, 11);
    widgets::setTextRole(m_estimate, widgets::TextColorRole::Secondary);
    QFont italic = m_estimate->font();
    italic.setItalic(true);
    m_estimate->setFont(italic);
    column->addWidget(m_estimate);
    setState({});
}

void ForgeProgressView::setState(const State& state) {
    static const std::vector<synth::SynthProgressDot> kNone;
    const auto& points = state.points ? *state.points : kNone;
    const double fraction = state.latest ? state.latest->fraction : 0.0;
    m_backdrop->setState(points, fraction);
    m_percent->setText(QStringLiteral("%1%").arg(std::lround(fraction * 100)));
    m_bar->setFraction(fraction);
    if (state.latest) {
        m_phase->setText(phaseLabel(state.latest->phase));
        m_count->setText(state.latest->total > 0 ? QStringLiteral("%1 / %2")
                                                       .arg(state.latest->done)
                                                       .arg(state.latest->total)
                                                 : QString());
    } else {
        m_phase->setText(tr("warming up…"));
        m_count->clear();
    }
    const bool enriching =
        state.flourish && state.latest && state.latest->phase == synth::FuzzPhase::Members;
    m_indicator->setVisible(enriching);
    m_indicatorSpace->setVisible(!enriching);
    const bool estimate = state.flourish && state.perItemMs && state.latest &&
                          state.latest->total >= 1 && state.latest->done >= 1;
    if (estimate) {
        const auto left = static_cast<int64_t>(std::llround(
            double(state.latest->total - state.latest->done) * *state.perItemMs));
        m_estimate->setText(tr("~%1 remaining (hazy)").arg(formatRemaining(left)));
    } else {
        m_estimate->setText(QStringLiteral(" "));
    }
}

void ForgeProgressView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_backdrop->setGeometry(rect());
    m_front->setGeometry(rect());
}

}  // namespace tambrel::devmode::ui
