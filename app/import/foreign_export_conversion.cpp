/*
 * Converts a foreign app's export, given as JSON, into one portable document; the source key
 * selects the field and list names to read. Systems come first, because their default id goes into
 * the records built after them, then members, groups, fronts and notes. Memberships are only
 * collected as links along the way and resolved at the end, once the members and groups are known.
 * Records keep source data under "extensions", ids take the form key:collection:local, and
 * malformed input raises a FormatError. References that do not resolve are dropped, listed and
 * covered by a warning.
 */
#include "import/foreign_export_conversion.h"

#include <QtCore/QCryptographicHash>
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "export/portable_document.h"
#include "export/portable_time.h"
#include "graph/json_value.h"
#include "import/import_time.h"

namespace tambrel::importing {

namespace {

// Being noreturn, it can end a branch that would otherwise have to return a value, as in the catch
// of normaliseExportTimestamp.
[[noreturn]] void fail(const char* message) { throw FormatError(QString::fromUtf8(message)); }

constexpr const char* kInvalidTimestamp = "Invalid export timestamp.";

// One shared null with static lifetime, so lookups that return a reference have something lasting
// to refer to when they find nothing.
const Json& nullJson() {
    static const Json kNull;
    return kNull;
}

const Json& field(const Json& record, std::string_view key) {
    return graph::valueOrNull(record, key);
}

// The first of `keys` whose value is not null (an absent key counts as null); null when none.
const Json& firstPresent(const Json& record, std::initializer_list<std::string_view> keys) {
    // The order of the keys is the precedence: for {"_id": null, "id": 7} the null is passed over
    // and 7 is returned. The result refers into the record, so the record must outlive it.
    for (const std::string_view key : keys) {
        const Json& v = field(record, key);
        if (!v.is_null()) return v;
    }
    return nullJson();
}

// Adds a field the record does not hold yet, without the ordered map's search for the key.
void add(Json& object, std::string_view key, Json value) {
    // The key must not be in the object already: appending skips the duplicate check, so a
    // repeated key would be stored twice. Fields that may exist are set with operator[] instead,
    // which replaces the value.
    auto& entries = object.get_ref<Json::object_t&>();
    static_cast<Json::object_t::Container&>(entries).emplace_back(std::string(key),
                                                                  std::move(value));
}

// A string is returned without quotes, anything else as compact JSON, so the number 42 and the
// string "42" give the same id text. Invalid UTF-8 inside a dumped value is replaced rather than
// raising an exception.
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The id a listed reference stands for: an object stands for its "id"; null for a null item.
Json referenceOf(const Json& item) { return item.is_object() ? field(item, "id") : item; }

// The lenient counterpart of foreignRecordList: a value of another type reads as an empty list
// instead of stopping the conversion.
const Json& listOrEmpty(const Json& value) {
    static const Json kEmpty = Json::array();
    return value.is_array() ? value : kEmpty;
}

std::string sha256Hex(const std::string& text) {
    return QCryptographicHash::hash(
               QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// A copy of the record holding only its entries that are neither lists nor objects.
Json scalarEntries(const Json& record) {
    Json out = Json::object();
    for (const auto& [key, value] : record.items()) {
        if (!value.is_structured()) out[key] = value;
    }
    return out;
}

}  // namespace

// Turns a timestamp into normalised text. Null and empty text mean "no time" and give nullopt, so
// the caller decides whether a time is required; a boolean, list, object, unreadable text or
// out-of-range number fails. Numbers are passed on as milliseconds.
std::optional<std::string> normaliseExportTimestamp(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) return std::nullopt;
        auto out = utcTimeText(text);
        if (!out) fail(kInvalidTimestamp);
        return out;
    }
    if (!value.is_number()) fail(kInvalidTimestamp);
    int64_t millis;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // formatIsoTime's range is far inside this; beyond it a cast would be undefined.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15) fail(kInvalidTimestamp);
        // The cast drops the fraction towards zero, so 1500.9 becomes 1500.
        millis = static_cast<int64_t>(d);
    } else if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        // The JSON parser stores non-negative integers as unsigned, so this is the usual branch
        // for whole numbers. A value above INT64_MAX would turn negative in the cast, hence the
        // check before it.
        if (u > static_cast<uint64_t>(INT64_MAX)) fail(kInvalidTimestamp);
        millis = static_cast<int64_t>(u);
    } else {
        // Signed integers, which for parsed input means negative ones, that is, times before the
        // epoch.
        millis = value.get<int64_t>();
    }
    try {
        // A value that fits in int64_t can still lie outside what the formatter accepts; its error
        // is replaced so that callers see the same message for each bad timestamp.
        return exporting::formatIsoTime(millis);
    } catch (const Error&) {
        fail(kInvalidTimestamp);
    }
}

ForeignExportConverter::ForeignExportConverter(const Json& asRead, const Json& working,
                                               std::string_view key, std::string_view label)
    : m_asRead(asRead), m_working(working), m_key(key), m_label(label) {}

// The id the export gives the record, as text, or nullopt if it has none. Ampersand records are
// identified by "uuid" alone, even if they also hold an "id".
std::optional<std::string> ForeignExportConverter::foreignSourceId(const Json& record) const {
    const Json& id = is("ampersand") ? field(record, "uuid")
                                     : firstPresent(record, {"_id", "id", "uuid", "uid"});
    if (id.is_null()) return std::nullopt;
    return textForm(id);
}

// Falls back to the zero-based position, so the first record without an id becomes "row-0". Such
// an id holds only for this order of the list.
std::string ForeignExportConverter::localId(const Json& record, size_t position) const {
    if (auto id = foreignSourceId(record)) return std::move(*id);
    return "row-" + std::to_string(position);
}

// Builds ids such as "octocon:members:5". References are turned into ids by this same function, so
// a reference matches its target by plain string comparison. The extra 2 bytes reserved are for
// the two colons.
std::string ForeignExportConverter::foreignRecordId(std::string_view collection,
                                                    std::string_view local) const {
    std::string id;
    id.reserve(m_key.size() + collection.size() + local.size() + 2);
    id.append(m_key).append(":").append(collection).append(":").append(local);
    return id;
}

// Builds the fields that converted records share; callers then append their own. m_defaultSystemId
// must be set already, which is why convertSystems has to run before the other converters.
Json ForeignExportConverter::foreignRecordBase(std::string_view collection,
                                               const std::string& local, Json extension) const {
    Json record = Json::object();
    // Room for the fields of the record's collection: a growing ordered map copies its entries,
    // values and all.
    const size_t fields = collection == "members" ? 14 : collection == "systems" ? 13 : 11;
    record.get_ref<Json::object_t&>().reserve(fields);
    add(record, "id", foreignRecordId(collection, local));
    add(record, "system_id", m_defaultSystemId);
    Json ref = Json::object();
    add(ref, "app", m_key);
    add(ref, "collection", std::string(collection));
    add(ref, "id", local);
    Json refs = Json::array();
    refs.push_back(std::move(ref));
    add(record, "source_refs", std::move(refs));
    Json source = Json::object();
    // These read from the extension, so they must come before it is moved into the record below.
    add(source, "privacy", field(extension, "privacy"));
    add(source, "private", field(extension, "private"));
    Json privacy = Json::object();
    // The level is fixed at private whatever the export says; the source's own settings are only
    // kept beside it.
    add(privacy, "level", "private");
    add(privacy, "source", std::move(source));
    add(record, "privacy", std::move(privacy));
    Json extensions = Json::object();
    add(extensions, m_key, std::move(extension));
    add(record, "extensions", std::move(extensions));
    return record;
}

// Reads a top-level list. An absent or null list is simply empty, but another type, or an item
// that is not an object, fails here, before any item is converted, so callers can read fields
// without checking the type again.
const Json& ForeignExportConverter::foreignRecordList(std::string_view name) const {
    static const Json kEmpty = Json::array();
    const Json& list = field(m_working, name);
    if (list.is_null()) return kEmpty;
    if (!list.is_array()) fail("Expected a list of records in the export.");
    for (const Json& item : list) {
        if (!item.is_object()) fail("Expected a list of records in the export.");
    }
    return list;
}

// Stores a picture in m_assets and returns its asset id, or null, storing nothing, when there is
// no non-empty text to use. The id is the owner's id plus the kind, such as
// "octocon:members:5:avatar", so an owner can have one picture of each kind.
Json ForeignExportConverter::foreignPictureAsset(const Json& value, const std::string& ownerId,
                                                 std::string_view kind) {
    const Json* picture = &value;
    // A picture may be wrapped in an object whose "_meta" has the type "file"; the text is then in
    // its "value".
    if (const Json* meta = graph::findKey(value, "_meta"); meta != nullptr && meta->is_object()) {
        if (graph::textAt(*meta, "type") == "file") picture = &field(value, "value");
    }
    if (!picture->is_string() || picture->get_ref<const std::string&>().empty()) return Json();
    const std::string& text = picture->get_ref<const std::string&>();
    Json asset = Json::object();
    asset["id"] = ownerId + ":" + std::string(kind);
    asset["system_id"] = m_defaultSystemId;
    if (text.rfind("data:", 0) == 0) {
        // For "data:image/png;base64,..." the semicolon is at index 14, so 9 characters from index
        // 5 give "image/png". The whole data URI stays in "data"; text without the "data:" prefix
        // is kept as a URI.
        const size_t semicolon = text.find(';');
        asset["mime_type"] =
            text.substr(5, semicolon == std::string::npos ? std::string::npos : semicolon - 5);
        asset["data"] = text;
    } else {
        asset["uri"] = text;
    }
    // Copied out first, because the asset is moved into the list on the next line.
    Json id = asset["id"];
    m_assets.push_back(std::move(asset));
    return id;
}

// Only notes the link. Members are converted before groups, so a group named by a member cannot be
// looked up yet; dropUnresolvedReferences settles the links at the end.
void ForeignExportConverter::addForeignMembership(const std::string& group,
                                                  const std::string& member, Origin from,
                                                  bool namedByMember) {
    m_links.push_back(Link{group, member, std::move(from), namedByMember});
}

// Finds the records that describe systems. Depending on the app these are a list, which may be
// empty, a single object, or the top level of the document itself.
std::vector<Json> ForeignExportConverter::systemSources() const {
    const auto single = [this](std::string_view key) {
        const Json& v = field(m_working, key);
        // An absent object still yields one empty source, so a system with a fallback name is made
        // from it.
        if (v.is_null()) return std::vector<Json>{Json::object()};
        if (!v.is_object()) fail("Expected a list of records in the export.");
        return std::vector<Json>{v};
    };
    if (is("simplyplural") || is("ampersand")) {
        const Json& list = foreignRecordList(is("simplyplural") ? "users" : "systems");
        return std::vector<Json>(list.begin(), list.end());
    }
    if (is("pluralstar") || is("pluralspace")) return single("system");
    if (is("octocon")) return single("user");
    return {m_working};
}

// Converts the systems and settles m_defaultSystemId, which the other records are attached to
// unless something more specific is known.
void ForeignExportConverter::convertSystems() {
    const std::vector<Json> sources = systemSources();
    std::optional<std::string> firstId;
    if (!sources.empty()) firstId = foreignSourceId(sources.front());
    // The first system's id becomes the default. Without one, the id is a hash of the document as
    // read, so converting the same document again gives the same system id.
    m_defaultSystemId =
        firstId ? foreignRecordId("systems", *firstId)
                : foreignRecordId("systems", sha256Hex(m_asRead.dump(
                                                 -1, ' ', false, Json::error_handler_t::replace)));
    for (size_t j = 0; j < sources.size(); ++j) {
        const Json& source = sources[j];
        const auto sourceId = foreignSourceId(source);
        const std::string id = sourceId ? foreignRecordId("systems", *sourceId) : m_defaultSystemId;
        // Only scalar entries go into the extension: where the source is the whole document, a
        // full copy would also carry the lists of members, groups and fronts.
        Json record = foreignRecordBase("systems", localId(source, j), scalarEntries(source));
        // Replaces the id set by foreignRecordBase: for a system without an id that would end in
        // "row-0", while other records refer to m_defaultSystemId.
        record["id"] = id;
        const Json& name = firstPresent(source, {"name", "username"});
        add(record, "name", name.is_null() ? Json(m_label + " system") : name);
        add(record, "description", firstPresent(source, {"description", "desc"}));
        add(record, "color", field(source, "color"));
        // Only a JSON true counts; a 1 or the text "true" leaves the system unarchived.
        add(record, "archived", field(source, "isArchived") == Json(true));
        if (const Json& parent = field(source, "parent"); !parent.is_null()) {
            add(record, "parent_system_id", foreignRecordId("systems", textForm(parent)));
        }
        record["avatar_asset_id"] = foreignPictureAsset(
            firstPresent(source, {"image", "avatar_url", "avatarUrl", "avatar"}), id, "avatar");
        add(record, "banner_asset_id",
            foreignPictureAsset(firstPresent(source, {"cover", "banner"}), id, "banner"));
        m_systems.push_back(std::move(record));
    }
    // An empty list of systems still has to yield one, because the other records refer to
    // m_defaultSystemId.
    if (m_systems.empty()) {
        m_systems.push_back(Json{{"id", m_defaultSystemId},
                                 {"name", m_label + " system"},
                                 {"privacy", Json{{"level", "private"}}}});
    }
}

// Converts members, and Simply Plural's custom fronts as further members. Along the way it stores
// their pictures and notes the group links that a member names itself.
void ForeignExportConverter::convertMembers() {
    const char* listName = is("tupperbox") ? "tuppers" : is("octocon") ? "alters" : "members";
    std::vector<const Json*> sources;
    for (const Json& m : foreignRecordList(listName)) sources.push_back(&m);
    std::vector<Json> customFronts;
    if (is("simplyplural")) {
        for (const Json& c : foreignRecordList("customFronts")) {
            Json copy = c;
            // The mark ends up in the record's extension, where it tells a custom front from an
            // ordinary member.
            copy["isCustomFront"] = true;
            customFronts.push_back(std::move(copy));
        }
        // Pointers are taken in a second loop, once customFronts has stopped growing; a push_back
        // that reallocates would leave earlier pointers dangling.
        for (const Json& c : customFronts) sources.push_back(&c);
    }
    const Json& avatars = field(m_working, "avatars");
    const Json& banners = field(m_working, "banners");

    for (size_t i = 0; i < sources.size(); ++i) {
        const Json& source = *sources[i];
        auto sourceId = foreignSourceId(source);
        // Fronts and groups refer to members by id, so a missing one stops the conversion.
        // Tupperbox is the exception, and its members are named by position.
        if (!sourceId && !is("tupperbox")) fail("An exported member is missing its ID.");
        const std::string local = sourceId ? *sourceId : "row-" + std::to_string(i);

        Json extension = source;
        if (is("tupperbox")) {
            // Brackets are a flat list of alternating prefixes and suffixes: ["<", ">", "A:",
            // null] becomes two tags, the second with a null suffix. An odd count cannot be paired
            // and fails.
            const Json& brackets = listOrEmpty(field(source, "brackets"));
            if (brackets.size() % 2 != 0) fail("Tupperbox brackets must be prefix/suffix pairs.");
            Json tags = Json::array();
            for (size_t k = 0; k < brackets.size(); k += 2) {
                for (const Json& b : {brackets[k], brackets[k + 1]}) {
                    if (!b.is_null() && !b.is_string())
                        fail("Tupperbox brackets must be prefix/suffix pairs.");
                }
                tags.push_back(Json{{"prefix", brackets[k]}, {"suffix", brackets[k + 1]}});
            }
            extension["proxy_tags"] = std::move(tags);
            extension["keep_proxy"] = field(source, "show_brackets");
        }
        Json record = foreignRecordBase("members", local, std::move(extension));
        // A member that names its system is attached to that one instead of the default;
        // convertFronts later passes this on to the member's fronts.
        if (is("ampersand")) {
            if (const Json& system = field(source, "system"); !system.is_null()) {
                record["system_id"] = foreignRecordId("systems", textForm(system));
            }
        }
        const Json& name = firstPresent(source, {"name"});
        add(record, "name", name.is_null() ? Json("") : name);
        add(record, "display_name",
            firstPresent(source,
                         {"display_name", "displayName", "nick", "nickname", "proxy_name"}));
        add(record, "description", firstPresent(source, {"description", "desc"}));
        add(record, "pronouns", field(source, "pronouns"));
        add(record, "color", field(source, "color"));
        add(record, "birthday", field(source, "birthday"));
        static constexpr std::array<std::string_view, 4> kArchivedKeys = {"archived", "isArchived",
                                                                          "is_archived", "deleted"};
        add(record, "archived",
            std::any_of(kArchivedKeys.begin(), kArchivedKeys.end(),
                        [&](std::string_view key) { return field(source, key) == Json(true); }));
        const std::string& id = record["id"].get_ref<const std::string&>();
        // A copy, because id refers into the record, and adding fields may move the record's
        // entries.
        const std::string ownerId = id;
        // A picture listed under the member's id in the top-level "avatars" wins over the fields
        // of the member itself. Banners work the same way.
        const Json& fromAvatars = avatars.is_object() ? field(avatars, local) : nullJson();
        const Json& avatar = !fromAvatars.is_null()
                                 ? fromAvatars
                                 : firstPresent(source, {"avatar_media_path", "image", "avatar_url",
                                                         "avatarUrl", "avatar", "pkAvatarUrl"});
        add(record, "avatar_asset_id", foreignPictureAsset(avatar, ownerId, "avatar"));
        const Json& fromBanners = banners.is_object() ? field(banners, local) : nullJson();
        const Json& banner =
            !fromBanners.is_null()
                ? fromBanners
                : firstPresent(source, {"banner_media_path", "cover", "banner", "pkBannerUrl"});
        add(record, "banner_asset_id", foreignPictureAsset(banner, ownerId, "banner"));

        if (is("tupperbox")) {
            if (const Json& group = field(source, "group_id"); !group.is_null()) {
                // Positions in an Origin count from 1, hence i + 1. The final true says that the
                // member named the group, which decides how a failed link is reported.
                addForeignMembership(textForm(group), local, Origin{listName, i + 1, local}, true);
            }
        }
        if (is("pluralstar") || is("ampersand")) {
            for (const Json& group :
                 listOrEmpty(field(source, is("pluralstar") ? "groupIds" : "tags"))) {
                const Json ref = referenceOf(group);
                if (!ref.is_null()) {
                    addForeignMembership(textForm(ref), local, Origin{listName, i + 1, local},
                                         true);
                }
            }
        }
        m_members.push_back(std::move(record));
    }
    for (Json& member : m_members) {
        Json& display = member["display_name"];
        // An empty or whitespace-only display name becomes null, meaning none is set. Other names
        // keep their spaces.
        if (display.is_string() && isBlank(display.get_ref<const std::string&>())) display = Json();
    }
}

// Converts groups and notes the links that a group names itself. A membership may also have been
// noted from the member's side; the repeat is removed when links are resolved.
void ForeignExportConverter::convertGroups() {
    const char* listName = is("ampersand") || is("octocon") ? "tags"
                           : is("pluralspace")              ? "member_groups"
                                                            : "groups";
    const Json& list = foreignRecordList(listName);
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& source = list[i];
        // Ampersand tags of another type are skipped, but i still counts them, so positions match
        // the export's own list.
        if (is("ampersand") && field(source, "type") != Json("member")) continue;
        const std::string local = localId(source, i);
        Json record = foreignRecordBase("groups", local, source);
        const Json& name = firstPresent(source, {"name"});
        add(record, "name", name.is_null() ? Json("") : name);
        add(record, "description", firstPresent(source, {"description", "desc"}));
        add(record, "color", field(source, "color"));
        const Json& parent = firstPresent(source, {"parentId", "parent_tag_id", "parent"});
        // A parent of "root" marks a top-level group and is not the id of a group, so no parent is
        // set.
        if (!parent.is_null() && parent != Json("root")) {
            add(record, "parent_group_id", foreignRecordId("groups", textForm(parent)));
        }
        for (const Json& item : listOrEmpty(field(source, is("octocon") ? "alters" : "members"))) {
            const Json ref = referenceOf(item);
            if (!ref.is_null()) {
                addForeignMembership(local, textForm(ref), Origin{listName, i + 1, local}, false);
            }
        }
        m_groups.push_back(std::move(record));
    }
}

// Converts fronts to periods with a start, an optional end and the members taking part. Needs
// m_members filled, because a period takes its system from its first member.
void ForeignExportConverter::convertFronts() {
    const char* listName = is("ampersand")                      ? "frontingEntries"
                           : is("pluralkit")                    ? "switches"
                           : is("octocon") || is("pluralspace") ? "fronts"
                                                                : "frontHistory";
    const Json& list = foreignRecordList(listName);
    std::vector<const Json*> sources;
    sources.reserve(list.size() + 1);
    for (const Json& f : list) sources.push_back(&f);
    // Each record's place in the export's list (from 1), kept through the sorting below; the
    // current front that Plural Star keeps apart has none.
    std::vector<size_t> positions(sources.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = i + 1;

    // Declared out here because sources keeps a pointer to it until the last loop has finished.
    Json current;
    if (is("pluralstar")) {
        const Json& front = field(m_working, "front");
        // The separate current front is added only when no history entry is still open. An empty
        // history passes this test as well.
        const bool allClosed = std::all_of(sources.begin(), sources.end(), [](const Json* f) {
            return !field(*f, "endTime").is_null();
        });
        if (front.is_object() && !field(front, "startTime").is_null() && allClosed) {
            const auto path = [&](const char* part, const char* key) -> Json {
                const Json& p = field(front, part);
                // A missing part gives null, which listOrEmpty later reads as no members.
                return p.is_object() ? field(p, key) : Json();
            };
            current = Json{{"id", "current"},
                           {"startTime", field(front, "startTime")},
                           {"memberIds", path("primary", "memberIds")},
                           {"coFrontIds", path("coFront", "memberIds")},
                           {"coConsciousIds", path("coConscious", "memberIds")},
                           {"note", path("primary", "note")}};
            sources.push_back(&current);
            positions.push_back(0);
        }
    }

    // PluralKit switches run from one to the next: sorted by time, each ends where the next starts.
    std::vector<std::string> pkTimes;
    // Switches at 10:00 and 09:00, in that order, are processed as 09:00, ending at 10:00, and
    // 10:00, left open; their positions become 2 and 1. The times are compared as normalised text,
    // and the stable sort keeps the export's order for equal times. A missing time sorts first as
    // empty text and then fails in the main loop.
    if (is("pluralkit")) {
        std::vector<std::pair<std::string, size_t>> keyed;
        keyed.reserve(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            keyed.emplace_back(
                normaliseExportTimestamp(field(*sources[i], "timestamp")).value_or(""), i);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::vector<const Json*> unsorted = sources;
        const std::vector<size_t> unsortedPositions = positions;
        for (size_t i = 0; i < keyed.size(); ++i) {
            sources[i] = unsorted[keyed[i].second];
            positions[i] = unsortedPositions[keyed[i].second];
            pkTimes.push_back(std::move(keyed[i].first));
        }
    }

    std::unordered_map<std::string, std::string> memberSystems;
    memberSystems.reserve(m_members.size());
    for (const Json& m : m_members) {
        memberSystems.emplace(m["id"].get<std::string>(), m["system_id"].get<std::string>());
    }

    for (size_t i = 0; i < sources.size(); ++i) {
        const Json& source = *sources[i];
        const auto start = normaliseExportTimestamp(
            firstPresent(source, {"timestamp", "startTime", "time_start", "started_at"}));
        if (!start) fail("A front record is missing its start time.");
        std::optional<std::string> end;
        if (is("pluralkit")) {
            if (i + 1 < sources.size() && !pkTimes[i + 1].empty()) end = pkTimes[i + 1];
        } else {
            end =
                normaliseExportTimestamp(firstPresent(source, {"endTime", "time_end", "ended_at"}));
        }
        // Equal times pass, so two switches at the same moment give a period of zero length.
        if (end && *end < *start) fail("A front record ends before it starts.");

        Json assignments = Json::array();
        const auto assign = [&](const Json& id, const char* role) {
            Json assignment = Json::object();
            add(assignment, "member_id", foreignRecordId("members", textForm(id)));
            add(assignment, "front_role", role);
            assignments.push_back(std::move(assignment));
        };
        const auto assignAll = [&](const char* key, const char* role) {
            for (const Json& id : listOrEmpty(field(source, key))) {
                if (!id.is_null()) assign(id, role);
            }
        };
        if (is("pluralkit") || is("pluralstar")) {
            assignAll(is("pluralkit") ? "members" : "memberIds", "primary");
            assignAll("coFrontIds", "co_front");
            assignAll("coConsciousIds", "co_conscious");
        } else if (is("pluralspace")) {
            // Pluralspace names one member per record, so its fronts have one primary assignment
            // at most.
            if (const Json& id = field(source, "member_id"); !id.is_null()) assign(id, "primary");
        } else if (const Json& id = firstPresent(source, {"member", "alter_id"}); !id.is_null()) {
            // Only an explicit false makes a co-front; an absent or null flag counts as primary.
            assign(id, field(source, "isMainFronter") == Json(false) ? "co_front" : "primary");
        }

        // For PluralKit, i is the place after sorting, so a switch without an id gets a row number
        // in time order, while its Origin keeps the place in the export.
        const std::string local = localId(source, i);
        Json record = foreignRecordBase("front_periods", local, source);
        if (!assignments.empty()) {
            // The first member's system replaces the default. If that member is unknown, or there
            // are no assignments, the default stays.
            const auto it = memberSystems.find(assignments[0]["member_id"].get<std::string>());
            if (it != memberSystems.end()) record["system_id"] = it->second;
        }
        add(record, "started_at", *start);
        add(record, "ended_at", end ? Json(*end) : Json());
        add(record, "assignments", std::move(assignments));
        add(record, "status", firstPresent(source, {"customStatus", "summary", "note", "comment"}));
        add(record, "source_kind", m_key);
        m_periods.push_back(std::move(record));
        // Pushed in step with m_periods: dropUnresolvedReferences looks up the origin of a period
        // by the same index. Position 0 marks the separate current front.
        m_periodOrigins.push_back(
            Origin{positions[i] == 0 ? "front" : listName, positions[i], local});
    }
}

// Converts notes. A record holds one author, taken from "member" or else from the first entry of a
// list; the full list remains in the extension.
void ForeignExportConverter::convertNotes() {
    const char* listName = is("ampersand")      ? "journalPosts"
                           : is("simplyplural") ? "notes"
                           : is("pluralspace")  ? "journal_entries"
                                                : "journal";
    const Json& list = foreignRecordList(listName);
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& source = list[i];
        Json author = referenceOf(field(source, "member"));
        if (author.is_null()) {
            for (const char* key : {"authorIds", "members"}) {
                const Json& ids = field(source, key);
                if (!ids.is_null()) {
                    if (ids.is_array() && !ids.empty()) author = referenceOf(ids[0]);
                    // The first list that is not null decides, even when it is empty: with
                    // "authorIds": [] the "members" list is not consulted and the note has no
                    // author.
                    break;
                }
            }
        }
        Json record = foreignRecordBase("notes", localId(source, i), source);
        add(record, "title", field(source, "title"));
        add(record, "body", firstPresent(source, {"body", "note", "content"}));
        const auto created =
            normaliseExportTimestamp(firstPresent(source, {"timestamp", "date", "created_at"}));
        const auto updated =
            normaliseExportTimestamp(firstPresent(source, {"lastUpdate", "updated_at"}));
        add(record, "created_at", created ? Json(*created) : Json());
        add(record, "updated_at", updated ? Json(*updated) : Json());
        if (!author.is_null())
            record["author_member_id"] = foreignRecordId("members", textForm(author));
        m_notes.push_back(std::move(record));
    }
}

// Fails when two records of a kind share an id, since references to it would be ambiguous. Ids are
// compared as text, so members with the ids 7 and "7" clash.
void ForeignExportConverter::checkUniqueIds() const {
    for (const Json* list : {&m_systems, &m_members, &m_groups}) {
        std::unordered_set<std::string> seen;
        seen.reserve(list->size());
        for (const Json& record : *list) {
            if (!seen.insert(record["id"].get<std::string>()).second)
                fail("Duplicate export record IDs.");
        }
    }
}

// Turns the noted links into memberships and removes front assignments whose member does not
// exist. Must run after members, groups and fronts are converted, or valid references would look
// unresolved.
void ForeignExportConverter::dropUnresolvedReferences() {
    std::unordered_set<std::string> members;
    members.reserve(m_members.size());
    for (const Json& m : m_members) members.insert(m["id"].get<std::string>());
    std::unordered_set<std::string> groups;
    for (const Json& g : m_groups) groups.insert(g["id"].get<std::string>());

    bool dropped = false;
    const auto listDropped = [this](std::string_view portableList, const Origin& from,
                                    SkipReason reason, const std::string& missing,
                                    std::string part) {
        m_dropped.push_back(DroppedReference{
            std::string(portableList),
            ImportSkip{from.section, from.position, from.id, reason, missing, std::move(part)}});
    };
    // A link named by both the member and the group is one membership.
    std::unordered_set<std::string> made;
    for (const Link& link : m_links) {
        std::string groupId = foreignRecordId("groups", link.group);
        std::string memberId = foreignRecordId("members", link.member);
        const bool memberKnown = members.count(memberId) != 0;
        const bool groupKnown = groups.count(groupId) != 0;
        if (!memberKnown || !groupKnown) {
            dropped = true;
            // The record that named the link arrives; the line names what the export lacks.
            if (link.namedByMember) {
                if (memberKnown) {
                    listDropped("groups", link.from, SkipReason::UnknownNode, link.group,
                                "membership of " + link.group);
                }
            } else if (groupKnown) {
                listDropped("groups", link.from, SkipReason::UnknownMember, link.member,
                            "membership of " + link.member);
            }
            continue;
        }
        std::string id = foreignRecordId("memberships", link.group + "/" + link.member);
        // With group g and member m the id ends in "g/m" whichever side named the link, so the
        // second mention is skipped here without counting as dropped.
        if (!made.insert(id).second) continue;
        m_memberships.push_back(Json{{"id", std::move(id)},
                                     {"group_id", std::move(groupId)},
                                     {"member_id", std::move(memberId)}});
    }
    const auto unresolved = [&](const Json& a) {
        return members.count(a["member_id"].get_ref<const std::string&>()) == 0;
    };
    // With an empty local id this is the bare prefix, such as "pluralkit:members:"; cutting it off
    // below recovers the id as the export wrote it.
    const std::string memberPrefix = foreignRecordId("members", "");
    for (size_t i = 0; i < m_periods.size(); ++i) {
        auto& assignments = m_periods[i]["assignments"].get_ref<Json::array_t&>();
        // Moves unresolved assignments to the end and keeps the order within both parts: [a, x, b]
        // with x unknown becomes [a, b, x]. Unlike after remove_if, the tail is still intact, so x
        // can be listed before it is erased. A period that loses all its assignments stays, with
        // an empty list.
        const auto end = std::stable_partition(assignments.begin(), assignments.end(),
                                               [&](const Json& a) { return !unresolved(a); });
        if (end == assignments.end()) continue;
        for (auto it = end; it != assignments.end(); ++it) {
            const std::string missing =
                (*it)["member_id"].get_ref<const std::string&>().substr(memberPrefix.size());
            listDropped("front_periods", m_periodOrigins[i], SkipReason::UnknownMember, missing,
                        "member " + missing);
        }
        assignments.erase(end, assignments.end());
        dropped = true;
    }
    // One warning covers the whole document however many references were dropped; the single cases
    // are in m_dropped.
    if (dropped) {
        m_warnings.push_back(
            Json{{"code", "unresolved_source_reference"},
                 {"level", "degraded"},
                 {"message",
                  "Some source references could not be resolved and were dropped. The original "
                  "data is preserved; inspect it before importing."}});
    }
}

// Runs the steps in the order their shared state requires and assembles the document. The
// collected lists are moved out, so a converter is good for one run; the list of dropped
// references stays behind for dropped().
Json ForeignExportConverter::run() {
    convertSystems();
    convertMembers();
    convertGroups();
    convertFronts();
    convertNotes();
    checkUniqueIds();
    dropUnresolvedReferences();

    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(11);
    out["ferrywick_version"] = std::string(exporting::kPortableVersion);
    out["producer"] = Json{{"app_id", m_key}, {"app", m_label}};
    out["systems"] = std::move(m_systems);
    out["members"] = std::move(m_members);
    out["groups"] = std::move(m_groups);
    out["group_memberships"] = std::move(m_memberships);
    out["front_periods"] = std::move(m_periods);
    out["notes"] = std::move(m_notes);
    out["assets"] = std::move(m_assets);
    // The document as read, not the working one, is embedded, so source data that no converter
    // used is still there.
    out["source_document"] = m_asRead;
    out["warnings"] = std::move(m_warnings);
    return out;
}

Json convertForeignDocument(const Json& asRead, const Json& working, std::string_view key,
                            std::string_view label, DroppedReferences* dropped) {
    ForeignExportConverter converter(asRead, working, key, label);
    Json out = converter.run();
    // Dropped references are appended, so what the caller's list already holds is kept; a null
    // pointer means they are not wanted. If the conversion throws, the list is left untouched.
    if (dropped != nullptr) {
        dropped->insert(dropped->end(), converter.dropped().begin(), converter.dropped().end());
    }
    return out;
}

}  // namespace tambrel::importing
