/*
 * Turns a caught exception into one short sentence for the person whose sync failed.
 * mirrorFailureSentence rethrows the stored exception and lets the catch clauses pick the kind;
 * some kinds are then refined by their text, through socket phrases, a named HTTP status or TLS
 * words. Where that function shows an exception's own text, it goes through genericFailureSentence
 * first, which masks tokens and limits the length. lanMirrorFailureMessage matches by type alone
 * and answers with a few words. Nothing is kept between calls except the compiled static patterns.
 */
#include "online/mirror_failure.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <algorithm>
#include <cctype>

#include "drop/verified_stream.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "online/gate_client.h"
#include "online/online_entry_pass.h"
#include "sync/remote_wtp_sync.h"
#include "sync/wtp/wtp_errors.h"

namespace tambrel::online {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, and bytes
// of UTF-8 text can be negative where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string reasonOf(const Error& error) { return error.reason().toStdString(); }

// A StateError's text is "Bad state: " + message; the sentence is the message.
std::string stateMessage(const StateError& error) {
    std::string text = reasonOf(error);
    constexpr std::string_view prefix = "Bad state: ";
    // Strips the prefix at the start and nowhere else: "Bad state: No active system to sync."
    // becomes "No active system to sync.". A text shorter than the prefix compares unequal and
    // stays whole.
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text;
}

// The HTTP status a transport or service failure names ("HTTP 500", "(503)"), or none.
std::optional<int> statusNamedIn(const std::string& text) {
    // The first match wins, and \b rejects longer numbers, so "(5000)" names no status. "open
    // failed (HTTP 403)" matches through the "HTTP " branch, "bind failed (403): ..." through the
    // bracket.
    static const QRegularExpression status(QStringLiteral("(?:HTTP |\\()([1-5][0-9][0-9])\\b"));
    const QRegularExpressionMatch match = status.match(QString::fromStdString(text));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

bool isTlsFailure(const std::string& text) {
    const std::string l = lower(text);
    return contains(l, "tls") || contains(l, "ssl") || contains(l, "certificate");
}

}  // namespace

ServerAddress serverAddressOf(const SyncEndpoint& target) {
    // The URL alone decides, by exact comparison; the label plays no part.
    return target.url == keys::builtInSyncEndpoint() ? ServerAddress::BuiltIn
                                                     : ServerAddress::Given;
}

std::string socketFailureSentence(const std::string& message, const std::string& osMessage,
                                  std::optional<int> osCode, ServerAddress address) {
    // Both texts are joined, so a phrase is found whichever of them carries it, and lowercased, so
    // the phrases below must be written in lower case.
    const std::string text = lower(message + " " + osMessage);
    // The platform client words a failed lookup "host not found" and a peer that went away
    // "connection closed"; they mean the same as the system's own phrases.
    if (contains(text, "failed host lookup") || contains(text, "nodename nor servname") ||
        contains(text, "host not found")) {
        // Nobody typed the built-in address: a lookup of it fails where this device is offline
        // or its name service is down.
        if (address == ServerAddress::BuiltIn) {
            return "couldn't look up its address — check that this device is connected to the "
                   "internet";
        }
        return "couldn't find that address — check the server URL";
    }
    // The codes catch a refusal whose text is in another language: "Verbindung abgelehnt" with 111
    // ends here. An empty osCode equals neither number.
    if (contains(text, "connection refused") || osCode == 61 || osCode == 111) {
        return "refused the connection — nothing is listening at that address";
    }
    if (contains(text, "no route to host") || contains(text, "network is unreachable") ||
        contains(text, "host is down")) {
        return "couldn't be reached from this device — check you are on the same network, and "
               "allow local network access if it was asked for";
    }
    if (contains(text, "connection reset") || contains(text, "broken pipe") ||
        contains(text, "connection closed")) {
        return "the connection dropped";
    }
    // Quotes the system's text in its original case, not the lowercased copy. `message` is used
    // for matching and is not quoted.
    if (!osMessage.empty()) return "the connection failed (" + osMessage + ")";
    return "the connection failed";
}

// Order matters: tokens are masked before the length is measured, and white space is folded and
// trimmed before the emptiness test, so " \n " counts as empty and gives "something went wrong".
std::string genericFailureSentence(const std::string& text) {
    QString out = QString::fromStdString(text);
    // A value ends at "&" or white space, so "a token=1&b token=2 c" becomes "a token=…&b token=…
    // c" and the other parameters survive.
    static const QRegularExpression token(QStringLiteral("token=[^&\\s]+"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    out.replace(token, QStringLiteral("token=…"));
    out.replace(space, QStringLiteral(" "));
    out = out.trimmed();
    if (out.isEmpty()) return "something went wrong";
    // Length is counted in QString units, where "…" is one, not in UTF-8 bytes, where it is three.
    // A text of 160 passes whole; one of 161 keeps its first 157 and gains "…".
    if (out.size() > static_cast<qsizetype>(kFailureSentenceLimit)) {
        out = out.left(static_cast<qsizetype>(kFailureSentenceLimit) - 3) + QStringLiteral("…");
    }
    return out.toStdString();
}

// Catch clauses are tried from top to bottom, so a type has to stand above any base class of it,
// or the base's sentence would hide its own. Keep that in mind when adding or moving a clause.
std::string mirrorFailureSentence(const std::exception_ptr& error, bool beforeSession,
                                  ServerAddress address) {
    // std::rethrow_exception needs a pointer that holds an exception, so an empty one is answered
    // here with "something went wrong".
    if (!error) return genericFailureSentence({});
    try {
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return genericFailureSentence(stateMessage(e));
    } catch (const OnlineServiceUnavailable& e) {
        // Without a status the text is shown, masked and cut; with one, as in "... right now
        // (500)", the fixed sentence replaces it.
        if (!statusNamedIn(reasonOf(e))) return genericFailureSentence(reasonOf(e));
        return "its sign-in service is having trouble on its side — try again later";
    } catch (const OnlineServiceError& e) {
        // A refusal with a status carries the service's own words after it; they are logged.
        if (!statusNamedIn(reasonOf(e))) return genericFailureSentence(reasonOf(e));
        return "its sign-in service turned this device's request down — try again later, and "
               "sign in again if it keeps happening";
    } catch (const TimeoutError&) {
        return beforeSession ? "didn't answer in time — check the address, and that the server "
                               "is running"
                             : "timed out before it finished";
    } catch (const SocketError& e) {
        // Passes no system text or code, so the phrase rules alone decide and the exception's own
        // words stay out: "network failure" yields just "the connection failed".
        return socketFailureSentence(reasonOf(e), {}, std::nullopt, address);
    } catch (const IoError& e) {
        // A TLS failure has no clause of its own here; it is told from other I/O errors by the
        // words in its text.
        if (isTlsFailure(reasonOf(e))) {
            return "the secure connection failed — check this device's date and time, and "
                   "whether something on the network is intercepting traffic";
        }
        return "the connection dropped — check your network and try again";
    } catch (const HttpProtocolError&) {
        return "the connection dropped — check your network and try again";
    } catch (const sync::wtp::WtpHttpTransportException& e) {
        const std::optional<int> status = statusNamedIn(e.message());
        // 500 to 599 blames the server; a lower status such as 403, or none at all, falls through
        // to the refusal below.
        if (status && *status >= 500) {
            return "the server ran into a problem on its side — try again later";
        }
        return "the server did not accept a sync connection";
    } catch (const sync::wtp::WtpSessionException&) {
        return "the connection dropped partway";
    } catch (const drop::BabVerificationException&) {
        return "data from the server could not be verified";
    } catch (const sync::IncompletePushException& e) {
        return "the server accepted " + std::to_string(e.accepted()) + " of " +
               std::to_string(e.total()) + " data cards";
    } catch (const IncompleteSyncException&) {
        return "it stopped partway; what came through is saved, and trying again finishes it";
    } catch (const FormatError&) {
        return "data from the server could not be verified";
    } catch (const graph::WillowKeystoreException&) {
        return "this device's key for the system did not match; sign in again with a recovery "
               "key";
    } catch (...) {
        // What an unexpected error says of itself (its type, an address, a server's reply) is
        // for the log the caller writes; the person reads what it means for them.
        return std::string(kUnexpectedFailureSentence);
    }
}

// Expects a pointer that holds an exception, as std::rethrow_exception requires. Counts, statuses
// and exception texts are left out, so the result is one of a fixed set of phrases.
std::string lanMirrorFailureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return "timed out";
    } catch (const IncompleteSyncException&) {
        return "sync did not finish";
    } catch (const sync::IncompletePushException&) {
        return "server did not accept the whole backup";
    } catch (const drop::BabVerificationException&) {
        return "received data could not be verified";
    } catch (const FormatError&) {
        return "received data could not be verified";
    } catch (const sync::wtp::WtpSessionException&) {
        return "connection closed";
    } catch (const sync::wtp::WtpConnectionFailure&) {
        return "connection closed";
    } catch (const TargetUnreachable&) {
        return "unreachable";
    } catch (...) {
        return "sync failed";
    }
}

// The choice between label, product name and URL is made in displayName.
std::string mirrorTargetLabel(const SyncEndpoint& target) { return displayName(target); }

}  // namespace tambrel::online
