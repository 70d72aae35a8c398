/*
 * Turns the raw bytes of a picked file into portable document readers by trying one reading after
 * another: a database, then an archive known by its first bytes, then plain JSON text. Both
 * archive kinds come out as the same list of named files, so the search for documents need not
 * know which container held them. They differ in strictness: a Drop entry that fails a check is
 * passed over, while a ZIP entry whose name leads out refuses the whole file. Nothing is kept
 * between calls.
 */
#include "import/import_archive.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "drop/drop_reader.h"
#include "drop/payload_digest.h"
#include "export/gzip_codec.h"
#include "import/ampersand_database_reader.h"
#include "import/file_import.h"
#include "import/import_document.h"
#include "import/import_state.h"

namespace tambrel::importing {
namespace {

[[noreturn]] void tooLarge() { throw FormatError("The expanded archive exceeds 128 MB."); }

// A name that would land outside the archive's folder when written out.
bool leadsOut(const std::string& name) {
    if (name.starts_with('/')) return true;
    size_t start = 0;
    // Segments are compared whole, so "a/../b" is refused at its second segment while "a..b/c"
    // passes. Only '/' separates segments here, so the caller has to turn backslashes into slashes
    // first.
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const size_t end = slash == std::string::npos ? name.size() : slash;
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// The container's entries. A container too short for its header, or cut short inside an entry,
// or holding a value out of range, is as damaged as one with a bad field: all are format errors.
std::vector<drop::DropEntry> readDrop(std::string_view bytes) {
    try {
        return drop::DropReader::read(
            base::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } catch (const FormatError&) {
        // Passed on as it is, since the handler below would put its own words in front of the
        // reason.
        throw;
    } catch (const Error& e) {
        throw FormatError("the archive is damaged: " + e.reason().toStdString());
    }
}

exporting::Archive openDrop(std::string_view bytes) {
    const std::vector<drop::DropEntry> entries = readDrop(bytes);
    const drop::PayloadDigests digests;
    exporting::Archive out;
    size_t total = 0;
    for (const drop::DropEntry& e : entries) {
        if (!e.payload || e.firstChunk != 0) continue;
        const std::string& payload = *e.payload;
        const drop::Digest digest = digests.blake3Digest(
            base::ByteView(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
        // The digest covers the payload as stored, so this check comes before any unpacking. A
        // mismatch costs this one entry, not the archive.
        if (digest != e.entry.payloadDigest().bytes()) continue;
        const auto parts = e.entry.path().components();
        // The parts are checked singly, before they are joined: afterwards a part that itself
        // holds a '/' could not be told from two parts.
        if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](std::string_view p) {
                return isUnsafeArchivePathSegment(p);
            })) {
            continue;
        }
        std::string name;
        for (std::string_view p : parts) {
            if (!name.empty()) name += '/';
            name += p;
        }
        std::string content = payload;
        if (name.ends_with(".gz")) {
            try {
                // The limit given here bounds one payload, and the running total below bounds them
                // together. Any standard exception from unpacking drops just this entry.
                content = exporting::gunzipBytes(content, kMaxExpandedArchiveBytes);
            } catch (const std::exception&) {
                continue;
            }
            // "export.json.gz" becomes "export.json", the ending by which readImportDocuments
            // picks out documents.
            name.resize(name.size() - 3);
        }
        // Counts the size after unpacking, and only for entries that passed the checks above. Two
        // files of 70 MiB make 140 MiB, which is over 128, so the second one refuses the whole
        // archive.
        total += content.size();
        if (total > kMaxExpandedArchiveBytes) tooLarge();
        out.add(std::move(name), std::move(content));
    }
    return out;
}

}  // namespace

exporting::Archive openImportArchive(std::string_view bytes) {
    // Repeats the check in readImportDocuments because this function can also be called on its
    // own.
    if (bytes.size() > kMaxImportBytes) throw FormatError("The file exceeds 32 MB.");
    if (bytes.size() >= 4 && bytes.starts_with("W25D")) return openDrop(bytes);
    exporting::ZipLimits limits;
    // The limit per file equals the limit for all, so a single file may use up the whole
    // allowance.
    limits.maxEntryBytes = kMaxExpandedArchiveBytes;
    limits.maxTotalBytes = kMaxExpandedArchiveBytes;
    std::vector<exporting::ArchiveEntry> zip = exporting::decodeZip(bytes, limits).takeEntries();
    exporting::Archive out;
    for (exporting::ArchiveEntry& entry : zip) {
        // Has to run before leadsOut, which splits at '/' alone: "..\x" becomes "../x" and is
        // refused. It also leaves one kind of separator for the folder search in
        // readImportDocuments.
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        if (leadsOut(entry.name)) throw FormatError("Unsafe archive path.");
        out.add(std::move(entry.name), std::move(entry.bytes));
    }
    return out;
}

std::vector<exporting::PortableDocumentReader> readImportDocuments(std::string_view bytes,
                                                                   DroppedReferences* dropped) {
    if (bytes.size() > kMaxImportBytes) throw FormatError("The file exceeds 32 MB.");
    std::vector<exporting::PortableDocumentReader> out;
    // Tried first, on the raw bytes. An empty result only means that this is no such database, and
    // reading goes on below; a database gives exactly one reader.
    if (std::optional<Json> ampersand = AmpersandDatabaseReader::read(
            base::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
        out.push_back(portableReaderFor(*ampersand, dropped));
        return out;
    }
    const bool archive =
        bytes.size() >= 4 && (bytes.starts_with("W25D") || (bytes[0] == 'P' && bytes[1] == 'K'));
    // Two letters are enough for a ZIP because no JSON text starts with 'P'. A ZIP that is cut
    // short is therefore reported as an archive and not as damaged text.
    if (!archive) {
        // Stands outside the try block, so an error from decoding the text keeps its own message
        // instead of becoming kImportTextDamaged.
        const std::string text = decodeUtf8Strict(std::string(bytes));
        Json document;
        try {
            document = decodeImportJson(text);
        } catch (const ImportTypeError&) {
            throw FormatError("Expected a JSON object.");
        } catch (const FormatError& e) {
            log(LogLevel::Warning, "ImportArchive",
                std::string("document text unreadable: ") + e.what());
            throw FormatError(kImportTextDamaged);
        }
        out.push_back(portableReaderFor(document, dropped));
        return out;
    }
    const exporting::Archive opened = openImportArchive(bytes);
    // One map of the archive's files for all its documents: an archive may hold thousands.
    auto shared = std::make_shared<exporting::AssetOverrides>();
    for (const exporting::ArchiveEntry& entry : opened.entries()) {
        if (!entry.name.ends_with('/')) shared->emplace(entry.name, entry.bytes);
    }
    // Const from here on, because every reader made below is handed this same map.
    const std::shared_ptr<const exporting::AssetOverrides> files = std::move(shared);
    for (const exporting::ArchiveEntry& entry : opened.entries()) {
        // The lowered copy serves only the test of the ending, so "Export.JSON" counts as a
        // document while its folder and the asset names keep their case.
        std::string lower = entry.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!lower.ends_with(".json") || entry.name.starts_with("__MACOSX/") ||
            entry.name.find("/__MACOSX/") != std::string::npos) {
            continue;
        }
        Json document;
        try {
            document = decodeImportJson(decodeUtf8Strict(entry.bytes));
        } catch (const Error&) {
            continue;  // not text, not JSON, or not an object: not a document
        }
        if (!isPortableDocument(document)) {
            // A file that is no export is passed over; one that is an export but breaks a rule
            // fails the read with its reason, since passing it over would lose its records
            // without a word.
            std::optional<Json> converted = convertForeignExport(document, dropped);
            if (!converted) continue;
            document = std::move(*converted);
        }
        const size_t slash = entry.name.rfind('/');
        // "backup/data.json" gives "backup/", and a document at the top of the archive gives an
        // empty folder.
        std::string folder =
            slash == std::string::npos ? std::string() : entry.name.substr(0, slash + 1);
        out.push_back(exporting::PortableDocumentReader::createWithSharedAssets(document, files,
                                                                                std::move(folder)));
    }
    if (out.empty()) throw FormatError("No supported system export in this archive.");
    return out;
}

}  // namespace tambrel::importing
