/*
 * Shows a slider from 0 to 20 with a title and a count, and writes the chosen number to the active
 * system's profile. Three values compete for display: a running drag, the last committed number
 * and the stored one, and showValue takes the first that is set, in that order. Drag moves change
 * the display only, while a release or a step without a drag goes through commit, which updates
 * the display and starts a detached write. Until the first show has found a container, commits are
 * shown but not stored.
 */
#include "members/ui/visible_tags_slider.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "graph/system_profile.h"
#include "members/system_profile_service.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

namespace {

// Serves as the end of the slider's range, the bound for clamping and the limit for accepting a
// stored value, so a change here moves all three.
constexpr int kMaxTags = 20;

int clampTags(int value) { return std::clamp(value, 0, kMaxTags); }

// One profile write, on its own: the slider does not wait for it.
QCoro::Task<void> storeTagDisplayLimit(state::Container& container, int limit) {
    // A QCoro task runs at once up to its first suspension, so the active system is read while
    // commit is still running. Switching systems later does not redirect this write.
    const std::optional<graph::SystemId> active = container.read(systems::activeAddressProvider);
    // The throw ends in storeAndTell, which logs it and shows the same snack bar as for a failed
    // write.
    if (!active) throw StateError(QStringLiteral("No active system to set the visible tags of."));
    SystemProfileUpdate update;
    update.tagDisplayLimit = limit;
    auto& notifier = container.notifier(systems::syncNotifierProvider);
    const auto service = notifier.service(systemProfileServiceSlot);
    auto writing = service->updateSystemProfile(active->address, std::move(update));
    (void)co_await std::move(writing);
}

// The write, with its failure told in the window: the number applies to the open system, but
// the file keeps the earlier one, so it is gone when the app closes.
QCoro::Task<void> storeAndTell(QPointer<VisibleTagsSlider> slider, state::Container& container,
                               int limit) {
    try {
        QCoro::Task<void> storing = storeTagDisplayLimit(container, limit);
        co_await std::move(storing);
    } catch (...) {
        logError("members",
                 "visible tags change failed: " + describeException(std::current_exception()));
        // Null when the slider was destroyed during the write; the log line above is then the only
        // report.
        if (slider) {
            widgets::showFailureSnackBar(
                slider, VisibleTagsSlider::tr(
                            "Couldn't save the number of visible tags, so it applies only until "
                            "Tambrel closes. Move the slider again to retry."));
        }
    }
}

}  // namespace

QString tagCountLabel(int count) {
    if (count == 0) return VisibleTagsSlider::tr("None");
    if (count == 1) return VisibleTagsSlider::tr("Primary only");
    return VisibleTagsSlider::tr("%1 tags").arg(count);
}

VisibleTagsSlider::VisibleTagsSlider(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("visibleTagsSlider"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("visibleTagsTitle"));
    m_title->setWordWrap(true);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(m_title, shell::TextRole::BodyLarge);
    column->addWidget(m_title);
    auto* row = new QHBoxLayout();
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("visibleTagsValue"));
    m_slider->setRange(0, kMaxTags);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTickInterval(1);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("visibleTagsCount"));
    // Reserves room for the count so that the slider keeps its length as the text changes, as long
    // as the text fits this width.
    m_value->setMinimumWidth(96);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    widgets::setTextRole(m_value, widgets::TextColorRole::Secondary);
    row->addWidget(m_slider, 1);
    row->addWidget(m_value);
    column->addLayout(row);

    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        m_dragging = value;
        showValue();
    });
    // Commits once per drag: going from 3 to 7 stores 7 and none of the numbers passed on the way.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { commit(m_slider->value()); });
    // A step from the keyboard or a click on the groove moves the value without a drag.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Two kinds of change must not be stored: those showValue makes itself, marked by
        // m_showing, and those during a drag, which the release commits. Without the first test a
        // number arriving from the profile would be written back as if the person had chosen it.
        if (!m_showing && !m_slider->isSliderDown()) commit(value);
    });
    // Fills the labels before there is a container: the defaults give "Visible Tags Per Member
    // Card (Primary only)".
    showValue();
}

void VisibleTagsSlider::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The pointer doubles as the bound flag, so a later show does not add a second set of watches.
    if (m_container != nullptr) return;
    if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
}

void VisibleTagsSlider::bind(state::Container& container) {
    m_container = &container;
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(terminologyProvider, [this](const Terminology& words) {
        m_memberWord = words.memberSingular;
        showValue();
    });
    binding->watch(systems::systemProvider, [this](const std::optional<graph::SystemProfile>& p) {
        m_stored = p ? p->tagDisplayLimit : 1;
        // A number out of range falls back to 1 instead of the nearest end: a stored 25 shows as
        // "Primary only", not as "20 tags".
        if (m_stored < 0 || m_stored > kMaxTags) m_stored = 1;
        showValue();
    });
}

void VisibleTagsSlider::showValue() {
    double shown = m_stored;
    // With 5 stored, 8 committed and a drag at 11, the display says 11. The stored number shows
    // only while there is neither a drag nor a commit.
    if (m_dragging) {
        shown = *m_dragging;
    } else if (m_committed) {
        shown = *m_committed;
    }
    const int count = clampTags(static_cast<int>(std::lround(shown)));
    const QString label = tagCountLabel(count);
    m_title->setText(tr("Visible Tags Per %1 Card (%2)").arg(toQString(m_memberWord), label));
    m_value->setText(label);
    m_slider->setAccessibleName(m_title->text());
    // While the handle is held its position belongs to the pointer, so only the labels are
    // updated.
    if (!m_slider->isSliderDown()) {
        m_showing = true;
        m_slider->setValue(count);
        m_showing = false;
    }
}

void VisibleTagsSlider::commit(int value) {
    const int limit = clampTags(value);
    // The drag has to be cleared before showValue runs, because it would outrank the number just
    // committed.
    m_dragging.reset();
    m_committed = limit;
    showValue();
    if (m_container == nullptr) return;
    startDetached(storeAndTell(this, *m_container, limit), "members", "visible tags change");
}

}  // namespace tambrel::members::ui
