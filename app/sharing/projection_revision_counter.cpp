/*
 * Works out the next projection revision of an address as the larger of the current time in
 * microseconds and the last stored revision plus one. The public call queues a step that reads the
 * stored JSON map, picks and checks the value, and writes the map back before returning. Revisions
 * are handled as decimal text, so a stored value too long for a 64-bit integer still compares and
 * increments correctly.
 */
#include "sharing/projection_revision_counter.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "sharing/projection_document.h"

namespace tambrel::sharing {
namespace {

constexpr std::string_view kTag = "ProjectionRevisionCounter";

}  // namespace

std::optional<std::string> normalizedDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return std::string("0");
    return std::string(text.substr(first));
}

bool decimalLess(const std::string& a, const std::string& b) {
    // Without leading zeros the longer text is the larger number, so "999" is below "1000"; at
    // equal length, text order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::string decimalPlusOne(std::string a) {
    // Carries from the last digit: "199" turns its nines to zeros and ends as "200". If all digits
    // were nines the loop runs out and a 1 goes in front, "99" giving "100".
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != '9') {
            ++a[i];
            return a;
        }
        a[i] = '0';
    }
    return "1" + a;
}

ProjectionRevisionCounter::ProjectionRevisionCounter(PreferenceStore& preferences,
                                                     const Clock& clock)
    : m_preferences(preferences), m_clock(clock) {}

QCoro::Task<std::string> ProjectionRevisionCounter::next(std::string addressKey) {
    // The queued function captures this, so the counter must stay alive until its calls have
    // finished.
    auto running =
        m_chain.run([this, addressKey = std::move(addressKey)]() { return step(addressKey); });
    co_return co_await std::move(running);
}

QCoro::Task<std::string> ProjectionRevisionCounter::step(std::string addressKey) {
    Json map = Json::object();
    const std::optional<std::string> stored =
        m_preferences.getString(std::string(kProjectionRevisionKey));
    if (stored && !stored->empty()) {
        try {
            Json parsed = parseJson(*stored);
            // JSON of another type is dropped without a log line and the map starts empty, as it
            // does for unreadable text.
            if (parsed.is_object()) map = std::move(parsed);
        } catch (...) {
            log(kTag, "unreadable, reseeding: " + errorMessage(std::current_exception()));
        }
    }

    std::string last = "0";
    const auto it = map.find(addressKey);
    if (it != map.end() && it->is_string()) {
        last = normalizedDecimal(it->get<std::string>()).value_or("0");
    }
    const std::string candidate = std::to_string(m_clock.nowMicros());
    const std::string afterLast = decimalPlusOne(last);
    const std::string next = decimalLess(candidate, afterLast) ? afterLast : candidate;
    // Must come before the map is changed and written: when it throws, the stored text stays as it
    // was.
    checkProjectionRevision(next);

    map[addressKey] = next;
    auto writing = m_preferences.setString(std::string(kProjectionRevisionKey), map.dump());
    (void)co_await std::move(writing);
    co_return next;
}

}  // namespace tambrel::sharing
