#pragma once

// The PluralKit group requests the group operations send, behind an interface: the PluralKit
// integration sends them over HTTP, tests drive the operations with an in-process fake.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::tags {

// PluralKit answered a group request with a status other than success. The reason carries the
// status and PluralKit's own message (never the token or the request body): what the group
// operations tell the user.
class PkGroupRequestError : public Error {
    TAMBREL_ERROR_CLASS(PkGroupRequestError)
public:
    PkGroupRequestError(int status, const std::string& message);
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// What PluralKit answered for a created group: its id and uuid, empty when missing.
struct PkGroupCreated {
    std::string id;
    std::string uuid;
};

// The four group requests of the PluralKit API. Each throws on failure (a transport error, an
// error status, an unreadable answer).
class PkGroupClient {
public:
    virtual ~PkGroupClient() = default;
    // POST /groups.
    [[nodiscard]] virtual QCoro::Task<PkGroupCreated> createGroup(Json body) = 0;
    // PATCH /groups/<id>; the answer is not needed.
    [[nodiscard]] virtual QCoro::Task<void> updateGroup(std::string pkGroupId, Json body) = 0;
    // DELETE /groups/<id>; 200 and 204 are success.
    [[nodiscard]] virtual QCoro::Task<void> deleteGroup(std::string pkGroupId) = 0;
    // POST /groups/<id>/members/overwrite with the PluralKit member ids; 200 and 204 are success.
    [[nodiscard]] virtual QCoro::Task<void> setGroupMembers(
        std::string pkGroupId, std::vector<std::string> memberPkIds) = 0;
};

// The group body PluralKit takes, from local group properties: only the keys present are sent;
// "name" trimmed and only when not empty; "displayName" as "display_name", "desc" as
// "description", "icon", "bannerUrl" as "banner" (null as an empty text); "color" without its
// first "#" and only when not empty; "pkPrivacy" as "privacy" with its text entries, only when
// there are any. Other values that are not texts are left out.
[[nodiscard]] Json pkGroupBodyFromLocal(const Json& properties);

// Makes the client one operation uses, for a token, over the HTTP client given. The PluralKit
// integration provides it; without one no group reaches PluralKit.
using PkGroupClientMaker = std::function<std::unique_ptr<PkGroupClient>(
    const std::string& token, std::unique_ptr<HttpClient> http)>;

}  // namespace tambrel::tags
