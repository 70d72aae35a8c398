#pragma once

// The side deck's list of items, one per device: it outlives system switches and restarts. Read
// once, when the list is first built, from the preference "side_deck_items_v1"; every change
// writes the whole list back (not awaited: each write takes the list as it is when it runs).
//
// A stored list that is no JSON loads nothing and is left as it is until the next change; an
// entry that cannot be read is skipped and written back unchanged with the next save, so one
// bad entry never costs the others. Cards parked from a locked system keep only their ids in
// the file: their names, pronouns and pictures stay in memory (the views fill them in again from
// the loaded system).
//
// UI thread only.

#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/side_deck_item.h"
#include "graph/member.h"
#include "systems/system_registry.h"

namespace tambrel::deck {

inline constexpr const char* kSideDeckItemsKey = "side_deck_items_v1";

class SideDeckNotifier : public state::Notifier<std::vector<SideDeckItem>> {
public:
    // Adds a card of the member of the active system; none without an active system or when
    // that member of that system is on the side deck already.
    std::optional<SideDeckItem> addCard(const graph::Member& member, SideDeckOp op = SideDeckOp::Copy);
    // Adds a card item as it is made by the caller (its id is replaced by a fresh one).
    SideDeckItem addItem(SideDeckItem item);
    // Adds a record, section or snapshot item; none for the card kind or when an item of the
    // same kind, section and title is there already.
    std::optional<SideDeckItem> addRecord(SideDeckItemKind kind, const std::string& name,
                                          std::optional<Json> payload,
                                          std::optional<std::string> sourceSystemName,
                                          std::optional<std::string> sectionKey = std::nullopt);
    void removeById(const std::string& id);
    void setOp(const std::string& id, SideDeckOp op);
    void clear();
    // "sd_" + epoch microseconds + "_" + the list's length, with "_2", "_3"… added while that id
    // is taken already.
    [[nodiscard]] std::string nextItemId();
    // The item with that id, if any.
    [[nodiscard]] std::optional<SideDeckItem> itemById(const std::string& id) const;
    // Writes the list now; a failure is reported through sideDeckSaveFailureProvider.
    void save();

protected:
    std::vector<SideDeckItem> build(state::Ref& ref) override;

private:
    void assign(std::vector<SideDeckItem> next);
    [[nodiscard]] int64_t nowMicros();

    bool m_loaded = false;
    std::vector<Json> m_unreadable;
};

extern const state::NotifierProvider<SideDeckNotifier> sideDeckProvider;

// Whether the side deck panel is open (else the fan or the tab shows). Not stored.
extern const state::NotifierProvider<state::SimpleValueNotifier<bool>> sideDeckTrayOpenProvider;

// The last failure to write the side deck, as a sentence for the snack bar (none: none yet).
// Each failure sets a new value, so listeners see every one.
struct SideDeckSaveFailure {
    std::string sentence;
    int64_t serial = 0;
    bool operator==(const SideDeckSaveFailure&) const = default;
};
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<SideDeckSaveFailure>>>
    sideDeckSaveFailureProvider;

// Whether cards of the system with this address key keep only their ids in the stored list:
// the registry lists that system as a locked one.
[[nodiscard]] bool sideDeckStoresIdsOnly(const systems::SystemRegistry* registry,
                                         const std::string& addressKey);

}  // namespace tambrel::deck
