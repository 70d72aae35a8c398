#pragma once

// A saved member's changes written to its alter on every signed-in companion-bot (Tallowquill)
// instance, one result per instance. The instances and their writers come in through
// TallowquillInstances; the companion-bot module installs the real ones, tests a fake.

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
    // The sentence for the user.
    [[nodiscard]] std::string message() const { return what(); }
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] int status() const { return m_status; }
    // The token lacks the scope for this call: code "invalid-scopes" or HTTP 403.
    [[nodiscard]] bool isScopeRefusal() const;
    // The bot refused the sign-in itself: code "no-access-token" or "invalid-token", or HTTP 401.
    [[nodiscard]] bool isTokenRejection() const;
    // "TallowquillApiException(<status>, <code>): <message>".
    [[nodiscard]] std::string toText() const;

private:
    std::string m_code;
    int m_status;
};

enum class AlterWriteStatus {
    pushed,
    unchanged,
    notKept,
    notPermitted,
    failed,
    invalidLocalValue,
    unlinked,
    missing,
    // The edit was sent and accepted, but reading the alter back to check it failed.
    unverified
};

struct AlterWriteResult {
    TallowquillInstanceId instance = TallowquillInstanceId::Upstream;
    AlterWriteStatus status = AlterWriteStatus::unlinked;
    std::optional<std::string> alterId;
    // pushed and unverified: the keys sent; notKept: the keys the bot did not keep.
    std::set<std::string> fields;
    std::exception_ptr error;  // failed
    std::string message;       // invalidLocalValue

    bool operator==(const AlterWriteResult&) const = default;
};

// One instance's alter write for one member update: plans the changes and the instance's own
// values onto the alter, sends what differs and checks what the bot kept. `fill` sends only the
// member's non-empty values. Never throws.
class TallowquillAlterWriting {
public:
    virtual ~TallowquillAlterWriting() = default;
    [[nodiscard]] virtual QCoro::Task<AlterWriteResult> write(std::optional<std::string> alterId,
                                                              Json changes, bool fill,
                                                              Json hostOnly) = 0;
};

struct TallowquillInstanceTarget {
    TallowquillInstanceId kind = TallowquillInstanceId::Upstream;
    std::shared_ptr<TallowquillAlterWriting> writer;
};

// The signed-in instances, in push order, each with its writer.
class TallowquillInstances {
public:
    virtual ~TallowquillInstances() = default;
    [[nodiscard]] virtual QCoro::Task<std::vector<TallowquillInstanceTarget>> editableInstances() = 0;
};

// None until the companion-bot module installs its instances.
extern const state::Provider<std::shared_ptr<TallowquillInstances>> tallowQuillInstancesProvider;

// The results of the latest member push, one per instance. Replaced as a whole, never changed
// in place.
class AlterWriteLog : public state::Notifier<std::vector<AlterWriteResult>> {
public:
    void publish(std::vector<AlterWriteResult> results) { setState(std::move(results)); }
    void clear() { setState({}); }

protected:
    std::vector<AlterWriteResult> build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<AlterWriteLog> tallowQuillAlterWriteLogProvider;

// The line the member editor shows for a result (empty for those it does not show); the
// instances are "Mossvane" (the image host's) and "Tallowquill" (the bot's own).
[[nodiscard]] std::string alterWriteMessage(const AlterWriteResult& result);
// The results a person must hear of (missing, notPermitted, invalidLocalValue, notKept,
// failed), in log order.
[[nodiscard]] std::vector<AlterWriteResult> problemWriteResults(
    const std::vector<AlterWriteResult>& results);
// A save whose alters did not all take it: a result notKept or failed.
[[nodiscard]] bool alterWriteIncomplete(const std::vector<AlterWriteResult>& results);

// Every editable instance in turn, the alter id from "tqAlterIds" of the instance kind (the
// Mossvane-hosted one also from the older "tqAlterId"). The alter write log is emptied first and
// then holds the results. Nothing is sent, and no result logged, when no changed field is one an
// alter carries and there are no per-instance values. Never throws.
// `instances` none: nothing to push to.
[[nodiscard]] QCoro::Task<std::vector<AlterWriteResult>> pushMemberToTallowquillInstances(
    std::shared_ptr<TallowquillInstances> instances, AlterWriteLog& writeLog, Json changedFields,
    Json memberProperties, std::map<TallowquillInstanceId, Json> instanceValues);

}  // namespace tambrel::pluralkit
