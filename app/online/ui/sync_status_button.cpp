/*
 * Draws the sync state as a cloud inside a ring and turns presses into either the status sheet or
 * a sync request. A registry change runs refresh(), which folds the registry into m_summary and
 * starts or stops the timers and animations; paintEvent() then only reads that state. Presses meet
 * in m_longPressFired: once the hold timer has set it, the release no longer counts as a click.
 */
#include "online/ui/sync_status_button.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>
#include <numbers>

#include "core/ui/provider_binding.h"
#include "online/ui/sync_cloud_icon.h"
#include "online/ui/sync_status_sheet.h"
#include "systems/system_session.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/sync_ring_painter.h"

namespace tambrel::online::ui {

namespace {

// Runs once from 0 to 1 unless the caller sets a loop count; the parent owns the result, so
// nothing here deletes it.
QVariantAnimation* animation(QObject* parent, int ms, QEasingCurve curve = QEasingCurve::Linear) {
    auto* a = new QVariantAnimation(parent);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(ms);
    a->setEasingCurve(curve);
    return a;
}

// A finished animation keeps its end value as currentValue(), so the state is checked to make one
// at rest read as 0 and not as 1.
double valueOf(const QVariantAnimation* a) {
    return a->state() == QAbstractAnimation::Running ? a->currentValue().toDouble() : 0.0;
}

}  // namespace

SyncStatusButton::SyncStatusButton(state::Container& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container) {
    setObjectName(QStringLiteral("syncStatusButton"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setSingleShot(true);
    m_spinnerTimer->setInterval(kSpinnerDelayMs);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinner = true;
        // With a known fraction the ring shows progress instead, so the endless spin starts only
        // when there is none.
        if (!m_summary.busyActivity || !m_summary.busyActivity->fraction) {
            if (!widgets::lookNotifier().reducedMotion()) m_spin->start();
        }
        update();
    });
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] { longPressed(); });
    m_pulse = animation(this, 900);
    m_spin = animation(this, 1600);
    m_spin->setLoopCount(-1);
    m_completion = animation(this, 620);
    // Not built by animation(), because refresh() sets its start and end values for each new
    // fraction.
    m_fraction = new QVariantAnimation(this);
    m_fraction->setDuration(280);
    m_fraction->setEasingCurve(QEasingCurve::OutCubic);
    for (QVariantAnimation* a : {m_pulse, m_spin, m_completion, m_fraction}) {
        connect(a, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    // clicked is emitted by the base class's release handler, which mouseReleaseEvent() skips
    // after a long press, so a hold does not open the sheet.
    connect(this, &QAbstractButton::clicked, this, [this] { openSheet(); });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });

    // Comes last because refresh() uses the timers and animations without null checks.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, syncStatusRegistryProvider);
}

SyncStatusButton::~SyncStatusButton() = default;

QString SyncStatusButton::sentence() const {
    return syncStatusSentence(m_summary.overall, m_summary.errorCount, m_summary.busyActivity);
}

void SyncStatusButton::refresh() {
    m_summary = summarize(m_container.read(syncStatusRegistryProvider));
    const SyncProviderHealth health = m_summary.overall;
    const bool reduced = widgets::lookNotifier().reducedMotion();
    // Acting only on a change of health keeps a repeated busy report from restarting the 400 ms
    // wait, and a repeated error from pulsing again.
    if (health != m_lastHealth) {
        if (health == SyncProviderHealth::error && !reduced) m_pulse->start();
        // Plays only if the ring had shown the transfer, so m_spinner must be read before the
        // branch below clears it. A transfer over in 300 ms stops the timer first and gets no
        // completion.
        if (health == SyncProviderHealth::idle && m_spinner && !reduced) m_completion->start();
        if (health == SyncProviderHealth::busy) {
            m_spinnerTimer->start();
        } else {
            m_spinnerTimer->stop();
            m_spinner = false;
            m_spin->stop();
            m_shownFraction = 0;
        }
        m_lastHealth = health;
    }
    const std::optional<double> fraction =
        m_summary.busyActivity ? m_summary.busyActivity->fraction : std::nullopt;
    // Going from 0.2 to 0.5 slides the ring between the two in 280 ms; under reduced motion
    // m_shownFraction alone moves it at once. A repeat of the same fraction starts nothing.
    if (fraction && *fraction != m_shownFraction) {
        if (reduced) {
            m_fraction->stop();
        } else {
            m_fraction->stop();
            m_fraction->setStartValue(m_shownFraction);
            m_fraction->setEndValue(*fraction);
            m_fraction->start();
        }
        m_shownFraction = *fraction;
        m_spin->stop();
    }
    if (reduced) {
        m_pulse->stop();
        m_spin->stop();
        m_completion->stop();
    }
    const QString text = sentence();
    setToolTip(text);
    setAccessibleName(tr("Sync status. ") + text);
    setAccessibleDescription(tr("Sync now"));
    update();
}

void SyncStatusButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const SyncProviderHealth health = m_summary.overall;
    const QColor tone = health == SyncProviderHealth::error ? widgets::toQColor(look.danger)
                        : health == SyncProviderHealth::offline
                            ? widgets::toQColor(look.textTertiary)
                            : widgets::toQColor(look.live);
    widgets::SyncRing ring;
    ring.providers = m_summary.listed;
    ring.color = tone;
    ring.offline = health == SyncProviderHealth::offline;
    ring.emptyColor = widgets::toQColor(look.border);
    if (m_pulse->state() == QAbstractAnimation::Running) {
        // sin(πt) is 0, 1 and 0 at t = 0, 0.5 and 1, so the value rises and is back at rest within
        // one pulse.
        ring.pulse = std::sin(valueOf(m_pulse) * std::numbers::pi);
    }
    if (m_spinner) {
        ring.direction =
            m_summary.busyActivity ? m_summary.busyActivity->direction : SyncDirection::down;
        if (m_summary.busyActivity && m_summary.busyActivity->fraction) {
            ring.progress = m_fraction->state() == QAbstractAnimation::Running
                                ? m_fraction->currentValue().toDouble()
                                : m_shownFraction;
        } else {
            ring.spin = valueOf(m_spin);
        }
    }
    if (m_completion->state() == QAbstractAnimation::Running)
        ring.attention = valueOf(m_completion);
    // Painted before the opacity is set, so that setting touches only the cloud.
    widgets::paintSyncRing(painter, QRectF(rect()), ring);

    double opacity = 1.0;
    if (m_pulse->state() == QAbstractAnimation::Running) {
        opacity = 0.6 + 0.4 * std::sin(std::numbers::pi * valueOf(m_pulse));
    }
    painter.setOpacity(opacity);
    // The bidirectional fallback never reaches the glyph: without an activity, buttonGlyph() is
    // given nullopt.
    const SyncDirection direction =
        m_summary.busyActivity ? m_summary.busyActivity->direction : SyncDirection::bidirectional;
    paintSyncCloud(
        painter, QRectF(rect()).adjusted(11, 11, -11, -11),
        buttonGlyph(health, m_summary.busyActivity ? std::optional(direction) : std::nullopt),
        tone);
}

void SyncStatusButton::mousePressEvent(QMouseEvent* event) {
    m_longPressFired = false;
    m_longPress->start();
    QAbstractButton::mousePressEvent(event);
}

void SyncStatusButton::mouseReleaseEvent(QMouseEvent* event) {
    m_longPress->stop();
    // Skipping the base handler also skips its release of the button, so the down state is cleared
    // by hand.
    if (m_longPressFired) {
        // The long press had its own action: the release is not a tap.
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// Without a parent only the margin is stored. Otherwise the button moves at once, and
// eventFilter() repeats the sum on each resize of the parent.
void SyncStatusButton::pinToCorner(int margin) {
    m_cornerMargin = margin;
    if (QWidget* host = parentWidget()) {
        host->installEventFilter(this);
        move(host->width() - width() - margin, host->height() - height() - margin);
        raise();
    }
}

bool SyncStatusButton::eventFilter(QObject* watched, QEvent* event) {
    // A margin of -1 means the button was not pinned. The event is passed on, so the parent still
    // handles its own resize.
    if (m_cornerMargin >= 0 && watched == parentWidget() && event->type() == QEvent::Resize) {
        const QWidget* host = parentWidget();
        move(host->width() - width() - m_cornerMargin, host->height() - height() - m_cornerMargin);
    }
    return QAbstractButton::eventFilter(watched, event);
}

void SyncStatusButton::longPressed() {
    m_longPressFired = true;
    // The press is felt where the platform has haptics; here the cloud pulses once and a line
    // says what the press did, also when there is nothing for it to do.
    if (!widgets::lookNotifier().reducedMotion()) {
        // start() does nothing on a running animation, so it is stopped first to replay from 0.
        m_pulse->stop();
        m_pulse->start();
    }
    if (m_summary.overall == SyncProviderHealth::offline) {
        // Nothing reports while the open system's cloud sync is off, however many servers are
        // saved: its first BACK UP turns it on.
        widgets::showAppSnackBar(
            this, m_container.read(systems::activeAddressProvider).has_value()
                      ? tr("Nothing was synced: cloud sync is off for this system. BACK UP in "
                           "Settings → Data & Export → Willow sync turns it on.")
                      : tr("Nothing was synced: no system is open on this device. Open or add "
                           "one, then try again."));
    } else {
        widgets::showAppSnackBar(this, tr("Syncing now…"));
    }
    // Bumped even when offline: the message only explains, and does not hold the request back.
    m_container.notifier(syncNowRequestsProvider).bump();
}

void SyncStatusButton::openSheet() { showSyncStatusSheet(this, m_container); }

}  // namespace tambrel::online::ui
