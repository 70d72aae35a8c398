#pragma once

#include <exception>
#include <string>

namespace tambrel::pluralkit {

// What made an integration sync fail, as the screens word it: PluralKit's own errors by class,
// the companion bot's sign-in and answers, transport failures and time-outs, unreadable answers,
// state errors and the online service's errors.
enum class SyncFailureKind {
    unexpected,         // an error of a kind nobody foresaw
    paused,             // PluralKit sync paused after repeated failures
    rateLimited,        // PluralKit is rate-limiting
    tokenRejected,      // PluralKit rejected the token
    notFound,           // PluralKit could not find what was asked for
    badRequest,         // PluralKit rejected the request's data
    serverTrouble,      // PluralKit failed on its side
    refused,            // PluralKit refused the request otherwise
    pluralKitSaid,      // `detail`: PluralKit's own words
    renewFailed,        // the bot's sign-in could not be renewed (retryable)
    noBotSystem,        // the bot account has no system yet
    signInRejected,     // the bot rejected the sign-in
    listingRefused,     // the bot's grant no longer lets this link list alters
    botSaid,            // `detail`: the bot's answer, in the user's words
    botServer,          // the bot's server failed
    signInExpired,      // the bot's sign-in failed or needs reconnecting
    connection,         // network, time-out or local file trouble
    unexpectedAnswer,   // a server sent something unreadable
    stateReason,        // `detail`: the shown reason of a state error
    canceled,           // the sign-in was canceled
    onlineUnreachable,  // Tambrel Online could not be reached
    onlineReason,       // `detail`: the online service's reason
};

struct SyncFailure {
    SyncFailureKind kind = SyncFailureKind::unexpected;
    std::string detail;
    bool operator==(const SyncFailure&) const = default;
};

// The kind of a failed sync's error. An error of any other kind is logged once as unmapped (its
// type and text) and reads as `unexpected`, naming no type.
[[nodiscard]] SyncFailure syncFailureOf(const std::exception_ptr& error);

// The sentence of a failure in the source language, for the places that keep it as text (the
// sync job state, logs, reporters).
[[nodiscard]] std::string syncFailureText(const SyncFailure& failure);

// syncFailureText of syncFailureOf.
[[nodiscard]] std::string syncErrorMessage(const std::exception_ptr& error);

}  // namespace tambrel::pluralkit
