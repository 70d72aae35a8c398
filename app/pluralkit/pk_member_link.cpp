/*
 * Supports linking a local member to a typed PluralKit id with two independent coroutines. The
 * lookup asks PluralKit for the member and folds success and failure alike into one result value,
 * so callers handle outcomes and not exceptions. The search goes through the stores of the
 * device's systems for a member that already carries the id, and it sends nothing to PluralKit.
 */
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
    // The parameter is an unsigned char because `std::tolower` is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

PkMemberLookup failure(PkMemberLookupOutcome outcome, std::string words = {}) {
    return PkMemberLookup{outcome, std::move(words), {}};
}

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
        co_return failure(PkMemberLookupOutcome::noToken);
    }
    try {
        // The client is held in the coroutine frame, so it outlives the suspended request.
        std::unique_ptr<PkApiClient> client = container.read(pkClientMakerProvider)(*token);
        auto asking = client->getMember(std::move(id));
        const PkMember member = co_await std::move(asking);
        // An empty display name counts as none: "" with the name "Ana" gives `linked` and "Ana".
        // If both are empty the outcome is `verified` and `name` stays empty.
        const std::string shown =
            member.displayName && !member.displayName->empty() ? *member.displayName : member.name;
        co_return PkMemberLookup{
            shown.empty() ? PkMemberLookupOutcome::verified : PkMemberLookupOutcome::linked, shown,
            member.id.compact()};
    } catch (const PkNotFoundException&) {
        co_return failure(PkMemberLookupOutcome::notFound);
    } catch (const PkNotOwnMember&) {
        co_return failure(PkMemberLookupOutcome::otherSystem);
    } catch (const PkUnauthorizedException& e) {
        // PluralKit's own text for a refused token is a status line.
        log(LogLevel::Warning, "PkMemberLink", "verify refused: " + e.textForm());
        co_return failure(PkMemberLookupOutcome::tokenRefused);
    } catch (const PkRateLimitException& e) {
        log(LogLevel::Warning, "PkMemberLink", "verify held back: " + e.textForm());
        co_return failure(PkMemberLookupOutcome::busy);
    } catch (const PkHttpException& e) {
        // A status line or "Unknown error" says nothing to the user: it goes to the log.
        log(LogLevel::Warning, "PkMemberLink", "verify failed: " + e.textForm());
        // A 503 gives `serverTrouble`; a 400, or an exception without a status, gives `refused`.
        if (e.status().value_or(0) >= 500) {
            co_return failure(PkMemberLookupOutcome::serverTrouble);
        }
        co_return failure(PkMemberLookupOutcome::refused);
    } catch (const PkException& e) {
        co_return failure(PkMemberLookupOutcome::pluralKitSaid, e.message());
    } catch (...) {
        log(LogLevel::Warning, "PkMemberLink",
            "verify failed: " + describeException(std::current_exception()));
        co_return failure(PkMemberLookupOutcome::networkError);
    }
}

QCoro::Task<std::optional<std::string>> findMemberLinkedToPkId(
    state::Container& container, std::string id, std::optional<std::string> exceptMemberId) {
    const std::string wanted = lowered(id);
    // Returns before any store is loaded, so an empty id costs nothing.
    if (wanted.empty()) co_return std::nullopt;
    const auto registry = container.read(systems::systemRegistryProvider);
    if (!registry->unloadedAddresses().empty()) {
        auto loading = registry->loadEveryStore();
        co_await std::move(loading);
    }
    for (const auto& address : registry->addresses()) {
        const systems::StoreRef store = registry->storeFor(address);
        // A system may still have no store after the loading step; it is passed over.
        if (!store) continue;
        std::optional<std::string> found;
        store->forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
            // The visit can't be stopped early, so the `found` check keeps the first match and
            // turns the remaining nodes into no-ops.
            if (found || (exceptMemberId && node.id == *exceptMemberId)) return;
            const auto pkId = graph::textAt(node.properties.json(), "pkId");
            // Both sides are lowered, so a stored "AbCdE" matches a typed "abcde".
            if (pkId && !pkId->empty() && lowered(*pkId) == wanted) found = node.id;
        });
        if (found) co_return found;
    }
    co_return std::nullopt;
}

}  // namespace tambrel::pluralkit
