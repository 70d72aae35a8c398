#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::exporting {

// A portable document: one system as a single JSON object carrying the "ferrywick_version" and
// "gathermere_version" keys, flat record arrays and, under "com.tambrel.app", the whole graph.
// The reader below keeps the decoded document whole and parses it into the records beneath,
// without trusting it: a record that lacks what it needs is dropped and reported; nothing is
// dropped unreported.

inline constexpr std::string_view kPortableVersion = "0.1";
inline constexpr std::string_view kTambrelExtensionKey = "com.tambrel.app";
inline constexpr std::string_view kPortableVersionError =
    "Expected a Ferrywick or Gathermere 0.1 document.";
// The largest document text the reader parses.
inline constexpr size_t kMaxPortableDocumentBytes = size_t{1} << 30;

// An element of the wrong JSON kind where the format wants an object or a text.
class PortableTypeError : public Error {
    TAMBREL_ERROR_CLASS(PortableTypeError)
public:
    using Error::Error;
};

struct GmSourceRef {
    std::string app;
    std::string collection;
    std::string id;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toString() const;
};

struct GmPrivacy {
    std::optional<std::string> level;
    Json source = Json::object();
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toString() const;
};

struct GmRecord {
    std::string id;
    std::vector<GmSourceRef> sourceRefs;
    // The record's "extensions" object, the empty object when it has none. Points into the
    // document the envelope was read from, which the envelope keeps.
    [[nodiscard]] const Json& extensions() const;
    const Json* extensionsIn = nullptr;
};

struct GmSystem : GmRecord {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    std::optional<GmPrivacy> privacy;
    [[nodiscard]] std::string toString() const;
};

struct GmMember : GmRecord {
    std::string systemId;
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> description;
    std::optional<std::string> pronouns;
    std::optional<std::string> color;
    std::optional<std::string> avatarAssetId;
    std::optional<std::string> birthday;
    bool archived = false;
    std::optional<GmPrivacy> privacy;
    [[nodiscard]] std::string toString() const;
};

struct GmGroup : GmRecord {
    std::string systemId;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    std::optional<std::string> parentGroupId;
    std::optional<GmPrivacy> privacy;
    [[nodiscard]] std::string toString() const;
};

// A tag or other term of a taxonomy: "GmTaxonomyTerm(<kind>:<name>)".
struct GmTaxonomyTerm : GmRecord {
    std::string systemId;
    std::string name;          // "" when absent
    std::string kind = "tag";  // "tag" when absent
    std::optional<std::string> color;
    [[nodiscard]] std::string toString() const;
};

// A custom field definition: "GmCustomField(<name>:<field type>)".
struct GmCustomField : GmRecord {
    std::string systemId;
    std::string name;                // "" when absent
    std::string fieldType = "text";  // "text" when absent
    [[nodiscard]] std::string toString() const;
};

struct GmGroupMembership : GmRecord {
    std::string groupId;
    std::string memberId;
};

struct GmNote : GmRecord {
    std::string systemId;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> authorMemberId;
    std::optional<int64_t> createdAt;
    std::optional<int64_t> updatedAt;
    std::optional<GmPrivacy> privacy;
};

struct GmAsset : GmRecord {
    std::optional<std::string> uri;
    std::optional<std::string> data;
    std::optional<std::string> mimeType;
    std::optional<std::string> filename;
};

struct GmFrontAssignment {
    std::string memberId;
    std::string frontRole = "unknown";
    std::optional<double> confidence;
    std::optional<std::string> presence;
    std::optional<std::string> mood;
    std::optional<std::string> energy;
    std::optional<std::string> location;
    std::optional<std::string> note;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toString() const;
};

struct GmFrontPeriod : GmRecord {
    std::string systemId;
    int64_t startedAt = 0;
    std::optional<int64_t> endedAt;
    std::vector<GmFrontAssignment> assignments;
    std::optional<std::string> status;
    [[nodiscard]] std::string toString() const;
};

struct GmFrontEvent : GmRecord {
    int64_t at = 0;
    std::vector<GmFrontAssignment> assignments;
    [[nodiscard]] std::string toString() const;
};

struct GmProducer {
    std::string appId;
    std::string app;
    std::optional<std::string> appVersion;
    std::optional<std::string> exporterVersion;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toString() const;
};

enum class GmWarningSeverity { Info, Degraded, Dropped };
[[nodiscard]] std::string_view nameOf(GmWarningSeverity severity);

struct GmWarning {
    std::string code;
    std::string message;
    std::optional<std::string> pointer;
    GmWarningSeverity severity = GmWarningSeverity::Degraded;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toString() const;
};

// The parsed document. Taxonomy assignments, custom field values and front comments are read
// record by record for their diagnostics and not kept.
struct GmEnvelope {
    std::string version;
    GmProducer producer;
    std::optional<int64_t> exportedAt;
    std::vector<GmSystem> systems;
    std::vector<GmMember> members;
    std::vector<GmGroup> groups;
    std::vector<GmGroupMembership> groupMemberships;
    std::vector<GmTaxonomyTerm> taxonomyTerms;
    std::vector<GmCustomField> customFields;
    std::vector<GmNote> notes;
    std::vector<GmAsset> assets;
    std::vector<GmFrontPeriod> frontPeriods;
    std::vector<GmFrontEvent> frontEvents;
    // The document's own warnings, then what the reader found.
    std::vector<GmWarning> warnings;
    [[nodiscard]] std::string toString() const;
    // The document the records point into.
    std::shared_ptr<const Json> source;
};

// Asset files supplied beside a document (an archive's entries): reference → bytes.
using AssetOverrides = std::map<std::string, std::string, std::less<>>;

// One portable document, read without trusting it. Reading, naming and asset bytes run on the
// caller's thread; encode() writes on a worker.
class PortableDocumentReader {
public:
    // Reads a copy of `document` (written out as JSON and read again). Throws FormatError when it
    // is not an object, holds what JSON cannot carry, or is not version "0.1"
    // (kPortableVersionError); PortableTypeError when an array holds an element of the wrong
    // kind.
    [[nodiscard]] static PortableDocumentReader create(const Json& document,
                                                       AssetOverrides overrides = {},
                                                       std::string basePath = {});
    // The same with asset files shared by several readers (the files of one archive, which
    // holds many documents): no reader copies them.
    [[nodiscard]] static PortableDocumentReader createWithSharedAssets(
        const Json& document, std::shared_ptr<const AssetOverrides> overrides,
        std::string basePath = {});
    // Reads the map itself (no copy); fails as create().
    [[nodiscard]] static PortableDocumentReader fromMap(Json document);
    // Parses a document's text, at most kMaxPortableDocumentBytes and kMaxJsonDepth deep, then
    // reads it as fromMap() does. Throws FormatError for text that is not one JSON document.
    [[nodiscard]] static PortableDocumentReader fromText(std::string_view text,
                                                         AssetOverrides overrides = {},
                                                         std::string basePath = {});

    // Throws FormatError(kPortableVersionError) unless the document is a "0.1" document.
    static void validate(const Json& document);

    [[nodiscard]] const GmEnvelope& envelope() const { return *m_envelope; }
    [[nodiscard]] const Json& document() const { return *m_document; }
    // The only system's name (may be empty); else the producer's app; else "Portable system".
    [[nodiscard]] std::string displayName() const;
    // The document as text, two-space indent; with overrides, each asset that has bytes gets
    // them as plain base64 "data". The reader's own document is not changed.
    [[nodiscard]] QCoro::Task<std::string> encode() const;
    // The document as it was read, two-space indent, assets as they stand.
    [[nodiscard]] std::string jsonText() const;
    // The bytes of the first asset with that id: its "data" (a data URI counts from its last
    // comma), else a local "uri" or "filename" found among the overrides (base path first). None
    // for a remote asset, bad base64 or nothing found.
    [[nodiscard]] std::optional<std::string> assetBytes(std::string_view id) const;

private:
    PortableDocumentReader(std::shared_ptr<const Json> document,
                           std::shared_ptr<const AssetOverrides> overrides, std::string basePath);

    std::shared_ptr<const Json> m_document;
    std::shared_ptr<const GmEnvelope> m_envelope;
    std::shared_ptr<const AssetOverrides> m_overrides;
    std::string m_basePath;
};

// Parses a document's records and diagnostics (no version check). Throws PortableTypeError as
// create() does.
[[nodiscard]] GmEnvelope parsePortableDocument(std::shared_ptr<const Json> document);

}  // namespace tambrel::exporting
