/*
 * Summarises a member's field conflicts for display and rejects them in bulk. The badge, the count
 * and the rejection all read the conflicts through one helper, so they agree on which entries
 * count.
 */
#include "members/conflict_review.h"

#include <QtCore/QString>
#include <set>

#include "members/field_conflicts.h"

namespace tambrel::members {

namespace {

// The conflicts as (field, sources) in stored order; entries that are not maps count for none.
std::vector<std::pair<std::string, std::vector<std::string>>> conflictsOf(
    const graph::Member& member) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    if (!member.fieldConflicts.is_object()) return out;
    for (auto it = member.fieldConflicts.begin(); it != member.fieldConflicts.end(); ++it) {
        // An empty map has no source to show or reject, so its field is left out of the count too.
        if (!it->is_object() || it->empty()) continue;
        std::vector<std::string> sources;
        for (auto source = it->begin(); source != it->end(); ++source) {
            sources.push_back(source.key());
        }
        out.emplace_back(it.key(), std::move(sources));
    }
    return out;
}

}  // namespace

std::string conflictSourcesBadge(const graph::Member& member) {
    // The set sorts the names and drops repeats: a source that conflicts on two fields appears
    // once in the badge.
    std::set<std::string> sources;
    for (const auto& [field, names] : conflictsOf(member))
        sources.insert(names.begin(), names.end());
    QString joined;
    for (const std::string& source : sources) {
        if (!joined.isEmpty()) joined += QString::fromUtf8(" \xC2\xB7 ");
        joined += QString::fromStdString(source);
    }
    return joined.toUpper().toStdString();
}

int conflictingFieldCount(const graph::Member& member) {
    return static_cast<int>(conflictsOf(member).size());
}

QCoro::Task<void> rejectAllConflicts(systems::SyncNotifier& notifier,
                                     std::vector<ConflictMemberEntry> entries) {
    for (const ConflictMemberEntry& entry : entries) {
        const systems::SyncScope scope = notifier.scopeFor(entry.systemAddress);
        // The helper returns copies of the names, and the loop keeps them alive across each
        // co_await, so changes made by a rejection cannot disturb the walk.
        for (const auto& [field, sources] : conflictsOf(entry.member)) {
            for (const std::string& source : sources) {
                auto reject = keepLocalFieldValue(scope, entry.member.id, field, source);
                co_await std::move(reject);
            }
        }
    }
}

}  // namespace tambrel::members
