/*
 * Answers PluralKit v2 API requests from JSON objects held in memory, so what a client writes
 * shows up in its later reads. Requests come in through the owned FakeOnlineServer to answer(),
 * where scripted failures and answers go first, then the token check, and then the path picks the
 * system, member, group or switch handler. Members and groups are keyed by a compact id. Switches
 * sit in one list kept newest first, and both the fronters answer and the paging rely on that
 * order.
 */
#include "core/testing/fake_pluralkit_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tambrel::testing {

namespace {

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

// The HTTP status and the code in the body are separate numbers: an unknown member gives status
// 404 with code 20002.
FakeHttpAnswer errorAnswer(int status, const std::string& message, int code) {
    return jsonAnswer(status, Json{{"message", message}, {"code", code}});
}

// Gives one key to ids that differ only in dashes or letter case: "AB-cde" becomes "abcde".
// Storing and looking up members and groups both go through it, so they must keep using the same
// form.
std::string compactId(const std::string& id) {
    std::string out;
    for (char c : id) {
        if (c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Text that is empty or not an ISO date counts as 0, the start of 1970, so such a switch sorts
// behind those with a later time.
qint64 timeOfText(const std::string& text) {
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

qint64 timeOf(const Json& sw) { return timeOfText(sw.value("timestamp", std::string())); }

// "00000000-0000-4000-<kind>-<n as 12 hex digits>".
std::string hexUuid(int kind, int n) {
    // The text is 36 characters plus the terminator. Kind 0x8000 with n = 1 gives
    // "00000000-0000-4000-8000-000000000001"; the kind keeps members, groups and switches apart
    // even when they share a number.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04x-%012x", kind, n);
    return text;
}

// Returns nothing both for text that does not parse, an empty body included, and for JSON that is
// not an object. The handlers call it for every method and turn the empty result into a 400 only
// where they need a body.
std::optional<Json> bodyObject(const FakeHttpRequest& request) {
    try {
        Json body = Json::parse(request.body.toStdString());
        if (body.is_object()) return body;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

}  // namespace

FakePluralKitServer::FakePluralKitServer() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakePluralKitServer::~FakePluralKitServer() = default;

std::string FakePluralKitServer::baseUrl() const { return m_server->httpUrl("/v2"); }

// `ownSystemId` is used as a key into m_systems without any conversion, so it must be written
// exactly like the "id" of the system passed to addSystem().
void FakePluralKitServer::setToken(std::string token, std::string ownSystemId) {
    m_token = std::move(token);
    m_ownId = std::move(ownSystemId);
}

// The key is the id as given, while idFor() compares it with a lower-cased id without dashes, so
// the id has to be in that form already. Adding the same id again replaces the system.
void FakePluralKitServer::addSystem(Json system) {
    // Read before the move below, which empties `system`.
    const std::string id = system.value("id", std::string());
    m_systems[id] = std::move(system);
}

// Each call makes one later request fail with 429; several calls are used up in order.
void FakePluralKitServer::queueTooManyRequests(int64_t retryAfterMs) {
    m_tooMany.push_back(retryAfterMs);
}

// Takes the short id or the UUID, and gives a null Json when neither matches.
Json FakePluralKitServer::system(const std::string& id) const {
    const auto it = m_systems.find(idFor(id));
    return it == m_systems.end() ? Json() : it->second;
}

const std::vector<FakeHttpRequest>& FakePluralKitServer::requests() const {
    return m_server->httpRequests();
}

// Maps a short id or a UUID to the key in m_systems, or to an empty string when there is no match.
// Only the wanted id is lower-cased, so stored UUIDs must be in lower case; their dashes do not
// matter.
std::string FakePluralKitServer::idFor(const std::string& idOrUuid) const {
    std::string wanted;
    for (char c : idOrUuid) {
        if (c != '-')
            wanted.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (const auto& [id, system] : m_systems) {
        std::string uuid;
        for (char c : system.value("uuid", std::string())) {
            if (c != '-') uuid.push_back(c);
        }
        // Without the empty check, a system that has no UUID would match an empty id.
        if (id == wanted || (!uuid.empty() && uuid == wanted)) return id;
    }
    return {};
}

void FakePluralKitServer::queueAnswer(int status, std::string body) {
    m_queued.emplace_back(status, std::move(body));
}

void FakePluralKitServer::addMember(Json member) {
    const std::string id = compactId(member.value("id", std::string()));
    m_members[id] = std::move(member);
}

void FakePluralKitServer::addGroup(Json group) {
    const std::string id = compactId(group.value("id", std::string()));
    m_groups[id] = std::move(group);
}

void FakePluralKitServer::addSwitch(Json sw) {
    m_switches.push_back(std::move(sw));
    // Newest first. The sort is stable, so a switch with the same time as an existing one lands
    // behind it.
    std::stable_sort(m_switches.begin(), m_switches.end(), [](const Json& a, const Json& b) {
        return timeOf(a) > timeOf(b);
    });
}

// Sorts once for the whole batch and ends in the same order as adding the switches one at a time.
void FakePluralKitServer::addSwitches(std::vector<Json> switches) {
    for (Json& sw : switches) m_switches.push_back(std::move(sw));
    std::stable_sort(m_switches.begin(), m_switches.end(), [](const Json& a, const Json& b) {
        return timeOf(a) > timeOf(b);
    });
}

Json FakePluralKitServer::member(const std::string& id) const {
    const auto it = m_members.find(compactId(id));
    return it == m_members.end() ? Json() : it->second;
}

Json FakePluralKitServer::group(const std::string& id) const {
    const auto it = m_groups.find(compactId(id));
    return it == m_groups.end() ? Json() : it->second;
}

// Makes "n" plus four letters, lowest digit first in base 26: 0 gives "naaaa", 1 gives "nbaaa" and
// 27 gives "nbbaa". The letters repeat after 26^4 = 456976 numbers.
std::string FakePluralKitServer::newShortId() {
    std::string id = "n";
    int n = m_nextId++;
    for (int i = 0; i < 4; ++i, n /= 26) id.push_back(static_cast<char>('a' + n % 26));
    return id;
}

FakeHttpAnswer FakePluralKitServer::answer(const FakeHttpRequest& request) {
    // Comes before everything else, so queued answers and 429s are not used up while the server is
    // unreachable. The flag is not cleared here, whereas the hold below lasts for one request.
    if (m_unreachable) {
        FakeHttpAnswer dropped;
        dropped.dropConnection = true;
        return dropped;
    }
    if (m_holdNext) {
        m_holdNext = false;
        FakeHttpAnswer held;
        held.neverAnswer = true;
        return held;
    }
    // A queued answer goes out whatever the path or the token, and ahead of a waiting 429.
    if (!m_queued.empty()) {
        auto [status, body] = std::move(m_queued.front());
        m_queued.pop_front();
        FakeHttpAnswer queued;
        queued.status = status;
        queued.body = QByteArray::fromStdString(body);
        return queued;
    }
    if (!m_tooMany.empty()) {
        const int64_t wait = m_tooMany.front();
        m_tooMany.pop_front();
        return jsonAnswer(429, Json{{"message", "429: too many requests"},
                                    {"retry_after", wait},
                                    {"scope", "generic"}});
    }
    // The header must equal the token itself, with no scheme word in front. The empty check
    // matters because a request without the header yields an empty string, which would equal an
    // unset token.
    if (m_token.empty() || headerOf(request, "Authorization") != m_token) {
        return errorAnswer(401, "401: Missing or invalid Authorization header", 0);
    }
    std::string target = request.target;
    if (target.rfind("/v2/", 0) != 0) return errorAnswer(404, "404: Not Found", 0);
    // Removes three characters, not four, to keep the slash: "/v2/members/abcde" becomes
    // "/members/abcde".
    target.erase(0, 3);
    const auto startsWith = [&](const char* prefix) { return target.rfind(prefix, 0) == 0; };
    // Returns what follows the prefix, percent-decoded and with the query still attached. For
    // "/members/abcde" that is "/abcde", with its slash; after "/systems/" there is none, as in
    // "@me".
    const auto rest = [&](const char* prefix) {
        return QUrl::fromPercentEncoding(QByteArray::fromStdString(target.substr(strlen(prefix))))
            .toStdString();
    };
    // Must be tested before "/systems/", which is a prefix of this path too.
    if (startsWith("/systems/@me/switches")) {
        return switchAnswer(request, rest("/systems/@me/switches"));
    }
    if (startsWith("/systems/")) return systemAnswer(request, rest("/systems/"));
    if (startsWith("/members")) return memberAnswer(request, rest("/members"));
    if (startsWith("/groups")) return groupAnswer(request, rest("/groups"));
    return errorAnswer(404, "404: Not Found", 0);
}

FakeHttpAnswer FakePluralKitServer::systemAnswer(const FakeHttpRequest& request,
                                                 const std::string& id) {
    // The fixed "@me/..." paths have to come before the general GET below, which would take
    // "@me/settings" for a system id and answer 404.
    if (request.method == "GET" && id == "@me/settings") return jsonAnswer(200, m_settings);
    if (request.method == "GET" && id == "@me/members") {
        Json list = Json::array();
        for (const auto& [key, m] : m_members) list.push_back(m);
        return jsonAnswer(200, list);
    }
    // Matched as a prefix because the query is part of `id`, as in "@me/groups?with_members=true".
    if (request.method == "GET" && id.rfind("@me/groups", 0) == 0) {
        const bool withMembers = id.find("with_members=true") != std::string::npos;
        Json list = Json::array();
        for (const auto& [key, g] : m_groups) {
            // Works on a copy, so leaving out "members" does not remove them from the stored
            // group.
            Json copy = g;
            if (!withMembers) copy.erase("members");
            list.push_back(std::move(copy));
        }
        return jsonAnswer(200, list);
    }
    if (request.method == "GET" && id == "@me/fronters") {
        // 204 means that there is no switch at all. A latest switch with nobody in it still gives
        // 200 with an empty list.
        if (m_switches.empty()) {
            FakeHttpAnswer none;
            none.status = 204;
            return none;
        }
        // The front is the newest switch. In this copy the member ids are replaced by whole member
        // objects, while the stored switch keeps its ids. The ids must be strings, and one that is
        // not known becomes null in the list.
        Json sw = m_switches.front();
        Json members = Json::array();
        for (const Json& memberId : sw.value("members", Json::array())) {
            members.push_back(member(memberId.get<std::string>()));
        }
        sw["members"] = std::move(members);
        return jsonAnswer(200, sw);
    }
    if (request.method == "GET") {
        const std::string found = id == "@me" ? m_ownId : idFor(id);
        const auto it = m_systems.find(found);
        // The name is empty when no system matches, or for "@me" before an own system id is set.
        if (found.empty() || it == m_systems.end()) {
            return errorAnswer(404, "System not found.", 20001);
        }
        return jsonAnswer(200, it->second);
    }
    if (request.method == "PATCH" && id == "@me") {
        Json patch;
        try {
            patch = Json::parse(request.body.toStdString());
        } catch (const std::exception&) {
            return errorAnswer(400, "Error parsing JSON model", 40001);
        }
        if (!patch.is_object()) return errorAnswer(400, "Error parsing JSON model", 40001);
        // Checked before anything is written, so a refused patch leaves the system as it was. Only
        // the first refused field found is reported, under "errors" by its name.
        for (const std::string& field : m_refused) {
            if (patch.contains(field)) {
                Json body{{"message", "Error parsing JSON model"}, {"code", 40001}};
                body["errors"][field] = Json::array({Json{{"message", "Value is not allowed"}}});
                return jsonAnswer(400, body);
            }
        }
        Json& own = m_systems[m_ownId];
        // Merges at the top level only: fields not in the patch keep their value, a nested object
        // is replaced whole, and null is stored as null.
        for (const auto& [key, value] : patch.items()) own[key] = value;
        return jsonAnswer(200, own);
    }
    return errorAnswer(405, "405: Method Not Allowed", 0);
}

// `rest` is empty for the collection itself and "/<id>" for a single member.
FakeHttpAnswer FakePluralKitServer::memberAnswer(const FakeHttpRequest& request,
                                                 const std::string& rest) {
    const std::optional<Json> body = bodyObject(request);
    if (rest.empty() && request.method == "POST") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        Json created = *body;
        // The server's id, UUID and system overwrite any the client sent. newShortId() has already
        // moved the counter on, so the UUID holds the next number: from 0, the id is "naaaa" and
        // the UUID ends in 1.
        created["id"] = newShortId();
        created["uuid"] = hexUuid(0x8000, m_nextId);
        created["system"] = m_ownId;
        addMember(created);
        return jsonAnswer(200, created);
    }
    // The empty check is needed because substr(1) throws on an empty string.
    const std::string id = compactId(rest.empty() ? rest : rest.substr(1));
    auto it = m_members.find(id);
    // PluralKit finds a member by its UUID too.
    if (it == m_members.end()) {
        it = std::find_if(m_members.begin(), m_members.end(), [&id](const auto& entry) {
            return compactId(entry.second.value("uuid", std::string())) == id;
        });
    }
    if (it == m_members.end()) return errorAnswer(404, "Member not found.", 20002);
    if (request.method == "GET") return jsonAnswer(200, it->second);
    if (request.method == "PATCH") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        for (const auto& [key, value] : body->items()) it->second[key] = value;
        return jsonAnswer(200, it->second);
    }
    return errorAnswer(405, "405: Method Not Allowed", 0);
}

FakeHttpAnswer FakePluralKitServer::groupAnswer(const FakeHttpRequest& request,
                                                const std::string& rest) {
    const std::optional<Json> body = bodyObject(request);
    if (rest.empty() && request.method == "POST") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        Json created = *body;
        created["id"] = newShortId();
        created["uuid"] = hexUuid(0x9000, m_nextId);
        created["system"] = m_ownId;
        addGroup(created);
        return jsonAnswer(200, created);
    }
    std::string path = rest.empty() ? rest : rest.substr(1);
    const std::string overwrite = "/members/overwrite";
    // Longer than the suffix means that something is left to be the id: "abcde/members/overwrite"
    // is cut to "abcde", and the flag remembers which request it was.
    const bool isOverwrite = path.size() > overwrite.size() &&
                             path.compare(path.size() - overwrite.size(), overwrite.size(),
                                          overwrite) == 0;
    if (isOverwrite) path.erase(path.size() - overwrite.size());
    const auto it = m_groups.find(compactId(path));
    if (it == m_groups.end()) return errorAnswer(404, "Group not found.", 20008);
    if (isOverwrite && request.method == "POST") {
        // Parsed again here because the body is an array, for which bodyObject() returns nothing.
        Json ids;
        try {
            ids = Json::parse(request.body.toStdString());
        } catch (const std::exception&) {
            return errorAnswer(400, "Error parsing JSON model", 40001);
        }
        if (!ids.is_array()) return errorAnswer(400, "Error parsing JSON model", 40001);
        // Replaces the whole list and does not merge, so an empty array removes all members from
        // the group.
        it->second["members"] = ids;
        FakeHttpAnswer done;
        done.status = 204;
        return done;
    }
    if (request.method == "PATCH") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        for (const auto& [key, value] : body->items()) it->second[key] = value;
        return jsonAnswer(200, it->second);
    }
    if (request.method == "DELETE") {
        m_groups.erase(it);
        FakeHttpAnswer done;
        done.status = 204;
        return done;
    }
    return errorAnswer(405, "405: Method Not Allowed", 0);
}

FakeHttpAnswer FakePluralKitServer::switchAnswer(const FakeHttpRequest& request,
                                                 const std::string& rest) {
    if (request.method == "GET" && (rest.empty() || rest.front() == '?')) {
        const QUrlQuery query(QString::fromStdString(rest.empty() ? rest : rest.substr(1)));
        // The default page holds 100 switches. A limit that is not a number reads as 0 and gives
        // an empty page.
        const int limit = query.hasQueryItem(QStringLiteral("limit"))
                              ? query.queryItemValue(QStringLiteral("limit")).toInt()
                              : 100;
        const QString before = query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded);
        const std::optional<qint64> beforeMs =
            before.isEmpty() ? std::nullopt : std::optional<qint64>(timeOfText(before.toStdString()));
        Json page = Json::array();
        for (const Json& sw : m_switches) {
            // Strictly earlier, so a client can pass the time of the last switch it got without
            // receiving it twice. With times 30, 20 and 10 and a limit of 2, the first page is 30
            // and 20, and before = 20 then gives 10. Skipped switches do not count towards the
            // limit.
            if (beforeMs && timeOf(sw) >= *beforeMs) continue;
            if (static_cast<int>(page.size()) >= limit) break;
            page.push_back(sw);
        }
        return jsonAnswer(200, page);
    }
    const std::optional<Json> body = bodyObject(request);
    if (rest.empty() && request.method == "POST") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        // Raises the counter it shares with newShortId() before using it, so the next switch gets
        // another number.
        Json created{{"id", hexUuid(0xa000, ++m_nextId)},
                     {"timestamp", body->value("timestamp", std::string())},
                     {"members", body->value("members", Json::array())}};
        addSwitch(created);
        return jsonAnswer(200, created);
    }
    std::string path = rest.empty() ? rest : rest.substr(1);
    const std::string membersSuffix = "/members";
    const bool isMembers = path.size() > membersSuffix.size() &&
                           path.compare(path.size() - membersSuffix.size(), membersSuffix.size(),
                                        membersSuffix) == 0;
    if (isMembers) path.erase(path.size() - membersSuffix.size());
    // Both sides are compacted, so the switch id matches with or without dashes and in either
    // letter case.
    const auto it = std::find_if(m_switches.begin(), m_switches.end(), [&](const Json& sw) {
        return compactId(sw.value("id", std::string())) == compactId(path);
    });
    if (it == m_switches.end()) return errorAnswer(404, "Switch not found.", 20004);
    // A DELETE on ".../members" is kept out here and ends in the 405 below.
    if (request.method == "DELETE" && !isMembers) {
        m_switches.erase(it);
        FakeHttpAnswer done;
        done.status = 204;
        return done;
    }
    if (request.method == "PATCH" && isMembers) {
        Json ids;
        try {
            ids = Json::parse(request.body.toStdString());
        } catch (const std::exception&) {
            return errorAnswer(400, "Error parsing JSON model", 40001);
        }
        // Only the members change in this branch. The time stays the same, so the list needs no
        // new sort.
        if (!ids.is_array()) return errorAnswer(400, "Error parsing JSON model", 40001);
        (*it)["members"] = ids;
        return jsonAnswer(200, *it);
    }
    // Reached only without the "/members" suffix, since the branch above returns in every case.
    if (request.method == "PATCH") {
        if (!body) return errorAnswer(400, "Error parsing JSON model", 40001);
        (*it)["timestamp"] = body->value("timestamp", std::string());
        // The time decides the place in the list, so the switch is taken out and added again. It
        // is copied first because the erase makes `it` invalid.
        Json moved = *it;
        m_switches.erase(it);
        addSwitch(moved);
        return jsonAnswer(200, moved);
    }
    return errorAnswer(405, "405: Method Not Allowed", 0);
}

}  // namespace tambrel::testing
