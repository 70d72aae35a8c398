/*
 * Reduces an error or transaction report to values that pass allow lists, and turns reports into
 * JSON. scrubReport starts from an empty report and fills it field by field through the helpers
 * here, so a field that it does not set never reaches its result. Text is accepted by a whole
 * match against a pattern or by an exact table entry; otherwise it is dropped, cut down or
 * replaced by a marker. State is kept between calls in the per-thread pattern cache and in the
 * throttle that the caller passes in, which thins out repeated successful http breadcrumbs. The
 * toJson methods write whatever is set and filter nothing, so scrubbing has to happen before them.
 */
#include "shell/error_report.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <algorithm>
#include <array>
#include <set>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"

namespace tambrel::shell {

namespace {

// Takes the place of a text that was present but not recognised, so a reader can tell it from a
// field that was absent.
constexpr std::string_view kRedacted = "[redacted]";

// Patterns are compiled once per text; the hooks run for every report and breadcrumb.
const QRegularExpression& compiled(std::string_view pattern) {
    // Each thread has its own cache, so no lock is needed. Entries are never removed, so pass
    // fixed patterns only: a pattern built from report data would make the cache grow without
    // limit.
    thread_local QHash<QString, QRegularExpression> cache;
    const QString key = toQString(pattern);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, QRegularExpression(key));
    // The reference points into the hash, and a later insert may move its entries. Use it before
    // asking for another pattern, as matchesWhole does.
    return *it;
}

// Digits, spaces and slashes are missing on purpose from this set: "GET" and "view.class" match,
// while "wlan0", a path or an empty text does not.
constexpr std::string_view kSafeWord = R"(^[a-zA-Z_.-]+$)";
// At most 48 characters, starting with a letter and without digits, so "load graph" matches and
// "load 12" does not.
constexpr std::string_view kSafeDescription = R"(^[A-Za-z][A-Za-z ._-]{0,47}$)";
// One route segment without a slash. Digits are allowed after the first letter, so "page2" matches
// and "2page" does not.
constexpr std::string_view kRouteName = R"(^[A-Za-z][A-Za-z0-9_-]{0,47}$)";
// Accepts "root /", "/" or a path whose later segments are words or named placeholders.
// "/friends/:id" matches, but "/friends/123" does not, because no segment may start with a digit.
constexpr std::string_view kTransactionName =
    R"(^(?:root /|/|/?[A-Za-z][A-Za-z0-9_-]{0,47}(?:/(?::[A-Za-z]{1,24}|[A-Za-z][A-Za-z0-9_-]{0,47}))*)$)";
// Exactly three digits must end the text, so a message with anything after the status code is
// redacted as a whole.
constexpr std::string_view kHttpClientValue =
    R"(^Exception: HTTP Client Error with status code: \d{3}$)";
// The letters must be all lower case or all upper case: "channel-error" and "PERMISSION_DENIED"
// match, "Error" does not.
constexpr std::string_view kPlatformCode = R"(^(?:[a-z][a-z0-9_.-]{0,47}|[A-Z][A-Z0-9_.-]{0,47})$)";
// The provider's name in the middle may be any text on one line. This pattern therefore only
// recognises the message; scrubStateError answers with a fixed sentence and does not return the
// matched text.
constexpr std::string_view kDisposedProvider =
    R"(^The provider [^\n]* was disposed during loading state, yet no value could be emitted\.$)";

// Strings, arrays, objects and null do not count as scalar here, which is what lets scalarsOnly
// shed free text without looking at key names.
bool isScalar(const Json& value) { return value.is_number() || value.is_boolean(); }

// Keeps only the number and boolean values of an object; null when none is left.
Json scalarsOnly(const Json& data) {
    // Null stands both for input that is no object and for an object with nothing left, so callers
    // need one test. For example, {"n": 1, "s": "x"} gives {"n": 1}, and {"s": "x"} gives null.
    if (!data.is_object()) return nullptr;
    Json out = Json::object();
    for (const auto& [key, value] : data.items()) {
        if (isScalar(value)) out[key] = value;
    }
    return out.empty() ? Json(nullptr) : out;
}

// Unlike scalarsOnly, this returns an empty object rather than null when nothing remains. Only the
// key is checked: the value is copied whatever its type, nested content included, so add a key
// only if everything under it may be sent.
Json keepKeys(const Json& object, std::initializer_list<std::string_view> keys) {
    Json out = Json::object();
    if (!object.is_object()) return out;
    for (std::string_view key : keys) {
        const std::string k(key);
        if (object.contains(k)) out[k] = object[k];
    }
    return out;
}

// Reverses splitAt for '/': an empty first part yields a leading slash, and an empty list yields
// an empty text.
std::string joinSlash(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::vector<std::string> splitAt(std::string_view text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that a separator at the very end still produces a last empty part. "/a/"
    // gives "", "a" and "", and an empty text gives one empty part; the loop ends once start is
    // past the size.
    while (start <= text.size()) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) at = text.size();
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    return parts;
}

// The state messages that are sent as they stand: the runtime's fixed collection, stream,
// future, sink and native-callback messages, the state container's fixed messages, and the
// application's own.
const std::set<std::string, std::less<>>& allowedStateMessages() {
    // Lookup is exact and by bytes, including punctuation and the curly apostrophe in one entry.
    // When a message is reworded where it is raised, change it here too, or its reports will carry
    // only the redaction marker. The transparent comparator allows a search by string_view without
    // building a string.
    static const std::set<std::string, std::less<>> messages = {
        // Runtime.
        "No element", "Too many elements", "Too few elements",
        "Stream has already been listened to.", "Future already completed",
        "Cannot add event after closing", "Cannot add event while adding a stream",
        "Cannot add new events after calling close",
        "Cannot add new events while doing an addStream", "StreamSink is closed",
        "StreamSink is bound to a stream", "Stream is already closed",
        "Subscription has been canceled.",
        "Cannot fire new event. Controller is already firing an event",
        "Cannot listen to a closed stream", "Sink is closed",
        "Callback invoked after it has been deleted.",
        "Cannot invoke native callback outside an isolate.",
        "Cannot invoke native callback from a different isolate.",
        // State container.
        "No ProviderScope found", "Tried to use a disposed container",
        "Tried to read a provider from a container that was already disposed",
        "Called read on a subscription that was closed",
        "Called close on a subscription that was already closed",
        "Tried to read the state of an uninitialized value",
        "Cannot use ref functions after the dependency of a provider changed but before the "
        "provider rebuilt",
        "Cannot call ref methods inside a provider's constructor",
        "Cannot modify a provider while it is building",
        // The application's own.
        "Worker is closed", "Browser notifications are blocked.",
        "The notification worker could not start.", "Image refresh is waiting to retry",
        "Legacy image exceeds 32 MiB", "Remote image exceeds 32 MiB",
        "malformed signature or receiver", "idb open blocked by another connection",
        "moveSystemToIdentitySeed: system has no loaded store",
        "Could not save the recovery key online. Check your connection and try again.",
        "SessionUnlockRegistry not installed, call SessionUnlockRegistry.install(container) "
        "during boot.",
        "FlorAvatarFetcher.fetchAll: no InMemoryGraphStore provided",
        "SpAvatarFetcher.fetchAll: no InMemoryGraphStore provided",
        "create-alter returned no alter", "unreachable", "Could not save the public link.",
        "The encrypted item could not be uploaded. No link was created.", "Link unavailable",
        "No sync server configured (Tambrel Online is off).",
        "Add a server first (or tap \"Add Tambrel Online\").", "No active system to sync.",
        "No active graph store, cannot save custom front.",
        "The system being edited is no longer loaded. Reopen the editor and retry.",
        "This member is no longer in the system being edited. Reopen the editor and retry.",
        "No active graph store, cannot create space.",
        "No active graph store, cannot post message.", "No active graph store, cannot post poll.",
        "Front display setting could not be saved.",
        "Only the space owner can change entry permissions.",
        "Open an editable system of your own to change member sharing.",
        "Open an editable system of your own to change privacy buckets.",
        "Open your own system to change sharing.", "Open your own system to stop sharing.",
        "This privacy bucket no longer exists.", "This system is read-only.",
        "Configure Online or a sync server to see your friend’s system.",
        "Sharing permissions changed. Refresh this friend system.",
        "Some shared data could not be read. Try refreshing while online.",
        "The active system changed.", "This address is already loaded as a local system.",
        "This friend has an invalid system address.",
        "This friend system is no longer shared with you.",
        "Future sharing has stopped on this device. Clearing the server snapshot failed; retry "
        "while online.",
        "Future sharing has stopped. The removal could not reach your friend yet.",
        "Invalid friend permissions.", "Legacy sharing could not be cleared. Retry while online.",
        "Notification permission is blocked. Enable it in your device or browser settings.",
        "Open your own system before sharing.",
        "Previous sharing could not be cleared. Retry while online.",
        "Sharing permissions could not reach this friend. Retry while online.",
        "Some shared data could not be updated. Retry while online.",
        "This friend is no longer active.", "This friend is no longer available.",
        "This friend system is no longer available.", "This system is no longer shared with you.",
        "Your knock could not be sent. Retry while online.",
        "Notification settings could not be saved.",
        "No active system, create or import one first.",
        "The space owner must approve entry first.", "Could not create the backup archive",
        "Front display permission is blocked. Enable it in your device settings.",
        "No notification service is running on this desktop, so the front display stays off. "
        "Start your desktop's notifications and try again.",
        "Open an editable system of your own.", "Table layout was not saved", "unexpected )",
        "unexpected end of input", "No token stored.", "Restore this system before connecting.",
        "No backup server is configured. Your existing systems are unchanged.",
        "No backup was found for this identity. Check the identity and server, then retry.",
        "minted system has no store", "Connect this system to Tambrel Online first.",
        "Make this system active before creating its public link.",
        "Only your own profiles can be shared.", "Public links require Tambrel Online.",
        "View preferences were not saved"};
    // The set is built on the first call and shared afterwards, so the returned reference stays
    // valid for later callers.
    return messages;
}

// State messages of the state container whose first line is fixed and whose further lines name
// providers (and so may carry user text): only the first line is sent.
constexpr std::array<std::string_view, 4> kStateMessagePrefixes = {
    "Tried to read the state of an uninitialized provider",
    "Tried to use a notifier in an uninitialized state",
    "A notifier was already associated with another provider",
    "Tried to use the ref of a view that is about to be or has been unmounted"};

// Says how an exception's text is treated: Unchanged passes it through, State goes through
// scrubStateError, HttpClient needs a whole match, DisposedRef is answered with a fixed sentence,
// and Platform keeps only the error code.
enum class ValueRule { Unchanged, State, HttpClient, DisposedRef, Platform };

// Finds the rule by the exact type name, so a derived or differently spelled type finds none. No
// rule means that the caller redacts the value, which makes redaction the default for any new
// exception type.
std::optional<ValueRule> valueRuleFor(std::string_view type) {
    static const std::map<std::string, ValueRule, std::less<>> table = {
        {"std::bad_cast", ValueRule::Unchanged},
        {"std::bad_any_cast", ValueRule::Unchanged},
        {"std::bad_variant_access", ValueRule::Unchanged},
        {"std::bad_optional_access", ValueRule::Unchanged},
        {"std::out_of_range", ValueRule::Unchanged},
        {"std::range_error", ValueRule::Unchanged},
        {"std::length_error", ValueRule::Unchanged},
        {"std::bad_alloc", ValueRule::Unchanged},
        {"std::bad_array_new_length", ValueRule::Unchanged},
        {std::string(kStateErrorType), ValueRule::State},
        {std::string(kHttpClientErrorType), ValueRule::HttpClient},
        {std::string(kDisposedRefType), ValueRule::DisposedRef},
        {std::string(kPlatformExceptionType), ValueRule::Platform},
    };
    const auto it = table.find(type);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Keeps the code and drops the message and details after it. In "PlatformException(channel-error,
// some text, null, null)" the first comma is at index 13 of the rest, so the result is
// "PlatformException(channel-error)".
std::string scrubPlatformValue(std::string_view value) {
    constexpr std::string_view head = "PlatformException(";
    // substr clamps its length, so a value shorter than the head compares unequal instead of
    // failing. Passing this test also proves that the next substr starts within the text.
    if (value.substr(0, head.size()) != head) return std::string(kRedacted);
    const std::string_view rest = value.substr(head.size());
    // A closing parenthesis also ends the code, for values that carry nothing else. With neither
    // character present the code has no certain end, and the value is redacted.
    const size_t end = rest.find_first_of(",)");
    if (end == std::string_view::npos) return std::string(kRedacted);
    const std::string_view code = rest.substr(0, end);
    if (!matchesWhole(kPlatformCode, code)) return std::string(kRedacted);
    return std::string(head) + std::string(code) + ")";
}

// Works on a copy and narrows only "data" and "description"; other trace keys stay as they came,
// among them "op". A trace that is not an object becomes an empty one.
Json scrubTrace(const Json& trace) {
    Json out = trace.is_object() ? trace : Json::object();
    if (out.contains("data")) {
        Json data = scalarsOnly(out["data"]);
        // The key is removed rather than set to null, so the output holds either scalar values or
        // no "data" at all.
        if (data.is_null()) {
            out.erase("data");
        } else {
            out["data"] = data;
        }
    }
    if (out.contains("description")) {
        const Json& d = out["description"];
        // The type test must come first, because get<std::string> is valid only on a string. The
        // reference d is dead after the erase and must not be read below it.
        if (!d.is_string() || !matchesWhole(kSafeDescription, d.get<std::string>())) {
            out.erase("description");
        }
    }
    return out;
}

}  // namespace

// scrubTags compares tag names with this text, so the patch tag survives only if it is set under
// exactly this key.
std::string patchTagKey() { return std::string(kUpdateServiceName) + "_patch"; }

// The pattern's own ^ and $ are not enough, since $ also matches before a final newline. For
// "GET\n" the match covers 3 characters but the subject has 4, so the length test refuses it. Both
// lengths are in UTF-16 units, as they come from the QString.
bool matchesWhole(std::string_view pattern, std::string_view text) {
    const QString subject = toQString(text);
    const QRegularExpressionMatch m = compiled(pattern).match(subject);
    return m.hasMatch() && m.capturedStart(0) == 0 && m.capturedLength(0) == subject.size();
}

// ---- Breadcrumbs ------------------------------------------------------------------------------

bool BreadcrumbThrottle::shouldDrop(const ReportBreadcrumb& breadcrumb) {
    // Returns true only for a repeat of a successful request within the window. Entries hold the
    // time of the last breadcrumb recorded for a method and URL, with at most one entry per key.
    const Json& data = breadcrumb.data;
    auto text = [&data](const char* key) -> std::string {
        if (!data.is_object() || !data.contains(key)) return {};
        const Json& v = data[key];
        return v.is_string() ? v.get<std::string>() : v.dump();
    };
    // filterBreadcrumb passes its scrubbed copy, so requests whose URLs scrub to the same text
    // share one entry. A missing method or URL counts as empty text in the key.
    const std::string key = text("method") + " " + text("url");
    const Json status =
        data.is_object() && data.contains("status_code") ? data["status_code"] : Json(nullptr);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&key](const auto& e) { return e.first == key; });
    // Anything but a 2xx status is kept and also forgets the earlier success, so the recovery is
    // seen too: of 200, 500, 200 in quick succession all three are kept. A missing or non-numeric
    // status is treated like a failure.
    if (!status.is_number() || status.get<double>() < 200 || status.get<double>() >= 300) {
        if (it != m_entries.end()) m_entries.erase(it);
        return false;
    }
    if (it != m_entries.end()) {
        const int64_t seen = it->second;
        // A breadcrumb with the recorded time or an earlier one is kept and leaves the entry
        // alone. The one that set the entry can therefore be filtered again, with a later report,
        // without being dropped as its own repeat.
        if (breadcrumb.timeMicros <= seen) return false;
        // The window runs from the recorded breadcrumb, and dropped ones do not extend it. With a
        // window of 10 and times 0, 6 and 12, the second is dropped and the third kept, so steady
        // polling still leaves a trace.
        if (breadcrumb.timeMicros - seen <= kWindowMicros) return true;
        m_entries.erase(it);
    }
    // The old entry was erased first, so the new one goes to the back and the container stays in
    // order of recording. pop_front then forgets the entry that was recorded longest ago.
    m_entries.emplace_back(key, breadcrumb.timeMicros);
    if (m_entries.size() > kMaxKeys) m_entries.pop_front();
    return false;
}

// A plain route name is returned as it is; other text has to parse as a strict relative URL and is
// reduced to its path, which leaves out the query and fragment.
std::string scrubRoute(std::string_view text) {
    if (matchesWhole(kRouteName, text)) return std::string(text);
    const QUrl uri(toQString(text), QUrl::StrictMode);
    if (!uri.isValid() || !uri.scheme().isEmpty() || !uri.authority().isEmpty()) return ":route";
    // The encoded form is split so that an escaped slash, %2F, stays inside its segment instead of
    // turning into a separator.
    return "/" + joinSlash(safePathSegments(splitAt(toUtf8(uri.path(QUrl::FullyEncoded)), '/')));
}

std::optional<ReportBreadcrumb> filterBreadcrumb(const ReportBreadcrumb& breadcrumb,
                                                 BreadcrumbThrottle& throttle) {
    // Maps each accepted category to the data keys it may keep. An empty list, as for
    // "device.screen", keeps the breadcrumb without data, while a category that is not listed
    // drops the breadcrumb entirely.
    static const std::map<std::string, std::vector<std::string>, std::less<>> allowed = {
        {"app.lifecycle", {"state"}},
        {"device.connectivity", {"connectivity"}},
        {"device.orientation", {"position"}},
        {"device.screen", {}},
        {"device.event", {"action"}},
        {"navigation", {"state", "from", "to"}},
        {"http", {"url", "method", "status_code", "duration"}},
        {"ui.click", {"view.class"}},
    };
    const auto rule = allowed.find(breadcrumb.category);
    if (rule == allowed.end()) return std::nullopt;

    // Filled from scratch, so the free-text message is not carried over, and a field added to the
    // type later stays out until it is copied here.
    ReportBreadcrumb out;
    out.category = breadcrumb.category;
    out.level = breadcrumb.level;
    out.type = breadcrumb.type;
    out.timeMicros = breadcrumb.timeMicros;
    Json data = Json::object();
    if (breadcrumb.data.is_object()) {
        for (const auto& [key, value] : breadcrumb.data.items()) {
            if (std::find(rule->second.begin(), rule->second.end(), key) == rule->second.end())
                continue;
            if (value.is_null()) continue;
            // URLs and routes need their own branches, because the generic string test below would
            // refuse any text with a slash. A value of the wrong type still leaves a marker, which
            // shows that the key was there.
            if (key == "url") {
                data[key] = value.is_string() ? scrubUrl(value.get<std::string>()) : ":url";
            } else if (key == "from" || key == "to") {
                data[key] = value.is_string() ? scrubRoute(value.get<std::string>()) : ":route";
            } else if (isScalar(value)) {
                data[key] = value;
            } else if (value.is_string()) {
                // A string that fails is left out without a marker. "resumed" can pass the word
                // pattern; "resumed 2" cannot, because of the space and the digit.
                const std::string text = value.get<std::string>();
                // The same redaction as every log line, on top of the allow list.
                if (utf16Length(text) <= 32 && matchesWhole(kSafeWord, text) &&
                    redactSecrets(text) == text) {
                    data[key] = text;
                }
            }
        }
    }
    if (!data.empty()) out.data = std::move(data);
    // This must come last: the throttle builds its key from the scrubbed method and URL, and a
    // breadcrumb refused earlier must not change its entries. Only http breadcrumbs are throttled.
    if (out.category == "http" && throttle.shouldDrop(out)) return std::nullopt;
    return out;
}

// ---- Reports ----------------------------------------------------------------------------------

std::string scrubStateError(std::string_view value) {
    // Tries three ways in turn: an exact known message is returned whole, a known first line is
    // returned without the lines after it, and the disposed-provider message is replaced by a
    // fixed sentence. Everything else is redacted.
    constexpr std::string_view head = "Bad state: ";
    if (value.substr(0, head.size()) != head) return std::string(kRedacted);
    const std::string_view rest = value.substr(head.size());
    if (allowedStateMessages().contains(rest)) return std::string(value);
    for (std::string_view prefix : kStateMessagePrefixes) {
        // The size test guards the index that follows it. A newline has to come directly after the
        // prefix, so a message that goes on in the same line is not accepted as a known first
        // line.
        if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix &&
            rest[prefix.size()] == '\n') {
            return std::string(head) + std::string(prefix);
        }
    }
    if (matchesWhole(kDisposedProvider, rest)) {
        // Written out without the provider's name, which the pattern lets through as any text.
        return "Bad state: The provider was disposed during loading state, yet no value could be "
               "emitted.";
    }
    return std::string(kRedacted);
}

// The type picks the rule and the value is then judged by that rule alone, so the same text can be
// kept for one type and redacted for another.
std::string scrubExceptionValue(std::string_view type, std::string_view value) {
    const auto rule = valueRuleFor(type);
    if (!rule) return std::string(kRedacted);
    switch (*rule) {
        case ValueRule::Unchanged:
            return std::string(value);
        case ValueRule::State:
            return scrubStateError(value);
        case ValueRule::HttpClient:
            return matchesWhole(kHttpClientValue, value) ? std::string(value)
                                                         : std::string(kRedacted);
        case ValueRule::DisposedRef: {
            constexpr std::string_view head = "Cannot use the Ref of ";
            if (value.substr(0, head.size()) == head &&
                value.find(" after it has been disposed") != std::string_view::npos) {
                // The name between the two fixed parts is left out, and so is anything that
                // follows the second part.
                return "Cannot use the Ref after it has been disposed.";
            }
            return std::string(kRedacted);
        }
        case ValueRule::Platform:
            return scrubPlatformValue(value);
    }
    // Every case above returns. This line makes a rule that is added to the enum without a case
    // here end in redaction.
    return std::string(kRedacted);
}

std::optional<std::string> scrubTransactionName(const ErrorReport& report) {
    if (!report.transaction) return std::nullopt;
    const std::string& name = *report.transaction;
    // Reads the report's raw contexts, so the result does not depend on whether scrubContexts has
    // run yet. The contains test precedes each lookup, so a missing trace or op simply means that
    // this is not a click.
    const Json& trace = report.contexts.is_object() && report.contexts.contains("trace")
                            ? report.contexts["trace"]
                            : Json(nullptr);
    const bool click = trace.is_object() && trace.contains("op") && trace["op"].is_string() &&
                       trace["op"].get<std::string>() == "ui.action.click";
    // Click names are handled segment by segment instead of needing a whole match, so
    // "settings/save" is passed on as "settings" and "save" and then joined again.
    if (click) return joinSlash(safePathSegments(splitAt(name, '/')));
    if (matchesWhole(kTransactionName, name)) return name;
    return std::string(kRedacted);
}

// A tag needs both a known key and an expected value; otherwise it is dropped without a marker. A
// patch tag of "12" or "none" is kept, "12a" is not.
std::map<std::string, std::string> scrubTags(const std::map<std::string, std::string>& tags) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : tags) {
        bool keep = false;
        if (key == patchTagKey()) {
            keep = value == "none" || matchesWhole(R"(^\d+$)", value);
        } else if (key == "app_track") {
            keep = value == "stable" || value == "beta" || value == "private";
        } else if (key == "build.flavor") {
            keep = value == "stock" || value == kUpdateServiceName;
        }
        if (keep) out[key] = value;
    }
    return out;
}

// Contexts are chosen by name first and unknown names are dropped. A known context whose value is
// not an object still appears, as an empty object, because keepKeys and scrubTrace both return
// one.
Json scrubContexts(const Json& contexts) {
    Json out = Json::object();
    if (!contexts.is_object()) return out;
    for (const auto& [name, value] : contexts.items()) {
        if (name == "device") {
            out[name] = keepKeys(value, {"family",
                                         "model",
                                         "model_id",
                                         "arch",
                                         "archs",
                                         "battery_level",
                                         "battery_temperature",
                                         "battery_status",
                                         "orientation",
                                         "manufacturer",
                                         "brand",
                                         "chipset",
                                         "screen_width_pixels",
                                         "screen_height_pixels",
                                         "screen_density",
                                         "screen_dpi",
                                         "online",
                                         "charging",
                                         "connection_type",
                                         "low_memory",
                                         "simulator",
                                         "memory_size",
                                         "free_memory",
                                         "usable_memory",
                                         "storage_size",
                                         "free_storage",
                                         "external_storage_size",
                                         "external_free_storage",
                                         "boot_time",
                                         "processor_count",
                                         "cpu_description",
                                         "processor_frequency",
                                         "device_type",
                                         "supports_vibration",
                                         "supports_accelerometer",
                                         "supports_gyroscope",
                                         "supports_audio",
                                         "supports_location_service"});
        } else if (name == "os") {
            out[name] = keepKeys(value, {"name", "version", "build", "kernel_version", "rooted",
                                         "raw_description", "theme"});
        } else if (name == "app") {
            out[name] =
                keepKeys(value, {"app_name", "app_version", "app_identifier", "app_build",
                                 "build_type", "app_start_time", "device_app_hash", "app_memory",
                                 "in_foreground", "is_split_apks", "permissions", "text_scale"});
        } else if (name == "response") {
            out[name] = keepKeys(value, {"status_code", "body_size"});
        } else if (name == "trace") {
            out[name] = scrubTrace(value);
        } else if (name == "runtimes" || name == "runtime" || name == "gpu") {
            out[name] = value;
        }
    }
    return out;
}

// The URL and method are taken out first because scalarsOnly removes every string. They are put
// back at the end in their checked form.
ReportSpan scrubSpan(const ReportSpan& span) {
    ReportSpan out;
    out.operation = span.operation;
    std::optional<std::string> url;
    std::optional<std::string> method;
    if (span.data.is_object()) {
        if (span.data.contains("url") && span.data["url"].is_string()) {
            url = scrubUrl(span.data["url"].get<std::string>());
        }
        if (span.data.contains("http.request.method") &&
            span.data["http.request.method"].is_string()) {
            const std::string m = span.data["http.request.method"].get<std::string>();
            if (matchesWhole(kSafeWord, m)) method = m;
        }
    }
    // The description of an http.client span is rebuilt from the checked parts and the given one
    // is ignored. With both parts it reads "GET", a space and the URL; with only one there is no
    // stray space, and with none it stays unset.
    if (span.operation == "http.client") {
        std::string description;
        if (method) description = *method;
        if (url) description += (description.empty() ? "" : " ") + *url;
        if (!description.empty()) out.description = description;
    } else if (span.description && matchesWhole(kSafeDescription, *span.description)) {
        out.description = span.description;
    }
    Json data = scalarsOnly(span.data);
    if (url || method) {
        // scalarsOnly gives null when no number or boolean was left, so an object is needed before
        // the two strings are added. Data with a status of 200, a note and a URL ends up with the
        // status and the scrubbed URL.
        if (data.is_null()) data = Json::object();
        if (url) data["url"] = *url;
        if (method) data["http.request.method"] = *method;
    }
    out.data = std::move(data);
    return out;
}

// Leaves the input untouched, but changes hygiene: its throttle records breadcrumbs, so what is
// kept depends on earlier calls with the same object. The extra, message, logger and server name
// fields are not copied.
ErrorReport scrubReport(const ErrorReport& report, ReportHygiene& hygiene) {
    ErrorReport out;
    out.kind = report.kind;
    out.timeMicros = report.timeMicros;
    out.release = report.release;
    out.distribution = report.distribution;
    out.environment = report.environment;
    out.fingerprint = report.fingerprint;
    // The user id is kept only if it equals the install id. If either is absent, the report
    // carries no user.
    if (report.userId && hygiene.installId && *report.userId == *hygiene.installId) {
        out.userId = report.userId;
    }
    if (report.kind == ReportKind::Transaction) out.transaction = scrubTransactionName(report);
    // Only the method and URL go over; query, fragment, body, headers, cookies and environment
    // stay behind. A method that is not a plain word becomes empty rather than redacted.
    if (report.request) {
        ReportRequest request;
        request.method = matchesWhole(kSafeWord, report.request->method) ? report.request->method
                                                                         : std::string();
        request.url = scrubUrl(report.request->url);
        out.request = std::move(request);
    }
    out.tags = scrubTags(report.tags);
    // The breadcrumbs' order matters, because the throttle compares each one with those it has
    // already recorded.
    for (const ReportBreadcrumb& b : report.breadcrumbs) {
        if (auto kept = filterBreadcrumb(b, hygiene.throttle)) out.breadcrumbs.push_back(*kept);
    }
    // Type, mechanism type and stack frames are copied as they are, while the mechanism's
    // description and data are left out. An exception without a value stays without one instead of
    // gaining a marker.
    for (const ReportException& e : report.exceptions) {
        ReportException x;
        x.type = e.type;
        if (e.value) x.value = scrubExceptionValue(e.type, *e.value);
        x.mechanismType = e.mechanismType;
        x.stackFrames = e.stackFrames;
        out.exceptions.push_back(std::move(x));
    }
    out.contexts = scrubContexts(report.contexts);
    if (report.kind == ReportKind::Transaction) {
        for (const ReportSpan& s : report.spans) out.spans.push_back(scrubSpan(s));
    }
    return out;
}

// ---- Wire form --------------------------------------------------------------------------------

Json ReportBreadcrumb::toJson() const {
    // These four keys are always present; message and data appear only when set. Null data means
    // none, which is how filterBreadcrumb leaves a breadcrumb without accepted values.
    Json out = {
        {"category", category}, {"level", level}, {"type", type}, {"timestamp_us", timeMicros}};
    if (message) out["message"] = *message;
    if (!data.is_null()) out["data"] = data;
    return out;
}

// Optional and empty parts are omitted rather than written as null or empty lists. The release,
// dist and environment keys are always written, even if their text is empty.
Json ErrorReport::toJson() const {
    Json out = Json::object();
    out["type"] = kind == ReportKind::Transaction ? "transaction" : "error";
    out["timestamp_us"] = timeMicros;
    out["release"] = release;
    out["dist"] = distribution;
    out["environment"] = environment;
    if (userId) out["user"] = {{"id", *userId}};
    if (!extra.is_null()) out["extra"] = extra;
    if (transaction) out["transaction"] = *transaction;
    if (request) {
        Json r = {{"method", request->method}, {"url", request->url}};
        if (request->query) r["query_string"] = *request->query;
        if (request->fragment) r["fragment"] = *request->fragment;
        if (request->body) r["data"] = *request->body;
        // Turns name and value pairs into one object, so if a name occurs twice, the later value
        // replaces the earlier one.
        auto pairs = [](const ReportPairs& p) {
            Json o = Json::object();
            for (const auto& [k, v] : p) o[k] = v;
            return o;
        };
        if (!request->headers.empty()) r["headers"] = pairs(request->headers);
        if (!request->cookies.empty()) r["cookies"] = pairs(request->cookies);
        if (!request->environment.empty()) r["env"] = pairs(request->environment);
        out["request"] = r;
    }
    if (!tags.empty()) {
        Json t = Json::object();
        for (const auto& [k, v] : tags) t[k] = v;
        out["tags"] = t;
    }
    if (!breadcrumbs.empty()) {
        Json list = Json::array();
        for (const auto& b : breadcrumbs) list.push_back(b.toJson());
        out["breadcrumbs"] = list;
    }
    if (!exceptions.empty()) {
        Json list = Json::array();
        for (const auto& e : exceptions) {
            // The mechanism is written for every exception, with its type at least, whereas value
            // and stacktrace depend on there being something to show.
            Json mechanism = {{"type", e.mechanismType}};
            if (e.mechanismDescription) mechanism["description"] = *e.mechanismDescription;
            if (!e.mechanismData.is_null()) mechanism["data"] = e.mechanismData;
            Json x = {{"type", e.type}, {"mechanism", mechanism}};
            if (e.value) x["value"] = *e.value;
            if (!e.stackFrames.empty()) x["stacktrace"] = e.stackFrames;
            list.push_back(x);
        }
        out["exceptions"] = list;
    }
    // scrubContexts returns an empty object when nothing was accepted, so emptiness is tested here
    // as well as the type.
    if (contexts.is_object() && !contexts.empty()) out["contexts"] = contexts;
    if (!spans.empty()) {
        Json list = Json::array();
        for (const auto& s : spans) {
            Json x = {{"op", s.operation}};
            if (s.description) x["description"] = *s.description;
            if (!s.data.is_null()) x["data"] = s.data;
            list.push_back(x);
        }
        out["spans"] = list;
    }
    if (!fingerprint.empty()) out["fingerprint"] = fingerprint;
    if (message) out["message"] = *message;
    if (logger) out["logger"] = *logger;
    if (serverName) out["server_name"] = *serverName;
    return out;
}

}  // namespace tambrel::shell
