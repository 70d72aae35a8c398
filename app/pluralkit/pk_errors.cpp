/*
 * Builds PluralKit's exceptions and picks the one an error answer stands for.
 * throwPkErrorFromResponse goes by the HTTP status first and, for 401, 403 and 404, by the error
 * code in the body. The constructors here end in the protected PkException one, which gives the
 * printed text to Error and keeps the bare message, status and code beside it.
 */
#include "pluralkit/pk_errors.h"

#include "graph/json_value.h"

namespace tambrel::pluralkit {

// `message` is copied, not moved: the arguments are evaluated in no fixed order, and a move could
// empty it before the text is built.
PkException::PkException(std::string message, std::optional<int> status, std::optional<int> code)
    : PkException("PkException(" + message + ")", message, status, code) {}

PkException::PkException(const std::string& textForm, std::string message,
                         std::optional<int> status, std::optional<int> code)
    : Error(textForm), m_message(std::move(message)), m_status(status), m_code(code) {}

PkHttpException::PkHttpException(std::string message, int status)
    : PkException("PkHttpException(" + std::to_string(status) + ": " + message + ")", message,
                  status, std::nullopt) {}

// The base is built before the members, so `scope` is still intact for the text and is moved only
// afterwards. 500 without a scope prints "PkRateLimitException(retry after 500ms, scope: null)".
PkRateLimitException::PkRateLimitException(int64_t retryAfterMs, std::optional<std::string> scope)
    : PkException("PkRateLimitException(retry after " + std::to_string(retryAfterMs) +
                      "ms, scope: " + scope.value_or("null") + ")",
                  "Rate limited", 429, std::nullopt),
      m_retryAfterMs(retryAfterMs),
      m_scope(std::move(scope)) {}

namespace {

// Only an integer counts: a code sent as the text "30001" reads as none.
std::optional<int> codeOf(const Json& body) {
    const Json* code = graph::findKey(body, "code");
    if (code == nullptr || !code->is_number_integer()) return std::nullopt;
    return code->get<int>();
}

}  // namespace

void throwPkErrorFromResponse(int status, const Json& body) {
    const std::optional<int> code = codeOf(body);
    const auto message = graph::textAt(body, "message");
    std::string text = message ? std::string(*message) : std::string("Unknown error");
    switch (status) {
        case 400:
            throw PkBadRequestException(std::move(text), 400, code);
        case 401:
        case 403:
            // 0 matches no case, so a missing code takes the default. A matched code uses its
            // class's fixed message and drops the one from the body.
            switch (code.value_or(0)) {
                case PkNotOwnSystem::kCode: throw PkNotOwnSystem();
                case PkNotOwnMember::kCode: throw PkNotOwnMember();
                case PkNotOwnGroup::kCode: throw PkNotOwnGroup();
                default: throw PkUnauthorizedException(std::move(text), 403, code);
            }
        case 404:
            // Codes are tested only within their own status: a 404 carrying 30001 becomes a plain
            // PkNotFoundException that keeps the code.
            switch (code.value_or(0)) {
                case PkSystemNotFound::kCode: throw PkSystemNotFound();
                case PkMemberNotFound::kCode: throw PkMemberNotFound();
                case PkSwitchNotFound::kCode: throw PkSwitchNotFound();
                case PkMessageNotFound::kCode: throw PkMessageNotFound();
                case PkGroupNotFound::kCode: throw PkGroupNotFound();
                case PkGuildNotFound::kCode: throw PkGuildNotFound();
                default: throw PkNotFoundException(std::move(text), 404, code);
            }
        case 429: {
            // Used when "retry_after" is missing or not a number. A fraction is cut off, so 1250.9
            // gives 1250.
            int64_t retryAfter = 500;
            if (const Json* v = graph::findKey(body, "retry_after"); v != nullptr && v->is_number()) {
                retryAfter = v->is_number_integer() ? v->get<int64_t>()
                                                    : static_cast<int64_t>(v->get<double>());
            }
            throw PkRateLimitException(retryAfter);
        }
        default:
            throw PkHttpException(std::move(text), status);
    }
}

}  // namespace tambrel::pluralkit
