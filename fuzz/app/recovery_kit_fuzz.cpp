// Recovery kit files and the envelope parsers inside them: the kit file reader (binary "TRK1" or
// armored text), the kit, the envelope object ("TEM1") and the root-seed envelope ("TSE1") with
// its opening. Each refuses with the application's errors only; a kit that reads writes back
// (binary and armored) to one that reads the same; an envelope opened with a key that is not its
// own fails as an envelope failure.

#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/secret_buffer.h"
#include "keys/envelope_object.h"
#include "keys/keys_errors.h"
#include "keys/recovery_kit.h"
#include "keys/root_seed_envelope.h"

using namespace tambrel;

namespace {

void checkKit(base::ByteView kit) {
    keys::ParsedRecoveryKit parsed;
    try {
        parsed = keys::parseRecoveryKit(kit);
    } catch (const Error&) {
        return;
    }
    const base::Bytes written = keys::encodeRecoveryKit(parsed.namespaceId, parsed.object);
    const keys::ParsedRecoveryKit again = keys::parseRecoveryKit(written);
    FUZZ_CHECK(again.namespaceId == parsed.namespaceId && again.object == parsed.object);
    const std::string armored = keys::armorRecoveryKit(written);
    FUZZ_CHECK(armored.starts_with(keys::recovery_kit_format::kArmorPrefix));
    FUZZ_CHECK(keys::parseArmoredRecoveryKit(armored) == written);
    const base::Bytes fromFile = keys::readRecoveryKitFile(
        base::ByteView(reinterpret_cast<const uint8_t*>(armored.data()), armored.size()));
    FUZZ_CHECK(fromFile == written);
}

void checkEnvelope(base::ByteView bytes) {
    keys::RootSeedEnvelopeHeader header;
    try {
        header = keys::parseRootSeedEnvelopeHeader(bytes);
    } catch (const keys::EnvelopeOpenFailure&) {
        return;
    }
    FUZZ_CHECK(header.headerLength <= bytes.size());
    // The password derivation is left out: its parameters come from the input and could ask for
    // any amount of memory and time.
    if (header.kdfId == keys::SeedKdfId::PasswordArgon2id) return;
    auto wrongKey = [](keys::RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
        co_return SecretBuffer(32);
    };
    try {
        (void)fuzz::runTask(
            keys::openRootSeedEnvelope(base::Bytes(bytes.begin(), bytes.end()), wrongKey));
        FUZZ_CHECK(false);  // a zero key opens nothing the input could hold by chance
    } catch (const keys::EnvelopeOpenFailure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView bytes(data, size);
    try {
        const base::Bytes kit = keys::readRecoveryKitFile(bytes);
        checkKit(kit);
        const keys::ParsedRecoveryKit parsed = keys::parseRecoveryKit(kit);
        checkEnvelope(parsed.object.payload);
    } catch (const Error&) {
    }
    checkKit(bytes);
    try {
        const keys::EnvelopeObject object = keys::parseEnvelopeObject(bytes);
        const keys::EnvelopeObject again =
            keys::parseEnvelopeObject(keys::encodeEnvelopeObject(object));
        FUZZ_CHECK(again == object);
    } catch (const FormatError&) {
    }
    checkEnvelope(bytes);
    return 0;
}
