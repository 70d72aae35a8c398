/*
 * Turns snapshots of a running synthesis into a live display: a blurred trail of dots behind two
 * cards with percentage, bar, phase, count, activity line and time estimate. A snapshot enters
 * through the view's setState, which rewrites the labels and passes points and fraction to the
 * backdrop and the bar; these compare them with what they hold and ask for a repaint when
 * something differs. The backdrop keeps its own copy of the points and a cached quarter-size
 * picture, so an ordinary repaint only scales an image. The activity line and the estimate change
 * opacity through fadeLine, which runs one tween per line.
 */
#include "devmode/ui/forge_progress_view.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "systems/clock_provider.h"
#include "table/clock_tween.h"
#include "table/table_motion.h"
#include "widgets/look.h"

namespace tambrel::devmode::ui {

namespace {

// The trail is soft: it is drawn at a quarter of the view's size and scaled up, which keeps a
// picture of many blurred dots within one frame.
constexpr int kTrailScale = 4;

// Takes the colour by value, so the caller's stays as it was. The clamp keeps computed opacities
// inside the range setAlphaF accepts.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
    return c;
}

// The members indicator's line: 0.85 over 240 ms; the estimate's line: 0.7 over 280 ms. Both
// ease out on the cubic (0, 0, 0.58, 1).
constexpr double kIndicatorOpacity = 0.85;
constexpr int kIndicatorFadeMs = 240;
constexpr double kEstimateOpacity = 0.7;
constexpr int kEstimateFadeMs = 280;

// Dark means an HSL lightness below one half for the theme's background. It is read at each call,
// so a repaint follows the theme current at that moment.
bool darkLook() {
    const QColor bg = widgets::toQColor(widgets::currentThemeLook().background);
    return bg.lightnessF() < 0.5;
}

}  // namespace

// The branches after the first work on seconds already rounded: 59,600 ms becomes 60 s and reads
// "1m", never "60s". Zero and negative times fall under "<1s".
QString formatRemaining(int64_t ms) {
    if (ms < 1000) return QStringLiteral("<1s");
    const auto s = static_cast<int64_t>(std::llround(double(ms) / 1000.0));
    if (s < 60) return QStringLiteral("%1s").arg(s);
    const double m = double(s) / 60.0;
    if (m < 5) {
        const auto whole = static_cast<int64_t>(std::floor(m));
        const int64_t rest = s - 60 * whole;
        // 130 s gives "2m 10s", while 125 s leaves a rest of 5 and gives plain "2m".
        if (rest > 9) return QStringLiteral("%1m %2s").arg(whole).arg(rest);
        return QStringLiteral("%1m").arg(whole);
    }
    // 340 s is 5.67 minutes, or 11.33 halves, which rounds to 11 and reads "5.5m"; 350 s rounds to
    // 12 halves and reads "6m" without a decimal.
    const double half = std::round(m / 0.5) * 0.5;
    if (half == std::floor(half)) return QStringLiteral("%1m").arg(static_cast<int64_t>(half));
    return QStringLiteral("%1m").arg(half, 0, 'f', 1);
}

// The texts are looked up in ForgeProgressView's translation context, since a free function has
// none; another context would miss the existing translations. There is no default case, so a
// compiler can warn when a phase is added without a label. Done leaves the switch and gets the
// closing text.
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
    // Qt no longer clears the widget before painting, so paintEvent must cover every pixel. It
    // does so by stretching a picture filled with the theme's background over the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Points are matched by index alone: with 300 held and 320 given, the last 20 are appended. Those
// already held are neither read again nor removed, so a shorter or empty list leaves the trail as
// it is.
void ForgeProgressBackdrop::setState(const std::vector<synth::SynthProgressDot>& points,
                                     double fraction) {
    for (size_t i = m_points.size(); i < points.size(); ++i) {
        // The tint is a share of the colour wheel.
        m_points.push_back({points[i].x, points[i].y, points[i].tint * 360.0});
    }
    m_fraction = fraction;
    // Compared with what the cached picture was drawn from, not with the previous call, so several
    // calls before one paint still lead to a single redraw. The picture's count and fraction start
    // at values no real state has, which makes the first call ask for a paint.
    if (m_points.size() != m_pictureCount || m_fraction != m_pictureFraction) update();
}

// Hues are rounded to the nearest of 72 buckets and wrap round: 358° is 71.6 steps, rounds to 72
// and lands in bucket 0 with red. The saturation only picks one of two rows, and the first one
// asked for in a bucket colours its disc. The returned reference points into a fixed array, so its
// address stays valid as long as the backdrop does; render uses it as a key.
const QImage& ForgeProgressBackdrop::sprite(double hue, double saturation) const {
    const int bucket = static_cast<int>(std::lround(std::fmod(std::max(hue, 0.0), 360.0) /
                                                    (360.0 / kHueBuckets))) %
                       kHueBuckets;
    const int row = saturation < 0.54 ? 1 : 0;
    QImage& image = m_sprites[static_cast<size_t>(row * kHueBuckets + bucket)];
    if (image.isNull()) {
        // The painter's soft disc: full colour at the centre, half at the disc's edge (about 0.4
        // of the way out for every dot it draws), nothing at the end of the blur.
        image = QImage(kSpriteSide, kSpriteSide, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and the corners outside the ellipse are never
        // painted.
        image.fill(Qt::transparent);
        // The hue comes from the bucket, not from the request, so the disc's hue does not depend
        // on which dot asked first.
        const QColor colour = QColor::fromHsvF(static_cast<float>(bucket) / kHueBuckets,
                                               static_cast<float>(saturation), 1.0f);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(kSpriteSide / 2.0, kSpriteSide / 2.0);
        QRadialGradient g(centre, kSpriteSide / 2.0);
        g.setColorAt(0, colour);
        g.setColorAt(0.4, withAlpha(colour, 0.5));
        g.setColorAt(1, withAlpha(colour, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(centre, kSpriteSide / 2.0, kSpriteSide / 2.0);
    }
    return image;
}

// Relies on the order of the painter's output: the trail's dots first, the head's dots last. If
// that order changes, both cuts below must change with it.
std::vector<widgets::SynthTrailPainter::Dot> ForgeProgressBackdrop::trailDots(QSizeF size) const {
    using Painter = widgets::SynthTrailPainter;
    const QColor none(Qt::transparent);
    const size_t n = m_points.size();
    if (n <= Painter::kMaxSamples) return Painter(m_points, m_fraction, none).dots(size);
    // The painter over the whole list would copy it at every picture. Its trail pass over the
    // sample alone, and its head pass over the newest points alone, give the very same dots.
    std::vector<Painter::Point> sample;
    sample.reserve(Painter::kMaxSamples);
    // Spreads the sample evenly over the whole list. With 3000 points and 1200 samples the indices
    // run 0, 2, 5, 7 and so on up to 2997. Since n is larger than the sample here, no point is
    // taken twice. The multiplication has to come before the division, or the step would be cut to
    // a whole number.
    for (size_t j = 0; j < Painter::kMaxSamples; ++j)
        sample.push_back(m_points[j * n / Painter::kMaxSamples]);
    std::vector<Painter::Dot> out = Painter(std::move(sample), m_fraction, none).dots(size);
    // Keeps the trail pass and drops the head dots the painter laid over the end of the sample,
    // which are not the newest points of the full list.
    out.resize(Painter::kMaxSamples);
    // Stepping back by kHeadSize stays inside the list because n is above kMaxSamples here, and
    // that is the larger of the two.
    const std::vector<Painter::Point> newest(m_points.end() - Painter::kHeadSize, m_points.end());
    const std::vector<Painter::Dot> head = Painter(newest, m_fraction, none).dots(size);
    // Appended last, so the head is painted over the trail.
    out.insert(out.end(), head.end() - Painter::kHeadSize, head.end());
    return out;
}

// Returns the reduced picture, not one of the requested size; paintPicture does the scaling up.
QImage ForgeProgressBackdrop::render(QSize size) const {
    const QColor background = widgets::toQColor(widgets::currentThemeLook().background);
    // Rounds up, so 401 pixels become 101 and 400 become 100. An empty size still gives one pixel,
    // since a null image cannot be painted on.
    const QSize small = QSize((size.width() + kTrailScale - 1) / kTrailScale,
                              (size.height() + kTrailScale - 1) / kTrailScale)
                            .expandedTo(QSize(1, 1));
    QImage trail(small, QImage::Format_ARGB32_Premultiplied);
    trail.fill(background);
    if (!m_points.empty()) {
        // The painter decides the dots (the sample, the head, their sizes and colours); they
        // are laid from ready-made soft discs, since a gradient made per dot costs more than a
        // frame once there are a thousand of them.
        const std::vector<widgets::SynthTrailPainter::Dot> dots = trailDots(QSizeF(small));
        QImage layer(small, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the layer is itself drawn into the trail.
            QPainter p(&layer);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Laid over each other rather than added: a thousand added discs burn to white.
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // The trail's dots are all of one size: their discs are scaled once, then laid
            // without a transform.
            std::map<const QImage*, QImage> sized;
            double sizedOuter = -1;
            for (const widgets::SynthTrailPainter::Dot& dot : dots) {
                // A radius of 2 with a blur of 1.5 gives 5, which puts the dot's edge at 2/5 = 0.4
                // of the way out, where the sprite's gradient has its half-opacity stop.
                const double outer = dot.radius + 2 * dot.blur;
                float h = 0;
                float sat = 0;
                float v = 0;
                float a = 0;
                dot.color.getHsvF(&h, &sat, &v, &a);
                // The sprites are fully opaque at the centre, so one disc serves dots of every
                // opacity.
                p.setOpacity(a);
                // getHsvF reports a hue of -1 for colours without one; the lower bound turns that
                // into 0.
                const QImage& disc = sprite(std::max(0.0f, h) * 360.0, sat);
                // The first dot sets the common size. A dot that differs from it, as a head dot
                // may, is scaled on its own in the other branch.
                if (sizedOuter < 0) sizedOuter = outer;
                if (outer == sizedOuter) {
                    // Looking up a missing key inserts a null image, which is the sign below that
                    // this disc has not been scaled yet.
                    QImage& scaled = sized[&disc];
                    // At least one pixel, because scaling to zero gives a null image.
                    const int side = std::max(1, static_cast<int>(std::lround(2 * outer)));
                    if (scaled.isNull()) {
                        scaled = disc.scaled(side, side, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
                    }
                    // Whole-pixel positions let the disc be copied without resampling. The shift
                    // is at most half a pixel of the reduced picture, about two on screen, and
                    // disappears in the blur.
                    p.drawImage(QPoint(static_cast<int>(std::lround(dot.centre.x() - outer)),
                                       static_cast<int>(std::lround(dot.centre.y() - outer))),
                                scaled);
                } else {
                    p.drawImage(QRectF(dot.centre.x() - outer, dot.centre.y() - outer, 2 * outer,
                                       2 * outer),
                                disc);
                }
            }
        }
        QPainter p(&trail);
        p.drawImage(QPoint(0, 0), layer);
    }
    return trail;
}

void ForgeProgressBackdrop::paintPicture(QPainter& painter, const QImage& picture, QSize size) {
    // Without smooth scaling the enlarged picture would show its pixels as blocks of about four by
    // four.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), picture);
}

void ForgeProgressBackdrop::paintEvent(QPaintEvent*) {
    const QSize want = size();
    // A new size also makes the picture stale. The count, fraction and size must be stored
    // together with the picture, or the next paint would either redraw needlessly or keep an old
    // trail.
    if (m_points.size() != m_pictureCount || m_fraction != m_pictureFraction ||
        m_pictureFor != want) {
        m_picture = render(want);
        m_pictureFor = want;
        m_pictureCount = m_points.size();
        m_pictureFraction = m_fraction;
        ++m_renders;
    }
    QPainter p(this);
    paintPicture(p, m_picture, want);
}

// ---- Rainbow bar ------------------------------------------------------------------------------

RainbowProgressBar::RainbowProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgeRainbowBar"));
    setFixedHeight(18);
}

void RainbowProgressBar::setFraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Compared after clamping, so repeated values above 1 do not cause repaints once the bar is
    // full.
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    update();
}

void RainbowProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In the fixed height of 18 the track of 10 leaves 4 pixels above and below, and 4 at each
    // end. That is exactly the reach of the widest glow ring, so the glow is not cut off.
    const QRectF track(4, (height() - 10) / 2.0, width() - 8, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(widgets::toQColor(widgets::currentThemeLook().textTertiary), 0.25));
    p.drawRoundedRect(track, 5, 5);
    // Without this, the glow rings would still be drawn around a fill of no width.
    if (m_fraction <= 0) return;
    QRectF fill = track;
    fill.setWidth(track.width() * m_fraction);
    // Half done gives 180°, a cyan; at 1 the remainder is 0, so the glow ends on the red it
    // started from. The alpha given here is replaced for each ring below.
    const QColor glow = QColor::fromHsvF(
        static_cast<float>(std::fmod(m_fraction * 360.0, 360.0) / 360.0), 0.9f, 1.0f, 0.6f);
    // From the widest ring to the narrowest, with opacities 0.12, 0.15, 0.2 and 0.3. They overlap,
    // so the glow grows denser toward the fill.
    for (int spread = 4; spread >= 1; --spread) {
        p.setBrush(withAlpha(glow, 0.6 / (spread + 1)));
        p.drawRoundedRect(fill.adjusted(-spread, -spread, spread, spread), 5 + spread, 5 + spread);
    }
    static const QColor kStops[] = {QColor(0xff0050), QColor(0xffb000), QColor(0xffee00),
                                    QColor(0x6fff50), QColor(0x00c8ff), QColor(0x7045ff),
                                    QColor(0xff50c8)};
    // The gradient spans the filled part, not the track, so all seven colours are there at any
    // progress and spread out as the bar grows.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    for (int i = 0; i < 7; ++i) gradient.setColorAt(i / 6.0, kStops[i]);
    p.setBrush(gradient);
    p.drawRoundedRect(fill, 5, 5);
}

// ---- Indicator ---------------------------------------------------------------------------------

SynthesizingIndicator::SynthesizingIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("synthesizingIndicator"));
    setMinimumHeight(16);
    m_word = ForgeProgressView::tr("Synthesizing");
    // Only the interval is set here; showEvent starts the timer, so a hidden indicator causes no
    // repaints.
    m_tick.setInterval(60);
    connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
}

// The cycle begins anew at each showing. With reduced motion the timer stays off, and the dot
// changes only when something else causes a paint.
void SynthesizingIndicator::showEvent(QShowEvent*) {
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    if (!widgets::lookNotifier().reducedMotion()) m_tick.start();
}

void SynthesizingIndicator::hideEvent(QHideEvent*) { m_tick.stop(); }

void SynthesizingIndicator::paintEvent(QPaintEvent*) {
    const int64_t elapsed = QDateTime::currentMSecsSinceEpoch() - m_startedMs;
    // The position in the cycle comes from the time passed, not from counted ticks, so late ticks
    // do not slow the pulse. 3150 ms leaves 350 and gives 0.25.
    const double t = double(elapsed % 1400) / 1400.0;
    const QColor grey = darkLook() ? QColor(0xb6bdc6) : QColor(0x6e7480);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The sine is mapped to 0..1 and then to 0.35..1: full at t = 0.25, faintest at 0.75, never
    // gone.
    p.setBrush(withAlpha(grey, (std::sin(2 * std::numbers::pi * t) * 0.5 + 0.5) * 0.65 + 0.35));
    p.drawEllipse(QRectF(0, (height() - 7) / 2.0, 7, 7));
    QFont f = font();
    f.setItalic(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(grey);
    // No dots for the first 350 ms, then one more every 350 ms up to three. The lower bound also
    // covers a system clock set back while shown, which makes t negative.
    const int dots = std::clamp(static_cast<int>(std::floor(4 * t)), 0, 3);
    p.drawText(QRectF(15, 0, width() - 15, height()), Qt::AlignVCenter | Qt::AlignLeft,
               m_word + QString(dots, QLatin1Char('.')));
}

// ---- View --------------------------------------------------------------------------------------

ForgeProgressView::ForgeProgressView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgeProgressView"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    m_backdrop = new ForgeProgressBackdrop(this);
    // Created after the backdrop and therefore stacked above it. The two overlap and belong to no
    // layout; resizeEvent places them.
    m_front = new QWidget(this);
    auto* column = new QVBoxLayout(m_front);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(8);

    // The texts sit on cards of their own: the trail behind them is bright wherever it gathers.
    auto* headCard = new QFrame(m_front);
    headCard->setObjectName(QStringLiteral("forgeProgressHead"));
    widgets::setSurfaceRole(headCard, widgets::SurfaceRole::Background);
    headCard->setAutoFillBackground(true);
    auto* head = new QHBoxLayout(headCard);
    head->setContentsMargins(14, 10, 14, 10);
    // The parent given here is provisional: adding a widget to a card's layout makes the card its
    // parent. The same goes for the labels and the bar below.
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
    column->addWidget(headCard);
    column->addStretch(1);

    auto* footCard = new QFrame(m_front);
    widgets::setSurfaceRole(footCard, widgets::SurfaceRole::Card);
    auto* foot = new QVBoxLayout(footCard);
    foot->setContentsMargins(14, 12, 14, 12);
    foot->setSpacing(6);
    column->addWidget(footCard);
    m_bar = new RainbowProgressBar(m_front);
    foot->addWidget(m_bar);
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
    foot->addLayout(phaseRow);

    // The indicator's line keeps its height while empty, so the estimate below never jumps.
    m_indicatorLine = new QWidget(m_front);
    m_indicatorLine->setObjectName(QStringLiteral("forgeProgressIndicatorLine"));
    m_indicatorLine->setFixedHeight(16);
    auto* indicatorRow = new QHBoxLayout(m_indicatorLine);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    m_indicator = new SynthesizingIndicator(m_indicatorLine);
    // Hidden by hand, because the first setState finds the line already at its target and so runs
    // no fade that would hide it.
    m_indicator->hide();
    indicatorRow->addWidget(m_indicator);
    // The widget takes ownership of its effect, and the fade keeps a plain pointer to it. Setting
    // another effect on this line would delete this one and leave that pointer dangling.
    m_indicatorFade.effect = new QGraphicsOpacityEffect(m_indicatorLine);
    m_indicatorFade.effect->setOpacity(0);
    m_indicatorLine->setGraphicsEffect(m_indicatorFade.effect);
    foot->addWidget(m_indicatorLine);
    m_estimate = new QLabel(QStringLiteral(" "), m_front);
    m_estimate->setObjectName(QStringLiteral("forgeProgressEstimate"));
    widgets::setTextStyle(m_estimate, shell::TextRole::BodySmall, 11);
    // The primary ink: at the line's 0.7 the secondary one falls below a text's contrast.
    widgets::setTextRole(m_estimate, widgets::TextColorRole::Primary);
    QFont italic = m_estimate->font();
    italic.setItalic(true);
    m_estimate->setFont(italic);
    m_estimateFade.effect = new QGraphicsOpacityEffect(m_estimate);
    m_estimateFade.effect->setOpacity(0);
    m_estimate->setGraphicsEffect(m_estimateFade.effect);
    foot->addWidget(m_estimate);
    // Must come last, as it touches nearly all the widgets made above. Both lines already stand at
    // a target of 0, so no tween starts and no clock is looked up before the view has a window.
    setState({});
}

// Defined here because the header only declares ClockTween, and destroying the fades' unique_ptr
// needs the complete type.
ForgeProgressView::~ForgeProgressView() = default;

double ForgeProgressView::indicatorOpacity() const { return m_indicatorFade.effect->opacity(); }

double ForgeProgressView::estimateOpacity() const { return m_estimateFade.effect->opacity(); }

void ForgeProgressView::fadeLine(LineFade& fade, double target, int ms,
                                 std::function<void()> atEnd) {
    // setState calls this for every snapshot, so an unchanged target must leave the running fade
    // alone instead of restarting it. The atEnd of such a repeated call is dropped.
    if (target == fade.target) return;
    fade.target = target;
    // The clock comes from the container this view is found under; without a container or a clock
    // in it, the system clock is used.
    Clock* clock = nullptr;
    if (state::Container* container = tambrel::ui::containerOf(this)) {
        clock = container->read(systems::clockProvider);
    }
    // Starts from the opacity shown now, so a fade turned round at 0.4 goes on from 0.4 without a
    // jump.
    const double from = fade.effect->opacity();
    const int duration = widgets::lookNotifier().reducedMotion() ? 0 : ms;
    // Made anew for each fade: the view may have moved under another window since the last.
    fade.tween = std::make_unique<table::ClockTween>(clock ? *clock : systemClock());
    // The callback holds a plain pointer to the effect. The fades are members and are destroyed
    // before QWidget's destructor deletes the child widgets with their effects, so the tween goes
    // first.
    fade.tween->start(
        duration, [effect = fade.effect, from, target, atEnd = std::move(atEnd)](double t) {
            effect->setOpacity(from + (target - from) * table::cubicEase(0, 0, 0.58, 1, t));
            if (t >= 1.0 && atEnd) atEnd();
        });
}

// Takes a complete snapshot: whatever is missing from it falls back to its blank or starting text.
// The points are read during the call and the backdrop copies the new ones, so the caller's list
// need not outlive it.
void ForgeProgressView::setState(const State& state) {
    static const std::vector<synth::SynthProgressDot> kNone;
    const auto& points = state.points ? *state.points : kNone;
    const double fraction = state.latest ? state.latest->fraction : 0.0;
    m_backdrop->setState(points, fraction);
    // Rounded to the nearest whole, so 0.996 already reads 100%. The last percent sign has no
    // digit after it and is therefore kept as text.
    m_percent->setText(QStringLiteral("%1%").arg(std::lround(fraction * 100)));
    m_bar->setFraction(fraction);
    if (state.latest) {
        m_phase->setText(phaseLabel(state.latest->phase));
        m_count->setText(
            state.latest->total > 0
                ? QStringLiteral("%1 / %2").arg(state.latest->done).arg(state.latest->total)
                : QString());
    } else {
        m_phase->setText(tr("warming up…"));
        m_count->clear();
    }
    const bool enriching =
        state.flourish && state.latest && state.latest->phase == synth::FuzzPhase::Members;
    // Placed after the phase texts so that it overrides them, whatever the latest report says.
    if (state.saving) {
        m_phase->setText(tr("Storing the new system"));
        m_count->clear();
    }
    m_indicator->setWord(state.saving ? tr("Storing") : tr("Synthesizing"));
    // Saving shows the indicator even without flourish. It is shown before the fade, and show() on
    // a visible widget sends no new show event, so repeated snapshots do not restart the pulse.
    if (enriching || state.saving) {
        m_indicator->show();
        fadeLine(m_indicatorFade, kIndicatorOpacity, kIndicatorFadeMs);
    } else {
        // Faded out first; hidden once gone, which stops its pulse.
        fadeLine(m_indicatorFade, 0, kIndicatorFadeMs, [indicator = QPointer(m_indicator)] {
            if (indicator) indicator->hide();
        });
    }
    // At least one finished item is required, besides a known time per item, before a time is
    // given.
    const bool estimate = state.flourish && state.perItemMs && state.latest &&
                          state.latest->total >= 1 && state.latest->done >= 1;
    if (estimate) {
        // With 12 of 40 done at 1500 ms each, 28 remain, which makes 42,000 ms and reads "42s".
        // When all are done the result is 0 and reads "<1s".
        const auto left = static_cast<int64_t>(
            std::llround(double(state.latest->total - state.latest->done) * *state.perItemMs));
        m_estimate->setText(tr("~%1 remaining (hazy)").arg(formatRemaining(left)));
    } else {
        m_estimate->setText(QStringLiteral(" "));
    }
    fadeLine(m_estimateFade, estimate ? kEstimateOpacity : 0, kEstimateFadeMs);
}

void ForgeProgressView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The new size no longer matches the cached picture's, so the backdrop's next paint draws the
    // trail anew.
    m_backdrop->setGeometry(rect());
    m_front->setGeometry(rect());
}

}  // namespace tambrel::devmode::ui
