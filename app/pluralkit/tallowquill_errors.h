#pragma once

// The failures of the companion bot's sign-in. They live below the bot's own room so that the
// one sentence-maker of integration syncs (syncErrorMessage) can tell them apart; the bot's
// sign-in client throws them.

#include <string>

#include "core/errors.h"

namespace tambrel::pluralkit {

// The user closed the sign-in page; nothing to report.
class TallowquillOAuthCanceled : public Error {
    TAMBREL_ERROR_CLASS(TallowquillOAuthCanceled)
public:
    TallowquillOAuthCanceled() : Error("TallowquillOAuthCanceled") {}
};

// Sign-in or token handling failed; trying again the same way will not help. The message holds
// no token.
class TallowquillOAuthFailed : public Error {
    TAMBREL_ERROR_CLASS(TallowquillOAuthFailed)
public:
    explicit TallowquillOAuthFailed(const std::string& message)
        : TallowquillOAuthFailed("TallowquillOAuthFailed: ", message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

protected:
    TallowquillOAuthFailed(const std::string& prefix, const std::string& message)
        : Error(prefix + message), m_message(message) {}

private:
    std::string m_message;
};

// The grant is no longer valid: the tokens were deleted and the user must sign in again.
class TallowquillOAuthNeedsReconnect : public TallowquillOAuthFailed {
    TAMBREL_ERROR_CLASS(TallowquillOAuthNeedsReconnect)
public:
    explicit TallowquillOAuthNeedsReconnect(const std::string& message)
        : TallowquillOAuthFailed("TallowquillOAuthNeedsReconnect: ", message) {}
};

// The browser sign-in was not finished within the time allowed; the listener is closed.
class TallowquillOAuthTimedOut : public TallowquillOAuthFailed {
    TAMBREL_ERROR_CLASS(TallowquillOAuthTimedOut)
public:
    explicit TallowquillOAuthTimedOut(const std::string& message)
        : TallowquillOAuthFailed("TallowquillOAuthFailed: ", message) {}
};

// No browser opened the sign-in page (none set up, or it refused); the listener is closed.
class TallowquillOAuthNoBrowser : public TallowquillOAuthFailed {
    TAMBREL_ERROR_CLASS(TallowquillOAuthNoBrowser)
public:
    explicit TallowquillOAuthNoBrowser(const std::string& message)
        : TallowquillOAuthFailed("TallowquillOAuthFailed: ", message) {}
};

// A transient failure or a superseded attempt; the caller may try again.
class TallowquillOAuthRetryableFailure : public Error {
    TAMBREL_ERROR_CLASS(TallowquillOAuthRetryableFailure)
public:
    explicit TallowquillOAuthRetryableFailure(const std::string& message)
        : Error("TallowquillOAuthRetryableFailure: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

}  // namespace tambrel::pluralkit
