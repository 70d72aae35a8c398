#include "widgets/hydration_cover.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMoveEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "shell/import_result.h"
#include "widgets/boot_splash.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// CSS ease-out: cubic-bezier(0, 0, 0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// A hidden widget's move and resize events that wait for its first show.
struct HeldGeometryEvents {
    QPointer<QWidget> widget;
    bool move = false;
    bool resize = false;
};

// Holds back the pending move and resize events of every widget under `top` that is not shown.
// A render first delivers all of them, the hidden widgets' too (a collapsed list, a closed dock):
// each would lay itself out, measuring its texts, for a picture that shows none of them.
std::vector<HeldGeometryEvents> holdHiddenGeometryEvents(QWidget& top) {
    std::vector<HeldGeometryEvents> held;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (widget->isVisible()) continue;
        const bool move = widget->testAttribute(Qt::WA_PendingMoveEvent);
        const bool resize = widget->testAttribute(Qt::WA_PendingResizeEvent);
        if (!move && !resize) continue;
        widget->setAttribute(Qt::WA_PendingMoveEvent, false);
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        held.push_back({widget, move, resize});
    }
    return held;
}

// Hands the held events back: each widget still gets them when it is first shown, or at once
// when something showed it meanwhile (its show found nothing pending).
void releaseGeometryEvents(const std::vector<HeldGeometryEvents>& held) {
    for (const HeldGeometryEvents& events : held) {
        QWidget* widget = events.widget;
        if (!widget) continue;
        if (!widget->isVisible()) {
            if (events.move) widget->setAttribute(Qt::WA_PendingMoveEvent, true);
            if (events.resize) widget->setAttribute(Qt::WA_PendingResizeEvent, true);
            continue;
        }
        const QRect geometry = widget->geometry();
        if (events.move) {
            QMoveEvent moved(geometry.topLeft(), geometry.topLeft());
            QCoreApplication::sendEvent(widget, &moved);
        }
        if (events.resize) {
            QResizeEvent resized(geometry.size(), QSize());
            QCoreApplication::sendEvent(widget, &resized);
        }
    }
}

// Places the scroll bars of every scroll area shown under `top` now. A scroll area shows, hides
// and places its bars a turn of the event loop after its content's size changed (a page that
// has just been laid out): placed after the picture, they would move beneath it and have the
// whole window drawn again for the next step. Placing them is all that later turn does, so it
// finds nothing left to move.
void placeScrollBars(QWidget& top) {
    for (QAbstractScrollArea* area : top.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible()) continue;
        QEvent place(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &place);
    }
}

// x's four channels times a / 255, rounded as the raster engine's blends round them.
inline uint byteMul(uint x, uint a) {
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// One row of `over` blended at the constant alpha `alpha` (0 to 255) over `beneath` into `out`,
// pixel by pixel: the raster engine's source-over blend at a painter's opacity, bit for bit.
void blendPixels(uint* out, const uint* beneath, const uint* over, int count, uint alpha) {
    for (int i = 0; i < count; ++i) {
        const uint s = byteMul(over[i], alpha);
        out[i] = s + byteMul(beneath[i], qAlpha(~s));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same, eight pixels at a time: byteMul() on 16-bit lanes, as the engine's own vector blends
// compute it, so that the results are the same bits.
__attribute__((target("avx2"))) inline __m256i byteMul8(__m256i v, __m256i a) {
    const __m256i colorMask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), a);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(v, colorMask), a);
    ag = _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half);
    rb = _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half);
    return _mm256_or_si256(_mm256_andnot_si256(colorMask, ag), _mm256_srli_epi16(rb, 8));
}

__attribute__((target("avx2"))) void blendPixelsAvx2(uint* out, const uint* beneath,
                                                     const uint* over, int count, uint alpha) {
    const __m256i constAlpha = _mm256_set1_epi16(short(alpha));
    const __m256i one = _mm256_set1_epi16(0xff);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s =
            byteMul8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(over + i)), constAlpha);
        // 255 minus each pixel's alpha, in both of its 16-bit lanes.
        __m256i left = _mm256_srli_epi32(s, 24);
        left = _mm256_sub_epi16(one, _mm256_or_si256(left, _mm256_slli_epi32(left, 16)));
        const __m256i d =
            byteMul8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(beneath + i)), left);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi8(s, d));
    }
    blendPixels(out + i, beneath + i, over + i, count - i, alpha);
}
#endif

// One colour `over` blended at the constant alpha `alpha` over each pixel of `beneath` into
// `out`: blendPixels() with every pixel of `over` the same, whose product with the alpha is then
// worked out once.
void blendColour(uint* out, const uint* beneath, uint over, int count, uint alpha) {
    const uint s = byteMul(over, alpha);
    const uint left = qAlpha(~s);
    for (int i = 0; i < count; ++i) out[i] = s + byteMul(beneath[i], left);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void blendColourAvx2(uint* out, const uint* beneath, uint over,
                                                     int count, uint alpha) {
    const uint s = byteMul(over, alpha);
    const __m256i source = _mm256_set1_epi32(int(s));
    const __m256i left = _mm256_set1_epi16(short(qAlpha(~s)));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i d =
            byteMul8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(beneath + i)), left);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi8(source, d));
    }
    blendColour(out + i, beneath + i, over, count - i, alpha);
}
#endif

// The constant alpha of the painter opacity `opacity` (0 to 256).
uint blendAlpha(int opacity) { return uint(opacity * 255) >> 8; }

// One row of `over` blended at the painter opacity `opacity` (0 to 256) over `beneath` into
// `out`: the pixels drawing `beneath` and then `over` at that opacity leave, in one pass.
void blendRow(uint* out, const uint* beneath, const uint* over, int count, int opacity) {
    const uint alpha = blendAlpha(opacity);
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return blendPixelsAvx2(out, beneath, over, count, alpha);
#endif
    blendPixels(out, beneath, over, count, alpha);
}

// The same with every pixel of `over` the one colour `over`.
void blendColourRow(uint* out, const uint* beneath, uint over, int count, int opacity) {
    const uint alpha = blendAlpha(opacity);
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return blendColourAvx2(out, beneath, over, count, alpha);
#endif
    blendColour(out, beneath, over, count, alpha);
}

// Pixels x to end of a row of the still picture `still` blended over `beneath` into `out`, where
// the row is one colour (its first pixel's) outside `varied`: those pixels take the blend of one
// colour, the same bits for less work.
void blendStillRow(uint* out, const uint* beneath, const uint* still, int x, int end,
                   const std::pair<int, int>& varied, int opacity) {
    const auto part = [&](int from, int to, bool plain) {
        from = std::max(from, x);
        to = std::min(to, end);
        if (from >= to) return;
        if (plain) {
            blendColourRow(out + from, beneath + from, still[0], to - from, opacity);
        } else {
            blendRow(out + from, beneath + from, still + from, to - from, opacity);
        }
    };
    part(x, varied.first, true);
    part(varied.first, varied.second, false);
    part(varied.second, end, true);
}

// Whether `image` holds 32-bit pixels the blend above reads and writes as they are.
bool blendsAsIs(const QImage& image) {
    return image.format() == QImage::Format_RGB32 ||
           image.format() == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

HydrationCover::HydrationCover(QWidget* host) : QWidget(host), m_fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("hydrationCover"));
    // The cover reads the same in every language.
    setLayoutDirection(Qt::LeftToRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOpacity(value.toDouble()); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] { fadeFinished(); });
    setDarkLook(m_look);
    if (host) {
        host->installEventFilter(this);
        fitHost();
    }
    raise();
}

HydrationCover::~HydrationCover() { watchBeneath(false); }

QWidget* HydrationCover::splash() const { return m_splash; }

void HydrationCover::bind(state::Container& container) {
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->watch(darkLookProvider, [this](const DarkLook& look) { setDarkLook(look); });
    binding->watch(shell::importResultProvider,
                   [this](const state::AsyncValue<std::optional<shell::MemberView>>& value) {
                       setCovering(hydrationCoverShown(value));
                   });
}

void HydrationCover::setCovering(bool covering) {
    if (covering == m_covering) return;
    m_covering = covering;
    setAttribute(Qt::WA_TransparentForMouseEvents, !covering);
    m_fade->stop();
    watchBeneath(false);
    dropPictureBeneath();
    // Without animations the cover comes and goes at once.
    if (!covering && lookNotifier().reducedMotion()) {
        setOpacity(0.0);
        fadeFinished();
        return;
    }
    if (covering) {
        if (!m_splash) setDarkLook(m_look);
        fitHost();
        show();
        raise();
    }
    // Going, the screen beneath is drawn from its picture, taken as the next frame is about to be
    // painted: the start shows the root view (and lays out its screen) only after the first
    // hydration is through, while the fade is already running.
    if (!covering) {
        m_pictureStale = true;
        watchBeneath(true);
    }
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(covering ? 1.0 : 0.0);
    m_fade->start();
}

void HydrationCover::setOpacity(double opacity) {
    m_opacity = opacity;
    if (m_splash) m_splash->setFadeOpacity(opacity);
}

void HydrationCover::fadeFinished() {
    watchBeneath(false);
    dropPictureBeneath();
    if (m_covering) return;
    hide();
    // The splash turns its rings on a timer: it goes while nobody sees it.
    delete m_splash;
    m_splash = nullptr;
}

void HydrationCover::setDarkLook(DarkLook look) {
    if (m_splash && look == m_look) return;
    m_look = look;
    if (!m_covering && !isVisible()) return;
    delete m_splash;
    m_splash = new BootSplash(look, this);
    m_splash->setFadeOpacity(m_opacity);
    layout()->addWidget(m_splash);
    m_splash->show();
}

void HydrationCover::takePictureBeneath() {
    QWidget* top = window();
    if (!top || top == this || !isVisible() || size().isEmpty()) return;
    dropPictureBeneath();
    // The picture is what the window shows beneath the cover: drawn with the splash away and
    // the cover painting nothing, the window's own rendering of that rectangle is it.
    m_taking = true;
    placeScrollBars(*top);
    if (m_splash) m_splash->setDrawnAway(true);
    const qreal ratio = top->devicePixelRatioF();
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    QPixmap picture(
        QSize(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio))));
    picture.setDevicePixelRatio(ratio);
    // Opaque, as the window is (its background is drawn first): painting the picture each step
    // is then a copy, not a blend.
    picture.fill(Qt::black);
    const std::vector<HeldGeometryEvents> held = holdHiddenGeometryEvents(*top);
    top->render(&picture, QPoint(), QRegion(area),
                QWidget::DrawWindowBackground | QWidget::DrawChildren);
    releaseGeometryEvents(held);
    if (m_splash) m_splash->setDrawnAway(false);
    m_taking = false;
    m_beneath = picture;
    m_pictureStale = false;
    // The picture covers every pixel: nothing beneath needs painting while it stands.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Under a splash that still covers fully the picture shows nothing yet: the fade's next step
    // repaints what it shows through.
    if (!m_splash || m_opacity < 1) update();
}

void HydrationCover::dropPictureBeneath() {
    if (m_beneath.isNull()) return;
    m_beneath = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update();
}

void HydrationCover::watchBeneath(bool watch) {
    if (watch == m_watchingBeneath) return;
    m_watchingBeneath = watch;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (watch) {
        app->installEventFilter(this);
    } else {
        app->removeEventFilter(this);
    }
}

bool HydrationCover::changesBeneath(QObject* watched, const QEvent* event) const {
    // Only what changes pixels counts: a layout request or a new child object shows nothing until
    // the moves, resizes and shows it leads to.
    bool shownOrHidden = false;
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            shownOrHidden = true;
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
        case QEvent::LanguageChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            break;
        default:
            return false;
    }
    if (!watched->isWidgetType()) return false;
    const auto* widget = static_cast<const QWidget*>(watched);
    if (widget == this || isAncestorOf(widget)) return false;
    const QWidget* top = window();
    if (widget != top && !top->isAncestorOf(widget)) return false;
    // A widget nobody sees changes nothing on screen, unless it has just come or gone.
    if (shownOrHidden) return widget == top || widget->parentWidget()->isVisible();
    return widget->isVisible();
}

bool HydrationCover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitHost();
    if (!m_watchingBeneath || m_taking) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::UpdateRequest && watched == window()) {
        // The window is about to paint its next frame: everything beneath has settled by now
        // (its layouts come first), so the picture is taken here, once for all the changes.
        if (m_pictureStale && isVisible()) takePictureBeneath();
    } else if (changesBeneath(watched, event)) {
        m_pictureStale = true;
    }
    return QWidget::eventFilter(watched, event);
}

void HydrationCover::paintEvent(QPaintEvent* event) {
    if (m_beneath.isNull()) {
        if (m_splash) m_splash->setBlendedByHost(false);
        return;
    }
    QPainter p(this);
    const bool blended = blendStep(p, event->region());
    if (m_splash) m_splash->setBlendedByHost(blended);
    if (blended) return;
    const QRect exposed = event->rect();
    const qreal ratio = m_beneath.devicePixelRatio();
    p.drawPixmap(exposed, m_beneath,
                 QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

bool HydrationCover::blendStep(QPainter& p, const QRegion& region) {
    if (!m_splash || m_splash->geometry() != rect()) return false;
    const BootSplash::FadeFrame frame = m_splash->fadeFrame();
    if (frame.still.isNull() || frame.square.isNull()) return false;
    // The frame is drawn straight into the window's own picture, so only where that is a plain
    // image with the splash's pixels one to one (a widget painted through anything else, or
    // scaled otherwise, takes the painter's two passes).
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    // Shared, it would be copied at the first write, away from the pixels the painter draws on.
    if (!target->isDetached()) return false;
    const QImage beneath = m_beneath.toImage();
    const qreal ratio = m_beneath.devicePixelRatio();
    const QTransform toDevice = p.deviceTransform();
    if (!blendsAsIs(*target) || !blendsAsIs(beneath) ||
        frame.still.format() != QImage::Format_ARGB32_Premultiplied ||
        frame.square.format() != QImage::Format_ARGB32_Premultiplied ||
        toDevice.type() > QTransform::TxScale || toDevice.m11() != ratio ||
        toDevice.m22() != ratio || frame.still.devicePixelRatio() != ratio ||
        frame.square.devicePixelRatio() != ratio || frame.still.size() != beneath.size() ||
        toDevice.dx() != std::round(toDevice.dx()) || toDevice.dy() != std::round(toDevice.dy())) {
        return false;
    }
    const QPoint origin(int(toDevice.dx()), int(toDevice.dy()));
    const QRect inBeneath(QPoint(0, 0), beneath.size());
    const QRect rings(QPoint(int(std::lround(frame.rings.x() * ratio)),
                             int(std::lround(frame.rings.y() * ratio))),
                      frame.square.size());
    const QRect targetRect = target->rect().translated(-origin);
    const std::vector<std::pair<int, int>>& varied = variedSpans(frame.still);
    for (const QRect& area : region) {
        const QRect pixels = QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio)
                                 .toAlignedRect()
                                 .intersected(inBeneath)
                                 .intersected(targetRect);
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            auto* out = reinterpret_cast<uint*>(target->scanLine(y + origin.y())) + origin.x();
            const auto* under = reinterpret_cast<const uint*>(beneath.constScanLine(y));
            const auto* still = reinterpret_cast<const uint*>(frame.still.constScanLine(y));
            // The rings' square stands for the still picture where it lies.
            int x = pixels.left();
            const int end = pixels.right() + 1;
            if (y >= rings.top() && y <= rings.bottom() && rings.left() < end &&
                rings.right() >= x) {
                const int ringsFrom = std::max(x, rings.left());
                const int ringsTo = std::min(end, rings.right() + 1);
                const auto* square =
                    reinterpret_cast<const uint*>(frame.square.constScanLine(y - rings.top())) -
                    rings.left();
                blendStillRow(out, under, still, x, ringsFrom, varied[size_t(y)], frame.opacity);
                blendRow(out + ringsFrom, under + ringsFrom, square + ringsFrom,
                         ringsTo - ringsFrom, frame.opacity);
                x = ringsTo;
            }
            blendStillRow(out, under, still, x, end, varied[size_t(y)], frame.opacity);
        }
    }
    return true;
}

const std::vector<std::pair<int, int>>& HydrationCover::variedSpans(const QImage& still) {
    if (still.cacheKey() == m_variedOf && !m_varied.empty()) return m_varied;
    // The splash's backdrop runs straight down, so most of each row is the colour it starts
    // with: found once for the picture, that part blends as one colour in every step.
    m_varied.assign(size_t(still.height()), {still.width(), still.width()});
    for (int y = 0; y < still.height(); ++y) {
        const auto* row = reinterpret_cast<const uint*>(still.constScanLine(y));
        int first = 0;
        while (first < still.width() && row[first] == row[0]) ++first;
        if (first == still.width()) continue;
        int last = still.width();
        while (row[last - 1] == row[0]) --last;
        m_varied[size_t(y)] = {first, last};
    }
    m_variedOf = still.cacheKey();
    return m_varied;
}

void HydrationCover::fitHost() {
    QWidget* host = parentWidget();
    if (!host || geometry() == host->rect()) return;
    // A picture of another size would leave pixels unpainted: the live screen shows until the
    // picture is taken again.
    dropPictureBeneath();
    m_pictureStale = true;
    setGeometry(host->rect());
}

}  // namespace tambrel::widgets
