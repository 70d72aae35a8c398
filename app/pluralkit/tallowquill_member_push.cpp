#include "pluralkit/tallowquill_member_push.h"

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "members/member_pushes.h"
#include "pluralkit/pk_field_merge.h"

namespace tambrel::pluralkit {

TallowquillApiException::TallowquillApiException(const std::string& message, std::string code,
                                                 int status)
    : Error(QString::fromStdString(message)), m_code(std::move(code)), m_status(status) {}

bool TallowquillApiException::isScopeRefusal() const {
    return m_code == "invalid-scopes" || m_status == 403;
}

const state::Provider<std::shared_ptr<TallowquillInstances>> tallowQuillInstancesProvider{
    "tallowQuillInstancesProvider",
    [](state::Ref&) { return std::shared_ptr<TallowquillInstances>(); }};

const state::NotifierProvider<AlterWriteLog> tallowQuillAlterWriteLogProvider{
    "tallowQuillAlterWriteLogProvider"};

namespace {

bool isAlterField(std::string_view field) {
    for (const std::string_view f : kTallowquillAlterFields) {
        if (f == field) return true;
    }
    return false;
}

std::string trimmedText(const Json* value) {
    return value != nullptr && value->is_string() ? trimmedAscii(value->get<std::string>()) : "";
}

}  // namespace

std::optional<std::string> tallowquillUsernameProblem(const std::string& username) {
    for (const char c : username) {
        if (c != ' ' && c != '@' && c != '\\' && c != '/') return std::nullopt;
    }
    return std::string("A username needs something besides spaces, @, \\ and /.");
}

QCoro::Task<AlterWriteResult> pushMemberToTallowquillAlter(TallowquillInstanceTarget target,
                                                           std::optional<std::string> alterId,
                                                           Json changedFields,
                                                           Json instanceValues) {
    AlterWriteResult result;
    result.instance = target.kind;
    result.alterId = alterId;
    if (!alterId) {
        result.status = AlterWriteStatus::unlinked;
        co_return result;
    }
    if (!target.mayEditAlters) {
        result.status = AlterWriteStatus::notPermitted;
        co_return result;
    }
    std::optional<std::string> username;
    if (const std::string given = trimmedText(graph::findKey(instanceValues, "username"));
        !given.empty()) {
        username = given;
    } else if (const auto name = changedFields.find("name"); name != changedFields.end()) {
        username = name->is_string() ? name->get<std::string>() : std::string();
    }
    if (username) {
        if (auto problem = tallowquillUsernameProblem(*username)) {
            result.status = AlterWriteStatus::invalidLocalValue;
            result.message = std::move(*problem);
            co_return result;
        }
    }
    try {
        auto reading = target.api->getAlter(*alterId);
        const std::optional<Json> current = co_await std::move(reading);
        if (!current) {
            result.status = AlterWriteStatus::missing;
            co_return result;
        }
        Json wanted = changedFields;
        for (auto it = instanceValues.begin(); it != instanceValues.end(); ++it) {
            wanted[it.key()] = it.value();
        }
        Json body = Json::object();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            const Json* now = graph::findKey(*current, it.key());
            if (now == nullptr || !jsonDeepEquals(*now, it.value())) body[it.key()] = it.value();
        }
        if (body.empty()) {
            result.status = AlterWriteStatus::unchanged;
            co_return result;
        }
        auto sending = target.api->updateAlter(*alterId, body);
        co_await std::move(sending);
        auto again = target.api->getAlter(*alterId);
        const std::optional<Json> after = co_await std::move(again);
        std::set<std::string> dropped;
        for (auto it = body.begin(); it != body.end(); ++it) {
            const Json* kept = after ? graph::findKey(*after, it.key()) : nullptr;
            if (kept == nullptr || !jsonDeepEquals(*kept, it.value())) dropped.insert(it.key());
        }
        if (!dropped.empty()) {
            result.status = AlterWriteStatus::notKept;
            result.fields = std::move(dropped);
        } else {
            result.status = AlterWriteStatus::pushed;
            for (auto it = body.begin(); it != body.end(); ++it) result.fields.insert(it.key());
        }
    } catch (const TallowquillApiException& e) {
        if (e.isScopeRefusal()) {
            result.status = AlterWriteStatus::notPermitted;
        } else {
            log("TallowquillAlterWriter",
                target.name + " push failed: " + members::pushFailureText(std::current_exception()));
            result.status = AlterWriteStatus::failed;
            result.error = std::current_exception();
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log("TallowquillAlterWriter", target.name + " push failed: " + describeException(error));
        result.status = AlterWriteStatus::failed;
        result.error = error;
    }
    co_return result;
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
        anyInstanceValues = anyInstanceValues || (values.is_object() && !values.empty());
    }
    if (!relevant && !anyInstanceValues) co_return std::vector<AlterWriteResult>{};

    std::vector<TallowquillInstanceTarget> instances;
    try {
        if (!source) co_return std::vector<AlterWriteResult>{};
        auto listing = source->editableInstances();
        instances = co_await std::move(listing);
    } catch (...) {
        log("SyncNotifier", "Tallowquill instance resolution failed: " +
                                members::pushFailureText(std::current_exception()));
        co_return std::vector<AlterWriteResult>{};
    }
    if (instances.empty()) co_return std::vector<AlterWriteResult>{};

    Json changed = Json::object();
    if (relevant) {
        for (auto it = changedFields.begin(); it != changedFields.end(); ++it) {
            if (isAlterField(it.key())) changed[it.key()] = it.value();
        }
    }
    const Json* ids = graph::findKey(memberProperties, "tqAlterIds");
    std::vector<AlterWriteResult> results;
    for (const TallowquillInstanceTarget& instance : instances) {
        std::string alterId;
        if (ids != nullptr && ids->is_object()) {
            alterId = trimmedText(graph::findKey(*ids, fronts::nameOf(instance.kind)));
        }
        if (alterId.empty() && instance.kind == TallowquillInstanceId::MossVane) {
            alterId = trimmedText(graph::findKey(memberProperties, "tqAlterId"));
        }
        const auto values = instanceValues.find(instance.kind);
        auto pushing = pushMemberToTallowquillAlter(
            instance, alterId.empty() ? std::nullopt : std::optional(alterId), changed,
            values != instanceValues.end() ? values->second : Json::object());
        results.push_back(co_await std::move(pushing));
    }
    writeLog.publish(results);
    co_return results;
}

}  // namespace tambrel::pluralkit
