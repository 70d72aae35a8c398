#pragma once

// Writing journal entries. An entry is a journal-like space with one text message holding its
// markdown; legacy "jrn_" ids stand for the space "spc_" + the rest. One service per sync
// notifier, built by the container's factory of journalServiceSlot.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/front_service.h"
#include "graph/instant.h"
#include "systems/sync_notifier.h"

namespace tambrel {
class Clock;
}

namespace tambrel::journal {

// Each operation works on the target's store at the time of the call and runs as one undoable
// step that ends with a save of the store.
//
// Requires: target and clock outlive the service and every task it returns. UI thread only.
class JournalService {
public:
    JournalService(fronts::FrontTarget& target, const Clock& clock)
        : m_target(&target), m_clock(&clock) {}

    // Writes the space "spc_" + now ms (kind "journalLike", createdAt = the entry date), its text
    // message "smsg_" + now ms + "_0" and their hasMessage edge ({"seq": 0}) as the step "create
    // journal entry". Answers the space id; none, writing nothing, without a store. The title and
    // the content are stored as given.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> createJournalEntry(
        std::string content, graph::Instant date, std::vector<std::string> memberIds,
        std::vector<std::string> tagIds, std::string title);

    // Rewrites the entry's space (its other properties kept) and the first text message in edge
    // order, or adds a text message when it has none, as the step "update journal entry". A
    // migrated entry's legacyTitle, which the lists show in place of its title, takes the new
    // title too. Does nothing without a store or when the id resolves to no live space.
    [[nodiscard]] QCoro::Task<void> updateJournalEntry(std::string entryId, std::string content,
                                                       graph::Instant date,
                                                       std::vector<std::string> memberIds,
                                                       std::vector<std::string> tagIds,
                                                       std::string title);

    // Deletes every node the space's hasMessage edges reach, then the space, with every edge at
    // them, as the step "delete journal entry". Does nothing without a store or space.
    [[nodiscard]] QCoro::Task<void> deleteJournalEntry(std::string entryId);

private:
    fronts::FrontTarget* m_target;
    const Clock* m_clock;
};

inline const systems::NotifierServiceSlot<JournalService> journalServiceSlot{"journalService"};

// The factory override: each notifier gets one JournalService over its default scope and the
// container's clock. Start-up makes the root container with it.
[[nodiscard]] state::Override journalServiceFactoryOverride();

}  // namespace tambrel::journal
