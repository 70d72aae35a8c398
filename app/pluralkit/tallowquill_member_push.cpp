/*
 * Sends a saved member's changes to its alter on the editable instances, one after another, and
 * turns the outcomes into sentences for a person. A push empties the shared write log, keeps the
 * changed fields an alter carries, asks the source for its instances, finds the alter id for each
 * and awaits its writer. The collected results go into the log in one step at the end, so a reader
 * sees either an empty log or the whole list. Failures do not escape as exceptions: a failed
 * listing gives no results, and a failed write becomes a failed result.
 */
#include "pluralkit/tallowquill_member_push.h"

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "members/member_pushes.h"
#include "pluralkit/pk_field_merge.h"

namespace tambrel::pluralkit {

// The message is stored in the base class, and message() reads it back from there through what().
TallowquillApiException::TallowquillApiException(const std::string& message, std::string code,
                                                 int status)
    : Error(QString::fromStdString(message)), m_code(std::move(code)), m_status(status) {}

std::string TallowquillApiException::toText() const {
    return "TallowquillApiException(" + std::to_string(m_status) + ", " + m_code + "): " + message();
}

// Either sign is enough, so a 403 with some other code counts too. Code "invalid-token" with
// status 403 makes both this and isTokenRejection true, so a caller that tests both must choose
// its order.
bool TallowquillApiException::isScopeRefusal() const {
    return m_code == "invalid-scopes" || m_status == 403;
}

bool TallowquillApiException::isTokenRejection() const {
    return m_code == "no-access-token" || m_code == "invalid-token" || m_status == 401;
}

// The default is a null pointer, which a push takes as nothing to write to.
const state::Provider<std::shared_ptr<TallowquillInstances>> tallowQuillInstancesProvider{
    "tallowQuillInstancesProvider",
    [](state::Ref&) { return std::shared_ptr<TallowquillInstances>(); }};

const state::NotifierProvider<AlterWriteLog> tallowQuillAlterWriteLogProvider{
    "tallowQuillAlterWriteLogProvider"};

namespace {

// An exact, case-sensitive match: "displayName" passes, "displayname" does not.
bool isAlterField(std::string_view field) {
    for (const std::string_view f : kTallowquillAlterFields) {
        if (f == field) return true;
    }
    return false;
}

// An absent key, a value that is not a string and blank text all come back as "", so callers need
// one emptiness test. " a1 " gives "a1".
std::string trimmedText(const Json* value) {
    return value != nullptr && value->is_string() ? trimmedAscii(value->get<std::string>()) : "";
}

}  // namespace

std::string alterWriteMessage(const AlterWriteResult& result) {
    const std::string service =
        result.instance == TallowquillInstanceId::MossVane ? "Mossvane" : "Tallowquill";
    // Every status is named and there is no default, so a compiler that checks enum switches can
    // point out one added later. The quiet statuses break out to the empty string at the end.
    switch (result.status) {
        case AlterWriteStatus::missing:
            return service + " has no alter " + result.alterId.value_or("") +
                   " any more. It may have been deleted in Discord — clear or correct the link.";
        case AlterWriteStatus::notPermitted:
            return "Editing on " + service +
                   " needs a fresh link: this one was made before Tambrel asked for permission "
                   "to change alters.";
        case AlterWriteStatus::invalidLocalValue:
            return result.message.empty() ? std::string("Cannot save this value.") : result.message;
        case AlterWriteStatus::notKept:
            return service + " errored out while saving. Save again to retry?";
        case AlterWriteStatus::failed:
            // Rethrowing is the way to learn the type held by an exception_ptr. An API error shows
            // its own sentence; another type, or no stored error at all, ends at the general line
            // below.
            try {
                if (result.error) std::rethrow_exception(result.error);
            } catch (const TallowquillApiException& e) {
                return service + ": " + e.message();
            } catch (...) {
            }
            return service + " could not be updated.";
        case AlterWriteStatus::pushed:
        case AlterWriteStatus::unchanged:
        case AlterWriteStatus::unlinked:
        case AlterWriteStatus::unverified:
            break;
    }
    return {};
}

// The sentence decides what counts as a problem, so a status given a line in alterWriteMessage
// appears here without a second list to maintain.
std::vector<AlterWriteResult> problemWriteResults(const std::vector<AlterWriteResult>& results) {
    std::vector<AlterWriteResult> out;
    for (const AlterWriteResult& r : results) {
        if (!alterWriteMessage(r).empty()) out.push_back(r);
    }
    return out;
}

// missing, notPermitted and invalidLocalValue do not count here, although they do have a line to
// show.
bool alterWriteIncomplete(const std::vector<AlterWriteResult>& results) {
    for (const AlterWriteResult& r : results) {
        if (r.status == AlterWriteStatus::notKept || r.status == AlterWriteStatus::failed) {
            return true;
        }
    }
    return false;
}

QCoro::Task<std::vector<AlterWriteResult>> pushMemberToTallowquillInstances(
    std::shared_ptr<TallowquillInstances> source, AlterWriteLog& writeLog, Json changedFields,
    Json memberProperties, std::map<TallowquillInstanceId, Json> instanceValues) {
    bool relevant = false;
    for (auto it = changedFields.begin(); it != changedFields.end(); ++it) {
        relevant = relevant || isAlterField(it.key());
    }
    bool anyInstanceValues = false;
    for (const auto& [kind, values] : instanceValues) {
        // An entry with an empty object, or with something that is not an object, does not start a
        // push by itself.
        anyInstanceValues = anyInstanceValues || (values.is_object() && !values.empty());
    }
    // The log holds the latest update's results only: an update that writes nothing leaves it
    // empty, never showing an earlier save's problems again.
    writeLog.clear();
    // This comes before the instances are asked for, so an unrelated edit such as a birthday costs
    // no listing.
    if (!relevant && !anyInstanceValues) co_return std::vector<AlterWriteResult>{};

    std::vector<TallowquillInstanceTarget> instances;
    try {
        if (!source) co_return std::vector<AlterWriteResult>{};
        auto listing = source->editableInstances();
        instances = co_await std::move(listing);
    } catch (...) {
        // The caller gets the same empty list as with no instances, so this log line is the trace
        // of the failure.
        log("SyncNotifier", "Tallowquill instance resolution failed: " +
                                members::pushFailureText(std::current_exception()));
        co_return std::vector<AlterWriteResult>{};
    }
    if (instances.empty()) co_return std::vector<AlterWriteResult>{};

    // Stays an empty object when the push runs for per-instance values alone; the writers are
    // still called.
    Json changed = Json::object();
    if (relevant) {
        for (auto it = changedFields.begin(); it != changedFields.end(); ++it) {
            if (isAlterField(it.key())) changed[it.key()] = it.value();
        }
    }
    // A pointer into memberProperties, which the coroutine holds by value, so it lasts across the
    // awaits below as long as that object is not changed.
    const Json* ids = graph::findKey(memberProperties, "tqAlterIds");
    std::vector<AlterWriteResult> results;
    for (const TallowquillInstanceTarget& instance : instances) {
        std::string alterId;
        if (ids != nullptr && ids->is_object()) {
            alterId = trimmedText(graph::findKey(*ids, fronts::nameOf(instance.kind)));
        }
        // The older single id is a fallback for this kind alone. With "mossVane" blank and
        // "tqAlterId" at "a1", Mossvane gets "a1", while an Upstream without its own entry stays
        // without an id.
        if (alterId.empty() && instance.kind == TallowquillInstanceId::MossVane) {
            alterId = trimmedText(graph::findKey(memberProperties, "tqAlterId"));
        }
        const auto values = instanceValues.find(instance.kind);
        // A target without a writer is passed over and leaves no result, so there can be fewer
        // results than instances.
        if (!instance.writer) continue;
        AlterWriteResult result;
        try {
            // A blank id is passed as none, never as an empty string. fill is false, so the write
            // is not limited to non-empty values and a field the person cleared can be sent.
            auto writing = instance.writer->write(
                alterId.empty() ? std::nullopt : std::optional(alterId), changed, false,
                values != instanceValues.end() ? values->second : Json::object());
            result = co_await std::move(writing);
        } catch (...) {
            // The assignment above did not happen, so result still holds its defaults (Upstream,
            // unlinked). Kind, status and id are therefore set here, and the loop goes on to the
            // next instance.
            result.instance = instance.kind;
            result.status = AlterWriteStatus::failed;
            result.alterId = alterId.empty() ? std::nullopt : std::optional(alterId);
            result.error = std::current_exception();
        }
        results.push_back(std::move(result));
    }
    writeLog.publish(results);
    co_return results;
}

}  // namespace tambrel::pluralkit
