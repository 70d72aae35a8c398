/*
 * Turns a caught sync error into a kind with an optional detail, and that kind into an English
 * sentence. The first step rethrows the stored exception and lets an ordered list of catch clauses
 * sort it; the second is a plain switch that needs no exception. Between them only a SyncFailure
 * value travels, so it can be kept, compared or worded elsewhere. Detail is filled just for the
 * kinds whose sentence quotes someone else's words.
 */
#include "pluralkit/sync_error_message.h"

#include "core/error_kind.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "online/gate_client.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_errors.h"
#include "pluralkit/tallowquill_errors.h"
#include "pluralkit/tallowquill_member_push.h"

namespace tambrel::pluralkit {

namespace {

using Kind = SyncFailureKind;

std::string typeNameOf(const std::exception& e) { return errorKindName(e); }

SyncFailure of(Kind kind, std::string detail = {}) { return SyncFailure{kind, std::move(detail)}; }

}  // namespace

SyncFailure syncFailureOf(const std::exception_ptr& error) {
    // std::rethrow_exception requires a non-null pointer, so an empty one is answered here,
    // without a log entry.
    if (!error) return of(Kind::unexpected);
    // The first matching clause wins, so a class must stand above any of its bases, or the broader
    // clause would swallow it. Among plain HTTP errors, a status of 503 gives serverTrouble, while
    // a missing status counts as 0 and gives refused.
    try {
        std::rethrow_exception(error);
    } catch (const PkSyncPausedException&) {
        return of(Kind::paused);
    } catch (const PkRateLimitException&) {
        return of(Kind::rateLimited);
    } catch (const PkUnauthorizedException&) {
        return of(Kind::tokenRejected);
    } catch (const PkNotFoundException&) {
        return of(Kind::notFound);
    } catch (const PkBadRequestException&) {
        return of(Kind::badRequest);
    } catch (const PkHttpException& e) {
        // PluralKit's own text for these is a status line or "Unknown error": it tells the user
        // nothing, so it stays in the log.
        return of(e.status().value_or(0) >= 500 ? Kind::serverTrouble : Kind::refused);
    } catch (const PkException& e) {
        // Takes the PluralKit errors that no clause above has claimed; their message goes on to
        // the user.
        return of(Kind::pluralKitSaid, e.message());
    } catch (const TallowquillOAuthRetryableFailure&) {
        return of(Kind::renewFailed);
    } catch (const TallowquillApiException& e) {
        // The codes are tested before the status because they are more precise: an account without
        // a system needs different advice from a general refusal, whatever status came with it.
        if (e.code() == "no-system") return of(Kind::noBotSystem);
        if (e.isTokenRejection()) return of(Kind::signInRejected);
        // An answer the client could not read, or one that named no reason and so carries only
        // its status: their texts are for the log, not for a person.
        if (e.code() == "bad-response") return of(Kind::unexpectedAnswer);
        // Must precede the status test: a code such as http-404 with status 404 would otherwise
        // pass as botSaid and show its bare text to the user.
        if (e.code().starts_with("http-")) return of(Kind::botServer);
        // With a code not handled above, status 409 shows the bot's own message, while 502 falls
        // through to the general server sentence.
        if (e.status() < 500) return of(Kind::botSaid, e.message());
        return of(Kind::botServer);
    } catch (const TallowquillOAuthFailed&) {
        // Unlike the retryable failure above, which suggests trying again, this one tells the user
        // to reconnect the account.
        return of(Kind::signInExpired);
    } catch (const TimeoutError&) {
        return of(Kind::connection);
    } catch (const SocketError&) {
        return of(Kind::connection);
    } catch (const HttpProtocolError&) {
        return of(Kind::connection);
    } catch (const IoError&) {
        return of(Kind::connection);
    } catch (const FileSystemError&) {
        return of(Kind::connection);
    } catch (const FormatError&) {
        // Shares its kind with the bot's bad-response code, so an unreadable answer is worded
        // alike whichever way it is reported.
        return of(Kind::unexpectedAnswer);
    } catch (const StateError& e) {
        return of(Kind::stateReason, shownReason(e).toStdString());
    } catch (const TallowquillOAuthCanceled&) {
        return of(Kind::canceled);
    } catch (const online::OnlineServiceUnavailable&) {
        return of(Kind::onlineUnreachable);
    } catch (const online::OnlineServiceError& e) {
        return of(Kind::onlineReason, e.reason().toStdString());
    } catch (const std::exception& e) {
        // Type and text go to the log only; the returned failure has an empty detail, so neither
        // can reach the screen.
        const std::string type = typeNameOf(e);
        log(LogLevel::Warning, "syncErrorMessage", "unmapped " + type + ": " + e.what());
        return of(Kind::unexpected);
    } catch (...) {
        // Reached by thrown values not derived from std::exception, which have no what() to log.
        log(LogLevel::Warning, "syncErrorMessage", "unmapped unknown error");
        return of(Kind::unexpected);
    }
}

std::string syncFailureText(const SyncFailure& failure) {
    // There is no default, so a compiler that checks enum switches can point out a new kind left
    // without a sentence.
    switch (failure.kind) {
        case Kind::paused:
            return "PluralKit sync is paused after repeated failures - try again later.";
        case Kind::rateLimited:
            return "PluralKit is rate-limiting requests - try again shortly.";
        case Kind::tokenRejected:
            return "PluralKit token was rejected - check it in settings.";
        case Kind::notFound:
            return "PluralKit could not find the requested resource.";
        case Kind::badRequest:
            return "PluralKit rejected the request - the data may be invalid.";
        case Kind::serverTrouble:
            return "PluralKit is having trouble right now, so nothing was synced - try again in "
                   "a few minutes.";
        case Kind::refused:
            return "PluralKit refused the request, so nothing was synced - try again later.";
        case Kind::pluralKitSaid:
            return "PluralKit error - " + failure.detail;
        case Kind::renewFailed:
            return "Could not renew the sign-in. Check your network and try again.";
        case Kind::noBotSystem:
            return "This account has no system with the bot yet. Create one there, then sync "
                   "again.";
        case Kind::signInRejected:
            return "The sign-in was rejected. Disconnect and connect the account again.";
        // syncFailureOf does not return this kind; the sentence serves callers that build the
        // SyncFailure themselves.
        case Kind::listingRefused:
            return "This link can no longer list alters. Re-link the account to renew the grant.";
        // The detail is the whole sentence here, so an empty detail gives an empty text.
        case Kind::botSaid:
        case Kind::stateReason:
        case Kind::onlineReason:
            return failure.detail;
        case Kind::botServer:
            return "The bot server had a problem. Try again shortly.";
        case Kind::signInExpired:
            return "The sign-in has expired. Disconnect and connect the account again.";
        case Kind::connection:
            return "Connection failed - check your network and try again.";
        case Kind::unexpectedAnswer:
            return "The server sent something unexpected - try again shortly.";
        case Kind::canceled:
            return "Sign-in was canceled.";
        case Kind::onlineUnreachable:
            return "Tambrel Online is unreachable - try again shortly.";
        case Kind::unexpected:
            break;
    }
    // The kind of an unforeseen failure names nothing a person can act on: it goes to the log.
    return "The sync stopped on a problem Tambrel did not expect - try again, and send a report if "
           "it keeps happening.";
}

// Each call classifies afresh and logs an unmapped error again; a caller that needs both kind and
// text should call syncFailureOf once and reuse its result.
std::string syncErrorMessage(const std::exception_ptr& error) {
    return syncFailureText(syncFailureOf(error));
}

}  // namespace tambrel::pluralkit
