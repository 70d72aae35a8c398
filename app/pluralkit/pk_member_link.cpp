#include "pluralkit/pk_member_link.h"

#include <QtCore/QString>
#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "graph/json_value.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_errors.h"
#include "pluralkit/pk_tokens.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

PkMemberLookup failure(std::string message) { return PkMemberLookup{std::move(message), true, {}}; }

}  // namespace

QCoro::Task<PkMemberLookup> lookUpPkMember(state::Container& container, std::string id) {
    std::optional<std::string> token;
    try {
        auto reading = container.future(pkApiTokenProvider);
        token = co_await std::move(reading);
    } catch (...) {
        token.reset();  // an unreadable token store reads as no token
    }
    // Nothing is saved by a check: the sentence says what happens to the typed id.
    if (!token || token->empty()) {
        co_return failure(
            "No PluralKit token is set for this system, so the ID was not checked - save to keep "
            "it as typed.");
    }
    try {
        std::unique_ptr<PkApiClient> client = container.read(pkClientMakerProvider)(*token);
        auto asking = client->getMember(std::move(id));
        const PkMember member = co_await std::move(asking);
        const std::string shown =
            member.displayName && !member.displayName->empty() ? *member.displayName : member.name;
        co_return PkMemberLookup{shown.empty() ? "Verified" : "Linked to \"" + shown + "\"", false,
                                 member.id.compact()};
    } catch (const PkNotFoundException&) {
        co_return failure("No PK member found for that ID");
    } catch (const PkNotOwnMember&) {
        co_return failure("That member belongs to another PluralKit system, so it was not linked.");
    } catch (const PkUnauthorizedException& e) {
        // PluralKit's own text for a refused token is a status line.
        log(LogLevel::Warning, "PkMemberLink", "verify refused: " + e.textForm());
        co_return failure(
            "PluralKit refused the token, so the ID was not checked - check the token in the "
            "PluralKit settings.");
    } catch (const PkRateLimitException& e) {
        log(LogLevel::Warning, "PkMemberLink", "verify held back: " + e.textForm());
        co_return failure("PluralKit is busy, so the ID was not checked - try again in a moment.");
    } catch (const PkHttpException& e) {
        // A status line or "Unknown error" says nothing to the user: it goes to the log.
        log(LogLevel::Warning, "PkMemberLink", "verify failed: " + e.textForm());
        if (e.status().value_or(0) >= 500) {
            co_return failure(
                "PluralKit is having trouble right now, so the ID was not checked - try again "
                "in a few minutes.");
        }
        co_return failure(
            "PluralKit refused the check, so the ID was not checked - try again later.");
    } catch (const PkException& e) {
        co_return failure(e.message());
    } catch (...) {
        log(LogLevel::Warning, "PkMemberLink",
            "verify failed: " + describeException(std::current_exception()));
        co_return failure("Network error during verify");
    }
}

std::optional<std::string> findMemberLinkedToPkId(state::Container& container,
                                                  const std::string& id,
                                                  const std::optional<std::string>& exceptMemberId) {
    const std::string wanted = lowered(id);
    if (wanted.empty()) return std::nullopt;
    const auto registry = container.read(systems::systemRegistryProvider);
    for (const auto& address : registry->addresses()) {
        const systems::StoreRef store = registry->storeFor(address);
        if (!store) continue;
        std::optional<std::string> found;
        store->forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
            if (found || (exceptMemberId && node.id == *exceptMemberId)) return;
            const auto pkId = graph::textAt(node.properties.json(), "pkId");
            if (pkId && !pkId->empty() && lowered(*pkId) == wanted) found = node.id;
        });
        if (found) return found;
    }
    return std::nullopt;
}

}  // namespace tambrel::pluralkit
