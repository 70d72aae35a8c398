/*
 * Keeps the parked items as a notifier's state and mirrors them to one preference as JSON text.
 * Each mutator builds a new list and hands it to assign, which sets the state and then starts a
 * detached write of the whole list. What is written differs from memory in two ways: cards of
 * locked systems lose their display data, and entries that build could not decode are appended. A
 * failed write is logged and, while the notifier is alive, published as a numbered value.
 */
#include "deck/side_deck_store.h"

#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::deck {

namespace {

std::shared_ptr<systems::SystemRegistry> registryOf(state::Ref& ref) {
    try {
        return ref.read(systems::systemRegistryProvider);
    } catch (...) {
        return nullptr;  // a container without systems: no active system
    }
}

// The list as the file keeps it: cards of locked systems without their display data.
std::vector<SideDeckItem> storedForm(const std::vector<SideDeckItem>& items,
                                     const systems::SystemRegistry* registry) {
    // Works on a copy, because the state must keep the names and pictures that are dropped here.
    std::vector<SideDeckItem> out = items;
    for (auto& item : out) {
        if (item.kind == SideDeckItemKind::Card && item.sourceAddress &&
            sideDeckStoresIdsOnly(registry, *item.sourceAddress)) {
            item.snapshot = Json::object();
            item.sourceSystemName.reset();
        }
    }
    return out;
}

// The text and the callback are taken by value so that the coroutine owns them after save has
// returned; prefs is a plain pointer and must stay valid until the write ends.
QCoro::Task<void> writeList(PreferenceStore* prefs, std::string text,
                            std::function<void(std::string)> failed) {
    // Stays false when setString throws, so a refusal and an exception both reach the single
    // failed call at the end.
    bool written = false;
    std::string reason;
    try {
        auto writing = prefs->setString(kSideDeckItemsKey, std::move(text));
        written = co_await std::move(writing);
        if (!written) reason = prefs->lastSaveFailure().value_or("the preferences refused it");
    } catch (const std::exception& error) {
        reason = error.what();
    }
    if (!written) failed(reason);
}

}  // namespace

// The key comes from an item and may not parse ("nope" does not), so it is parsed before the
// registry is asked. storedForm calls this at each save, so the answer follows the entry as it is
// then.
bool sideDeckStoresIdsOnly(const systems::SystemRegistry* registry, const std::string& addressKey) {
    if (registry == nullptr) return false;
    const auto address = systems::WillowAddress::parseKey(addressKey);
    if (!address) return false;
    const auto entry = registry->entryFor(*address);
    return entry && entry->kind == graph::SystemKind::UserLockedPrivate;
}

std::vector<SideDeckItem> SideDeckNotifier::build(state::Ref& ref) {
    // A rebuild returns the list in memory. Reading the preference again could bring back an older
    // list, since writes are detached and may still be running.
    if (m_loaded) return state();
    m_loaded = true;
    // Any failure leaves the list empty and the stored text as it is.
    try {
        PreferenceStore* prefs = ref.read(preferenceStoreProvider);
        const auto text = prefs ? prefs->getString(kSideDeckItemsKey) : std::nullopt;
        if (!text) return {};
        auto decoded = decodeSideDeck(*text);
        if (!decoded) {
            log("SideDeck", "the stored side deck is not a list; it stays until the next change");
            return {};
        }
        if (!decoded->unreadable.empty()) {
            log("SideDeck", std::to_string(decoded->unreadable.size()) +
                    " stored side deck entries could not be read; they are kept as they are");
        }
        // No other method changes this list, so each later save, the one after clear() included,
        // writes these entries back behind the items.
        m_unreadable = std::move(decoded->unreadable);
        return std::move(decoded->items);
    } catch (const std::exception& error) {
        log("SideDeck", std::string("could not read the stored side deck: ") + error.what());
        return {};
    }
}

int64_t SideDeckNotifier::nowMicros() {
    Clock* clock = ref().read(systems::clockProvider);
    return clock ? clock->nowMicros() : 0;
}

// Must run before the new item is appended, as the length is part of the id. Length and time alone
// can repeat: with sd_5_0 and sd_5_1 at microsecond 5, removing the first leaves length 1, so the
// base is sd_5_1 again and the result is sd_5_1_2.
std::string SideDeckNotifier::nextItemId() {
    const auto& items = state();
    const std::string base =
        "sd_" + std::to_string(nowMicros()) + "_" + std::to_string(items.size());
    const auto taken = [&items](const std::string& id) {
        return std::any_of(items.begin(), items.end(),
                           [&id](const SideDeckItem& item) { return item.id == id; });
    };
    std::string id = base;
    for (int n = 2; taken(id); ++n) id = base + "_" + std::to_string(n);
    return id;
}

std::optional<SideDeckItem> SideDeckNotifier::itemById(const std::string& id) const {
    for (const auto& item : state()) {
        if (item.id == id) return item;
    }
    return std::nullopt;
}

void SideDeckNotifier::assign(std::vector<SideDeckItem> next) {
    // The state goes first because save encodes state(), not an argument.
    setState(std::move(next));
    save();
}

void SideDeckNotifier::save() {
    PreferenceStore* prefs = nullptr;
    try {
        prefs = ref().read(preferenceStoreProvider);
    } catch (...) {
    }
    const auto registry = registryOf(ref());
    // The text is fixed here, before the write starts; a later change makes its own text and its
    // own write.
    const std::string text = encodeSideDeck(storedForm(state(), registry.get()), m_unreadable);
    // The write may end after the notifier is gone. The callback therefore tests this before it
    // touches the raw Ref pointer, while the log line comes earlier and is written either way.
    state::Liveness alive = liveness();
    state::Ref* at = &ref();
    auto failed = [alive, at](std::string reason) {
        const std::string sentence = "Couldn't save the side deck — " + reason;
        logError("SideDeck", sentence);
        if (!alive) return;
        auto& notifier = at->notifier(sideDeckSaveFailureProvider);
        const auto last = at->read(sideDeckSaveFailureProvider);
        // The serial makes two failures with the same sentence unequal (1, then 2), so the second
        // still counts as a new value.
        notifier.set(SideDeckSaveFailure{sentence, last ? last->serial + 1 : 1});
    };
    if (prefs == nullptr) {
        failed("the preferences are not open");
        return;
    }
    startDetached(writeList(prefs, text, std::move(failed)), "SideDeck", "saving the side deck");
}

std::optional<SideDeckItem> SideDeckNotifier::addCard(const graph::Member& member, SideDeckOp op) {
    const auto registry = registryOf(ref());
    if (!registry || !registry->activeAddress()) return std::nullopt;
    const systems::WillowAddress active = *registry->activeAddress();
    const std::string key = active.key();
    for (const auto& item : state()) {
        // Member ids can repeat between systems, so the source address has to match too; a card
        // without one never equals the key.
        if (item.kind == SideDeckItemKind::Card && item.ref && item.ref->id == member.id &&
            item.sourceAddress == key) {
            return std::nullopt;
        }
    }
    SideDeckItem item;
    item.id = nextItemId();
    item.kind = SideDeckItemKind::Card;
    item.createdAtMillis = nowMicros() / 1000;
    item.op = op;
    item.ref = graph::CardRef{"", graph::CardKind::Member, member.id};
    item.sourceAddress = key;
    if (const auto entry = registry->entryFor(active)) item.sourceSystemName = entry->name;
    item.snapshot = memberSnapshotOf(member);
    auto next = state();
    next.push_back(item);
    assign(std::move(next));
    return item;
}

// Makes no check for duplicates and keeps the caller's time, op and snapshot.
SideDeckItem SideDeckNotifier::addItem(SideDeckItem item) {
    item.id = nextItemId();
    auto next = state();
    next.push_back(item);
    assign(std::move(next));
    return item;
}

std::optional<SideDeckItem> SideDeckNotifier::addRecord(SideDeckItemKind kind,
                                                        const std::string& name,
                                                        std::optional<Json> payload,
                                                        std::optional<std::string> sourceSystemName,
                                                        std::optional<std::string> sectionKey) {
    if (kind == SideDeckItemKind::Card) return std::nullopt;
    SideDeckItem item;
    item.kind = kind;
    // Set before the search so that both sides compare through title(): " Ana " and "Ana" are the
    // same, and an empty name matches another "(unnamed)". Payload and source system are not
    // compared.
    item.snapshot = Json::object({{"name", name}});
    for (const auto& existing : state()) {
        if (existing.kind == kind && existing.sectionKey == sectionKey &&
            existing.title() == item.title()) {
            return std::nullopt;
        }
    }
    // Id and time are taken only once the item is known to be accepted.
    item.id = nextItemId();
    item.createdAtMillis = nowMicros() / 1000;
    item.sourceSystemName = std::move(sourceSystemName);
    item.payload = std::move(payload);
    item.sectionKey = std::move(sectionKey);
    auto next = state();
    next.push_back(item);
    assign(std::move(next));
    return item;
}

// An unknown id leaves the list equal but still goes through assign, so it is written again.
void SideDeckNotifier::removeById(const std::string& id) {
    auto next = state();
    std::erase_if(next, [&id](const SideDeckItem& item) { return item.id == id; });
    assign(std::move(next));
}

void SideDeckNotifier::setOp(const std::string& id, SideDeckOp op) {
    auto next = state();
    for (auto& item : next) {
        if (item.id == id) item.op = op;
    }
    assign(std::move(next));
}

void SideDeckNotifier::clear() { assign({}); }

const state::NotifierProvider<SideDeckNotifier> sideDeckProvider{"sideDeckProvider"};

const state::NotifierProvider<state::SimpleValueNotifier<bool>> sideDeckTrayOpenProvider =
    state::simpleValueProvider<bool>("sideDeckTrayOpenProvider", false);

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<SideDeckSaveFailure>>>
    sideDeckSaveFailureProvider = state::simpleValueProvider<std::optional<SideDeckSaveFailure>>(
        "sideDeckSaveFailureProvider", std::nullopt);

}  // namespace tambrel::deck
