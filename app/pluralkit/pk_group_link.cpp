/*
 * Adapts the group operations' client interface to the PluralKit API client. A request made
 * through PkApiGroupClient is wrapped by asGroupRequest, which awaits it and translates
 * PluralKit's exception into the error type the tags code expects. The override at the end
 * installs a maker that builds such a client from a token and an HTTP client.
 */
#include "pluralkit/pk_group_link.h"

#include "core/net/api_client.h"
#include "pluralkit/front_sync_runner.h"
#include "tags/group_ops.h"

namespace tambrel::pluralkit {

namespace {

// Runs one request; PluralKit's refusal becomes the group operations' own error.
template <typename T>
QCoro::Task<T> asGroupRequest(QCoro::Task<T> request) {
    // The branch exists because a void result cannot be held in a variable. Only PkException is
    // translated: a 404 becomes PkGroupRequestError with 404 and the same message, and an
    // exception that carries no status gets 0.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(request);
        } else {
            T result = co_await std::move(request);
            co_return result;
        }
    } catch (const PkException& e) {
        throw tags::PkGroupRequestError(e.status().value_or(0), e.message());
    }
}

}  // namespace

// The API client is closed while m_client still owns it; the guard covers an object built with a
// null client.
PkApiGroupClient::~PkApiGroupClient() {
    if (m_client) closeApiClient(*m_client);
}

QCoro::Task<tags::PkGroupCreated> PkApiGroupClient::createGroup(Json body) {
    auto creating = asGroupRequest(m_client->createGroup(std::move(body)));
    const PkGroup group = co_await std::move(creating);
    co_return tags::PkGroupCreated{group.id.received(), group.uuid};
}

QCoro::Task<void> PkApiGroupClient::updateGroup(std::string pkGroupId, Json body) {
    auto updating = asGroupRequest(m_client->updateGroup(std::move(pkGroupId), std::move(body)));
    co_await std::move(updating);
}

QCoro::Task<void> PkApiGroupClient::deleteGroup(std::string pkGroupId) {
    auto deleting = asGroupRequest(m_client->deleteGroup(std::move(pkGroupId)));
    co_await std::move(deleting);
}

QCoro::Task<void> PkApiGroupClient::setGroupMembers(std::string pkGroupId,
                                                   std::vector<std::string> memberPkIds) {
    auto writing = asGroupRequest(
        m_client->setGroupMembers(std::move(pkGroupId), std::move(memberPkIds)));
    co_await std::move(writing);
}

state::Override pkGroupClientMakerOverride() {
    // The group edits go where every other PluralKit call goes: the tokens they are given are
    // that host's.
    return tags::pkGroupClientMakerProvider.overrideWith([](state::Ref& ref) {
        // Ownership nests: the group client owns the API client, which was handed the HTTP client.
        // The base is read once, when the maker is built, and kept by the lambda.
        return tags::PkGroupClientMaker(
            [base = ref.read(pkBaseUrlProvider)](const std::string& token,
                                                 std::unique_ptr<HttpClient> http) {
                return std::make_unique<PkApiGroupClient>(
                    std::make_unique<PkApiClient>(token, std::move(http), base));
            });
    });
}

}  // namespace tambrel::pluralkit
