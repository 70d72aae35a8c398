/*
 * Decodes one authorised entry from the raw input and requires that its encoding decodes to an
 * equal entry with no bytes left over.
 */
#include "fuzz_check.h"
#include "willow/ed25519_strict.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto authorised = reader.readAuthorisedEntry();
    fuzz::checkFailure(authorised, reader, 0);
    if (!authorised.ok()) return 0;
    tambrel::base::Bytes again = authorised->encode();
    ByteReader check(again);
    // Only values are compared, so input bytes after the entry are accepted.
    FUZZ_CHECK(check.readAuthorisedEntry().value() == *authorised && check.at_end());
    (void)verify_ed25519_strict(authorised->entry().namespaceId(), authorised->entry().encode(),
                                authorised->authorizationToken());
    return 0;
}
