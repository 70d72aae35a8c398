/*
 * Tracks one onboarding visit, from the systems present at entry to the finish, cancel or
 * departure that ends it. The constructor records the known addresses in m_atEntry, later steps
 * fill m_created, m_choices and m_last, and cancel removes what the visit made while sparing what
 * was there before. Two container subscriptions and the steps themselves call changed, after which
 * the page can ask for status again. When adding a system with an identity pending, prepareAddNew
 * has to complete the entry snapshot first. The coroutines hold a weak handle to m_life to notice
 * that the flow went while they waited.
 */
#include "onboarding/onboarding_flow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "history/boot_migration.h"
#include "online/lan_mirror.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "recovery/pending_identity.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::onboarding {

namespace {

constexpr const char* kLogTag = "onboarding";

}  // namespace

OnboardingFlow::OnboardingFlow(state::Container& container, bool addNew)
    : m_container(container), m_addNew(addNew) {
    auto registry = m_container.read(systems::systemRegistryProvider);
    for (const auto& address : registry->addresses()) m_atEntry.insert(address);
    // The systems stored here whose stores are not loaded (or still loading) were here before
    // the visit too: a cancel never takes one of them for a system the visit made.
    for (const auto& address : registry->unloadedAddresses()) m_atEntry.insert(address);
    for (const auto& entry : registry->loadingEntries()) m_atEntry.insert(entry.address);
    // Remembered so that cancel or leftWithoutAnswer can make this system active again.
    m_activeAtEntry = registry->activeAddress();
    // While this is set, status answers SyncRunning and leftWithoutAnswer does nothing;
    // prepareAddNew clears it.
    m_preparing = addNew && hasPendingIdentity();
    // Both listeners ignore the value they are given, because status reads the providers afresh.
    m_importWatch = std::make_unique<state::Subscription>(
        m_container.listen(online::rawImportInFlightProvider, [this](const bool&) { changed(); }));
    m_syncWatch = std::make_unique<state::Subscription>(m_container.listen(
        systems::syncNotifierProvider, [this](const systems::SyncJobState&) { changed(); }));
}

bool OnboardingFlow::syncBusy() const {
    return systems::isSyncJobRunning(m_container.read(systems::syncNotifierProvider).kind);
}

OnboardingFlow::~OnboardingFlow() = default;

bool OnboardingFlow::importInFlight() const {
    return m_restoring || m_container.read(online::rawImportInFlightProvider);
}

bool OnboardingFlow::hasChoice(std::string_view key) const {
    return m_choices.find(std::string(key)) != m_choices.end();
}

bool OnboardingFlow::hasPendingIdentity() const {
    return m_container.read(recovery::pendingIdentityProvider).has_value();
}

// The order of the tests is the priority. With a choice already made and a sync job running the
// answer is SyncRunning, and it becomes Summary once the job ends.
OnboardingStatus OnboardingFlow::status() const {
    if (importInFlight()) {
        return restoring() ? OnboardingStatus::RestoreRunning : OnboardingStatus::ImportRunning;
    }
    if (syncBusy() || m_preparing) return OnboardingStatus::SyncRunning;
    if (m_choices.empty()) {
        return m_addNew ? OnboardingStatus::AddNewHint : OnboardingStatus::FirstRunHint;
    }
    return OnboardingStatus::Summary;
}

// One recorded service is given by name; from two on, a general phrase stands in for the list.
std::optional<std::string> OnboardingFlow::serviceThatBroughtIn() const {
    if (m_sources.empty()) return std::nullopt;
    if (m_sources.size() == 1) return m_sources.front();
    return std::string("the services you connected");
}

void OnboardingFlow::changed() {
    if (m_onChanged) m_onChanged();
}

void OnboardingFlow::clearActive() {
    m_container.read(systems::systemRegistryProvider)->setActive(std::nullopt);
    // The older single-store holder follows: no store is active either.
    auto clearing = m_container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
    (void)clearing;
}

// Does nothing unless the constructor set m_preparing, so a call after a completed one returns at
// once. Each wait is followed by a check of m_life before a member is touched again.
QCoro::Task<void> OnboardingFlow::prepareAddNew(std::function<QCoro::Task<void>()> hydration) {
    if (!m_preparing) co_return;
    const std::weak_ptr<bool> life = m_life;
    if (hydration) {
        auto waiting = hydration();
        co_await std::move(waiting);
        if (life.expired()) co_return;
    }
    std::shared_ptr<persistence::GraphPersistence> files =
        m_container.read(persistence::graphPersistenceProvider);
    auto listing = history::listAddresses(*files);
    std::vector<WillowAddress> stored = co_await std::move(listing);
    if (life.expired()) co_return;
    auto registry = m_container.read(systems::systemRegistryProvider);
    // Joins the systems on disk with those registered by now: stored A and B with registered B and
    // C give A, B and C, and cancel will spare all three.
    std::set<WillowAddress> union_(stored.begin(), stored.end());
    for (const auto& address : registry->addresses()) union_.insert(address);
    // Must be read before clearActive, which would leave nothing to remember.
    const std::optional<WillowAddress> active = registry->activeAddress();
    clearActive();
    m_atEntry = std::move(union_);
    m_activeAtEntry = active;
    m_preparing = false;
    changed();
}

QCoro::Task<void> OnboardingFlow::startFresh(std::string name) {
    const std::optional<recovery::PendingIdentity> identity =
        m_container.read(recovery::pendingIdentityProvider);
    if (!identity)
        throw StateError(QStringLiteral("Pick an identity in onboarding stage 1 first."));
    // Comes after the identity check, so a call without an identity throws with the active system
    // still in place.
    if (m_addNew) clearActive();
    const std::weak_ptr<bool> life = m_life;
    auto setup = recovery::runIdentitySetup(m_container, *identity, std::move(name));
    const WillowAddress address = co_await std::move(setup);
    if (life.expired()) co_return;
    // Recorded from the setup's own answer, so it does not depend on the new system being the
    // active one, as recordBroughtIn does.
    m_created.insert(address);
    recordBroughtIn(choice::kFresh);
}

// Expects the system that was brought in to be active already, since the registry's active address
// is all it looks at. Without an active system the choice still counts, but m_last and m_created
// stay as they were.
void OnboardingFlow::recordBroughtIn(std::string_view key) {
    m_choices.insert(std::string(key));
    if (auto active = m_container.read(systems::systemRegistryProvider)->activeAddress()) {
        m_last = *active;
        // A system a card brought in that was not there at the start is this visit's.
        if (!m_atEntry.contains(*active)) m_created.insert(*active);
    }
    changed();
}

void OnboardingFlow::recordServiceConnected(std::string serviceName) {
    m_sources.push_back(std::move(serviceName));
    recordBroughtIn(choice::kIntegration);
}

bool OnboardingFlow::finish() {
    // A visit without a choice cannot finish, and a second call answers false. The flag is set
    // before anything is notified, so a callback that calls finish again is turned away too.
    if (m_finishing || m_choices.empty()) return false;
    m_finishing = true;
    // Makes the system brought in last active again, in case another one became active since.
    if (m_last) m_container.read(systems::systemRegistryProvider)->setActive(*m_last);
    changed();
    return true;
}

QCoro::Task<std::string> OnboardingFlow::cancel() {
    // Set before the first wait, so that leftWithoutAnswer leaves the active system alone when the
    // page closes during the cancel.
    m_cancelling = true;
    const std::weak_ptr<bool> life = m_life;
    state::Container& container = m_container;
    // A PluralKit pull waiting for its review belongs to this visit: its staged system goes with
    // the visit rather than staying on offer afterwards.
    try {
        auto closing = pluralkit::cancelPendingPkSync(container);
        co_await std::move(closing);
    } catch (...) {
        logError(kLogTag, "cancel could not close the PluralKit review: " +
                              errorMessage(std::current_exception()));
    }
    std::shared_ptr<systems::SystemRegistry> registry =
        m_container.read(systems::systemRegistryProvider);
    std::shared_ptr<persistence::GraphPersistence> files =
        m_container.read(persistence::graphPersistenceProvider);
    // Taken after the review is closed, so it shows what that step left registered.
    const auto registered = registry->addresses();
    // The visit's own list, taken now: the flow may go while the files are deleted.
    const std::set<WillowAddress> created = m_created;
    const std::set<WillowAddress> atEntry = m_atEntry;
    const std::optional<WillowAddress> activeAtEntry = m_activeAtEntry;
    // With A, B and C created, A present at entry and only A and B registered, B alone is deleted.
    // The loop works on local copies and not on members of the flow.
    for (const WillowAddress& address : created) {
        if (atEntry.contains(address)) continue;
        if (std::find(registered.begin(), registered.end(), address) == registered.end()) continue;
        // Forgetting the system, deleting its files and dropping its token are caught one by one,
        // so a failure in one step stops neither the others nor the next address.
        try {
            registry->remove(address);
        } catch (...) {
            logError(kLogTag, "cancel could not forget " + address.key() + ": " +
                                  errorMessage(std::current_exception()));
        }
        try {
            auto deleting = files->deleteSystemFiles(address);
            co_await std::move(deleting);
        } catch (...) {
            logError(kLogTag, "cancel could not delete the files of " + address.key() + ": " +
                                  errorMessage(std::current_exception()));
        }
        // A token stored during the visit would otherwise stay under an address that is gone.
        try {
            auto disconnecting = pluralkit::disconnectPkToken(container, address, false, false);
            co_await std::move(disconnecting);
        } catch (...) {
            logError(kLogTag, "cancel could not forget the PluralKit token of " + address.key() +
                                  ": " + errorMessage(std::current_exception()));
        }
    }
    auto clearing = container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
    (void)co_await std::move(clearing);
    std::optional<WillowAddress> next;
    // The system active at entry is preferred, but only if its store is loaded; otherwise the
    // first one still registered is taken. With none left, setActive is not called.
    if (activeAtEntry && registry->hasStore(*activeAtEntry)) {
        next = activeAtEntry;
    } else if (const auto remaining = registry->addresses(); !remaining.empty()) {
        next = remaining.front();
    }
    if (next) registry->setActive(*next);
    // The flow's own fields are reset only if it still exists. m_cancelling stays set, so leaving
    // the page afterwards changes nothing more.
    if (!life.expired()) {
        m_created.clear();
        m_choices.clear();
        m_last.reset();
        changed();
    }
    // Goes by the snapshot from entry and not by what is left now: a visit that began without
    // systems returns to the credits.
    co_return std::string(atEntry.empty() ? kCancelToCredits : kCancelToHome);
}

void OnboardingFlow::leftWithoutAnswer() {
    // Acts only when adding a system, and not while the snapshot is being prepared or after finish
    // or cancel has begun.
    if (!m_addNew || m_preparing || m_finishing || m_cancelling) return;
    // The page that shows the flow is going: nothing to redraw.
    m_onChanged = nullptr;
    // Leaving after at least one choice counts as finishing. The callback was cleared above
    // because finish calls changed.
    if (!m_choices.empty()) {
        finish();
        return;
    }
    std::shared_ptr<systems::SystemRegistry> registry =
        m_container.read(systems::systemRegistryProvider);
    // prepareAddNew may have cleared the active system; if one is active again, it is kept.
    if (registry->activeAddress()) return;
    if (m_activeAtEntry && registry->hasStore(*m_activeAtEntry)) {
        registry->setActive(*m_activeAtEntry);
    } else if (const auto remaining = registry->addresses(); !remaining.empty()) {
        registry->setActive(remaining.front());
    }
}

std::string secureContextMessage(const std::string& error, std::optional<std::string> host) {
    // Only an error with this phrase is reworded; any other text is returned unchanged.
    if (error.find("only works in secure contexts") == std::string::npos) return error;
    // A missing or empty host gives the general wording, "this page over https".
    const std::string target =
        host && !host->empty() ? "https://" + *host : std::string("this page over https");
    return "Tambrel needs a secure connection before it can store anything. This page was opened "
           "over http - reload " +
           target + " and try again.";
}

}  // namespace tambrel::onboarding
