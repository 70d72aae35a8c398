#pragma once

// The PluralKit system requests of the profile editor, behind an interface: the PluralKit
// integration sends them through its API client, and tests can drive the editor and the profile
// write with a fake.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::members {

// PluralKit answered a system request with a status other than success. The reason carries the
// status and PluralKit's own message (never the token or the request body).
class PkSystemRequestError : public Error {
    TAMBREL_ERROR_CLASS(PkSystemRequestError)
public:
    PkSystemRequestError(int status, const std::string& message);
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] bool isNotFound() const { return m_status == 404; }

private:
    int m_status;
};

// What PluralKit answered for a system: its id and name, empty when missing.
struct PkSystemInfo {
    std::string id;
    std::string name;
};

// The two system requests. Each throws on failure: PkSystemRequestError for an error status,
// FormatError for an unreadable answer, the HTTP client's errors for the transport.
class PkSystemClient {
public:
    virtual ~PkSystemClient() = default;
    // GET /systems/<id>; `id` must be a parsed PluralKit id (ArgumentError otherwise).
    [[nodiscard]] virtual QCoro::Task<PkSystemInfo> getSystemById(std::string id) = 0;
    // PATCH /systems/@me with the body.
    [[nodiscard]] virtual QCoro::Task<void> updateSystem(Json body) = 0;
};

// Makes a client for a token; the profile service asks for one per push or verification.
using PkSystemClientMaker =
    std::function<std::unique_ptr<PkSystemClient>(const std::string& token)>;

}  // namespace tambrel::members
