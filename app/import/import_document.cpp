/*
 * Decides what an import file is and turns it into a document that can be read. Text is decoded to
 * a JSON object, tested against the forms that importers read as they stand, and otherwise matched
 * to a foreign shape, whose table entry supplies the key and label for its conversion. The order
 * of the tests is part of the result, because one document can fit several shapes. No function
 * keeps state between calls; links dropped on the way are reported through a pointer that is
 * passed down to the converter.
 */
#include "import/import_document.h"

#include <array>
#include <utility>

#include "graph/json_value.h"
#include "import/foreign_export_conversion.h"
#include "import/own_export_conversion.h"

namespace tambrel::importing {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// False for a missing key as well as for a value of another type, null included, so callers need
// no check of their own.
bool isListAt(const Json& document, std::string_view key) {
    const Json* v = graph::findKey(document, key);
    return v != nullptr && v->is_array();
}

bool isObjectAt(const Json& document, std::string_view key) {
    const Json* v = graph::findKey(document, key);
    return v != nullptr && v->is_object();
}

// Asks only for the key: one whose value is null still counts, unlike in the two helpers above.
bool has(const Json& document, std::string_view key) {
    return graph::findKey(document, key) != nullptr;
}

// The rows must stand in the order of the ForeignShape values, because foreignSource uses the
// value as an index. A shape added in the middle of the enum needs its row at the same place.
constexpr std::array<ForeignSource, 7> kForeignSources = {{
    {ForeignShape::PluralStar, "pluralstar", "PluralStar"},
    {ForeignShape::Ampersand, "ampersand", "Ampersand"},
    {ForeignShape::SimplyPlural, "simplyplural", "SimplyPlural"},
    {ForeignShape::Tupperbox, "tupperbox", "Tupperbox"},
    {ForeignShape::Octocon, "octocon", "Octocon"},
    {ForeignShape::PluralKit, "pluralkit", "PluralKit-compatible"},
    {ForeignShape::PluralSpace, "pluralspace", "PluralSpace"},
}};

}  // namespace

// A text shorter than three bytes is no problem: substr returns what there is, which then differs
// from the mark. The result points into the caller's text and lives no longer than it.
std::string_view stripByteOrderMark(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    return text;
}

Json decodeImportJson(std::string_view text) {
    // The size is taken before the mark is dropped, so the mark counts too. Exactly 33554432 bytes
    // still pass; one more is refused.
    if (text.size() > kMaxImportBytes) {
        throw FormatError(QStringLiteral("The file is larger than 32 MiB."));
    }
    const std::string_view body = stripByteOrderMark(text);
    // Only one mark is dropped; the decoder would pass over a second one silently.
    if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        throw FormatError(
            QStringLiteral("Unexpected byte-order mark at the start of the JSON text."));
    }
    Json value = parseJson(body);
    if (!value.is_object()) {
        throw ImportTypeError(QStringLiteral("The file holds JSON, but not a JSON object."));
    }
    return value;
}

bool isTambrelExport(const Json& document) {
    const Json* format = graph::findKey(document, "format");
    // The type test has to come first, since get_ref throws when the value is not a string.
    return format != nullptr && format->is_string() &&
           format->get_ref<const std::string&>() == "tambrel";
}

bool isPluralKitExport(const Json& document) {
    return has(document, "switches") && has(document, "members") && has(document, "version") &&
           has(document, "uuid");
}

bool isPortableDocument(const Json& document) {
    return has(document, "ferrywick_version") || has(document, "gathermere_version");
}

bool isSimplyPluralExport(const Json& document) {
    return isListAt(document, "users") && isListAt(document, "members");
}

const ForeignSource& foreignSource(ForeignShape shape) {
    return kForeignSources.at(static_cast<size_t>(shape));
}

// Shapes with a telling key are tested before looser ones. A document with "_meta.app" set to
// "Plural Star" and lists of "users" and "members" is Plural Star, although it would also pass the
// Simply Plural test further down.
std::optional<ForeignShape> recogniseForeignExport(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    if (const Json* meta = graph::findKey(document, "_meta");
        meta != nullptr && meta->is_object()) {
        const auto app = graph::textAt(*meta, "app");
        if (app && *app == "Plural Star") return ForeignShape::PluralStar;
    }
    if (const Json* db = graph::findKey(document, "database"); db != nullptr && db->is_object()) {
        // Either spelling is enough here; ampersandWorkingDocument later brings both to "systems".
        if (isListAt(*db, "members") && (isListAt(*db, "systems") || isListAt(*db, "system"))) {
            return ForeignShape::Ampersand;
        }
    }
    if (isListAt(document, "users") && isListAt(document, "members"))
        return ForeignShape::SimplyPlural;
    if (isListAt(document, "tuppers")) return ForeignShape::Tupperbox;
    if (isObjectAt(document, "user") && isListAt(document, "alters")) return ForeignShape::Octocon;
    if (isListAt(document, "members")) {
        const Json* version = graph::findKey(document, "version");
        // Read as a double, so 2 and 2.0 both match, while 3 and the text "2" do not. A match
        // still needs a "switches" or "groups" list.
        const bool v12 = version != nullptr && version->is_number() &&
                         (version->get<double>() == 1.0 || version->get<double>() == 2.0);
        if (v12 && (isListAt(document, "switches") || isListAt(document, "groups"))) {
            return ForeignShape::PluralKit;
        }
    }
    if (const Json* system = graph::findKey(document, "system");
        system != nullptr && system->is_object()) {
        const Json* slug = graph::findKey(*system, "slug");
        if (slug != nullptr && slug->is_string() && isListAt(document, "members") &&
            isListAt(document, "fronts")) {
            return ForeignShape::PluralSpace;
        }
    }
    return std::nullopt;
}

Json ampersandWorkingDocument(const Json& document) {
    Json working = Json::object();
    const Json* db = graph::findKey(document, "database");
    if (db == nullptr || !db->is_object()) return working;
    working = *db;
    const Json* systems = graph::findKey(working, "systems");
    if (systems == nullptr || systems->is_null()) {
        const Json* system = graph::findKey(working, "system");
        // With neither key present "systems" becomes null. The value is copied before the key is
        // inserted, so `system` is not read after the object has changed.
        working["systems"] = system != nullptr ? *system : Json();
    }
    return working;
}

std::optional<Json> convertForeignExport(const Json& document, DroppedReferences* dropped) {
    // The own export has to be tested first: one with "members", "switches" and version 1 would
    // otherwise pass as the PluralKit shape.
    if (isTambrelExport(document)) return convertOwnExport(document);
    const auto shape = recogniseForeignExport(document);
    if (!shape) return std::nullopt;
    const ForeignSource& source = foreignSource(*shape);
    if (*shape == ForeignShape::Ampersand) {
        // The untouched document goes along with the working copy, because the result carries the
        // whole original as its "source_document".
        return convertForeignDocument(document, ampersandWorkingDocument(document), source.key,
                                      source.label, dropped);
    }
    return convertForeignDocument(document, document, source.key, source.label, dropped);
}

// An own export returns here unconverted, so the own-export branch of convertForeignExport is not
// reached from this function. The same goes for Simply Plural documents.
Json unwrapImportDocument(const Json& document) {
    if (isTambrelExport(document) || isPluralKitExport(document) || isPortableDocument(document) ||
        isSimplyPluralExport(document)) {
        return document;
    }
    if (auto converted = convertForeignExport(document)) return std::move(*converted);
    throw UnrecognisedExportError();
}

Json unwrapImportDocument(Json&& document, DroppedReferences* dropped) {
    if (isTambrelExport(document) || isPluralKitExport(document) || isPortableDocument(document) ||
        isSimplyPluralExport(document)) {
        return std::move(document);
    }
    // The conversion only reads the document, which is moved from on the other path alone;
    // `dropped` is left untouched there.
    if (auto converted = convertForeignExport(document, dropped)) return std::move(*converted);
    throw UnrecognisedExportError();
}

// Unlike unwrapImportDocument, this passes only portable documents through. Own and Simply Plural
// exports are converted first, since the reader needs the portable form.
exporting::PortableDocumentReader portableReaderFor(const Json& document,
                                                    DroppedReferences* dropped) {
    if (isPortableDocument(document)) return exporting::PortableDocumentReader::create(document);
    auto converted = convertForeignExport(document, dropped);
    if (!converted) throw FormatError(QStringLiteral("Unsupported system export format."));
    return exporting::PortableDocumentReader::create(*converted);
}

}  // namespace tambrel::importing
