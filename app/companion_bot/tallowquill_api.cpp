/*
 * Talks to Tallowquill over HTTP for one instance and turns its JSON answers into records. Most
 * calls get a token bound to a host, pass through authorized(), which sends by way of exchange()
 * and renews the token once after a 401, and end in successBody(), which turns a refused status
 * into an exception without the token in it. The host is compared again around the waits, because
 * an override can move the instance while a coroutine is suspended. The readers throw on a text
 * member of the wrong kind but are lenient with ids and numbers. The free functions at the end
 * list with wide pages first and fall back to narrow ones.
 */
#include "companion_bot/tallowquill_api.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QStringDecoder>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "companion_bot/tallowquill_oauth.h"
#include "core/text.h"
#include "graph/json_value.h"

namespace tambrel::companion_bot {
namespace {

constexpr std::string_view kTag = "TallowquillApi";

const Json* member(const Json& object, std::string_view key) {
    return graph::findKey(object, key);
}

// A member that must be a text when present (null counts as absent).
std::optional<std::string> textMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // A wrong kind throws instead of counting as absent, which ends the reading of the whole
    // record.
    if (!v->is_string()) {
        throw FormatError("Tallowquill member \"" + std::string(key) + "\" is not a text");
    }
    return v->get<std::string>();
}

// Lets an empty text count as absent, so that users of a record have one condition to test for a
// missing id.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// A text unchanged, a number as its decimal text; anything else none.
std::optional<std::string> idMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // The JSON text of the number is taken as it is, so unsigned values beyond the signed 64-bit
    // range keep their digits.
    if (v->is_number_integer()) return v->dump();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // A whole number written as a float loses its fraction: 42.0 becomes "42". The bound lies
        // just below 2^63 (about 9.22e18), since converting a larger double to int64_t is
        // undefined; such values and ones like 1.5 keep their JSON text.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
            return std::to_string(static_cast<int64_t>(d));
        }
        return v->dump();
    }
    return std::nullopt;
}

// An integer; a number truncated; a decimal text; else none.
std::optional<int64_t> integerValue(const Json* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_number_integer()) {
        // An unsigned value above INT64_MAX would change its value in the conversion, so it counts
        // as none.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
            return std::nullopt;
        }
        return v->get<int64_t>();
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Infinity, NaN and values near or beyond 2^63 have no defined conversion to int64_t. What
        // passes is cut toward zero: 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        int64_t out = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        // from_chars stops at the first character that does not fit and still reports success, so
        // the end is compared too: "12a" gives none, not 12. It skips no blanks and takes no plus
        // sign, so " 12" and "+12" give none as well.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
            return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

// A word that is not in the table gives unknown instead of an error, so an event with a new cause
// can still be read. The words are the server's hyphenated ones; nameOf() returns other spellings
// ("latchCleared" for "latch-cleared"), so its result cannot be fed back in here.
TallowquillSwitchCause causeOf(const std::optional<std::string>& text) {
    static constexpr std::pair<std::string_view, TallowquillSwitchCause> kCauses[] = {
        {"command", TallowquillSwitchCause::command},
        {"latch", TallowquillSwitchCause::latch},
        {"latch-cleared", TallowquillSwitchCause::latchCleared},
        {"latch-expired", TallowquillSwitchCause::latchExpired},
        {"reproxy", TallowquillSwitchCause::reproxy},
        {"autoproxy-off", TallowquillSwitchCause::autoproxyOff},
        {"integration", TallowquillSwitchCause::integration},
        {"alter-created", TallowquillSwitchCause::alterCreated},
    };
    if (!text) return TallowquillSwitchCause::unknown;
    for (const auto& [word, cause] : kCauses) {
        if (word == *text) return cause;
    }
    return TallowquillSwitchCause::unknown;
}

// The answer's text in UTF-8, decoded with the character set its content type names.
std::string decodedText(const HttpResponse& response) {
    const std::optional<std::string> type = response.header("Content-Type");
    // Without a content type or a charset in it the bytes are passed on as they are, which takes
    // them for UTF-8.
    if (!type) return response.body;
    std::string lower = *type;
    // tolower() is undefined for negative values, and a plain char above 127 can be negative,
    // hence the cast to unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("charset=");
    if (at == std::string::npos) return response.body;
    // The 8 is the length of "charset=". From `text/html; charset="ISO-8859-1"; x=y` this leaves
    // `"iso-8859-1"; x=y`, the next step cuts at the semicolon, and the quotes go last.
    std::string charset = lower.substr(at + 8);
    charset = charset.substr(0, charset.find(';'));
    charset = trimmedAscii(charset);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
        charset = charset.substr(1, charset.size() - 2);
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return response.body;
    QStringDecoder decoder(charset.c_str());
    // Qt may not know the character set; the undecoded bytes are then still better than no text,
    // since the JSON parser or the status mapping can go on with them.
    if (!decoder.isValid()) return response.body;
    const QString text = decoder(QByteArray::fromStdString(response.body));
    return toUtf8(text);
}

// Replaces the token wherever a server echoed it.
std::string withoutToken(std::string text, const std::string& token) {
    // An empty token would be found at every position and the loop would not end, and one of up to
    // three characters would also hit ordinary words of the message.
    if (token.size() < 4) return text;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), "[redacted]");
    }
    return text;
}

// A developer override moved the instance to another host while one of its tokens was in use.
TallowquillOAuthRetryableFailure hostChanged(TallowquillInstanceId id) {
    // Made here and thrown by the callers that compare hosts. It is the retryable kind, in
    // contrast to the TallowquillOAuthNeedsReconnect that authorized() throws once a renewed token
    // is refused as well.
    return TallowquillOAuthRetryableFailure(
        std::string(nameOf(id)) +
        " now points at another server; the token of the old one was not sent there");
}

// The status is 0 because the HTTP status was a success and it is the content that cannot be used.
TallowquillApiException badResponse(const std::string& message) {
    return TallowquillApiException(message, "bad-response", 0);
}

// Parses a text the client expects JSON in; "what" names it in the failure.
Json parseQuoted(const std::string& text, const std::string& what) {
    try {
        // Numeric alter ids are put in quotes before parsing. Parsed as numbers, ids too long for
        // 64 bits would become doubles and lose their last digits.
        return parseJson(quoteNumericAlterIds(text));
    } catch (...) {
        throw badResponse("Tallowquill returned something that was not JSON where a " + what +
                          " was expected.");
    }
}

// Compares with '0' to '9' directly, so the result does not depend on a locale and digits of other
// scripts are refused. An empty text is refused too.
bool allDigits(std::string_view text, size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A missing id or name becomes an empty text and does not fail the list. The pronouns and the
// avatar are read and thrown away, which still checks their kind: a number there throws, as it
// does for the username.
TallowquillAlterSummary readSummary(const Json& item) {
    if (!item.is_object()) throw FormatError("a Tallowquill alter list entry is not an object");
    TallowquillAlterSummary out;
    out.alterId = idMember(item, "alterId").value_or("");
    out.username = textMember(item, "username").value_or("");
    out.displayName = textMember(item, "displayName").value_or("");
    (void)textMember(item, "pronouns");
    (void)textMember(item, "avatarUrl");
    out.tambrelMemberId = nonEmpty(textMember(item, "tambrelMemberId"));
    return out;
}

TallowquillTag readTag(const Json& item) {
    TallowquillTag out;
    out.tagId = idMember(item, "tagId").value_or("");
    out.name = textMember(item, "tagFriendlyName").value_or("");
    return out;
}

// For answers that hold the alter at the top level; anything but an object gives none, while an
// object with wrong members can still throw in the reader.
std::optional<TallowquillAlter> alterObject(const Json& decoded) {
    if (!decoded.is_object()) return std::nullopt;
    return readTallowquillAlter(decoded);
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

std::string_view nameOf(TallowquillSwitchCause cause) {
    // There is no default branch, so a compiler that warns about unhandled enum values will point
    // here when a cause is added.
    switch (cause) {
        case TallowquillSwitchCause::command:
            return "command";
        case TallowquillSwitchCause::latch:
            return "latch";
        case TallowquillSwitchCause::latchCleared:
            return "latchCleared";
        case TallowquillSwitchCause::latchExpired:
            return "latchExpired";
        case TallowquillSwitchCause::reproxy:
            return "reproxy";
        case TallowquillSwitchCause::autoproxyOff:
            return "autoproxyOff";
        case TallowquillSwitchCause::integration:
            return "integration";
        case TallowquillSwitchCause::alterCreated:
            return "alterCreated";
        case TallowquillSwitchCause::unknown:
            break;
    }
    return "unknown";
}

// The server comes before the channel, as in "channel 12/34". A kind other than "channel" and
// "server" reads as "global", whatever it says.
std::string TallowquillSwitchScope::toText() const {
    if (kind == "channel") return "channel " + serverId.value_or("") + "/" + channelId.value_or("");
    if (kind == "server") return "server " + serverId.value_or("");
    return "global";
}

// Gives, for instance, "TallowquillSwitchEvent(#7 latch -> 42 @ server 12)"; an event without an
// alter names "nobody".
std::string TallowquillSwitchEvent::toText() const {
    return "TallowquillSwitchEvent(#" + std::to_string(seq) + " " + std::string(nameOf(cause)) +
           " -> " + alterId.value_or("nobody") + " @ " + scope.toText() + ")";
}

// `nowMs` is the caller's time and stands in when the event has no usable time of its own. Members
// that are missing take defaults, but a text member of the wrong kind throws.
TallowquillSwitchEvent readTallowquillSwitchEvent(const Json& object, int64_t nowMs) {
    if (!object.is_object()) throw FormatError("a Tallowquill switch event is not an object");
    TallowquillSwitchEvent event;
    event.eventId = textMember(object, "eventId").value_or("");
    event.seq = integerValue(member(object, "seq")).value_or(0);
    event.occurredAtMs = nowMs;
    if (const auto at = textMember(object, "occurredAt")) {
        // A text that is no ISO date leaves the caller's time in place. Qt takes a time without an
        // offset as local time.
        const QDateTime parsed = QDateTime::fromString(toQString(*at), Qt::ISODateWithMs);
        if (parsed.isValid()) event.occurredAtMs = parsed.toMSecsSinceEpoch();
    }
    event.cause = causeOf(textMember(object, "cause"));
    (void)textMember(object, "mode");
    if (const Json* scope = member(object, "scope"); scope != nullptr && scope->is_object()) {
        event.scope.kind = textMember(*scope, "kind").value_or("global");
        event.scope.serverId = nonEmpty(textMember(*scope, "serverId"));
        event.scope.channelId = nonEmpty(textMember(*scope, "channelId"));
    }
    // An id may arrive as text or number, and an empty one counts as none, which stands for
    // nobody.
    event.alterId = nonEmpty(idMember(object, "alterId"));
    event.previousAlterId = nonEmpty(idMember(object, "previousAlterId"));
    const Json* originMember = member(object, "origin");
    // An empty object takes the place of a missing origin, so the reads below need no check of
    // their own. The kind then becomes "discord", which isOwnSwitchEvent() does not count as ours.
    const Json origin =
        originMember != nullptr && originMember->is_object() ? *originMember : Json::object();
    event.originKind = textMember(origin, "kind").value_or("discord");
    event.originClientId = nonEmpty(textMember(origin, "clientId"));
    event.originAiApId = nonEmpty(textMember(origin, "aiapId"));
    return event;
}

// Tries the bot's own error list, then the OAuth form, then a plain sentence with the status. The
// message can repeat what the server echoed, so callers have to pass it through withoutToken()
// before it is shown or logged, as successBody() and authorized() do.
TallowquillApiException tallowquillErrorFromResponse(const HttpResponse& response) {
    const int s = response.status;
    try {
        const Json decoded = parseJson(decodedText(response));
        if (decoded.is_object()) {
            const Json* errors = member(decoded, "errors");
            if (errors != nullptr && errors->is_array() && !errors->empty() &&
                errors->front().is_object()) {
                // Just the first entry of the list is used. If its members are of the wrong kind,
                // the plain mapping at the end takes over, not the OAuth form, which belongs to
                // answers without a usable list.
                const Json& first = errors->front();
                const Json* type = member(first, "type");
                const Json* friendly = member(first, "friendly");
                if ((type == nullptr || type->is_string()) &&
                    (friendly == nullptr || friendly->is_string())) {
                    return TallowquillApiException(
                        friendly ? friendly->get<std::string>() : "Tallowquill rejected the request.",
                        type ? type->get<std::string>() : "unknown", s);
                }
            } else {
                // The OAuth form: {"error":"invalid_grant","error_description":"Expired."} gives
                // the message "Expired." and the code "invalid_grant". Without a description the
                // error word serves as both.
                const Json* taken = member(decoded, "error_description");
                if (taken == nullptr || taken->is_null()) taken = member(decoded, "error");
                const Json* code = member(decoded, "error");
                if (taken != nullptr && taken->is_string() &&
                    !taken->get_ref<const std::string&>().empty() &&
                    (code == nullptr || code->is_string())) {
                    return TallowquillApiException(taken->get<std::string>(),
                                                   code ? code->get<std::string>() : "unknown", s);
                }
            }
        }
    } catch (...) {
        // Not JSON: the plain mapping below.
    }
    // A 502 with an HTML page, for example, ends up here with the message "Tallowquill returned
    // HTTP 502." and the code "http-502".
    return TallowquillApiException("Tallowquill returned HTTP " + std::to_string(s) + ".",
                                   "http-" + std::to_string(s), s);
}

std::string_view aiApApplicationId() { return TAMBREL_AIAP_APPLICATION_ID; }

// Tells whether a switch was caused through the API by this client, so one matching id of the two
// is enough. An empty id on our side matches nothing, so an app without ids takes every event as
// foreign.
bool isOwnSwitchEvent(const TallowquillSwitchEvent& event, std::string_view clientId,
                      std::string_view aiApId) {
    if (event.originKind != "api") return false;
    if (!clientId.empty() && event.originClientId && *event.originClientId == clientId) {
        return true;
    }
    return !aiApId.empty() && event.originAiApId && *event.originAiApId == aiApId;
}

// ---- The client ------------------------------------------------------------------------------

std::shared_ptr<TallowquillApi> TallowquillApi::create(TallowquillApiParts parts) {
    // The requests call shared_from_this(), which needs an owning shared_ptr, so the object is put
    // into one at once.
    return std::shared_ptr<TallowquillApi>(new TallowquillApi(std::move(parts)));
}

// The HTTP client is moved on out of m_parts, so from here m_http alone tells whether the client
// is open. Its initialiser reads m_parts, which therefore has to be declared before it in the
// class.
TallowquillApi::TallowquillApi(TallowquillApiParts parts)
    : m_parts(std::move(parts)), m_http(std::move(m_parts.http)) {}

TallowquillApi::~TallowquillApi() = default;

// Gives up this object's share only. Later calls fail in token() or exchange(), while a send that
// is under way keeps its own share and runs on.
void TallowquillApi::close() { m_http.reset(); }

QCoro::Task<TallowquillApi::Bearer> TallowquillApi::token() {
    // A closed client touches nothing, not even its token source.
    if (!m_http) throw StateError(QStringLiteral("the Tallowquill client is closed"));
    if (!m_parts.accessToken) throw StateError(QStringLiteral("no Tallowquill token source"));
    auto getting = hostToken(m_parts.accessToken);
    Bearer bearer = co_await std::move(getting);
    co_return bearer;
}

// `get` is taken by value so that it lives in the coroutine's frame: authorized() passes a
// temporary lambda whose captures are still needed after the first wait.
QCoro::Task<TallowquillApi::Bearer> TallowquillApi::hostToken(
    std::function<QCoro::Task<std::string>()> get) {
    // The sign-in reads the tokens of the host the instance points at; should an override
    // change meanwhile, the token may belong to either, so it is not used at all.
    const std::string host = m_parts.instance().baseUrl();
    auto getting = get();
    std::string token = co_await std::move(getting);
    if (m_parts.instance().baseUrl() != host) throw hostChanged(m_parts.id);
    // Filled member by member: GCC 12 destroys an aggregate twice when a co_await sits in its
    // braces.
    Bearer bearer;
    bearer.token = std::move(token);
    bearer.host = host;
    co_return bearer;
}

QCoro::Task<HttpResponse> TallowquillApi::exchange(HttpRequest request) {
    // Checked here as well as in token(), because a close() can come while the token is awaited or
    // between two pages.
    if (!m_http) throw StateError(QStringLiteral("the Tallowquill client is closed"));
    // The send holds its own share of the HTTP client: after a time-out it runs on by itself,
    // also past a close().
    auto sendOn = [](std::shared_ptr<HttpClient> http,
                     HttpRequest r) -> QCoro::Task<HttpResponse> {
        // The lambda has no captures and gets everything as parameters, which are copied into the
        // coroutine's frame. Captures would belong to the lambda object, which is gone when
        // exchange() ends while the send may still be running.
        auto sending = http->send(std::move(r));
        HttpResponse response = co_await std::move(sending);
        co_return response;
    };
    // The limit is set twice: the HTTP request carries it itself, and withTimeLimit() applies it
    // to the waiting by the client's own clock.
    request.timeoutMs = m_parts.requestLimitMs;
    auto sending = sendOn(m_http, std::move(request));
    auto limited = withTimeLimit<HttpResponse>(*m_parts.clock, m_parts.requestLimitMs,
                                               std::move(sending), "Tallowquill request");
    HttpResponse response = co_await std::move(limited);
    co_return response;
}

// Sends a call and, after a 401, once more with a renewed token. `bearer` is the caller's own and
// is overwritten on renewal, so later pages use the new token and successBody() removes the right
// one; it has to outlive the task. Any status other than a repeated 401 is returned for the caller
// to judge.
QCoro::Task<HttpResponse> TallowquillApi::authorized(Call call, Bearer& bearer) {
    // Keeps the client alive over the waits even when the caller drops its share meanwhile.
    auto self = shared_from_this();
    const auto build = [&](const Bearer& b) {
        // A token goes only to the host it was given for: after an override changed the
        // instance's host (between pages, say) nothing more is sent with it.
        const std::string base = m_parts.instance().baseUrl();
        if (base != b.host) throw hostChanged(m_parts.id);
        HttpRequest request;
        request.method = call.method;
        request.url = base + call.path;
        request.headers = {{"Authorization", "Bearer " + b.token}, {"Accept", "application/json"}};
        if (call.body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = call.body->dump();
        }
        return request;
    };
    auto first = exchange(build(bearer));
    HttpResponse response = co_await std::move(first);
    // Without a way to renew, the 401 goes back like any other status and the caller maps it to an
    // error.
    if (response.status != 401 || !m_parts.renewToken) co_return response;

    log(kTag, std::string(nameOf(m_parts.id)) + " refused the access token; renewing it once.");
    // Renewal works on the sign-in of the current host. If the instance has moved, the refused
    // token says nothing about that sign-in, so it must not be renewed on its account.
    if (m_parts.instance().baseUrl() != bearer.host) throw hostChanged(m_parts.id);
    // The refused token is copied into the lambda, since `bearer` is overwritten as soon as the
    // renewal is done.
    auto renewing = hostToken([this, rejected = bearer.token] { return m_parts.renewToken(rejected); });
    bearer = co_await std::move(renewing);
    // build() runs again, so the second request carries the new token and the host is compared
    // anew. `call` was left unchanged, so method, path and body are the same.
    auto second = exchange(build(bearer));
    response = co_await std::move(second);
    if (response.status != 401) co_return response;
    const std::string reason =
        "the renewed access token was refused too (" +
        withoutToken(tallowquillErrorFromResponse(response).message(), bearer.token) + ")";
    // The refusal speaks for the host that refused: the sign-in it drops is that host's.
    if (m_parts.instance().baseUrl() != bearer.host) throw hostChanged(m_parts.id);
    // Awaited before the throw, so the refusal has been handled by the time the caller sees the
    // exception.
    if (m_parts.grantRefused) {
        auto refusing = m_parts.grantRefused(reason);
        co_await std::move(refusing);
    }
    throw TallowquillOAuthNeedsReconnect(reason);
}

// With `exactly` at 0 any 2xx passes; with 200, as fetchGuild() asks, a 204 is an error. The
// exception is built anew to clean the message, while code and status stay as mapped, because
// callers such as listTallowquillAlters() decide by the code.
std::string TallowquillApi::successBody(const HttpResponse& response, const std::string& token,
                                        int exactly) const {
    const bool ok = exactly != 0 ? response.status == exactly
                                 : response.status >= 200 && response.status < 300;
    if (!ok) {
        const TallowquillApiException mapped = tallowquillErrorFromResponse(response);
        throw TallowquillApiException(withoutToken(mapped.message(), token), mapped.code(),
                                      mapped.status());
    }
    return decodedText(response);
}

// Reads one page of the switch log behind the cursor `after`. The caller goes on with nextCursor
// for as long as hasMore is set.
QCoro::Task<TallowquillSwitchPage> TallowquillApi::fetchSwitches(int64_t after) {
    auto self = shared_from_this();
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    call.path = "/api/v1/users/@me/switches?after=" + std::to_string(after) +
                "&max=" + std::to_string(kSwitchPageSize);
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    const std::string text = successBody(response, bearer.token);
    // One reading serves the whole page, so events without a time of their own all get the same
    // one.
    const int64_t nowMs = m_parts.clock->nowMs();
    Json decoded;
    try {
        // Alter ids of any length keep all their digits.
        decoded = parseJson(quoteNumericMember(quoteNumericAlterIds(text), "previousAlterId"));
    } catch (...) {
        throw badResponse("Tallowquill returned something that was not JSON.");
    }
    const Json* events = member(decoded, "events");
    if (events == nullptr || !events->is_array()) {
        throw badResponse("Tallowquill returned no switch log.");
    }
    TallowquillSwitchPage page;
    // A single event that cannot be read throws and the whole page is lost with it, so no cursor
    // is returned that would step over the event.
    for (const Json& item : *events) page.events.push_back(readTallowquillSwitchEvent(item, nowMs));
    // Without a usable cursor the old one is kept: the next call asks from the same place again
    // and does not fall back to the start of the log.
    page.nextCursor = integerValue(member(decoded, "nextCursor")).value_or(after);
    const Json* more = member(decoded, "hasMore");
    // Anything but a real true, a text "true" included, ends the paging.
    page.hasMore = more != nullptr && more->is_boolean() && more->get<bool>();
    co_return page;
}

// Collects all pages of a list into one. `T` picks the reader and `alters` the list key and the
// messages, so the two have to agree. One token serves all pages, and authorized() replaces it in
// place if it is refused on the way.
template <typename T>
QCoro::Task<TallowquillListing<T>> TallowquillApi::listPages(std::string path, int pageSize,
                                                            bool alters) {
    auto self = shared_from_this();
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    const char* what = alters ? "alter list" : "tag list";
    const char* listKey = alters ? "alters" : "tags";
    TallowquillListing<T> listing;
    for (int page = 0; page < kPageCap; ++page) {
        Call call;
        // Page numbers start at 0, so the fourth page of 250 asks for skip=750. The product is
        // taken in 64 bits.
        call.path = path + "?max=" + std::to_string(pageSize) +
                    "&skip=" + std::to_string(int64_t(pageSize) * page);
        auto sending = authorized(std::move(call), bearer);
        const HttpResponse response = co_await std::move(sending);
        const Json decoded = parseQuoted(successBody(response, bearer.token), what);
        // The server may answer with the bare list or with an object that holds it under "alters"
        // or "tags".
        const Json* list = decoded.is_array() ? &decoded : member(decoded, listKey);
        if (list == nullptr || !list->is_array()) {
            throw badResponse(alters ? "Tallowquill returned no alter list."
                                     : "Tallowquill returned no tag list.");
        }
        size_t read = 0;
        std::vector<T> items;
        for (const Json& item : *list) {
            if constexpr (std::is_same_v<T, TallowquillAlterSummary>) {
                items.push_back(readSummary(item));
            } else {
                if (!item.is_object()) continue;
                items.push_back(readTag(item));
            }
            ++read;
        }
        for (T& item : items) listing.items.push_back(std::move(item));
        // A page that is not full is the last: 250, 250 and 40 entries take three requests. When
        // the total is an exact multiple of the page size, one more request brings the empty page
        // that ends the loop.
        if (read < size_t(pageSize)) co_return listing;
    }
    // Reached when kPageCap pages in a row came back full. The flag lets callers tell this listing
    // from one that ended by itself.
    listing.capped = true;
    if (alters) {
        log(kTag, "listAlters hit the " + std::to_string(kPageCap) + "-page cap at " +
                      std::to_string(pageSize) + " per page; returning " +
                      std::to_string(listing.items.size()) +
                      " alters and stopping. This listing is incomplete — members past it will "
                      "read as unmapped.");
    } else {
        log(kTag, "listTags hit the " + std::to_string(kPageCap) + "-page cap; returning " +
                      std::to_string(listing.items.size()) +
                      " tags. Tags past it will show as raw ids.");
    }
    co_return listing;
}

QCoro::Task<TallowquillListing<TallowquillAlterSummary>> TallowquillApi::listAlters(int pageSize) {
    auto listing = listPages<TallowquillAlterSummary>("/api/v1/users/@me/system/list-alters",
                                                      pageSize, true);
    co_return co_await std::move(listing);
}

QCoro::Task<TallowquillListing<TallowquillTag>> TallowquillApi::listTags(int pageSize) {
    auto listing =
        listPages<TallowquillTag>("/api/v1/users/@me/system/list-tags", pageSize, false);
    co_return co_await std::move(listing);
}

QCoro::Task<std::optional<TallowquillGuild>> TallowquillApi::fetchGuild(std::string guildId) {
    auto self = shared_from_this();
    // The id goes into the path without encoding, so anything but up to 20 digits is answered with
    // none before a token is even asked for.
    if (!allDigits(guildId, 20)) co_return std::nullopt;
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    call.path = "/api/v1/users/@me/guilds/" + guildId;
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    // These three mean that there is no guild to show and give none; any other status than 200
    // throws below.
    if (response.status == 403 || response.status == 404 || response.status == 503) {
        co_return std::nullopt;
    }
    const Json decoded = parseQuoted(successBody(response, bearer.token, 200), "guild");
    const Json* name = member(decoded, "name");
    if (name == nullptr || !name->is_string()) {
        throw badResponse("Tallowquill returned something unexpected for a guild.");
    }
    TallowquillGuild guild;
    guild.name = name->get<std::string>();
    // The icon may be missing or of another kind without harm, unlike the name, which is required.
    if (const Json* icon = member(decoded, "iconUrl"); icon != nullptr && icon->is_string()) {
        guild.iconUrl = icon->get<std::string>();
    }
    co_return guild;
}

// Both parameters are texts and the display name comes first, so a call with the two swapped would
// still compile. None means that the bot accepted the request but its answer was no object.
QCoro::Task<std::optional<TallowquillAlter>> TallowquillApi::createAlter(std::string displayName,
                                                                         std::string username) {
    auto self = shared_from_this();
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    call.method = "POST";
    call.path = "/api/v1/users/@me/system/create-alter";
    Json body = Json::object();
    body["username"] = username;
    body["displayName"] = displayName;
    call.body = std::move(body);
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    co_return alterObject(parseQuoted(successBody(response, bearer.token), "alter"));
}

QCoro::Task<std::optional<TallowquillAlter>> TallowquillApi::getAlter(std::string alterId) {
    auto self = shared_from_this();
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    // Encoded so that a "/" or "?" in the id stays part of this one path segment.
    call.path = "/api/v1/users/@me/alters/" + percentEncode(alterId);
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    // A missing alter is an answer here and not an error, so callers can tell it from a failed
    // request, which throws.
    if (response.status == 404) co_return std::nullopt;
    co_return parseTallowquillAlterReply(parseQuoted(successBody(response, bearer.token), "alter"));
}

// Sends an edit and returns the alter from the bot's answer. None can mean two things: there was
// nothing to send and no request was made, or the answer was no object.
QCoro::Task<std::optional<TallowquillAlter>> TallowquillApi::updateAlter(std::string alterId,
                                                                         Json fields) {
    auto self = shared_from_this();
    // An empty id would leave a path with an empty segment ("/alters//edit"). The status is 0
    // because nothing was sent.
    if (alterId.empty()) {
        throw TallowquillApiException("No Tallowquill alter ID to edit.", "no-alter-id", 0);
    }
    if (!fields.is_object() || fields.empty()) co_return std::nullopt;
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    call.method = "POST";
    call.path = "/api/v1/users/@me/alters/" + percentEncode(alterId) + "/edit";
    call.body = std::move(fields);
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    co_return alterObject(parseQuoted(successBody(response, bearer.token), "alter"));
}

QCoro::Task<void> TallowquillApi::pushFront(std::string alterId) {
    auto self = shared_from_this();
    if (alterId.empty()) {
        throw TallowquillApiException("No Tallowquill alter ID to push.", "no-alter-id", 0);
    }
    auto getting = token();
    Bearer bearer = co_await std::move(getting);
    Call call;
    call.method = "POST";
    call.path = "/api/v1/users/@me/front";
    // The inner pair makes this an object with the one key "alter", not a list.
    call.body = Json{{"alter", std::move(alterId)}};
    auto sending = authorized(std::move(call), bearer);
    const HttpResponse response = co_await std::move(sending);
    (void)successBody(response, bearer.token);
}

std::string TallowquillApi::projectionUrl(const TallowquillInstance& instance) {
    return instance.baseUrl() + std::string(kProjectionPath);
}

// Gives true when the server took the projection and false for a 404 or 501; any other status
// throws. It sends through exchange() and not authorized(), so a 401 is not followed by a renewal
// but throws like the rest.
QCoro::Task<bool> TallowquillApi::postProjection(Json capability) {
    auto self = shared_from_this();
    auto getting = token();
    const Bearer bearer = co_await std::move(getting);
    // One copy of the row serves both the comparison and the address, so the token goes to exactly
    // the host that was compared.
    const TallowquillInstance instance = m_parts.instance();
    if (instance.baseUrl() != bearer.host) throw hostChanged(m_parts.id);
    HttpRequest request;
    request.method = "POST";
    request.url = projectionUrl(instance);
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + bearer.token}};
    request.body = capability.dump();
    auto sending = exchange(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status >= 200 && response.status <= 299) co_return true;
    if (response.status == 404 || response.status == 501) co_return false;
    (void)successBody(response, bearer.token);  // throws the mapped error, the token kept out
    co_return false;
}

// Asks for wide pages and, if the server finds them too large, starts over from the first page
// with narrow ones. Nothing from the first attempt is kept, so no alter appears twice.
QCoro::Task<TallowquillListing<TallowquillAlterSummary>> listTallowquillAlters(
    std::shared_ptr<TallowquillApi> api) {
    try {
        auto wide = api->listAlters(TallowquillApi::kWidePage);
        co_return co_await std::move(wide);
    } catch (const TallowquillApiException& e) {
        // Every other failure goes on to the caller, since a smaller page would not cure it.
        if (e.code() != "max-too-high") throw;
    }
    log(kTag,
        "list-alters refused a 250-alter page; this server still has the 30 ceiling. Retrying "
        "at that size.");
    // The second attempt stands behind the handler because C++ does not allow co_await inside a
    // catch block.
    auto narrow = api->listAlters(TallowquillApi::kNarrowPage);
    co_return co_await std::move(narrow);
}

// Works like the alter listing, but tags are an extra: when the token lacks the scope for them,
// the result is an empty listing and not an error, and the rest of the app goes on without tag
// names.
QCoro::Task<TallowquillListing<TallowquillTag>> listTallowquillTags(
    std::shared_ptr<TallowquillApi> api) {
    try {
        auto wide = api->listTags(TallowquillApi::kWidePage);
        co_return co_await std::move(wide);
    } catch (const TallowquillApiException& e) {
        // Tested before the page size, because a scope refusal would come back at any size and a
        // retry would be wasted.
        if (e.isScopeRefusal()) {
            log(kTag, "list-tags refused for want of tags:read; tag rows will show raw ids.");
            co_return TallowquillListing<TallowquillTag>{};
        }
        if (e.code() != "max-too-high") throw;
    }
    // Needs a handler of its own: the scope refusal can just as well come in answer to the narrow
    // request. A second "max-too-high" is thrown on, as there is no smaller size to try.
    try {
        auto retry = api->listTags(TallowquillApi::kNarrowPage);
        co_return co_await std::move(retry);
    } catch (const TallowquillApiException& e) {
        if (!e.isScopeRefusal()) throw;
        log(kTag, "list-tags refused for want of tags:read; tag rows will show raw ids.");
    }
    co_return TallowquillListing<TallowquillTag>{};
}

}  // namespace tambrel::companion_bot
