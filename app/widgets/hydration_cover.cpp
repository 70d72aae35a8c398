#include "widgets/hydration_cover.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMoveEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <vector>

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
    if (m_beneath.isNull()) return;
    QPainter p(this);
    const QRect exposed = event->rect();
    const qreal ratio = m_beneath.devicePixelRatio();
    p.drawPixmap(exposed, m_beneath,
                 QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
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
