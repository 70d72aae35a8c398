/*
 * Runs a step-by-step tour over the window: each step lights up one anchored control through a
 * hole in a dimmed overlay and explains it in a bubble. A repeating poll drives it, starting the
 * tour when it is wanted, pausing it when its page is covered or the target vanishes, and resuming
 * it later. The moves themselves are coroutines that wait for the host and for layout, so each one
 * checks after waiting that the tour still exists and that its phase serial is unchanged. The
 * spotlight sends its buttons and keys back to the tour, and the two exchange the target and
 * bubble rectangles through one shared object. Ending or skipping stores that in the preferences
 * and tells the person when a write was refused.
 */
#include "onboarding/ui/guided_tour.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <coroutine>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "onboarding/tour_providers.h"
#include "onboarding/ui/tour_shared.h"
#include "onboarding/ui/typewriter_text.h"
#include "shell/router.h"
#include "table/ui/tour_anchor.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// Outside the spotlight the window is dimmed by black at this opacity.
const QColor kDim(0, 0, 0, 191);
// The hole reaches this far beyond the target, with corners of this radius.
constexpr double kHoleMargin = 8;
constexpr double kHoleRadius = 8;
// The bubble's rectangle as the mascot avoids it: grown by this much on every side.
constexpr double kBubbleMargin = 28;

// Resumes on the next turn of the event loop, once what was laid out has settled.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    // The timer's context is the application and not the tour, so a coroutine is resumed even
    // after its tour was destroyed. It then finds the tour gone and returns, which frees its
    // frame; tied to the tour, it would stay suspended for good.
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, QCoreApplication::instance(), [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

// One translation context for the texts of the spotlight and of the skip entry alike.
QString t(const char* text) { return QCoreApplication::translate("GuidedTour", text); }

// Fills the window with the dim and takes every press, so nothing changes under the tour while
// it moves between steps.
class TourBarrier : public QWidget {
public:
    explicit TourBarrier(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("tourBarrier"));
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kDim); }
    // An accepted event stops here; an ignored one would go on to the parent, which is the window
    // being covered.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

}  // namespace

// ---- The spotlight -------------------------------------------------------------------------

TourSpotlight::TourSpotlight(GuidedTour& tour, Clock& clock, MascotPictures& pictures,
                             const TourStep& step, int index, int count, QWidget* window)
    : QWidget(window), m_tour(tour), m_stepId(step.id), m_side(step.bubble) {
    setObjectName(QStringLiteral("tourSpotlight"));
    auto* frame = new QFrame(this);
    m_bubble = frame;
    frame->setObjectName(QStringLiteral("tourBubble"));
    widgets::setSurfaceRole(frame, widgets::SurfaceRole::Dialog);
    frame->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(8);
    auto* title = new QLabel(step.title, frame);
    title->setObjectName(QStringLiteral("tourTitle"));
    title->setWordWrap(true);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, 700);
    column->addWidget(title);
    auto* body = new TypewriterText(clock, &tour.shared(), step.body, frame);
    widgets::setTextStyle(body, shell::TextRole::BodyMedium);
    column->addWidget(body);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    row->addStretch(1);
    m_skipButton = new QPushButton(t("Skip tutorial"), frame);
    m_skipButton->setObjectName(QStringLiteral("tourSkip"));
    widgets::setButtonRole(m_skipButton, widgets::ButtonRole::Text);
    row->addWidget(m_skipButton);
    m_back = new QPushButton(t("Back"), frame);
    m_back->setObjectName(QStringLiteral("tourBack"));
    widgets::setButtonRole(m_back, widgets::ButtonRole::Text);
    m_back->setVisible(index > 0);
    row->addWidget(m_back);
    m_next = new QPushButton(index + 1 >= count ? t("Done") : t("Next"), frame);
    m_next->setObjectName(QStringLiteral("tourNext"));
    widgets::setButtonRole(m_next, widgets::ButtonRole::Filled);
    m_next->setDefault(true);
    row->addWidget(m_next);
    column->addLayout(row);
    // The handlers hold the tour weakly, so a click that arrives after the tour is gone does
    // nothing.
    QPointer<GuidedTour> owner(&tour);
    connect(m_skipButton, &QPushButton::clicked, this, [owner] {
        if (owner) owner->skipNow();
    });
    connect(m_back, &QPushButton::clicked, this, [owner] {
        if (owner) owner->back();
    });
    connect(m_next, &QPushButton::clicked, this, [owner] {
        if (owner) owner->next();
    });
    // Key presses go to whichever widget has the focus, so the bubble and each of its buttons are
    // watched for the tour's keys.
    for (QWidget* w : std::initializer_list<QWidget*>{frame, m_skipButton, m_back, m_next}) {
        w->installEventFilter(this);
    }
    m_mascot = new TourMascotLayer(tour.shared(), pictures, step.mascot, this);
    // The Next (or Done) control takes the keys once the bubble is on screen.
    QPointer<QPushButton> next(m_next);
    QTimer::singleShot(0, this, [next] {
        if (next) next->setFocus(Qt::OtherFocusReason);
    });
}

// Places everything for a target given in window coordinates. The spotlight covers the window from
// its top left corner, so those coordinates are its own too. It may be called again and again for
// the same step, as the poll and a window resize do.
void TourSpotlight::setTarget(const QRectF& target, const std::optional<QRectF>& hostArea) {
    setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
    m_hole = target.adjusted(-kHoleMargin, -kHoleMargin, kHoleMargin, kHoleMargin);
    const double winW = width();
    const double winH = height();
    // Room for the mascot between the target and the bubble.
    const double gap =
        std::clamp(mascotHeightFor(mascotFirstWidth(winW)) + 48, 10.0, std::max(10.0, winH * 0.3));
    // The window's width less 64, held between 160 and 320: a window 800 wide gives 320, one 300
    // wide gives 236.
    const int w = static_cast<int>(std::clamp(winW - 64, 160.0, 320.0));
    m_bubble->setFixedWidth(w);
    // The texts wrap, so the height depends on the width just fixed and has to be asked for after
    // it.
    const int h = m_bubble->layout()->hasHeightForWidth()
                      ? m_bubble->layout()->totalHeightForWidth(w)
                      : m_bubble->sizeHint().height();
    m_bubble->setFixedHeight(h);
    // Centred on the target but kept 8 from the window's sides. With a window 800 wide and a
    // bubble of 320, a target centred at 100 would give -60 and gets 8, and one centred at 750
    // would give 590 and gets 472.
    const double x = std::clamp(target.center().x() - w / 2.0, 8.0, std::max(8.0, winW - w - 8));
    const double above = m_hole.top() - gap - h;
    const double below = m_hole.bottom() + gap;
    const bool fitsAbove = above >= 8;
    const bool fitsBelow = below + h <= winH - 8;
    // The step's own side wins if the bubble fits there or fits on neither side; otherwise the
    // other side is taken. For example, in a window 700 high with the hole from 100 to 150, a gap
    // of 168 and a bubble of 180, above would start at -248, so a step that asks for above goes
    // below, at 318.
    double y = m_side == BubbleSide::Above ? (fitsAbove || !fitsBelow ? above : below)
                                           : (fitsBelow || !fitsAbove ? below : above);
    // When neither side has room this pulls the bubble back into the window, even if it then comes
    // nearer to the hole or lies over it.
    y = std::clamp(y, 8.0, std::max(8.0, winH - h - 8));
    m_bubble->move(static_cast<int>(x), static_cast<int>(y));
    m_mascot->setGeometry(rect());
    m_mascot->setHostArea(hostArea);
    // Presses in the hole reach the target; the rest of the window waits for the tour.
    QPainterPath hole;
    hole.addRoundedRect(m_hole, kHoleRadius, kHoleRadius);
    // A mask takes the hole out of the widget itself, so presses there go to what lies beneath.
    // Its edge runs along whole pixels, while paintEvent draws the smooth one.
    setMask(QRegion(rect()).subtracted(QRegion(hole.toFillPolygon().toPolygon())));
    m_tour.shared().setTarget(target);
    m_tour.shared().setBubble(
        QRectF(m_bubble->geometry())
            .adjusted(-kBubbleMargin, -kBubbleMargin, kBubbleMargin, kBubbleMargin));
    m_mascot->raise();
    update();
}

void TourSpotlight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    dim.addRect(rect());
    QPainterPath hole;
    hole.addRoundedRect(m_hole, kHoleRadius, kHoleRadius);
    p.fillPath(dim.subtracted(hole), kDim);
    p.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().accent), 2));
    p.drawPath(hole);
}

void TourSpotlight::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Keys are taken before the focused button sees them; a push button would otherwise use the arrow
// keys to move the focus. Escape ends the tour as seen and, unlike the skip controls, leaves the
// tutorials on.
bool TourSpotlight::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            m_tour.finishNow();
            return true;
        }
        if (key == Qt::Key_Right) {
            m_tour.next();
            return true;
        }
        if (key == Qt::Key_Left) {
            m_tour.back();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The tour ------------------------------------------------------------------------------

GuidedTour::GuidedTour(state::Container& container, Clock& clock, table::ui::TableTourHost host,
                       QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_host(std::move(host)),
      m_shared(new TourShared(this)) {
    setObjectName(QStringLiteral("guidedTour"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A request wakes the polling that maybeStart stops once there is nothing to offer. A change
    // back to zero does not.
    m_requests = container.listen(onboarding::tourRequestProvider, [this](const int& requests) {
        if (requests > 0) ensurePolling();
    });
    m_tutorials = container.listen(doziTutorialsEnabledProvider, [this](const bool&) {
        // Changing the setting clears the finished mark of an idle tour, so that maybeStart
        // decides by the stored flag again. A tour under way keeps its phase here and is left to
        // poll.
        if (m_phase.kind == TourPhase::Kind::Idle) setPhase(TourPhase::Kind::Idle, 0, false);
        ensurePolling();
    });
    ensurePolling();
}

GuidedTour::~GuidedTour() {
    *m_alive = false;
    // Waiting coroutines hold this only weakly. With it gone their lock() fails when they resume,
    // and they return without touching the tour.
    m_alive.reset();
    m_phase.kind = TourPhase::Kind::Idle;
    stopPolling();
    m_tutorials.cancel();
    m_requests.cancel();
    // Gone at once: the overlays point back at this tour.
    delete m_barrier.data();
    delete m_skip.data();
    delete m_spotlight.data();
    if (m_window) m_window->removeEventFilter(this);
}

// Each change gets a new serial, even a change to the same kind and index. A coroutine that noted
// the serial before waiting can tell from it that someone else has taken over the phase since.
void GuidedTour::setPhase(TourPhase::Kind kind, int index, bool finished) {
    m_phase = TourPhase{kind, index, finished, ++m_serial};
}

void GuidedTour::ensurePolling() {
    if (m_pollTimer != 0) return;
    m_pollTimer = m_clock.startTimer(kPollMs, [this] {
        // The timer fires once, so it is armed again for the next look. That happens before poll
        // runs, because poll may decide to stop polling and must find the new timer to cancel.
        m_pollTimer = 0;
        ensurePolling();
        poll();
    });
}

void GuidedTour::stopPolling() {
    if (m_pollTimer != 0) m_clock.cancelTimer(std::exchange(m_pollTimer, 0));
}

void GuidedTour::poll() {
    using Kind = TourPhase::Kind;
    // In these phases the start or the step under way owns the overlays. Whatever changed
    // meanwhile, the tutorials being turned off included, is dealt with by a later look, once the
    // phase has moved on.
    if (m_phase.kind == Kind::Preparing || m_phase.kind == Kind::Moving) return;
    auto& enabled = m_container.notifier(doziTutorialsEnabledProvider);
    // Until the preference has been loaded it counts as off, so its default value cannot start a
    // tour.
    const bool on = m_container.read(doziTutorialsEnabledProvider) && enabled.isLoaded();
    if (on) {
        switch (m_phase.kind) {
            case Kind::Paused:
                if (canShowNow()) {
                    // Resuming keeps the index and, because `resume` is true, the shared reveal
                    // progress of the step.
                    startDetached(goToStep(m_phase.index, true, +1), "tour", "showing a step");
                }
                return;
            case Kind::Showing:
                // The target can be destroyed or hidden while its step shows. The step is then
                // paused at its index and tried again at a later look.
                if (!canShowNow() || !m_spotTarget || !m_spotTarget->isVisible()) {
                    hideSpotlight();
                    removeSkipButton();
                    setPhase(Kind::Paused, m_phase.index);
                } else if (m_spotlight) {
                    // The target may have moved with the layout since the last look.
                    m_spotlight->setTarget(inWindow(m_spotTarget), inWindow(this));
                }
                return;
            case Kind::Idle:
                maybeStart(m_phase.finished);
                return;
            default:
                return;
        }
    }
    if (m_phase.kind == Kind::Idle) return;
    // The tutorials were turned off during the tour: it stops without being marked seen.
    setPhase(Kind::Idle, 0, false);
    removeBarrier();
    hideSpotlight();
    removeSkipButton();
    if (m_host.tourEnded) m_host.tourEnded();
}

// Starts the tour if it is asked for, or if it was never seen and has not finished in this run.
// While the seen flag is still loading, both seenTrue and seenFalse are false: polling goes on but
// nothing starts. Once the flag is loaded as seen and there is no request, polling stops.
void GuidedTour::maybeStart(bool finished) {
    const bool requested = m_container.read(onboarding::tourRequestProvider) > 0;
    const bool seenValue = m_container.read(hasSeenTourProvider);
    const bool loaded = m_container.notifier(hasSeenTourProvider).isLoaded();
    const bool seenTrue = loaded && seenValue;
    const bool seenFalse = loaded && !seenValue;
    if (!(requested || (!seenTrue && !finished))) {
        stopPolling();
        return;
    }
    if (!canShowNow() || !(requested || seenFalse)) return;
    // The start is put off, with polling still running, until the anchor with this id can be
    // found.
    if (table::ui::findTourAnchors(this, QStringLiteral("previous")).empty()) return;
    m_steps = buildTourSteps(m_container.read(terminologyProvider));
    setPhase(TourPhase::Kind::Preparing);
    // The serial is compared after the pictures are prepared, so the start is dropped if the phase
    // was changed meanwhile.
    const uint64_t serial = m_phase.serial;
    // The pictures are painted here, on the UI thread, before the first step needs them.
    m_pictures.prepare();
    if (m_phase.serial != serial) return;
    startDetached(goToStep(0, false, +1), "tour", "starting the tour");
}

// The tour may show only while it is visible, no modal overlay is open and its page is the topmost
// one of the router. Outside a routed page the first two conditions are enough.
bool GuidedTour::canShowNow() const {
    if (!m_alive || !isVisible()) return false;
    if (m_container.read(onboarding::modalOverlayDepthProvider) != 0) return false;
    if (const auto page = widgets::pageOf(this)) {
        const auto& pages = page->router->pages();
        return !pages.empty() && pages.back().key == page->key;
    }
    return true;
}

QRectF GuidedTour::inWindow(const QWidget* widget) const {
    if (!widget) return {};
    return QRectF(QRect(widget->mapTo(window(), QPoint(0, 0)), widget->size()));
}

// Picks the first anchor with this id that has a size and whose centre lies within the tour's own
// left and right edges. If the tour spans 200 to 1000, an anchor centred at 1100 is passed over.
// Before the tour itself is laid out there are no edges to compare with, so the first one with a
// size is taken. Null means that the step cannot be shown now.
QWidget* GuidedTour::chooseTarget(const std::string& id) const {
    const std::vector<QWidget*> candidates =
        table::ui::findTourAnchors(this, QString::fromStdString(id));
    const QRectF own = inWindow(this);
    const bool ownLaidOut = own.width() > 0 && own.height() > 0;
    for (QWidget* w : candidates) {
        if (std::max(w->width(), w->height()) <= 0) continue;
        if (!ownLaidOut) return w;
        const double centre = inWindow(w).center().x();
        // A control of a container scrolled out of view sideways is passed over.
        if (centre >= own.left() && centre <= own.right()) return w;
    }
    return nullptr;
}

// Moves to the step at `index`, passing over steps without a target in `direction` (+1 or -1). An
// index past the last step finishes the tour; one before the first pauses it at step 0, from where
// the next look that can show it brings that step up again. Afterwards the phase is Showing,
// Paused or Idle, unless another change took over during a wait.
QCoro::Task<void> GuidedTour::goToStep(int index, bool resume, int direction) {
    using Kind = TourPhase::Kind;
    std::weak_ptr<bool> alive = m_alive;
    // A move under way is not joined by a second one, so quick presses cannot skip steps.
    if (m_phase.kind == Kind::Idle || m_phase.kind == Kind::Moving) co_return;
    for (;;) {
        if (index < 0) {
            setPhase(Kind::Paused, 0);
            co_return;
        }
        if (index >= static_cast<int>(m_steps.size())) {
            QCoro::Task<void> finishing = finish();
            co_await std::move(finishing);
            co_return;
        }
        setPhase(Kind::Moving, index);
        const uint64_t serial = m_phase.serial;
        if (!resume) m_shared->setRevealed(0);
        // The barrier must come before the spotlight is hidden: showBarrier does nothing unless a
        // spotlight is up, and in the other order the window would be open to presses during the
        // move.
        showBarrier();
        hideSpotlight();
        m_shared->setTarget(std::nullopt);
        m_shared->setBubble(std::nullopt);
        // A copy, because m_steps can be built anew while this coroutine waits.
        const TourStep step = m_steps[static_cast<size_t>(index)];
        if (m_host.prepareStep) {
            try {
                QCoro::Task<void> preparing = m_host.prepareStep(step.scene);
                co_await std::move(preparing);
            } catch (...) {
                // A failed preparation does not end the tour: the target is looked for in whatever
                // is on screen, and the step is passed over if it is not there.
                logError("tour", "bringing a step on screen failed: " +
                                     describeException(std::current_exception()));
            }
        }
        if (!alive.lock() || m_phase.serial != serial) co_return;
        co_await NextTurn{};
        if (!alive.lock() || m_phase.serial != serial) co_return;
        QPointer<QWidget> target = chooseTarget(step.id);
        if (target) {
            // Every scroll area around the target, up to the tour itself, is scrolled so that the
            // target comes into view with room above and below it. The margin is 35% of the
            // viewport, 210 for one 600 high, which leaves space for the bubble.
            for (QWidget* w = target->parentWidget(); w != nullptr && w != this;
                 w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    const int margin = static_cast<int>(area->viewport()->height() * 0.35);
                    area->ensureWidgetVisible(target, 0, std::max(0, margin));
                }
            }
            // The scrolled contents get one more turn to settle before the target's position is
            // measured.
            co_await NextTurn{};
            if (!alive.lock() || m_phase.serial != serial) co_return;
        }
        if (canShowNow()) {
            if (!target) {
                // The next candidate is another step, so its text starts from the beginning even
                // if this move began as a resume.
                resume = false;
                index += direction;
                continue;
            }
            // showSpotlight reads the index from the phase, which the Moving phase has already
            // set. The skip entry comes last so that it is raised above the spotlight.
            showSpotlight(target, step);
            removeBarrier();
            showSkipButton();
            setPhase(Kind::Showing, index);
        } else {
            removeBarrier();
            removeSkipButton();
            setPhase(Kind::Paused, index);
        }
        co_return;
    }
}

// Ends the tour for this run and returns whether the seen flag was stored. The new phase serial
// makes a move still waiting give up when it resumes. Nothing after the wait uses the tour's
// members, as the tour may be gone by then; callers check that for themselves.
QCoro::Task<bool> GuidedTour::end() {
    setPhase(TourPhase::Kind::Idle, 0, true);
    removeBarrier();
    removeSkipButton();
    hideSpotlight();
    if (m_host.tourEnded) m_host.tourEnded();
    // The request is spent before the flag is written: a look while the write runs must not
    // find the tour still asked for and start it again.
    m_container.invalidate(onboarding::tourRequestProvider);
    QCoro::Task<bool> storing = m_container.notifier(hasSeenTourProvider).set(true);
    const bool stored = co_await std::move(storing);
    if (!stored) log(LogLevel::Warning, "tour", "that the tour was seen was not stored");
    co_return stored;
}

// The tour has ended for this run whatever the store said; a refused write only means it may be
// offered again at the next start, which the person is told.
QString GuidedTour::notRememberedText() {
    return tr(
        "Could not remember that you saw the tour, so it may start again the next time "
        "Tambrel starts.");
}

QCoro::Task<void> GuidedTour::finish() {
    std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<bool> ending = end();
    const bool stored = co_await std::move(ending);
    if (stored || !alive.lock()) co_return;
    widgets::showFailureSnackBar(this, notRememberedText());
}

// Turns the tutorials off and then ends the tour as seen, even if the first write was refused. The
// tour may be destroyed during either write, so it is checked after both.
QCoro::Task<void> GuidedTour::skip() {
    std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<bool> storing = m_container.notifier(doziTutorialsEnabledProvider).set(false);
    const bool tipsOff = co_await std::move(storing);
    if (!alive.lock()) co_return;
    if (!tipsOff) log(LogLevel::Warning, "tour", "turning the tutorials off was not stored");
    QCoro::Task<bool> ending = end();
    const bool seen = co_await std::move(ending);
    if (!alive.lock()) co_return;
    // One sentence for the two writes: the tips staying on says the most.
    if (!tipsOff) {
        widgets::showFailureSnackBar(this, tr("Could not turn the tips off, so they may show "
                                              "again the next time Tambrel starts."));
    } else if (!seen) {
        widgets::showFailureSnackBar(this, notRememberedText());
    }
}

// Works only while a step shows. From the last step it asks for an index equal to the number of
// steps, which goToStep takes as the end.
void GuidedTour::next() {
    if (m_phase.kind != TourPhase::Kind::Showing) return;
    startDetached(goToStep(m_phase.index + 1, false, +1), "tour", "the next step");
}

// Back is hidden on the first step but the Left key still arrives here; goToStep then gets -1 and
// the step is shown again by a later look.
void GuidedTour::back() {
    if (m_phase.kind != TourPhase::Kind::Showing) return;
    startDetached(goToStep(m_phase.index - 1, false, -1), "tour", "the step before");
}

void GuidedTour::finishNow() {
    if (m_phase.kind == TourPhase::Kind::Idle) return;
    startDetached(finish(), "tour", "ending the tour");
}

void GuidedTour::skipNow() {
    if (m_phase.kind == TourPhase::Kind::Idle) return;
    startDetached(skip(), "tour", "skipping the tour");
}

void GuidedTour::showSpotlight(QWidget* target, const TourStep& step) {
    hideSpotlight();
    QWidget* top = window();
    // The resize filter follows the tour if it has moved to another top-level window; the old
    // window must not go on reporting to it.
    if (top != m_window) {
        if (m_window) m_window->removeEventFilter(this);
        m_window = top;
        m_window->installEventFilter(this);
    }
    m_spotTarget = target;
    // Trailing steps whose target is nowhere in the window (no front card to fuse while nobody
    // fronts) will be passed over, so the last step that can show is the one that says Done.
    int count = static_cast<int>(m_steps.size());
    // Only trailing steps are dropped and never the current one. With 9 steps, the current index 6
    // and no anchors for 7 and 8, the count falls to 7 and the button says Done.
    while (count > m_phase.index + 1 &&
           !table::ui::hasTourAnchor(
               this, QString::fromStdString(m_steps[static_cast<size_t>(count - 1)].id))) {
        --count;
    }
    m_spotlight = new TourSpotlight(*this, m_clock, m_pictures, step, m_phase.index, count, top);
    m_spotlight->setTarget(inWindow(target), inWindow(this));
    m_spotlight->show();
    m_spotlight->raise();
}

void GuidedTour::hideSpotlight() {
    if (m_spotlight) {
        m_spotlight->hide();
        // Deleted later and not at once, because a click or key handled by the spotlight's own
        // widgets can lead here while their code is still running.
        m_spotlight->deleteLater();
    }
    m_spotlight = nullptr;
    m_spotTarget = nullptr;
}

void GuidedTour::showBarrier() {
    if (m_barrier || !m_spotlight) return;
    m_barrier = new TourBarrier(window());
    m_barrier->setGeometry(QRect(QPoint(0, 0), window()->size()));
    m_barrier->show();
    m_barrier->raise();
}

void GuidedTour::removeBarrier() {
    if (m_barrier) {
        m_barrier->hide();
        m_barrier->deleteLater();
    }
    m_barrier = nullptr;
}

// The entry is a child of the window and not of the spotlight, so it outlasts the change from one
// spotlight to the next. It is made anew for each step shown, which also puts it on top again.
void GuidedTour::showSkipButton() {
    removeSkipButton();
    auto* entry = new QFrame(window());
    entry->setObjectName(QStringLiteral("tourSkipEntry"));
    widgets::setSurfaceRole(entry, widgets::SurfaceRole::Surface);
    entry->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(2, 2, 2, 2);
    auto* close = new QToolButton(entry);
    close->setObjectName(QStringLiteral("tourSkipButton"));
    close->setIcon(widgets::icon(widgets::IconKind::Close,
                                 widgets::toQColor(widgets::currentThemeLook().textPrimary), 20));
    close->setIconSize(QSize(20, 20));
    close->setToolTip(t("Skip tutorial"));
    close->setAccessibleName(t("Skip tutorial"));
    close->setFixedSize(40, 40);
    row->addWidget(close);
    QPointer<GuidedTour> self(this);
    connect(close, &QToolButton::clicked, entry, [self] {
        if (self) self->skipNow();
    });
    entry->adjustSize();
    entry->move(8, 8);
    entry->show();
    entry->raise();
    m_skip = entry;
}

void GuidedTour::removeSkipButton() {
    if (m_skip) {
        m_skip->hide();
        m_skip->deleteLater();
    }
    m_skip = nullptr;
}

// The overlays are in no layout and would keep their old size when the window changes. The target
// is measured again as well, since it may have moved with the resize.
void GuidedTour::placeOverlays() {
    if (!m_window) return;
    if (m_barrier) m_barrier->setGeometry(QRect(QPoint(0, 0), m_window->size()));
    if (m_spotlight && m_spotTarget) {
        m_spotlight->setTarget(inWindow(m_spotTarget), inWindow(this));
    }
}

bool GuidedTour::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) placeOverlays();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tambrel::onboarding::ui
