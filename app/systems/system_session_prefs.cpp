/*
 * Keeps an address and a map of cloud-sync settings as two text entries of the preferences store.
 * Reads catch each failure, log it and answer an empty value. Both write methods prepare their
 * final text first and hand it to storeText, which runs detached and logs what goes wrong.
 * decodeCloudSync and encodeCloudSync are the two directions of the map's JSON form, and
 * writeCloudSync runs one after the other to change a single entry.
 */
#include "systems/system_session_prefs.h"

#include <cmath>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"

namespace tambrel::systems {

namespace {

constexpr std::string_view kTag = "SystemSessionPrefs";

// The strings are taken by value because the coroutine may still be suspended when the method that
// started it has returned; references to that caller's temporaries would dangle. A false answer
// and an exception both end as a log line, since no caller waits for the result.
QCoro::Task<void> storeText(PreferenceStore* store, std::string key, std::string text,
                            std::string failurePrefix) {
    try {
        if (store == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
        const bool written = co_await store->setString(std::move(key), std::move(text));
        if (!written) log(kTag, failurePrefix + "the preferences file was not written");
    } catch (...) {
        log(kTag, failurePrefix + errorMessage(std::current_exception()));
    }
}

}  // namespace

QCoro::Task<std::optional<WillowAddress>> SystemSessionPrefs::readActive() const {
    std::optional<WillowAddress> result;
    try {
        if (m_store == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
        const std::string text = m_store->getString(kActiveSystemAddressKey).value_or("");
        result = WillowAddress::parseKey(text);
    } catch (...) {
        log(kTag, "read active failed: " + errorMessage(std::current_exception()));
        result.reset();
    }
    co_return result;
}

void SystemSessionPrefs::writeActive(const WillowAddress& address) const {
    startDetached(
        storeText(m_store, kActiveSystemAddressKey, address.key(), "write active failed: "),
        "systems", "background task");
}

QCoro::Task<CloudSyncMap> SystemSessionPrefs::readCloudSync() const {
    CloudSyncMap result;
    try {
        if (m_store == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
        // Malformed text does not reach the handler below: decodeCloudSync catches it and gives an
        // empty map, without a log line.
        result = decodeCloudSync(m_store->getString(kCloudSyncByNamespaceKey).value_or(""));
    } catch (...) {
        log(kTag, "read cloud sync failed: " + errorMessage(std::current_exception()));
        result.clear();
    }
    co_return result;
}

void SystemSessionPrefs::writeCloudSync(const std::string& namespaceHex,
                                        const CloudSyncSetting& setting) const {
    std::string text;
    try {
        if (m_store == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
        CloudSyncMap map =
            decodeCloudSync(m_store->getString(kCloudSyncByNamespaceKey).value_or(""));
        map[namespaceHex] = setting;
        text = encodeCloudSync(map);
    } catch (...) {
        log(kTag, "write cloud sync failed: " + errorMessage(std::current_exception()));
        // Leaving here starts no write, so a failed read or encode keeps the stored text as it
        // was.
        return;
    }
    startDetached(
        storeText(m_store, kCloudSyncByNamespaceKey, std::move(text), "write cloud sync failed: "),
        "systems", "background task");
}

CloudSyncMap SystemSessionPrefs::decodeCloudSync(std::string_view text) {
    CloudSyncMap map;
    if (text.empty()) return map;
    try {
        const Json json = parseJson(text);
        if (!json.is_object()) return {};
        for (const auto& [key, value] : json.items()) {
            if (!value.is_object()) continue;
            CloudSyncSetting setting;
            auto enabled = value.find("enabled");
            // A missing or non-boolean member counts as false; the end check must come first,
            // before the iterator is dereferenced.
            setting.enabled =
                enabled != value.end() && enabled->is_boolean() && enabled->get<bool>();
            auto last = value.find("lastMillis");
            if (last != value.end() && !last->is_null()) {
                // A value that is not a number is a type error, which voids the whole setting.
                if (!last->is_number()) return {};
                if (last->is_number_float()) {
                    const double d = last->get<double>();
                    // Converting NaN or infinity to an integer is undefined, so both are refused
                    // before the cast. The cast drops the fraction: 1500.9 becomes 1500.
                    if (!std::isfinite(d)) return {};
                    setting.lastMillis = static_cast<int64_t>(d);
                } else {
                    setting.lastMillis = last->get<int64_t>();
                }
            }
            map[key] = setting;
        }
    } catch (const std::exception&) {
        // Entries decoded before the exception are dropped with the rest, so the caller gets the
        // whole map or an empty one.
        return {};
    }
    return map;
}

std::string SystemSessionPrefs::encodeCloudSync(const CloudSyncMap& map) {
    Json json = Json::object();
    for (const auto& [hex, setting] : map) {
        Json value = Json::object();
        value["enabled"] = setting.enabled;
        // An unset time writes no member, which decodeCloudSync reads back as unset.
        if (setting.lastMillis) value["lastMillis"] = *setting.lastMillis;
        json[hex] = std::move(value);
    }
    return json.dump();
}

}  // namespace tambrel::systems
