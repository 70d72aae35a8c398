/*
 * Turns a rarity into colours, counts and timings, and paints them as sparkles, stars, a soft glow
 * and a sweeping band of light. The sparkle overlay keeps one input record and changes just its
 * phase while animating; the dots are computed afresh from that record at every paint. An avatar
 * stacks three layers: a glow that is its sibling and lies behind it, the rounded picture, and the
 * sparkles on top. The overlay and the glow track another widget's geometry through event filters.
 * The sheen owns a panel and drives its band through a single sweep, while the panel itself limits
 * the band's brightness.
 */
#include "widgets/rarity_visuals.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "shell/theme_editor.h"
#include "widgets/gaussian_blur.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

using graph::Rarity;

// Ultra's stars run through these, star by star.
constexpr std::array<QRgb, 6> kUltraCycle = {0xFF80AB, 0xFFCA28, 0x66BB6A,
                                             0x42A5F5, 0xAB47BC, 0xFF7043};

// Ten points, 36 degrees apart, alternate between the outer radius and 0.45 of it. The angle
// starts at -90 degrees, which is straight up because y grows downwards, so the star stands on two
// points.
QPainterPath starPath(QPointF centre, double outer) {
    QPainterPath p;
    for (int k = 0; k < 10; ++k) {
        const double a = k * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = k % 2 == 0 ? outer : outer * 0.45;
        const QPointF pt(centre.x() + std::cos(a) * r, centre.y() + std::sin(a) * r);
        if (k == 0) {
            p.moveTo(pt);
        } else {
            p.lineTo(pt);
        }
    }
    p.closeSubpath();
    return p;
}

}  // namespace

RarityLook rarityLook(Rarity rarity) {
    switch (rarity) {
        case Rarity::Common:
            return {QColor(0xB0BEC5), 1.0, "common"};
        case Rarity::Uncommon:
            return {QColor(0x66BB6A), 1.0, "uncommon"};
        case Rarity::Rare:
            return {QColor(0x42A5F5), 1.0, "rare"};
        case Rarity::Epic:
            return {QColor(0xAB47BC), 1.2, "epic"};
        case Rarity::Legendary:
            return {QColor(0xFFCA28), 1.5, "legendary"};
        case Rarity::Ultra:
            return {QColor(0xFF80AB), 2.0, "ultra"};
        case Rarity::Mythic:
            return {QColor(0xE0E7FF), 2.4, "mythic"};
    }
    // Reached just for a value outside the enumerators, which gets a default look.
    return {};
}

namespace {
// The four rarities from epic up step through one ladder: their sparkle counts and the blur of
// their avatar's glow alike.
int rarityLadderStep(Rarity rarity) {
    switch (rarity) {
        case Rarity::Mythic:
            return 40;
        case Rarity::Ultra:
            return 28;
        case Rarity::Legendary:
            return 14;
        case Rarity::Epic:
            return 8;
        // Common, uncommon and rare end here. The zero is what keeps them without a sparkle
        // overlay and without an avatar glow.
        default:
            return 0;
    }
}
}  // namespace

int raritySparkleCount(Rarity rarity) { return rarityLadderStep(rarity); }

// The time in which the sparkles' phase runs once from 0 to 1. Uncommon and rare have a period
// here, but their sparkle count is 0, so the overlay makes no animation for them.
int raritySparklePeriodMs(Rarity rarity) {
    switch (rarity) {
        case Rarity::Common:
            return 0;
        case Rarity::Uncommon:
            return 6000;
        case Rarity::Rare:
            return 5000;
        case Rarity::Epic:
            return 4000;
        case Rarity::Legendary:
            return 3000;
        case Rarity::Ultra:
            return 2000;
        case Rarity::Mythic:
            return 1500;
    }
    return 0;
}

// Shares the ladder with the sparkle count, so a change to one changes the other: epic has 8
// sparkles and a blur of 8.
double rarityAvatarGlowBlur(Rarity rarity) { return rarityLadderStep(rarity); }

// The 32-bit FNV-1a hash: xor in a byte, then multiply, wrapping modulo 2^32. The same key gives
// the same seed in every run, so its sparkles keep their places. An empty key gives the starting
// value.
uint32_t raritySeed(std::string_view key) {
    uint32_t h = 2166136261u;
    for (const char c : key) {
        // The cast stops a byte above 127 from being sign-extended where char is signed, which
        // would change the hash between platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// ---- sparkles -------------------------------------------------------------------------------

QColor raritySparkleColor(const RaritySparkles& in) {
    // Moves each channel 35 % of the way from the rarity's colour to the base colour: from 100 to
    // 200 gives 135. Alpha is not carried over, so the result is opaque.
    const auto mix = [](int a, int b) { return int(std::lround(a + (b - a) * 0.35)); };
    return QColor(mix(in.rarityColor.red(), in.baseColor.red()),
                  mix(in.rarityColor.green(), in.baseColor.green()),
                  mix(in.rarityColor.blue(), in.baseColor.blue()));
}

std::vector<RaritySparkleDot> raritySparkleDots(const RaritySparkles& in, QSizeF size) {
    std::vector<RaritySparkleDot> out;
    if (in.count <= 0 || size.isEmpty()) return out;
    // mt19937 gives the same 32-bit sequence for a seed with every standard library; the
    // library's distributions do not, so the doubles are made here.
    std::mt19937 random(in.seed);
    // Dividing a 32-bit value by 2^32 gives a number from 0 up to but not including 1.
    const auto next = [&random] { return double(random()) / 4294967296.0; };
    const double w = size.width();
    const double h = size.height();
    for (int k = 0; k < in.count; ++k) {
        // Both numbers are drawn before the dim dots are skipped below. Drawing fewer for a
        // skipped dot would shift the sequence, and the later dots would jump as the phase moves.
        const double r1 = next();
        const double r2 = next();
        // The second number is the dot's own offset in the cycle. The remainder wraps it, so phase
        // 1 lands where phase 0 did and the loop has no seam; c runs from 0 to just under pi.
        const double c = std::fmod(r2 + in.phase, 1.0) * std::numbers::pi;
        // The distance from the centre is 0.2 to 0.5 of the width. It is used for both axes, so a
        // dot's path is a circle even in a box that is not square.
        const double f = (r1 * 0.3 + 0.2) * w;
        // Brightness is 0 at both ends of the cycle and 1 in the middle, so a dot has faded out
        // when it wraps. At c = pi/2 the angle 2c is pi: in a box 100 wide, with r1 = 0.5, the dot
        // is at its brightest 35 pixels left of the centre.
        const double e = std::pow(std::sin(c), 4);
        if (e < 0.05) continue;
        RaritySparkleDot dot;
        dot.centre = QPointF(w / 2 + std::cos(2 * c) * f, h / 2 + std::sin(2 * c) * f);
        dot.brightness = e;
        // The size follows the brightness, so a dot swells as it lights up: at e = 0.5 an ordinary
        // one has a radius of 1.25.
        dot.radius = (in.ultra ? 4.5 : 2.5) * e;
        dot.cross = in.ultra && e > 0.6;
        out.push_back(dot);
    }
    return out;
}

void paintRaritySparkles(QPainter& painter, const RaritySparkles& in, QSizeF size) {
    const std::vector<RaritySparkleDot> dots = raritySparkleDots(in, size);
    if (dots.empty()) return;
    const QColor color = raritySparkleColor(in);
    // The caller's pen, brush and render hints come back at the restore below.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double kSigma = 1.5;
    for (const RaritySparkleDot& dot : dots) {
        // A disc under a normal blur: solid to a sigma inside its edge, half bright at the
        // edge, gone two sigmas out.
        const double outer = dot.radius + 2 * kSigma;
        QColor solid = color;
        solid.setAlphaF(float(dot.brightness * 0.85));
        QColor half = solid;
        half.setAlphaF(solid.alphaF() / 2);
        QColor clear = solid;
        clear.setAlpha(0);
        QRadialGradient blur(dot.centre, outer);
        blur.setColorAt(0, solid);
        // The stops must stay between 0 and 1. A radius of 2.5 gives an outer edge of 5.5 and
        // stops at about 0.18 and 0.45; a radius below the sigma would give a negative one, so it
        // is held at 0.
        blur.setColorAt(std::max(0.0, dot.radius - kSigma) / outer, solid);
        blur.setColorAt(dot.radius / outer, half);
        blur.setColorAt(1, clear);
        // Set again for every dot, because a cross leaves its line pen on the painter.
        painter.setPen(Qt::NoPen);
        painter.setBrush(blur);
        painter.drawEllipse(dot.centre, outer, outer);
        if (dot.cross) {
            QColor line = color;
            line.setAlphaF(float(dot.brightness));
            painter.setPen(QPen(line, 1.0, Qt::SolidLine, Qt::RoundCap));
            // The arms reach well past the blurred disc: a full radius of 4.5 gives 11.25 pixels
            // each way from the centre.
            const double g = 2.5 * dot.radius;
            painter.drawLine(QPointF(dot.centre.x() - g, dot.centre.y()),
                             QPointF(dot.centre.x() + g, dot.centre.y()));
            painter.drawLine(QPointF(dot.centre.x(), dot.centre.y() - g),
                             QPointF(dot.centre.x(), dot.centre.y() + g));
        }
    }
    painter.restore();
}

// ---- RaritySparkleOverlay -------------------------------------------------------------------

RaritySparkleOverlay::RaritySparkleOverlay(Rarity rarity, QColor baseColor, uint32_t seed,
                                           QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_in.count = raritySparkleCount(rarity);
    m_in.baseColor = baseColor;
    m_in.rarityColor = rarityColor(rarity);
    m_in.seed = seed;
    m_in.ultra = rarity == Rarity::Ultra;
    // Without sparkles m_loop stays null, which is why the other methods test it before use.
    if (m_in.count > 0) {
        m_loop = new QVariantAnimation(this);
        m_loop->setStartValue(0.0);
        m_loop->setEndValue(1.0);
        m_loop->setDuration(raritySparklePeriodMs(rarity));
        m_loop->setLoopCount(-1);
        connect(m_loop, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setPhase(v.toDouble()); });
    }
    // The parent's resizes are watched from here on, and follow() is called once now because no
    // resize may come.
    if (parent) {
        parent->installEventFilter(this);
        follow();
    }
}

bool RaritySparkleOverlay::running() const {
    return m_loop && m_loop->state() == QAbstractAnimation::Running;
}

void RaritySparkleOverlay::setPhase(double phase) {
    // An unchanged phase draws the same dots, so the repaint is left out.
    if (phase == m_in.phase) return;
    m_in.phase = phase;
    update();
}

void RaritySparkleOverlay::follow() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    // Puts the sparkles above the siblings that exist at this moment.
    raise();
}

bool RaritySparkleOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
    // The base filter lets the event through, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void RaritySparkleOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The loop runs just while the overlay is shown, and hideEvent stops it, so a hidden tile
    // costs no timer. The running() test leaves a loop already under way alone.
    if (m_loop && !lookNotifier().reducedMotion() && !running()) m_loop->start();
}

void RaritySparkleOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_loop) m_loop->stop();
}

void RaritySparkleOverlay::paintEvent(QPaintEvent*) {
    // Reduced motion is asked again at each paint, so turning it on hides the sparkles at the next
    // repaint even if the loop is still running.
    if (m_in.count <= 0 || lookNotifier().reducedMotion()) return;
    QPainter p(this);
    paintRaritySparkles(p, m_in, size());
}

QColor rarityStarColor(Rarity rarity, int star) {
    // Star 7 takes the second colour, since 7 % 6 is 1, and a negative index counts as star 0. The
    // colours carry no alpha byte, which QColor ignores when built from a QRgb.
    if (rarity == Rarity::Ultra) return QColor(kUltraCycle[std::max(0, star) % 6]);
    return rarityColor(rarity);
}

// ---- RarityStarRow ----------------------------------------------------------------------------

RarityStarRow::RarityStarRow(Rarity rarity, double starSize, double gap, QWidget* parent)
    : QWidget(parent), m_rarity(rarity), m_starSize(starSize), m_gap(gap) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RarityStarRow::setStarSize(double size) {
    if (size == m_starSize) return;
    m_starSize = size;
    // sizeHint() depends on the star size, so the layout must be told to ask for it again.
    updateGeometry();
    update();
}

QSize RarityStarRow::sizeHint() const {
    const int n = starCount();
    // There is one gap fewer than there are stars: 3 stars of 10 with a gap of 2 need 34 by 10.
    // Rounding up keeps a fractional size from cutting off the last star's tip.
    return QSize(int(std::ceil(n * m_starSize + (n - 1) * m_gap)), int(std::ceil(m_starSize)));
}

void RarityStarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < starCount(); ++i) {
        p.setBrush(rarityStarColor(m_rarity, i));
        const QPointF c(i * (m_starSize + m_gap) + m_starSize / 2, m_starSize / 2);
        p.drawPath(starPath(c, m_starSize / 2));
    }
}

// ---- RarityAvatar ---------------------------------------------------------------------------

namespace {
constexpr int kAvatarSide = 48;
constexpr double kAvatarRadius = 10;

QPainterPath roundedBox(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

}  // namespace

// ---- SoftGlow -------------------------------------------------------------------------------

SoftGlow::SoftGlow(QWidget* target, QColor color, double blur, double radius)
    : QWidget(target->parentWidget()),
      m_target(target),
      m_color(std::move(color)),
      m_blur(blur),
      m_radius(radius) {
    // The glow is created in the target's parent, as a sibling, so that it can lie behind the
    // target and reach beyond its edges. Clicks pass through it to whatever is below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    target->installEventFilter(this);
    // The glow goes with its widget.
    connect(target, &QObject::destroyed, this, [this] {
        // With the pointer cleared, follow() returns at once if it is called before the deferred
        // deletion happens.
        m_target = nullptr;
        deleteLater();
    });
    follow();
}

void SoftGlow::setOpacity(double opacity) {
    if (opacity == m_opacity) return;
    m_opacity = opacity;
    update();
}

void SoftGlow::follow() {
    if (!m_target) return;
    const int margin = int(std::ceil(m_blur));
    // The box is in the parent's coordinates and leaves room for the blur on every side: a target
    // of 48 with a blur of 8 gets a box of 64.
    const QRect box = m_target->geometry().adjusted(-margin, -margin, margin, margin);
    // The picture depends on the box's size and not on its place, so a move reuses it and a resize
    // has it drawn again at the next paint.
    if (box.size() != m_box.size()) m_picture = QImage();
    m_box = box;
    // The widget itself is cut to the parent's area, while m_box keeps the full size; paintEvent
    // needs both to place the picture.
    setGeometry(parentWidget() != nullptr ? box.intersected(parentWidget()->rect()) : box);
    // Asks whether the target would show if the parent did, so the glow gets the right state even
    // before the parent is on screen.
    setVisible(m_target->isVisibleTo(parentWidget()));
    // Stacking works between siblings, so the glow and its target must share a parent.
    stackUnder(m_target);
}

bool SoftGlow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SoftGlow::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0 || size().isEmpty() || m_box.isEmpty()) return;
    // The blur is costly, so its result is kept until follow() drops it. Opacity is applied when
    // the picture is drawn and needs no new blur.
    if (m_picture.size() != m_box.size()) {
        m_picture = QImage(m_box.size(), QImage::Format_ARGB32_Premultiplied);
        m_picture.fill(Qt::transparent);
        QPainter fill(&m_picture);
        fill.setRenderHint(QPainter::Antialiasing);
        fill.setPen(Qt::NoPen);
        fill.setBrush(m_color);
        const double margin = std::ceil(m_blur);
        // Insetting by the same rounded-up margin that follow() added brings the shape back to the
        // target's own size, with clear space around it for the blur.
        fill.drawPath(roundedBox(
            QRectF(QPointF(0, 0), QSizeF(m_box.size())).adjusted(margin, margin, -margin, -margin),
            m_radius));
        fill.end();
        // A blur "radius" spreads about twice its sigma; three boxes of this width give it.
        boxBlur(m_picture, std::max(1, int(std::lround(m_blur / 4))));
    }
    QPainter p(this);
    p.setOpacity(m_opacity);
    // The offset is zero unless the parent cut the box. For a target at x = 0 with a blur of 8,
    // the box starts at -8 and the widget at 0, so the picture is drawn from -8 and its middle
    // stays under the target.
    p.drawImage(m_box.topLeft() - pos(), m_picture);
}

namespace {

// A picture drawn to cover its widget, clipped to rounded corners; the card colour without one.
class RoundedPicture : public QWidget {
public:
    RoundedPicture(QColor color, QImage picture, double radius)
        : m_color(std::move(color)), m_picture(std::move(picture)), m_radius(radius) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r = rect();
        p.setClipPath(roundedBox(r, m_radius));
        // Painted before the picture too, so the card colour shows through where the picture is
        // transparent.
        p.fillRect(r, m_color);
        if (m_picture.isNull()) return;
        const QSizeF s = m_picture.size();
        // The larger ratio makes the picture cover both sides. A 96 by 48 picture in a 48 by 48
        // widget has ratios 0.5 and 1, so the scale is 1 and the middle 48 columns, from x = 24,
        // are shown.
        const double scale = std::max(r.width() / s.width(), r.height() / s.height());
        const QSizeF part(r.width() / scale, r.height() / scale);
        p.drawImage(
            r, m_picture,
            QRectF(QPointF((s.width() - part.width()) / 2, (s.height() - part.height()) / 2),
                   part));
    }

private:
    QColor m_color;
    QImage m_picture;
    double m_radius;
};

}  // namespace

// ---- RarityGlow -----------------------------------------------------------------------------

RarityGlow::RarityGlow(Rarity rarity, QColor baseColor, uint32_t seed, QWidget* child,
                       QWidget* parent)
    : QWidget(parent), m_child(child) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Takes ownership of the child, which is deleted together with this widget.
    m_child->setParent(this);
    m_child->setGeometry(rect());
    // Made after the child, so the sparkles lie above it.
    if (raritySparkleCount(rarity) > 0)
        m_sparkles = new RaritySparkleOverlay(rarity, baseColor, seed, this);
}

void RarityGlow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Just the child is resized here, since the sparkle overlay follows this widget through its
    // own event filter.
    m_child->setGeometry(rect());
}

// ---- RarityAvatar ---------------------------------------------------------------------------

RarityAvatar::RarityAvatar(Rarity rarity, QColor cardColor, uint32_t seed, QImage picture,
                           QWidget* parent)
    : QWidget(parent),
      m_rarityColor(rarityColor(rarity)),
      m_glowBlur(rarityAvatarGlowBlur(rarity)) {
    setFixedSize(kAvatarSide, kAvatarSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sparkleGlow =
        new RarityGlow(rarity, cardColor, seed,
                       new RoundedPicture(cardColor, std::move(picture), kAvatarRadius), this);
    m_sparkleGlow->setGeometry(rect());
    // The glow has to live in the avatar's parent. An avatar built without one gets its glow in
    // event(), once it is given a parent.
    if (parent && m_glowBlur > 0)
        m_glow = new SoftGlow(this, m_rarityColor, m_glowBlur, kAvatarRadius);
}

bool RarityAvatar::event(QEvent* event) {
    // The test of m_glow keeps a later change of parent from making a second glow.
    if (event->type() == QEvent::ParentChange && !m_glow && parentWidget() && m_glowBlur > 0)
        m_glow = new SoftGlow(this, m_rarityColor, m_glowBlur, kAvatarRadius);
    return QWidget::event(event);
}

// ---- GlowPanel ------------------------------------------------------------------------------

namespace {

// The background with white at `alpha` added onto it, as the band's additive blend leaves it.
QColor brightened(const QColor& background, double alpha) {
    // An alpha of 0.2 adds 51 to each channel, so 100 becomes 151 and 230 stops at 255.
    const auto add = [alpha](int c) { return std::min(255, int(std::lround(c + alpha * 255))); };
    return QColor(add(background.red()), add(background.green()), add(background.blue()));
}

}  // namespace

GlowPanel::GlowPanel(double radius, QColor background, QColor accent, QMargins spacing,
                     double strength, QWidget* parent)
    : QFrame(parent),
      m_radius(radius),
      m_background(std::move(background)),
      m_accent(std::move(accent)),
      m_strength(strength) {
    setAttribute(Qt::WA_NoSystemBackground);
    setContentsMargins(spacing);
}

void GlowPanel::setReadableInks(std::vector<QColor> inks) {
    m_inks = std::move(inks);
    update();
}

double GlowPanel::bandPeak() const {
    // The band passes under the panel's words: as bright as the strength asks, but never so
    // bright that a word on it falls below 4.5:1.
    double peak = std::clamp(highlight(), 0.0, 1.0);
    const auto readable = [this](double alpha) {
        // The whole panel is judged as if it had the band's brightest colour, since a word may lie
        // right under the peak.
        const shell::Argb under = fromQColor(brightened(m_background, alpha));
        // With no inks set this holds for any brightness, and the peak is the full strength asked
        // for.
        return std::all_of(m_inks.begin(), m_inks.end(), [under](const QColor& ink) {
            return shell::contrastRatio(fromQColor(ink), under) >= 4.5;
        });
    };
    while (peak > 0 && !readable(peak)) peak = std::max(0.0, peak - 0.02);
    return peak;
}

void GlowPanel::setBand(std::optional<double> at) {
    // An empty value means no band, so both taking it away and moving it cause a repaint.
    if (at == m_band) return;
    m_band = at;
    update();
}

void GlowPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath box = roundedBox(r, m_radius);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawPath(box);
    // The band: added onto the panel under its content, so it brightens the panel and never
    // washes out the words and the picture laid over it.
    const double peak = bandPeak();
    if (m_band && peak > 0) {
        const double x = *m_band;
        const double w = width();
        const double h = height();
        // From the alignment (3x - 1, -1) to (3x - 0.4, 1): the band enters at the left edge
        // and leaves past the right one as x runs from 0 to 1.
        QLinearGradient band(QPointF(3 * x * w / 2, 0), QPointF((3 * x + 0.6) * w / 2, h));
        band.setColorAt(0, QColor(255, 255, 255, 0));
        QColor bright(255, 255, 255);
        bright.setAlphaF(float(peak));
        band.setColorAt(0.5, bright);
        band.setColorAt(1, QColor(255, 255, 255, 0));
        // The clip keeps the band inside the rounded corners. The restore ends both the clip and
        // the additive mode before the outline is drawn.
        p.save();
        p.setClipPath(box);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.fillRect(rect(), band);
        p.restore();
    }
    // Drawn after the band, so the accent line keeps its own colour while the light passes.
    p.setPen(QPen(m_accent, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(box);
}

// ---- RaritySheen ----------------------------------------------------------------------------

RaritySheen::RaritySheen(double radius, QColor surface, QColor tint, QMargins spacing,
                         double intensity, QWidget* parent)
    : QWidget(parent),
      m_panel(
          new GlowPanel(radius, std::move(surface), std::move(tint), spacing, intensity, this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_panel);
}

bool RaritySheen::sweeping() const {
    return m_sweep && m_sweep->state() == QAbstractAnimation::Running;
}

void RaritySheen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // One sweep per tile: shown again later (a toast sliding back, a page coming back), it keeps
    // still.
    if (m_sweep || lookNotifier().reducedMotion()) return;
    m_sweep = new QVariantAnimation(this);
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(kSweepMs);
    connect(m_sweep, &QVariantAnimation::valueChanged, m_panel,
            [this](const QVariant& v) { m_panel->setBand(v.toDouble()); });
    // Removes the band at the end instead of leaving it at its last position.
    connect(m_sweep, &QVariantAnimation::finished, m_panel, [this] { m_panel->setBand({}); });
    // Sets the starting position directly, without relying on the animation to report its first
    // value.
    m_panel->setBand(0.0);
    m_sweep->start();
}

}  // namespace tambrel::widgets
