#include "keys/credential_set_notifier.h"

namespace tambrel::keys {

CredentialSetNotifier::CredentialSetNotifier(CredentialVault& vault,
                                             willow::WillowAddress address, Clock& clock)
    : m_vault(vault), m_address(address), m_clock(clock) {}

QCoro::Task<void> CredentialSetNotifier::load() {
    if (m_loaded) co_return;
    std::optional<CredentialSet> set = co_await m_vault.read(m_address);
    if (m_loaded) co_return;  // a change landed while the file was read
    m_value = std::move(set);
    m_loaded = true;
    changed();
}

QCoro::Task<void> CredentialSetNotifier::addCredential(Credential credential, bool makePrimary) {
    co_await load();
    const int64_t now = nowMs();
    CredentialSet next = m_value ? m_value->withCredential(std::move(credential), makePrimary, now)
                                 : CredentialSet::single(std::move(credential), m_address, now);
    co_await m_vault.putCredentialSet(next);
    m_value = std::move(next);
    changed();
}

QCoro::Task<void> CredentialSetNotifier::removeAt(size_t index) {
    co_await load();
    if (!m_value || index >= m_value->credentials.size()) co_return;
    CredentialSet next = *m_value;
    const std::string removedId = next.credentials[index].id;
    next.credentials.erase(next.credentials.begin() + static_cast<std::ptrdiff_t>(index));
    if (removedId == next.primaryId) {
        next.primaryId = next.credentials.empty() ? std::string() : next.credentials.front().id;
    }
    next.updatedAt = nowMs();
    if (next.credentials.empty()) {
        co_await m_vault.remove(m_address);
        m_value.reset();
    } else {
        co_await m_vault.putCredentialSet(next);
        m_value = std::move(next);
    }
    changed();
}

void CredentialSetNotifier::changed() {
    if (m_listener) m_listener();
}

}  // namespace tambrel::keys
