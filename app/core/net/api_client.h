#pragma once

#include <concepts>
#include <memory>
#include <utility>

namespace tambrel {

// An integration API client (PluralKit, the companion bot, Simply Plural, ...) owns one HTTP
// client for its whole life and releases it with close(); later calls fail.
template <typename Client>
concept ClosableApiClient = requires(Client& client) {
    client.close();
};

// The one way an integration client's HTTP client is released: called exactly once per client,
// in the clean-up that runs whether the operation succeeded or failed.
template <ClosableApiClient Client>
void closeApiClient(Client& client) {
    client.close();
}

// Holds the client of one operation and closes it when the operation ends, whatever its outcome.
template <ClosableApiClient Client>
struct ClosingApiClient {
    std::unique_ptr<Client> client;

    explicit ClosingApiClient(std::unique_ptr<Client> c) : client(std::move(c)) {}
    ClosingApiClient(const ClosingApiClient&) = delete;
    ClosingApiClient& operator=(const ClosingApiClient&) = delete;
    ~ClosingApiClient() {
        if (client) closeApiClient(*client);
    }
};

}  // namespace tambrel
