/*
 * Shows the viewed system as a chip and hosts the two switcher surfaces, the overlay and the
 * palette. Taps and most actions just set a mode in the shared switcher controller; follow()
 * watches that mode and opens or closes the surfaces to match. As several chips can see the same
 * mode, request flags and the active window decide which one responds. The remove and merge flows
 * at the end are free coroutines started on the window, because the chip or the window may go
 * while they wait.
 */
#include "members/ui/system_switcher_chip.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <utility>

#include "core/async/release_on_worker.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "members/system_merge.h"
#include "members/system_profile_service.h"
#include "members/ui/switcher_dialogs.h"
#include "members/ui/system_switcher_overlay.h"
#include "members/ui/system_switcher_row.h"
#include "onboarding/onboarding_flow.h"
#include "shell/router.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/system_chip.h"

namespace tambrel::members::ui {

namespace {

const char* const kContext = "tambrel::members::ui::Switcher";
QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// Changes a copy of the current state, so its other fields survive. The replacement is what
// follow() reacts to, so anything follow() reads must be set before this call.
void setMode(state::Container& container, SwitcherMode mode) {
    auto& controller = container.notifier(switcherControllerProvider);
    SwitcherState next = controller.state();
    next.mode = mode;
    controller.replace(std::move(next));
}

// `error` must hold an exception, as rethrowing a null pointer is undefined; the callers here pass
// std::current_exception() from inside a catch block.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return shownReason(e);
    } catch (const std::exception& e) {
        return toQString(e.what());
    } catch (...) {
        return tr("unknown error");
    }
}

// Starts a flow that nobody waits for, so a failure ends in the log. The task and the name are
// parameters of the lambda, not captures: parameters live in the coroutine's frame, while captures
// would vanish with the temporary lambda at its first suspension.
void runFlow(QCoro::Task<void> task, const char* what) {
    [](QCoro::Task<void> t, std::string name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            logError("Switcher", name + " failed: " + errorMessage(std::current_exception()));
        }
    }(std::move(task), what);
}

}  // namespace

SystemSwitcherChip::SystemSwitcherChip(
    state::Container& container, int panelIndex,
    std::function<void(const willow::WillowAddress&)> openInPanel, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_panel(panelIndex),
      m_openInPanel(std::move(openInPanel)) {
    setObjectName(QStringLiteral("systemSwitcherChip"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // Changes of the registry or the viewed system rebuild the chip; a change of mode goes to
    // follow() and leaves the chip as it is.
    binding->rebuildOn([this] { rebuildChip(); }, systems::registryVersionProvider,
                       systems::viewAddressProvider);
    binding->watch(switcherControllerProvider, [this](const SwitcherState&) { follow(); });
}

// Both surfaces are created on the window, not on the chip, so they have to be removed here.
// deleteLater() lets a call still running inside one of them finish first.
SystemSwitcherChip::~SystemSwitcherChip() {
    if (m_overlay) m_overlay->deleteLater();
    if (m_palette) m_palette->deleteLater();
}

SystemSwitcherOverlay* SystemSwitcherChip::overlay() const { return m_overlay; }

SwitcherPalette* SystemSwitcherChip::palette() const { return m_palette; }

// Without a viewed system, or with one the registry has no entry for, the summary stays empty and
// a chip is still made, so there is something to tap.
void SystemSwitcherChip::rebuildChip() {
    auto registry = m_container.read(systems::systemRegistryProvider);
    std::optional<widgets::SystemSummary> summary;
    if (auto view = m_container.read(systems::viewAddressProvider)) {
        // Named as the switcher's list names it: a copy of a system reads as its list row does.
        if (auto entry = registry->entryFor(view->address)) {
            summary = switcherSummaryOf(*registry, *entry);
        }
    }
    if (m_chip) m_chip->deleteLater();
    auto* made = new widgets::SystemChip(
        summary, m_panel == 0, [this] { tap(); }, this);
    m_chip = made;
    m_chip->setObjectName(QStringLiteral("switcherSystemChip"));
    if (summary) {
        // The picture may arrive after another rebuild. The guard names this very chip rather than
        // m_chip, so a late picture cannot land on the chip of a different system.
        QPointer<widgets::SystemChip> chip(made);
        followSystemPicture(m_container, made, summary->avatarUrl, [chip](const QImage& picture) {
            if (chip) chip->setPicture(picture);
        });
    }
    m_row->addWidget(m_chip);
}

void SystemSwitcherChip::tap() {
    // follow() opens nothing for panels other than 0, so such a chip passes the request to the
    // panel 0 chip of its own window. The flag goes first, because follow() reads it once the mode
    // changes.
    if (m_panel != 0) {
        for (auto* other : window()->findChildren<SystemSwitcherChip*>()) {
            if (other->panelIndex() == 0) other->m_paletteRequested = true;
        }
        setMode(m_container, SwitcherMode::Palette);
        return;
    }
    // A tap toggles: it opens the panel from Collapsed and collapses from any other mode, the
    // palette included.
    if (m_container.read(switcherControllerProvider).mode == SwitcherMode::Collapsed) {
        m_panelRequested = true;
        QWidget* chip = m_chip != nullptr ? m_chip : this;
        // The anchor is in window coordinates, matching the overlay's parent. A chip that has no
        // width yet gives an empty rectangle.
        m_anchor =
            chip->width() > 0 ? QRect(chip->mapTo(window(), QPoint(0, 0)), chip->size()) : QRect();
        setMode(m_container, SwitcherMode::Panel);
    } else {
        collapse();
    }
}

void SystemSwitcherChip::collapse() { setMode(m_container, SwitcherMode::Collapsed); }

void SystemSwitcherChip::follow() {
    const SwitcherMode mode = m_container.read(switcherControllerProvider).mode;
    if (m_panel != 0) return;
    // Drops the request once the mode leaves Panel; otherwise an old tap would make this chip open
    // an overlay when the panel is next requested from another window.
    if (mode != SwitcherMode::Panel) m_panelRequested = false;
    if (mode == SwitcherMode::Panel && !m_overlay && m_panelRequested) {
        state::Container& container = m_container;
        QPointer<SystemSwitcherChip> self(this);
        // The actions hold the chip through a guarded pointer and the container by reference.
        // Collapsing makes follow() drop the overlay, so the actions collapse first and check
        // `self` afterwards, before they open a dialog or a page on its window.
        SwitcherActions actions;
        actions.select = [&container](const willow::WillowAddress& address) {
            container.read(systems::systemRegistryProvider)->setActive(address);
            setMode(container, SwitcherMode::Collapsed);
        };
        actions.forget = [self, &container](const willow::WillowAddress& address) {
            setMode(container, SwitcherMode::Collapsed);
            if (self)
                runFlow(removeSystemFromSwitcher(self->window(), container, address), "remove");
        };
        actions.merge = [self, &container](const willow::WillowAddress& source,
                                           const willow::WillowAddress& target) {
            setMode(container, SwitcherMode::Collapsed);
            if (self) {
                runFlow(mergeSystemFromSwitcher(self->window(), container, source, target),
                        "merge");
            }
        };
        actions.createNew = [self, &container] {
            setMode(container, SwitcherMode::Collapsed);
            if (self) {
                if (shell::Router* router = widgets::routerOf(self)) {
                    router->push("/onboarding?addNew=1");
                }
            }
        };
        actions.dismiss = [&container] { setMode(container, SwitcherMode::Collapsed); };
        actions.openRoster = [self, &container] {
            setMode(container, SwitcherMode::Collapsed);
            if (self) {
                if (shell::Router* router = widgets::routerOf(self))
                    router->push("/identity/roster");
            }
        };
        m_overlay = new SystemSwitcherOverlay(m_container, m_anchor, std::move(actions), window());
    } else if (mode != SwitcherMode::Panel && m_overlay) {
        // The change of mode may come from one of the overlay's own actions, so it is hidden at
        // once but deleted later. Clearing the pointer lets the next tap make a new one.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }

    // A palette requested by a tap opens in the window of that tap; one requested without a tap
    // opens in the active window.
    const bool hostsPalette = m_paletteRequested || window()->isActiveWindow();
    if (mode == SwitcherMode::Palette && !m_paletteOpen && hostsPalette) {
        m_paletteRequested = false;
        m_paletteOpen = true;
        // Opening waits for the event loop, while m_paletteOpen is set now so that another call of
        // follow() does not queue a second palette. openPalette() checks again, since the mode may
        // change in between.
        QTimer::singleShot(0, this, [this] { openPalette(); });
    } else if (mode != SwitcherMode::Palette && m_paletteOpen) {
        // Cleared before finish(), because the `closed` handler takes a set flag to mean that the
        // palette closed by itself and would collapse the switcher, undoing the new mode.
        m_paletteOpen = false;
        if (m_palette) m_palette->finish();
    }
}

void SystemSwitcherChip::openPalette() {
    // Gives up if the mode changed while the call was queued, if a palette is already there, or if
    // the chip is not visible. In the last case the flag is reset, so a later change of mode can
    // try again.
    if (!m_paletteOpen || m_palette || !isVisible()) {
        if (!isVisible()) m_paletteOpen = false;
        return;
    }
    state::Container& container = m_container;
    QPointer<SystemSwitcherChip> self(this);
    // Unlike the overlay's actions, these leave the mode alone; the `closed` handler below
    // collapses the switcher.
    SwitcherActions actions;
    actions.select = [&container](const willow::WillowAddress& address) {
        container.read(systems::systemRegistryProvider)->setActive(address);
    };
    actions.forget = [self, &container](const willow::WillowAddress& address) {
        if (self) runFlow(removeSystemFromSwitcher(self->window(), container, address), "remove");
    };
    actions.openInPanel = m_openInPanel;
    m_palette = new SwitcherPalette(m_container, std::move(actions), window());
    connect(m_palette, &SwitcherPalette::closed, this, [this] {
        const bool wasOpen = m_paletteOpen;
        m_paletteOpen = false;
        m_palette = nullptr;
        // Closed by itself: the switcher collapses. Closed because the mode changed: it has.
        if (wasOpen) collapse();
    });
}

// Failures are logged, shown if the window still exists, and not passed on, so a caller that
// awaits this cannot tell whether the system was removed.
QCoro::Task<void> removeSystemFromSwitcher(QWidget* context, state::Container& container,
                                           willow::WillowAddress address) {
    QPointer<QWidget> guard(context);
    try {
        auto& notifier = container.notifier(systems::syncNotifierProvider);
        const auto service = notifier.service(systemProfileServiceSlot);
        QCoro::Task<void> forgetting = service->forgetSystem(address);
        co_await std::move(forgetting);
    } catch (...) {
        const QString reason = failureText(std::current_exception());
        logError("Switcher", "remove system failed: " + toUtf8(reason));
        if (guard)
            widgets::showFailureSnackBar(guard, tr("Couldn't remove the system: %1").arg(reason));
    }
}

QCoro::Task<void> mergeSystemFromSwitcher(QWidget* context, state::Container& container,
                                          willow::WillowAddress source,
                                          willow::WillowAddress target) {
    auto registry = container.read(systems::systemRegistryProvider);
    // A merge reads and writes both stores: a system not loaded is loaded first.
    for (const willow::WillowAddress& address : {source, target}) {
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
    }
    // The results of loading are ignored above; a system that could not be opened shows here as an
    // empty plan.
    std::optional<SystemMergePlan> plan = planSystemMerge(*registry, source, target);
    if (!plan) {
        if (context) {
            widgets::showFailureSnackBar(context,
                                         tr("Couldn't merge: a system could not be opened."));
        }
        co_return;
    }
    // The messages go to the window even if the row that asked is gone by then.
    QPointer<QWidget> messenger(context);
    if (!messenger) co_return;
    QCoro::Task<bool> asking =
        askToConfirm(messenger, {.objectName = QStringLiteral("mergeSystemDialog"),
                                 .title = toQString(mergeConfirmTitle(*plan)),
                                 .text = toQString(mergeConfirmText(*plan)),
                                 .cancelLabel = tr("CANCEL"),
                                 .confirmLabel = tr("MERGE"),
                                 .confirmRole = widgets::ButtonRole::Filled});
    const bool merge = co_await std::move(asking);
    if (!merge) co_return;
    try {
        auto ops = container.read(systems::graphFileOpsProvider);
        // `save` and the plan are locals of this coroutine, so they stay alive throughout the wait
        // for the commit.
        SaveGraph save = [ops](systems::StoreRef store, systems::WillowAddress address) {
            return ops->save(std::move(store), address);
        };
        QCoro::Task<MergeResult> committing = commitSystemMerge(*registry, *plan, save);
        MergeResult result = co_await std::move(committing);
        // Reached after a successful commit; a throw skips both this and the message.
        systems::bumpGraphPersistenceVersion(container);
        if (messenger) {
            widgets::showAppSnackBar(messenger, toQString(mergeResultText(*plan, result.added)));
        }
    } catch (...) {
        const QString reason = failureText(std::current_exception());
        logError("Switcher", "merge failed: " + toUtf8(reason));
        if (messenger) {
            widgets::showFailureSnackBar(
                messenger, tr("Merge failed: %1")
                               .arg(toQString(onboarding::secureContextMessage(toUtf8(reason)))));
        }
        co_return;
    }
    // The target's store from before the merge is freed beside the event loop once nothing else
    // holds it: a large system takes longer than a frame to free. Only the texts are used below.
    releaseOnWorker(std::exchange(plan->targetStore, nullptr));
    // The merge is already complete. If the window is gone, the question is not put and the source
    // system stays.
    if (!messenger) co_return;
    QCoro::Task<bool> offering =
        askToConfirm(messenger, {.objectName = QStringLiteral("removeMergedDialog"),
                                 .title = toQString(removeMergedTitle(*plan)),
                                 .text = toQString(removeMergedText(*plan)),
                                 .cancelLabel = tr("KEEP IT"),
                                 .confirmLabel = tr("REMOVE"),
                                 .confirmRole = widgets::ButtonRole::Danger});
    const bool remove = co_await std::move(offering);
    if (!remove) co_return;
    // Removes the source alone; the target keeps the merged data. A failure is reported inside
    // that call and does not undo the merge.
    QCoro::Task<void> removing = removeSystemFromSwitcher(messenger, container, source);
    co_await std::move(removing);
}

}  // namespace tambrel::members::ui
