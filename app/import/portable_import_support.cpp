/*
 * Holds the lookups and checks on ids and addresses that importers of portable documents use, none
 * of which touches a store.
 */
#include "import/portable_import_support.h"

#include <QUrl>
#include <utility>

namespace tambrel::importing {

using graph::AtomProvenance;

AtomProvenance provenanceForPortableApp(std::string_view appId) {
    static constexpr std::pair<std::string_view, AtomProvenance> kApps[] = {
        {"pluralspace", AtomProvenance::PluralSpaceExport},
        {"pluralstar", AtomProvenance::PluralStarExport},
        {"tupperbox", AtomProvenance::TupperboxExport},
        {"octocon", AtomProvenance::OctoconExport},
        {"ampersand", AtomProvenance::AmpersandExport},
        {"simplyplural", AtomProvenance::SpExport},
        {"pluralkit", AtomProvenance::PkExport},
    };
    // The match is exact and minds case, so "PluralKit" falls through to PortableImport.
    for (const auto& [id, provenance] : kApps) {
        if (id == appId) return provenance;
    }
    return AtomProvenance::PortableImport;
}

std::string ampersandAtomId(std::string_view id) {
    std::string out = "amp_atom_";
    out += id;
    return out;
}

std::optional<std::string> portableAvatarUrl(const exporting::GmEnvelope& document,
                                             std::string_view assetId) {
    for (const exporting::GmAsset& asset : document.assets) {
        if (asset.id != assetId) continue;
        // The first asset with the id decides: when it has no address, later ones with the same id
        // are not tried.
        if (!asset.uri) return std::nullopt;
        // Strict mode rejects a malformed address where Qt's default would try to repair it.
        const QUrl url(QString::fromStdString(*asset.uri), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
            !url.userInfo().isEmpty()) {
            return std::nullopt;
        }
        return url.toString().toStdString();
    }
    return std::nullopt;
}

bool isSafePortableAssetId(std::string_view id) {
    if (id.empty() || id.find("..") != std::string_view::npos) return false;
    for (const char c : id) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 names would be refused as control characters.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace tambrel::importing
