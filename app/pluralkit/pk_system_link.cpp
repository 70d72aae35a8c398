/*
 * Connects the profile service to PluralKit: a client that forwards the two system requests, and
 * callbacks that look up the container when they run. Requests pass through asSystemRequest, so
 * the service sees its own error type for a refusal. The callbacks for tokens and the ledger hand
 * the work to the integration's stores, and the one after a wipe bumps the counters that make
 * dependent providers read again.
 */
#include "pluralkit/pk_system_link.h"

#include <set>
#include <string>
#include <utility>

#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_errors.h"
#include "pluralkit/pk_tokens.h"

namespace tambrel::pluralkit {

namespace {

// Runs one request; PluralKit's refusal becomes the profile service's own error.
template <typename T>
QCoro::Task<T> asSystemRequest(QCoro::Task<T> request) {
    // The await has to stay inside the try block, since the request's exception surfaces there.
    // Other exception types are not caught and reach the caller as they are.
    try {
        T result = co_await std::move(request);
        co_return result;
    } catch (const PkException& e) {
        // A refusal that carries no status is reported with status 0.
        throw members::PkSystemRequestError(e.status().value_or(0), e.message());
    }
}

}  // namespace

PkApiSystemClient::~PkApiSystemClient() {
    if (m_client) m_client->close();
}

QCoro::Task<members::PkSystemInfo> PkApiSystemClient::getSystemById(std::string id) {
    auto reading = asSystemRequest(m_client->getSystemById(std::move(id)));
    const PkSystem system = co_await std::move(reading);
    // A system without a name gives an empty string, so the caller cannot tell it from an empty
    // name.
    co_return members::PkSystemInfo{system.id.received(), system.name.value_or("")};
}

QCoro::Task<void> PkApiSystemClient::updateSystem(Json body) {
    auto writing = asSystemRequest(m_client->updateSystem(std::move(body)));
    (void)co_await std::move(writing);
}

void fillPkSystemProfileCallbacks(members::SystemProfileCallbacks& callbacks,
                                  std::function<state::Container*()> container) {
    callbacks.pkClientFor = [container](const std::string& token) {
        state::Container* c = container();
        if (c == nullptr) return std::unique_ptr<members::PkSystemClient>();
        const PkClientMaker& make = c->read(pkClientMakerProvider);
        return std::unique_ptr<members::PkSystemClient>(
            std::make_unique<PkApiSystemClient>(make(token)));
    };
    callbacks.forgetPkToken = [container](systems::WillowAddress address) -> QCoro::Task<void> {
        state::Container* c = container();
        if (c == nullptr) co_return;
        auto forgetting = forgetPkToken(*c, address.key());
        co_await std::move(forgetting);
    };
    callbacks.isTokenStoreUnreadable = [](const std::exception_ptr& error) {
        try {
            // An exception_ptr does not reveal its type, so it is rethrown here and sorted by the
            // handlers.
            std::rethrow_exception(error);
        } catch (const online::TokenStoreUnreadable&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    callbacks.forgetLedgerSlot = [container](std::string slot) -> QCoro::Task<void> {
        state::Container* c = container();
        if (c == nullptr) co_return;
        // This local shared pointer keeps the ledger alive while the coroutine is suspended below.
        const auto secrets = c->read(online::integrationSecretsProvider);
        if (!secrets) co_return;
        auto forgetting = secrets->ledger.forget(std::set<std::string>{std::move(slot)});
        co_await std::move(forgetting);
    };
    callbacks.afterWipe = [container] {
        state::Container* c = container();
        if (c == nullptr) return;
        // pkTokenMapProvider and the other providers watching this counter run again, so they stop
        // answering from values read before the wipe.
        c->notifier(pkTokenMapVersionProvider).bump();
        c->notifier(pkWritebackVersionProvider).bump();
    };
}

}  // namespace tambrel::pluralkit
