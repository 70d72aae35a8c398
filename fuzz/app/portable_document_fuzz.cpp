// PortableDocumentReader, the reader of portable system documents (what exports, snapshots and
// every converted import are read through). It refuses with the application's errors only; a
// document it reads gives its name and the bytes of each asset without failing, and its own text,
// and its encoding, read back to the same document and envelope.

#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"
#include "export/portable_document.h"

using namespace tambrel;
using exporting::PortableDocumentReader;

namespace {

void checkSame(const PortableDocumentReader& a, const PortableDocumentReader& b) {
    FUZZ_CHECK(a.document() == b.document());
    FUZZ_CHECK(a.envelope().toString() == b.envelope().toString());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The assets of a document's archive: one file beside it, which a "uri" or "filename" may name.
    exporting::AssetOverrides files{{"avatars/a.png", "\x89PNG"}, {"docs/b.bin", "b"}};
    std::optional<PortableDocumentReader> reader;
    try {
        reader.emplace(PortableDocumentReader::fromText(fuzz::textOf(data, size), files, "docs/"));
    } catch (const Error&) {
        return 0;
    }
    (void)reader->displayName();
    for (const exporting::GmAsset& asset : reader->envelope().assets) {
        (void)reader->assetBytes(asset.id);
    }
    checkSame(*reader, PortableDocumentReader::fromText(reader->jsonText()));
    const std::string encoded = fuzz::runTask(reader->encode());
    const PortableDocumentReader fromEncoding = PortableDocumentReader::fromText(encoded);
    FUZZ_CHECK(fromEncoding.envelope().members.size() == reader->envelope().members.size());
    FUZZ_CHECK(fromEncoding.envelope().assets.size() == reader->envelope().assets.size());
    return 0;
}
