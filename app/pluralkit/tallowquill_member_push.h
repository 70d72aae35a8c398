#pragma once

// A saved member's changes written to its alter on every companion-bot (Tallowquill) instance
// the user may edit there, one result per instance. The instances and their API come in
// through TallowquillInstances; the application installs the real clients, tests a fake.

#include <qcoro/qcorotask.h>

#include <array>
#include <exception>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "fronts/front_pushes.h"

namespace tambrel::pluralkit {

using fronts::TallowquillInstanceId;

// The member fields an alter carries.
inline constexpr std::array<std::string_view, 9> kTallowquillAlterFields = {
    "name",     "displayName", "pronouns",         "desc",     "color",
    "avatarUrl", "bannerUrl",  "webhookAvatarUrl", "proxyTags"};

// An error answer of the companion bot's API: its code ("invalid-scopes", "invalid-token") and
// HTTP status.
class TallowquillApiException : public Error {
    TAMBREL_ERROR_CLASS(TallowquillApiException)
public:
    TallowquillApiException(const std::string& message, std::string code, int status);
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] int status() const { return m_status; }
    // The token lacks the scope for this call: code "invalid-scopes" or HTTP 403.
    [[nodiscard]] bool isScopeRefusal() const;

private:
    std::string m_code;
    int m_status;
};

// One instance's alter calls.
class TallowquillAlterApi {
public:
    virtual ~TallowquillAlterApi() = default;
    // The alter, none when the instance no longer has it.
    [[nodiscard]] virtual QCoro::Task<std::optional<Json>> getAlter(std::string alterId) = 0;
    [[nodiscard]] virtual QCoro::Task<void> updateAlter(std::string alterId, Json body) = 0;
};

struct TallowquillInstanceTarget {
    TallowquillInstanceId kind = TallowquillInstanceId::Upstream;
    std::string name;
    bool mayEditAlters = false;
    std::shared_ptr<TallowquillAlterApi> api;
};

// The connected instances, in push order, each with whether the user may edit alters there.
class TallowquillInstances {
public:
    virtual ~TallowquillInstances() = default;
    [[nodiscard]] virtual QCoro::Task<std::vector<TallowquillInstanceTarget>> editableInstances() = 0;
};

// None until the companion-bot module installs its instances.
extern const state::Provider<std::shared_ptr<TallowquillInstances>> tallowQuillInstancesProvider;

enum class AlterWriteStatus {
    pushed,
    unchanged,
    notKept,
    notPermitted,
    failed,
    invalidLocalValue,
    unlinked,
    missing
};

struct AlterWriteResult {
    TallowquillInstanceId instance = TallowquillInstanceId::Upstream;
    AlterWriteStatus status = AlterWriteStatus::unlinked;
    std::optional<std::string> alterId;
    std::set<std::string> fields;
    std::exception_ptr error;  // failed
    std::string message;       // invalidLocalValue

    bool operator==(const AlterWriteResult&) const = default;
};

// The results of the latest member push, one per instance.
class AlterWriteLog : public state::Notifier<std::vector<AlterWriteResult>> {
public:
    void publish(std::vector<AlterWriteResult> results) { setState(std::move(results)); }

protected:
    std::vector<AlterWriteResult> build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<AlterWriteLog> tallowQuillAlterWriteLogProvider;

// None when the username can go to the bot, else the sentence saying why not (empty, or only
// spaces, "@", "\" and "/").
[[nodiscard]] std::optional<std::string> tallowquillUsernameProblem(const std::string& username);

// One instance: unlinked without an alter id, notPermitted where the user may not edit, the
// username check, missing when the alter is gone, unchanged when nothing differs, notKept when
// the bot dropped some of the sent fields, pushed otherwise; a scope refusal is notPermitted and
// any other failure is logged and failed. Never throws.
[[nodiscard]] QCoro::Task<AlterWriteResult> pushMemberToTallowquillAlter(
    TallowquillInstanceTarget target, std::optional<std::string> alterId, Json changedFields,
    Json instanceValues);

// Every editable instance in turn, the alter id from "tqAlterIds" of the instance kind (the
// Mossvane-hosted one also from the older "tqAlterId"); the results replace the alter write log.
// Nothing is sent, and no result logged, when no changed field is one an alter carries and
// there are no per-instance values. Never throws.
// `instances` none: nothing to push to.
[[nodiscard]] QCoro::Task<std::vector<AlterWriteResult>> pushMemberToTallowquillInstances(
    std::shared_ptr<TallowquillInstances> instances, AlterWriteLog& writeLog, Json changedFields,
    Json memberProperties, std::map<TallowquillInstanceId, Json> instanceValues);

}  // namespace tambrel::pluralkit
