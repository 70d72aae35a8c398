#pragma once

// What a decoded import file is: the application's own export, a PluralKit export, a portable
// document or a Simply Plural export (read by their importers as they stand), one of the foreign
// shapes that convert into a portable document, or nothing this application can read.

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "export/portable_document.h"
#include "import/foreign_export_conversion.h"

namespace tambrel::importing {

// Neither an export this application reads nor one it can convert. Not a format error: it is
// shown on its own, never after "Invalid JSON - ".
class UnrecognisedExportError : public Error {
    TAMBREL_ERROR_CLASS(UnrecognisedExportError)
public:
    UnrecognisedExportError() : Error("Tambrel can't read this file as a system export.") {}
};

// The decoded file is JSON, but its top level is not an object.
class ImportTypeError : public Error {
    TAMBREL_ERROR_CLASS(ImportTypeError)
public:
    using Error::Error;
};

// The largest import file read: anything bigger is refused before it is decoded.
inline constexpr size_t kMaxImportBytes = size_t{32} << 20;

// The text without one leading byte-order mark.
[[nodiscard]] std::string_view stripByteOrderMark(std::string_view text);

// The text (one leading byte-order mark dropped) decoded as a JSON object. A plain function, so
// that callers run it on a worker. Throws FormatError for text over kMaxImportBytes, invalid
// JSON or JSON deeper than the decoder's cap; ImportTypeError for a value that is not an object.
[[nodiscard]] Json decodeImportJson(std::string_view text);

[[nodiscard]] bool isTambrelExport(const Json& document);
// Has "switches", "members", "version" and "uuid", whatever their values.
[[nodiscard]] bool isPluralKitExport(const Json& document);
// Has "ferrywick_version" or "gathermere_version".
[[nodiscard]] bool isPortableDocument(const Json& document);
// "users" and "members" are both lists.
[[nodiscard]] bool isSimplyPluralExport(const Json& document);

// The foreign shapes and the key and label their conversion writes.
enum class ForeignShape {
    PluralStar,
    Ampersand,
    SimplyPlural,
    Tupperbox,
    Octocon,
    PluralKit,
    PluralSpace
};

struct ForeignSource {
    ForeignShape shape;
    std::string_view key;    // "pluralstar", "ampersand", ...
    std::string_view label;  // "PluralStar", "Ampersand", ...
};

[[nodiscard]] const ForeignSource& foreignSource(ForeignShape shape);

// Which foreign shape the document has, first match wins; none for any other document (the own
// export included).
[[nodiscard]] std::optional<ForeignShape> recogniseForeignExport(const Json& document);

// The working copy an Ampersand backup converts from: its "database" entries, with "systems"
// taken from "system" when it has none (or null).
[[nodiscard]] Json ampersandWorkingDocument(const Json& document);

// The document as a portable document: an own export through its own conversion, a foreign
// shape through the foreign converter. None when nothing fits. Conversion errors pass on. The
// links a foreign conversion dropped are added to `dropped` when given.
[[nodiscard]] std::optional<Json> convertForeignExport(const Json& document,
                                                       DroppedReferences* dropped = nullptr);

// The document itself when an importer reads it as it stands, else its conversion; throws
// UnrecognisedExportError when neither holds.
[[nodiscard]] Json unwrapImportDocument(const Json& document);
// The same, taking the document: one an importer reads as it stands is handed on, not copied.
// The links a conversion dropped are added to `dropped` when given.
[[nodiscard]] Json unwrapImportDocument(Json&& document, DroppedReferences* dropped = nullptr);

// A reader over the document when it is a portable document, else over its conversion (no
// assets, base path ""). Throws FormatError "Unsupported system export format." when nothing
// converts; the reader's own errors pass on. The links a conversion dropped are added to
// `dropped` when given.
[[nodiscard]] exporting::PortableDocumentReader portableReaderFor(
    const Json& document, DroppedReferences* dropped = nullptr);

}  // namespace tambrel::importing
