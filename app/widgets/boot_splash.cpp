#include "widgets/boot_splash.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "widgets/look.h"
#include "widgets/shimmer_scope.h"
#include "widgets/tool_painters.h"

namespace tambrel::widgets {

// What drawing the rings needs, as values: a worker draws them from these alone.
struct RingsJob {
    QImage still;  // the splash's still picture (shared, only read)
    QRect rings;   // the rings' square, in the splash's coordinates
    QPointF centre;
    QColor outer;  // the outer ring's colour, then the inner one's
    QColor inner;
    int turn = 0;
};

namespace {

// The rings' sides, the outer one first: they turn around the mark's centre.
constexpr double kOuterRingSide = 148;
constexpr double kInnerRingSide = 124;
constexpr double kBlockHeight = 156 + 24 + 34 + 8 + 18;

QFont nameFont() {
    QFont font = fontFor(currentThemeData().text.style(shell::TextRole::HeadlineMedium));
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QFont captionFont() {
    QFont font = fontFor(currentThemeData().text.style(shell::TextRole::BodyMedium));
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

void drawRings(QPainter& p, QPointF centre, const QColor& outer, const QColor& inner, int turn) {
    // Two arcs turn around the mark, the outer one the other way. They stay clear of the text
    // below the mark, so drawing them over the still picture gives what drawing all in one would.
    const struct {
        double side;
        const QColor& colour;
        int degrees;
    } arcs[] = {{kOuterRingSide, outer, -turn}, {kInnerRingSide, inner, turn}};
    for (const auto& arc : arcs) {
        p.save();
        p.translate(centre);
        p.rotate(arc.degrees);
        p.translate(-arc.side / 2, -arc.side / 2);
        LoadingArcPainter(arc.colour).paint(p, QSizeF(arc.side, arc.side));
        p.restore();
    }
}

// The rings' square of the still picture with the rings drawn in at the job's turn. Thread-safe:
// it touches nothing but its copies.
QImage drawRingsSquare(const RingsJob& job) {
    const qreal ratio = job.still.devicePixelRatio();
    const QSize pixels(int(std::ceil(job.rings.width() * ratio)),
                       int(std::ceil(job.rings.height() * ratio)));
    QImage square(pixels, QImage::Format_ARGB32_Premultiplied);
    square.setDevicePixelRatio(ratio);
    square.fill(Qt::transparent);
    QPainter inner(&square);
    inner.drawImage(QRect(QPoint(0, 0), job.rings.size()), job.still,
                    QRectF(QPointF(job.rings.topLeft()) * ratio, QSizeF(job.rings.size()) * ratio));
    inner.setRenderHint(QPainter::Antialiasing);
    inner.translate(-job.rings.topLeft());
    drawRings(inner, job.centre, job.outer, job.inner, job.turn);
    return square;
}

}  // namespace

BootSplash::BootSplash(DarkLook look, QWidget* parent) : QWidget(parent), m_look(look) {
    setObjectName(QStringLiteral("bootSplash"));
    setAccessibleName(tr("Drawing the cards\u2026"));
    // The picture covers every pixel: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] { nextTurn(); });
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] {
        m_fontsStale = true;
        update();
    });
    if (!lookNotifier().reducedMotion()) m_timer.start();
}

QPointF BootSplash::markCentre() const {
    return {width() / 2.0, (height() - kBlockHeight) / 2.0 + 78};
}

QRect BootSplash::ringsRect() const {
    // The outer ring's pen reaches half its width past the side, its antialiasing one pixel more.
    const double reach = kOuterRingSide / 2 + LoadingArcPainter::kWidth + 1;
    const QPointF centre = markCentre();
    return QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
}

void BootSplash::paintStill(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook look = shell::basePaletteFor(shell::ThemeSlot::Dark, m_look);
    QColor top, middle;
    switch (m_look) {
        case DarkLook::Oled:
            top = QColor(0x1C, 0x14, 0x10);
            middle = QColor(0x0E, 0x0A, 0x08);
            break;
        case DarkLook::Navy:
            top = QColor(0x27, 0x23, 0x20);
            middle = QColor(0x15, 0x16, 0x1F);
            break;
        case DarkLook::Warm:
            top = QColor(0x32, 0x22, 0x17);
            middle = QColor(0x24, 0x1A, 0x13);
            break;
    }
    QLinearGradient backdrop(0, 0, 0, height());
    backdrop.setColorAt(0, top);
    backdrop.setColorAt(0.32, middle);
    backdrop.setColorAt(0.62, toQColor(look.background));
    backdrop.setColorAt(1, toQColor(look.background));
    // The gradient runs straight down, so each row is one colour: filled down a one-pixel column,
    // then row by row, it gives the pixels a fill of the whole splash gives, for a fraction of it.
    const qreal ratio = p.device()->devicePixelRatioF();
    QImage column(1, int(std::ceil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    column.setDevicePixelRatio(ratio);
    {
        QPainter shade(&column);
        shade.fillRect(QRectF(0, 0, 1, height()), backdrop);
    }
    p.save();
    p.resetTransform();
    for (int y = 0; y < column.height(); ++y) {
        p.fillRect(QRect(0, y, int(std::ceil(width() * ratio)), 1),
                   QColor::fromRgba(column.pixel(0, y)));
    }
    p.restore();

    const QPointF centre = markCentre();
    // The app mark: a rounded card with the accent's glow.
    const QRectF mark(centre.x() - 48, centre.y() - 48, 96, 96);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawRoundedRect(mark.translated(0, 12), 24, 24);
    p.setBrush(toQColor(look.surface));
    p.setPen(QPen(toQColor(look.border), 1));
    p.drawRoundedRect(mark, 24, 24);
    p.setPen(QPen(toQColor(look.accent), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(mark.adjusted(30, 22, -30, -22), 5, 5);

    p.setFont(m_nameFont);
    p.setPen(toQColor(look.textPrimary));
    const double textTop = centre.y() + 78 + 24;
    // The product's name, the same in every language.
    p.drawText(QRectF(0, textTop, width(), 34), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Tambrel"));
    p.setFont(m_captionFont);
    p.setPen(toQColor(look.textSecondary));
    p.drawText(QRectF(0, textTop + 34 + 8, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
               tr("Drawing the cards\u2026"));
}

void BootSplash::paintRings(QPainter& p) const {
    const RingsJob job = ringsJob(lookNotifier().reducedMotion() ? 0 : m_angle);
    drawRings(p, job.centre, job.outer, job.inner, job.turn);
}

RingsJob BootSplash::ringsJob(int turn) const {
    const shell::ThemeLook look = shell::basePaletteFor(shell::ThemeSlot::Dark, m_look);
    return {m_still.toImage(),
            ringsRect(),
            markCentre(),
            toQColor(shell::withOpacity(look.accent, 0.5)),
            toQColor(shell::withOpacity(look.accent, 1.0)),
            turn};
}

void BootSplash::setFadeOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_fadeOpacity) return;
    m_fadeOpacity = opacity;
    // Only the fully opaque splash hides what lies beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, opacity >= 1 && !m_drawnAway);
    update();
}

void BootSplash::setDrawnAway(bool away) {
    m_drawnAway = away;
    setAttribute(Qt::WA_OpaquePaintEvent, m_fadeOpacity >= 1 && !away);
}

void BootSplash::updateFonts() {
    if (!m_fontsStale) return;
    m_fontsStale = false;
    m_nameFont = nameFont();
    m_captionFont = captionFont();
    m_fontKeys = m_nameFont.key() + QLatin1Char('/') + m_captionFont.key();
}

void BootSplash::updateStill() {
    updateFonts();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    // Everything the still picture depends on: the start-up splash and the cover's, one after the
    // other at the window's size, share one.
    const QString key = QStringLiteral("tambrel/bootSplash/%1/%2x%3@%4/%5/%6")
                            .arg(int(m_look))
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(ratio)
                            .arg(m_fontKeys, tr("Drawing the cards\u2026"));
    if (!m_still.isNull() && key == m_stillKey) return;
    m_stillKey = key;
    if (QPixmapCache::find(key, &m_still)) return;
    m_still = QPixmap(pixels);
    // With an alpha channel, though every pixel is opaque: blended at a fade's opacity it gives
    // the pixels an opacity effect's own (premultiplied) picture of the splash gives.
    m_still.fill(Qt::transparent);
    m_still.setDevicePixelRatio(ratio);
    QPainter still(&m_still);
    paintStill(still);
    still.end();
    QPixmapCache::insert(key, m_still);
}

BootSplash::FadeFrame BootSplash::fadeFrame() {
    if (m_drawnAway || m_fadeOpacity >= 1 || m_fadeOpacity <= 0) return {};
    updateStill();
    // As the raster engine turns a painter's opacity into its blends' constant alpha: cut, not
    // rounded.
    return {m_still.toImage(), ringsRect(), ringsSquare(), int(m_fadeOpacity * 256)};
}

bool BootSplash::squareIsCurrent(int turn) const {
    return !m_square.isNull() && m_squareStill == m_still.cacheKey() &&
           m_squareRect == ringsRect() && m_squareAngle == turn;
}

const QImage& BootSplash::ringsSquare() {
    const int turn = lookNotifier().reducedMotion() ? 0 : m_angle;
    if (squareIsCurrent(turn)) return m_square;
    m_square = drawRingsSquare(ringsJob(turn));
    m_squareStill = m_still.cacheKey();
    m_squareRect = ringsRect();
    m_squareAngle = turn;
    return m_square;
}

void BootSplash::nextTurn() {
    m_wantedAngle = (m_wantedAngle + 4) % 360;
    if (m_turning) return;
    startDetached(drawTurns(), "splash", "turning the rings");
}

QCoro::Task<void> BootSplash::drawTurns() {
    // Drawn on this thread, the rings' gradient fills are split across the thread pool in pieces
    // too small to pay for handing them over and waiting; a worker draws them in one go.
    QPointer<BootSplash> self(this);
    m_turning = true;
    while (m_angle != m_wantedAngle) {
        const int angle = m_wantedAngle;
        // Not painted yet (or not seen): the next paint draws the rings at the angle itself.
        if (m_still.isNull() || !isVisible()) {
            m_angle = angle;
            update(ringsRect());
            break;
        }
        const qint64 still = m_still.cacheKey();
        const QRect place = ringsRect();
        QImage square = co_await QtConcurrent::run(drawRingsSquare, ringsJob(angle));
        if (!self) co_return;
        m_angle = angle;
        // A square of an older still picture or place is dropped: the paint draws the rings anew.
        if (still == m_still.cacheKey() && place == ringsRect()) {
            m_square = std::move(square);
            m_squareStill = still;
            m_squareRect = place;
            m_squareAngle = angle;
        }
        update(ringsRect());
    }
    m_turning = false;
}

void BootSplash::paintEvent(QPaintEvent* event) {
    if (m_drawnAway) return;
    updateStill();
    const qreal ratio = m_still.devicePixelRatio();
    QPainter p(this);
    const QRect rings = ringsRect();
    const auto drawStill = [&](const QRect& area) {
        p.drawPixmap(area, m_still,
                     QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
    };
    if (m_fadeOpacity >= 1) {
        const QRect exposed = event->rect();
        const int turn = lookNotifier().reducedMotion() ? 0 : m_angle;
        if (exposed.intersects(rings) && squareIsCurrent(turn)) {
            for (const QRect& area : event->region() - QRegion(rings)) drawStill(area);
            p.drawImage(rings.topLeft(), m_square);
            return;
        }
        drawStill(exposed);
        if (exposed.intersects(rings)) {
            p.setRenderHint(QPainter::Antialiasing);
            paintRings(p);
        }
        return;
    }
    if (m_fadeOpacity <= 0 || m_blendedByHost) return;
    // Fading, the splash is blended as one picture: the rings are drawn into their square of the
    // still picture first, and that square blended in its place.
    p.setOpacity(m_fadeOpacity);
    for (const QRect& area : event->region() - QRegion(rings)) drawStill(area);
    if (!event->region().intersects(rings)) return;
    p.drawImage(rings.topLeft(), ringsSquare());
}

}  // namespace tambrel::widgets
