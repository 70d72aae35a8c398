#pragma once

// Tying members to the companion bot's alters, per instance: the mapping table built from one
// alter listing and the rule that resolves a member to an alter (the member's own alter id, the
// bot's record of the member, or exactly one alter answering to the member's names); the link
// sweep that hands each alter to at most one member, may create missing alters and write member
// fields onto them; the one writer of a member's alter id; and the sweep's one-line summary.

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "pluralkit/tallowquill_member_push.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::companion_bot {

using graph::Member;

// Trimmed (white space only gives ""), then lower-cased with the locale-independent Unicode
// mapping; inner spaces, punctuation and accents stay.
[[nodiscard]] std::string normaliseAlterName(std::string_view text);

// "Tallowquill" for upstream, "Mossvane" for mossVane.
[[nodiscard]] std::string_view instanceLabel(TallowquillInstanceId id);

// The member's alter id on the instance: its "tqAlterIds" entry when not empty, else for
// mossVane only the older single "tqAlterId"; none otherwise.
[[nodiscard]] std::optional<std::string> alterIdForInstance(const Member& member,
                                                            TallowquillInstanceId id);
// The same over a member node's raw properties.
[[nodiscard]] std::optional<std::string> alterIdForInstance(const Json& properties,
                                                            TallowquillInstanceId id);

// ---- The mapping table ----------------------------------------------------------------------

enum class AiApMappingKind { manual, botLink, nameMatch, unmapped, ambiguous };
[[nodiscard]] std::string_view nameOf(AiApMappingKind kind);

struct AiApMapping {
    Member member;
    AiApMappingKind kind = AiApMappingKind::unmapped;
    std::optional<std::string> alterId;
    // The alter's display name when not empty, else its username.
    std::optional<std::string> alterName;

    bool operator==(const AiApMapping& other) const {
        return member.id == other.member.id && member.name == other.member.name &&
               member.displayName == other.member.displayName && kind == other.kind &&
               alterId == other.alterId && alterName == other.alterName;
    }
};

// Built once from an alter listing; lookups are by hash, so resolving every member of a system
// costs about the members plus the alters that answer to their names.
class AiApMappingTable {
public:
    AiApMappingTable() = default;
    explicit AiApMappingTable(std::vector<TallowquillAlterSummary> alters);

    [[nodiscard]] bool isEmpty() const { return m_alters.empty(); }
    [[nodiscard]] const std::vector<TallowquillAlterSummary>& alters() const { return m_alters; }
    // The alters answering to a normalised name, in listing order (each alter once per key).
    [[nodiscard]] const std::vector<size_t>* named(const std::string& key) const;
    [[nodiscard]] const TallowquillAlterSummary* byId(const std::string& alterId) const;
    [[nodiscard]] const TallowquillAlterSummary* byLinkedMember(const std::string& memberId) const;

    // An explicit id wins (manual); else the bot's link of the member id (botLink); else the
    // alters answering to the normalised name and then display name: one is a nameMatch, none
    // unmapped, more ambiguous (without an id).
    [[nodiscard]] AiApMapping resolve(const Member& member,
                                      const std::optional<std::string>& explicitId) const;

    // resolve's answer without the member: the kind and the alter (none unless one was found).
    struct Match {
        AiApMappingKind kind = AiApMappingKind::unmapped;
        const TallowquillAlterSummary* alter = nullptr;
    };
    [[nodiscard]] Match match(const Member& member) const;

private:
    std::vector<TallowquillAlterSummary> m_alters;
    std::unordered_map<std::string, std::vector<size_t>> m_nameIndex;
    std::unordered_map<std::string, size_t> m_byLinkedMember;
    std::unordered_map<std::string, size_t> m_byId;
};

// ---- Recording a link -----------------------------------------------------------------------

// The properties that link the member to the alter: its "tqAlterIds" with the instance's entry
// set (and for mossVane "tqAlterId"); none when the member holds that link already or is not a
// live member.
[[nodiscard]] std::optional<Json> alterLinkFields(const graph::GraphNode& member,
                                                  TallowquillInstanceId instance,
                                                  const std::string& alterId);

// Sets the member's "tqAlterIds" entry of the instance (and for mossVane "tqAlterId") to the
// alter id, stamped; true when the record changed. A missing or deleted member gives false.
// Records no undo step and does not save: the caller saves.
bool linkMemberToAlter(graph::InMemoryGraphStore& store, const std::string& memberId,
                       TallowquillInstanceId instance, const std::string& alterId);

// ---- The sweep ------------------------------------------------------------------------------

enum class TallowquillLinkStatus {
    alreadyLinked,
    linked,
    created,
    unmatched,
    ambiguous,
    unusableName,
    failed
};
[[nodiscard]] std::string_view nameOf(TallowquillLinkStatus status);

struct TallowquillLinkResult {
    TallowquillLinkStatus status = TallowquillLinkStatus::unmatched;
    std::optional<pluralkit::AlterWriteResult> writeResult;
};

struct TallowquillLinkSweepReport {
    std::vector<TallowquillLinkResult> results;
    // The bot refused to list alters for lack of permission (results are then empty).
    bool listingRefused = false;

    [[nodiscard]] size_t countOf(TallowquillLinkStatus status) const;
};

// One sentence for screens: what was linked, created, is ambiguous or could not be done.
[[nodiscard]] std::string reportTallowquillLinkSweep(const TallowquillLinkSweepReport& report,
                                                     TallowquillInstanceId instance);

// A member to sweep with the values it writes onto its alter (member keys of the alter field
// table, taken from its node).
struct LinkMember {
    Member member;
    Json fields = Json::object();
};

using RecordLink = std::function<void(const std::string& memberId, const std::string& alterId)>;
using ExplicitAlterId = std::function<std::optional<std::string>(const Member&)>;

// One sweep's linker over an instance's API client, with an alter writer or none. The table and
// the claimed set live for one sweep.
class TallowquillLinker {
public:
    TallowquillLinker(std::shared_ptr<TallowquillApi> api, TallowquillInstance instance,
                      std::shared_ptr<pluralkit::TallowquillAlterWriting> writer);

    // Lists every alter once, then links each member in order. A scope refusal of the listing
    // gives listingRefused; other listing failures pass on. A failing `record` is logged and
    // changes no result.
    [[nodiscard]] QCoro::Task<TallowquillLinkSweepReport> sweep(std::vector<LinkMember> members,
                                                                bool createMissing,
                                                                RecordLink record,
                                                                ExplicitAlterId explicitIdOf);

    // The linking after the listing: each member in order against the table, with the claimed
    // set starting from every member's own id.
    [[nodiscard]] QCoro::Task<TallowquillLinkSweepReport> linkMembers(
        const AiApMappingTable& table, std::vector<LinkMember> members, bool createMissing,
        RecordLink record, ExplicitAlterId explicitIdOf);

private:
    [[nodiscard]] QCoro::Task<std::optional<pluralkit::AlterWriteResult>> writeOnto(
        const LinkMember& m, const std::string& alterId);

    std::shared_ptr<TallowquillApi> m_api;
    TallowquillInstance m_instance;
    std::shared_ptr<pluralkit::TallowquillAlterWriting> m_writer;
};

// The members a sweep walks: live member nodes (web-imported avatar URLs applied), alters
// always, other kinds only with an alter id on either instance, with `onlyPluralKitMembers`
// only those holding a pkId; not archived first, then natural order of the lower-cased shown
// name, then id.
[[nodiscard]] std::vector<LinkMember> membersForLinking(
    const graph::InMemoryGraphStore& store, bool onlyPluralKitMembers,
    const std::map<std::string, std::string>& avatarOverrides = {});

struct TallowquillSweepOptions {
    bool createMissing = false;
    bool onlyPluralKitMembers = false;
    bool writeAlters = false;
};

// The sweep of the system `address` names (the active one for none): none without a store,
// when the instance is not signed in or its state is unreadable, or when the sweep failed (all
// logged); otherwise the report. Links are saved at once when any changed; the mossVane
// mappings and the swept instance's matcher are invalidated.
[[nodiscard]] QCoro::Task<std::optional<TallowquillLinkSweepReport>> sweepTallowquillLinks(
    state::Container& container, TallowquillInstanceId instance,
    TallowquillSweepOptions options,
    std::optional<graph::WillowAddress> address = std::nullopt);

}  // namespace tambrel::companion_bot
