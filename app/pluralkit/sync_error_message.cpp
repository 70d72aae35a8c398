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

constexpr const char* kConnectionFailed = "Connection failed - check your network and try again.";
// The kind of an unforeseen failure names nothing a person can act on: it goes to the log.
constexpr const char* kUnexpected =
    "The sync stopped on a problem Tambrel did not expect - try again, and send a report if it "
    "keeps happening.";

std::string typeNameOf(const std::exception& e) { return errorKindName(e); }

}  // namespace

std::string syncErrorMessage(const std::exception_ptr& error) {
    if (!error) return kUnexpected;
    try {
        std::rethrow_exception(error);
    } catch (const PkSyncPausedException&) {
        return "PluralKit sync is paused after repeated failures - try again later.";
    } catch (const PkRateLimitException&) {
        return "PluralKit is rate-limiting requests - try again shortly.";
    } catch (const PkUnauthorizedException&) {
        return "PluralKit token was rejected - check it in settings.";
    } catch (const PkNotFoundException&) {
        return "PluralKit could not find the requested resource.";
    } catch (const PkBadRequestException&) {
        return "PluralKit rejected the request - the data may be invalid.";
    } catch (const PkHttpException& e) {
        // PluralKit's own text for these is a status line or "Unknown error": it tells the user
        // nothing, so it stays in the log.
        if (e.status().value_or(0) >= 500) {
            return "PluralKit is having trouble right now, so nothing was synced - try again in "
                   "a few minutes.";
        }
        return "PluralKit refused the request, so nothing was synced - try again later.";
    } catch (const PkException& e) {
        return "PluralKit error - " + e.message();
    } catch (const TallowquillOAuthRetryableFailure&) {
        return "Could not renew the sign-in. Check your network and try again.";
    } catch (const TallowquillApiException& e) {
        if (e.code() == "no-system") {
            return "This account has no system with the bot yet. Create one there, then sync "
                   "again.";
        }
        if (e.isTokenRejection()) {
            return "The sign-in was rejected. Disconnect and connect the account again.";
        }
        if (e.status() < 500) return e.message();  // the bot's answer, in the user's words
        return "The bot server had a problem. Try again shortly.";
    } catch (const TallowquillOAuthFailed&) {
        return "The sign-in has expired. Disconnect and connect the account again.";
    } catch (const TimeoutError&) {
        return kConnectionFailed;
    } catch (const SocketError&) {
        return kConnectionFailed;
    } catch (const HttpProtocolError&) {
        return kConnectionFailed;
    } catch (const IoError&) {
        return kConnectionFailed;
    } catch (const FileSystemError&) {
        return kConnectionFailed;
    } catch (const FormatError&) {
        return "The server sent something unexpected - try again shortly.";
    } catch (const StateError& e) {
        return shownReason(e).toStdString();
    } catch (const TallowquillOAuthCanceled&) {
        return "Sign-in was canceled.";
    } catch (const online::OnlineServiceUnavailable&) {
        return "Tambrel Online is unreachable - try again shortly.";
    } catch (const online::OnlineServiceError& e) {
        return e.reason().toStdString();
    } catch (const std::exception& e) {
        const std::string type = typeNameOf(e);
        log(LogLevel::Warning, "syncErrorMessage", "unmapped " + type + ": " + e.what());
        return kUnexpected;
    } catch (...) {
        log(LogLevel::Warning, "syncErrorMessage", "unmapped unknown error");
        return kUnexpected;
    }
}

}  // namespace tambrel::pluralkit
