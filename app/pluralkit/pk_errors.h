#pragma once

// What PluralKit itself reports as a failure: one family, with a class for each status callers
// tell apart and one for each error code they test.

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::pluralkit {

class PkException : public Error {
    TAMBREL_ERROR_CLASS(PkException)
public:
    explicit PkException(std::string message, std::optional<int> status = std::nullopt,
                         std::optional<int> code = std::nullopt);

    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] std::optional<int> status() const { return m_status; }
    [[nodiscard]] std::optional<int> code() const { return m_code; }
    // "PkException(<message>)", and each class's own form: the error's reason.
    [[nodiscard]] std::string textForm() const { return what(); }

protected:
    PkException(const std::string& textForm, std::string message, std::optional<int> status,
                std::optional<int> code);

private:
    std::string m_message;
    std::optional<int> m_status;
    std::optional<int> m_code;
};

// Any error status without a class of its own: "PkHttpException(<status>: <message>)"; its
// code stays none.
class PkHttpException : public PkException {
    TAMBREL_ERROR_CLASS(PkHttpException)
public:
    PkHttpException(std::string message, int status);
};

#define TAMBREL_PK_ERROR_CLASS(Name)                                                     \
    class Name : public PkException {                                                   \
        TAMBREL_ERROR_CLASS(Name)                                                       \
    public:                                                                             \
        explicit Name(std::string message, std::optional<int> status = std::nullopt,    \
                      std::optional<int> code = std::nullopt)                           \
            : PkException(#Name "(" + message + ")", message, status, code) {}          \
    };

// 400.
TAMBREL_PK_ERROR_CLASS(PkBadRequestException)
// 401 and 403 (stored as 403 for both).
TAMBREL_PK_ERROR_CLASS(PkUnauthorizedException)
// 404.
TAMBREL_PK_ERROR_CLASS(PkNotFoundException)

#undef TAMBREL_PK_ERROR_CLASS

// 429: "PkRateLimitException(retry after <ms>ms, scope: <scope or null>)".
class PkRateLimitException : public PkException {
    TAMBREL_ERROR_CLASS(PkRateLimitException)
public:
    explicit PkRateLimitException(int64_t retryAfterMs,
                                  std::optional<std::string> scope = std::nullopt);
    [[nodiscard]] int64_t retryAfterMs() const { return m_retryAfterMs; }
    [[nodiscard]] const std::optional<std::string>& scope() const { return m_scope; }

private:
    int64_t m_retryAfterMs;
    std::optional<std::string> m_scope;
};

// The error codes callers tell apart, each a fixed message, status and code; they print as the
// class they extend.
#define TAMBREL_PK_FIXED_ERROR(Name, Base, Message, Status, Code)     \
    class Name : public Base {                                       \
        TAMBREL_ERROR_CLASS(Name)                                    \
    public:                                                          \
        static constexpr int kCode = Code;                           \
        Name() : Base(Message, Status, Code) {}                      \
    };

TAMBREL_PK_FIXED_ERROR(PkNotOwnSystem, PkUnauthorizedException, "Not own system", 403, 30001)
TAMBREL_PK_FIXED_ERROR(PkNotOwnMember, PkUnauthorizedException, "Not own member", 403, 30002)
TAMBREL_PK_FIXED_ERROR(PkNotOwnGroup, PkUnauthorizedException, "Not own group", 403, 30003)
TAMBREL_PK_FIXED_ERROR(PkSystemNotFound, PkNotFoundException, "System not found", 404, 20001)
TAMBREL_PK_FIXED_ERROR(PkMemberNotFound, PkNotFoundException, "Member not found", 404, 20002)
TAMBREL_PK_FIXED_ERROR(PkSwitchNotFound, PkNotFoundException, "Switch not found", 404, 20004)
TAMBREL_PK_FIXED_ERROR(PkMessageNotFound, PkNotFoundException, "Message not found", 404, 20005)
TAMBREL_PK_FIXED_ERROR(PkGroupNotFound, PkNotFoundException, "Group not found", 404, 20008)
TAMBREL_PK_FIXED_ERROR(PkGuildNotFound, PkNotFoundException, "Guild not found", 404, 20009)

#undef TAMBREL_PK_FIXED_ERROR

// Throws the family member an error answer stands for. `body` is the answer's JSON object, or
// null when it had none: "code" (an integer) and "message" ("Unknown error" when absent).
[[noreturn]] void throwPkErrorFromResponse(int status, const Json& body);

}  // namespace tambrel::pluralkit
