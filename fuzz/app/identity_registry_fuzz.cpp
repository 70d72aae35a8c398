// The identity registry file (identities.json): IdentityRegistryFile::parse over any text, the
// step of read() that decides between a document and setting the file aside. A document it
// gives is written as the file would be and parses back equal.

#include <algorithm>
#include <string>

#include "app_fuzz.h"
#include "keys/identity_registry.h"

using namespace tambrel;
using namespace tambrel::keys;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = IdentityRegistryFile::parse(fuzz::textOf(data, size));
    if (!document) return 0;
    for (const Identity& identity : document->identities) {
        // Addresses hold no duplicates.
        for (size_t i = 0; i < identity.addresses.size(); ++i) {
            FUZZ_CHECK(std::count(identity.addresses.begin(), identity.addresses.end(),
                                  identity.addresses[i]) == 1);
        }
    }
    const std::string text = toJsonText(document->toJson());
    const auto back = IdentityRegistryFile::parse(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *document);
    return 0;
}
