/*
 * Lists an instance's alters, matches them to members and merges the outcome into the open system.
 * The importer walks the listing one alter at a time and writes to a working copy, calling back to
 * link an existing member or adding a new one itself. The pull around it takes that copy, reports
 * progress, records the pull time and hands the copy to the import merge. Because reading alters
 * suspends the coroutine, the live system can change meanwhile, so its store, address and version
 * are compared before the merge. Failures inside the pull are published as a failed job and do not
 * reach the caller as exceptions.
 */
#include "companion_bot/tallowquill_member_pull.h"

#include <QtCore/QDateTime>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "companion_bot/tallowquill_alter.h"
#include "companion_bot/tallowquill_alter_write.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/tallowquill_status.h"
#include "core/async/next_turn.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "fronts/front_derivation.h"
#include "graph/json_value.h"
#include "graph/provenance_atoms.h"
#include "graph/store_records.h"
#include "history/edit_gate.h"
#include "import/ampersand_system_import.h"
#include "import/import_apply.h"
#include "import/import_sources.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/sync_error_message.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {
namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;

// True only for a node the store holds as a tombstone. An id the store does not hold gives false,
// so an alter that was not imported before is not taken for a deleted one.
bool deletedNode(const graph::InMemoryGraphStore& store, const std::string& id) {
    const graph::GraphNode* node = store.findNode(id);
    return node != nullptr && node->isTombstoned();
}

// The username counts only when the display name is empty. Member names go through the same
// normalisation in run(), so the keys can be compared directly.
std::string nameKeyOf(const TallowquillAlterSummary& alter) {
    return normaliseAlterName(alter.displayName.empty() ? alter.username : alter.displayName);
}

// Builds a fresh state on each call, so counts and text from an earlier progress report do not
// linger in the next state.
void publish(state::Container& container, SyncJobKind kind, std::string message = {},
             std::optional<int64_t> done = std::nullopt,
             std::optional<int64_t> total = std::nullopt) {
    SyncJobState state;
    state.kind = kind;
    state.source = SyncJobSource::Other;
    state.message = std::move(message);
    state.done = done;
    state.total = total;
    container.notifier(systems::syncNotifierProvider).publishJobState(std::move(state));
}

}  // namespace

// The id depends on the instance and alter id alone, so a later pull arrives at the same id. That
// is how skipped() recognises an imported member that was since deleted; changing the format would
// bring such members back under new ids.
std::string importedAlterMemberId(TallowquillInstanceId instance, const std::string& alterId) {
    return "tq_" + std::string(fronts::nameOf(instance)) + "_" + alterId;
}

TallowquillImporter::TallowquillImporter(std::shared_ptr<graph::InMemoryGraphStore> store,
                                         std::shared_ptr<TallowquillApi> api,
                                         TallowquillInstanceId instance,
                                         graph::DeviceIdentity& deviceIds, const Clock& clock)
    : m_store(std::move(store)),
      m_api(std::move(api)),
      m_instance(instance),
      m_deviceIds(&deviceIds),
      m_clock(&clock) {}

// Keeps a deletion made here from being undone by the next pull. It looks at the id an import
// would use and at the member the bot links to. A bot link to an id the store does not hold is no
// reason to skip; such an alter goes on to the name match.
bool TallowquillImporter::skipped(const TallowquillAlterSummary& alter) const {
    if (deletedNode(*m_store, importedAlterMemberId(m_instance, alter.alterId))) return true;
    return alter.tambrelMemberId && !alter.tambrelMemberId->empty() &&
           deletedNode(*m_store, *alter.tambrelMemberId);
}

// The first rule that applies settles an alter: already held, deleted here, the bot's own link, a
// single name match, and last a new member. Changes go straight into m_store with no rollback, so
// a caller that must survive a failure halfway has to pass a copy.
QCoro::Task<TallowquillPullResult> TallowquillImporter::run(RecordLink link,
                                                            PullProgress progress) {
    const std::string inst(fronts::nameOf(m_instance));
    TallowquillListing<TallowquillAlterSummary> listing;
    try {
        auto listingTask = listTallowquillAlters(m_api);
        listing = co_await std::move(listingTask);
    } catch (const pluralkit::TallowquillApiException& e) {
        if (!e.isScopeRefusal()) throw;
        log("TallowquillImporter", inst + " refused list-alters (" + e.code() +
                                       "); nothing can be pulled until the grant is renewed");
        co_return TallowquillPullResult{0, 0, true};
    }

    // The alter ids already held, the live members and, for the name match, the members without
    // an alter id on this instance by name key.
    std::unordered_set<std::string> taken;
    std::unordered_set<std::string> liveMembers;
    std::unordered_map<std::string, std::vector<std::string>> byName;
    m_store->forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
        liveMembers.insert(node.id);
        const Json& props = node.properties.json();
        // A member that already holds an alter id on this instance stays out of the name index, so
        // a namesake alter cannot take it over.
        if (const auto id = alterIdForInstance(props, m_instance)) {
            taken.insert(*id);
            return;
        }
        // A set, because name and displayName may give the same key. Listed twice, a single member
        // would look like two to candidate() and the match would be refused.
        std::set<std::string> keys;
        for (const char* key : {"name", "displayName"}) {
            const Json& v = graph::valueOrNull(props, key);
            if (!v.is_string()) continue;
            std::string k = normaliseAlterName(v.get<std::string>());
            if (!k.empty()) keys.insert(std::move(k));
        }
        for (const std::string& k : keys) byName[k].push_back(node.id);
    });
    std::unordered_set<std::string> linkedMembers;
    // Gives a member only when exactly one unlinked member has the key. Links made earlier in the
    // loop narrow the choice: of two members named "Fir", once one is linked through the bot's own
    // link, a later alter "Fir" matches the other.
    const auto candidate = [&](const std::string& key) -> std::optional<std::string> {
        if (key.empty()) return std::nullopt;
        const auto it = byName.find(key);
        if (it == byName.end()) return std::nullopt;
        std::optional<std::string> only;
        for (const std::string& id : it->second) {
            if (linkedMembers.count(id) != 0) continue;
            if (only) return std::nullopt;  // two members answer: no guess
            only = id;
        }
        return only;
    };
    // Read once, so the field atoms of all members created in this pull carry the same time.
    const int64_t stampMs = m_clock->nowMs();
    graph::AtomRecorder recorder(*m_deviceIds, *m_clock);

    TallowquillPullResult result;
    const int total = int(listing.items.size());
    int position = 0;
    for (const TallowquillAlterSummary& alter : listing.items) {
        ++position;
        // Told before any rule can skip the alter, so the count runs through to the total however
        // many alters are passed over.
        if (progress) {
            auto telling = progress(position, total);
            co_await std::move(telling);
        }
        // The set also grows inside this loop, so an alter id listed twice is linked or created
        // once.
        if (alter.alterId.empty() || taken.count(alter.alterId) != 0) continue;
        if (skipped(alter)) continue;
        // The linked member must be among the live ones gathered above or created earlier in this
        // loop. Otherwise the link is ignored and the name decides.
        if (alter.tambrelMemberId && liveMembers.count(*alter.tambrelMemberId) != 0) {
            link(*alter.tambrelMemberId, alter.alterId);
            linkedMembers.insert(*alter.tambrelMemberId);
            taken.insert(alter.alterId);
            ++result.linked;
            continue;
        }
        if (const auto match = candidate(nameKeyOf(alter))) {
            link(*match, alter.alterId);
            linkedMembers.insert(*match);
            taken.insert(alter.alterId);
            ++result.linked;
            continue;
        }
        std::optional<TallowquillAlter> full;
        try {
            auto reading = m_api->getAlter(alter.alterId);
            full = co_await std::move(reading);
        } catch (const pluralkit::TallowquillApiException& e) {
            log("TallowquillImporter",
                inst + " could not read " + alter.alterId + ": " + e.message());
            // The alter is neither counted nor marked as taken, so a later pull can try it again.
            // Exceptions of other types leave run() and end the whole pull.
            continue;
        }
        if (!full) continue;
        // The store may have changed while the alter was read.
        if (skipped(alter)) continue;
        const std::string memberId = importedAlterMemberId(m_instance, alter.alterId);
        const Json fields = alterAsMemberFields(*full);
        Json props = Json::object();
        // A member may already exist under the import id without holding an alter id. Its
        // properties are then the base, and the bot's fields overwrite the ones they share; it
        // still counts as created.
        const graph::GraphNode* held = m_store->findNode(memberId);
        if (held != nullptr && held->properties.json().is_object()) {
            props = held->properties.json();
        }
        // Copied before the bot's fields are laid over the properties and put back afterwards with
        // this instance added, so the member's alter ids on other instances survive.
        Json ids = graph::valueOrNull(props, "tqAlterIds");
        if (!ids.is_object()) ids = Json::object();
        for (auto it = fields.begin(); it != fields.end(); ++it) props[it.key()] = it.value();
        ids[inst] = alter.alterId;
        props["tqAlterIds"] = std::move(ids);
        // A MossVane alter id is kept under the single key as well as in the map; for other
        // instances this code writes the map alone.
        if (m_instance == TallowquillInstanceId::MossVane) props["tqAlterId"] = alter.alterId;
        m_store->upsertNode(graph::GraphNode(memberId, graph::NodeType::Member, std::move(props)));
        // Atoms are recorded for the fields that came from the bot, not for older properties
        // merged into the node.
        auto writing =
            recorder.writeFieldAtoms(fields, graph::AtomProvenance::TallowQuillApi, stampMs,
                                     *m_store, memberId, graph::FieldAtomTargetType::Member, true);
        (void)co_await std::move(writing);
        // Lets a later alter whose bot link names this new member be linked to it. The member is
        // not added to the name index, so a later alter of the same name does not match it.
        liveMembers.insert(memberId);
        taken.insert(alter.alterId);
        ++result.created;
    }
    co_return result;
}

QCoro::Task<std::optional<TallowquillPullResult>> pullTallowquillMembers(
    state::Container& container, TallowquillInstanceId instance) {
    // Both reports come before the try block; from there on, each way out replaces them with a
    // completed or a failed state.
    publish(container, SyncJobKind::SyncStarted);
    reportTallowquillStatus(container, instance, online::SyncProviderHealth::busy);
    try {
        const auto registry = container.read(systems::systemRegistryProvider);
        const std::optional<systems::WillowAddress> address =
            registry ? registry->activeAddress() : std::nullopt;
        // Tested before anything is asked of the bot. The throw ends in the handler below, so a
        // read-only system shows as a failed job.
        if (address && !history::isSystemEditable(*address, registry->entryFor(*address))) {
            throw StateError(QStringLiteral("This system is read-only."));
        }
        const systems::StoreRef live = container.read(systems::activeStoreProvider);
        // The importer works on this store alone. Until the merge, links and new members exist
        // only here, and leaving early simply drops them.
        auto work = live ? std::make_shared<graph::InMemoryGraphStore>(
                               graph::storeFromRecords(live->records(), live->clock()))
                         : std::make_shared<graph::InMemoryGraphStore>();
        // What the copy was taken from, so that writes made while the alters are read are kept.
        const std::optional<graph::StoreRecords> before =
            live ? std::optional<graph::StoreRecords>(live->records()) : std::nullopt;
        // Compared with the live version after the reading; a difference means the system was
        // written to meanwhile.
        const uint64_t liveAt = live ? live->version() : 0;
        const std::shared_ptr<TallowquillApi> api =
            container.read(tallowQuillApiProvider(instance));
        if (!api) throw StateError(QStringLiteral("This device cannot keep a sign-in."));
        const auto deviceIds = container.read(systems::deviceIdentityProvider);
        Clock& clock = *container.read(systems::clockProvider);
        TallowquillImporter importer(work, api, instance, *deviceIds, clock);
        state::Container* held = &container;
        // The callback shares ownership of the working store and links the member there, not in
        // the live system.
        auto running = importer.run(
            [work, instance](const std::string& memberId, const std::string& alterId) {
                linkMemberToAlter(*work, memberId, instance, alterId);
            },
            [held](int done, int total) -> QCoro::Task<void> {
                // Reports every 25th alter and the last one: 30 alters give 25 and 30, and 10
                // alters give just 10.
                if (done != total && done % 25 != 0) co_return;
                publish(*held, SyncJobKind::SyncImportProgress, "Importing members…", done, total);
                co_await NextTurn{};
            });
        const TallowquillPullResult result = co_await std::move(running);
        // Leaves before the pull time is noted and before the merge. The caller gets a result with
        // refused set, which sets this case apart from the empty optional of other failures.
        if (result.refused) {
            // The outcome rides with the job, so that the screens word it in the app's language.
            const pluralkit::SyncFailure refusal{pluralkit::SyncFailureKind::listingRefused, {}};
            container.notifier(systems::syncNotifierProvider)
                .publishJobState(pluralkit::pkSyncFailedState(SyncJobSource::Other, refusal));
            reportTallowquillStatus(container, instance, online::SyncProviderHealth::error,
                                    pluralkit::syncFailureText(refusal));
            co_return result;
        }
        PreferenceStore* prefs = nullptr;
        try {
            prefs = container.read(preferenceStoreProvider);
        } catch (...) {
            prefs = nullptr;  // no preferences file: the pull time is not kept
        }
        // Done before the test for changes, so a pull that finds nothing new still records its
        // time.
        if (prefs != nullptr) {
            auto noting = prefs->setString(
                tallowquillInstanceFor(instance).lastPullKey(),
                toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toString(Qt::ISODateWithMs)));
            (void)co_await std::move(noting);
        }
        container.invalidate(tallowQuillLastPullTimeProviderFamily(instance));
        if (result.created > 0 || result.linked > 0) {
            // Another system opened meanwhile: this copy must never land in it.
            if (container.read(systems::activeStoreProvider) != live ||
                (registry ? registry->activeAddress() : std::nullopt) != address) {
                throw StateError(QStringLiteral(
                    "Another system was opened while the alters were read, so nothing was "
                    "pulled. Open the system again and retry."));
            }
            bool switched = false;
            // With an unchanged version there is nothing to carry over and this is skipped. The
            // returned flag decides whether the front state is derived again after the merge.
            if (live && before && live->version() != liveAt) {
                switched =
                    importing::keepChangesMadeDuringImport(*work, *live, liveAt, *before, {});
            }
            // The import's merge: what only the live system holds is carried over, and writes
            // made while the alters were read are laid over the result; one undoable step.
            auto finishing = importing::finishImportIntoStore(container, work, !live,
                                                              std::string(instanceLabel(instance)));
            (void)co_await std::move(finishing);
            if (switched) {
                // A switch made while the alters were read: the front events follow the atoms.
                fronts::DerivationContext context;
                context.nowMs = clock.nowMs();
                auto device = deviceIds->deviceIdOrUnknown();
                context.deviceId = co_await std::move(device);
                auto deriving = fronts::rederiveFrontState(work, std::move(context));
                co_await std::move(deriving);
            }
            // Mappings and matcher tables held from before the merge may not reflect the new links
            // and members, so both are dropped for this instance.
            container.invalidate(tallowQuillMappingsProvider(instance));
            container.invalidate(tallowQuillMatcherProvider(instance));
            // The shell's list of loaded systems shows the new members.
            if (const importing::ImportResultRefresh refresh =
                    container.read(importing::importResultRefreshProvider)) {
                refresh(container);
            }
        }
        // Reached with or without changes, but only after the merge has finished, so a completed
        // job means the members are in place.
        publish(container, SyncJobKind::SyncCompleted);
        reportTallowquillStatus(container, instance, online::SyncProviderHealth::idle, std::nullopt,
                                clock.nowMs());
        co_return result;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log("SyncNotifier", "Tallowquill member pull failed: " + describeException(error));
        pluralkit::SyncFailure failure = pluralkit::syncFailureOf(error);
        // Worded before the failure is moved into the job state, because the status report below
        // needs the text as well.
        const std::string sentence = pluralkit::syncFailureText(failure);
        container.notifier(systems::syncNotifierProvider)
            .publishJobState(
                pluralkit::pkSyncFailedState(SyncJobSource::Other, std::move(failure)));
        reportTallowquillStatus(container, instance, online::SyncProviderHealth::error, sentence);
    }
    co_return std::nullopt;
}

}  // namespace tambrel::companion_bot
