// The persisted and remote formats of root seeds: envelopes (TSE1), envelope objects (TEM1) and
// recovery kits (TRK1). Golden bytes are made from fixed seeds, keys, salts and nonces, so any
// change of layout, associated data or cipher shows up here first.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "keys/envelope_object.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_envelope.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;

// EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so cannot
// stand in a function that returns Bytes. On bad hex the failure is recorded with the text and the
// caller goes on with whatever `out` then holds.
base::Bytes hexBytes(std::string_view hex) {
    base::Bytes out;
    EXPECT_TRUE(base::from_hex(hex, out)) << hex;
    return out;
}

base::Bytes filled(size_t size, uint8_t first) {
    base::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// Counts up from `first`: the nonces of the golden envelopes.
RandomSource countingRandom(uint8_t first, int* calls = nullptr) {
    // `first` lives in the closure, so successive draws continue the count: a 24-byte draw from
    // 0x10 gives 10..27 and the next draw starts at 28. `calls` is only a pointer, so copies of
    // the closure share one tally, and the counted int must outlive them.
    return [first, calls](std::span<uint8_t> out) mutable {
        if (calls) ++*calls;
        for (auto& b : out) b = first++;
    };
}

SecretBuffer secret(const base::Bytes& bytes) { return SecretBuffer(bytes); }

// The fixed inputs of every golden value.
struct Fixture {
    // Counting bytes 01..20, so a root seed made with filled(31, 1) is a prefix of this one and
    // fails for its length alone.
    SecretBuffer rootSeed = secret(filled(32, 0x01));
    // Used directly as the wrap key of both the passkey and the password envelope. No derivation
    // runs for these two, so their golden bytes depend on the envelope format and not on Argon2 or
    // a passkey.
    SecretBuffer wrapKey = secret(base::Bytes(32, 0x42));
    base::Bytes credentialId = filled(16, 0xC0);
    Argon2Params params{19456, 2, 1, base::Bytes(16, 0x5A)};
    // Derived from rootSeed, so it must stay declared after it: members are initialised in
    // declaration order. Sealing checks that the root seed reproduces this namespace, so a changed
    // rootSeed needs no second edit here, but it does change every golden value.
    NamespaceId ns = deriveNamespaceSeed(rootSeed).namespaceId;
    // The recovery code whose wrap key seals the kit's envelope.
    SecretBuffer recoveryCode = secret(filled(16, 0x70));

    // Builds a new counting source on each call, so the nonce is 10..27 every time and repeated
    // calls return identical bytes. Tests rely on that when they compare or alter a second copy.
    base::Bytes passkeyEnvelope() const {
        return sealRootSeedEnvelope(std::nullopt, credentialId, SeedKdfId::PasskeyPrf, wrapKey, ns,
                                    rootSeed, countingRandom(0x10));
    }
    // Has the same key, nonce, credential id and seed as the passkey envelope. Only the KDF id and
    // the 26 parameter bytes are different, and the parameters are written into the header without
    // being used to derive anything here.
    base::Bytes passwordEnvelope() const {
        return sealRootSeedEnvelope(params, credentialId, SeedKdfId::PasswordArgon2id, wrapKey, ns,
                                    rootSeed, countingRandom(0x10));
    }
    // Unlike the other two, this one is sealed with a key that is really derived, from
    // recoveryCode, so that a test can go from the recovery phrase to the root seed. Its id e0..ef
    // and nonce 30..47 set it apart from the passkey envelope in a hex dump.
    base::Bytes recoveryEnvelope() const {
        return sealRootSeedEnvelope(std::nullopt, filled(16, 0xE0), SeedKdfId::RecoveryCode,
                                    deriveRecoveryCodeWrapKey(recoveryCode), ns, rootSeed,
                                    countingRandom(0x30));
    }
    // The credential id stands twice in the result: once in the object around the envelope and
    // once in the envelope's own header. Both are e0..ef, so change them together.
    EnvelopeObject recoveryObject() const {
        return {EnvelopeRouteId::RecoveryCode, filled(16, 0xE0), recoveryEnvelope()};
    }
    base::Bytes kit() const { return encodeRecoveryKit(ns, recoveryObject()); }
};

// A key provider that answers `key` for headers whose Argon2 parameters (if any) are in the
// accepted bounds, as the password derivation does, and fails otherwise.
WrapKeyProvider keyOf(const SecretBuffer& key) {
    // The provider owns a clone of the key, so it does not depend on the lifetime of `key`. The
    // shared_ptr keeps the closure copyable, with all copies sharing that clone. The header is
    // taken by value because a coroutine keeps value parameters in its own frame, while a
    // reference could dangle.
    return [copy = std::make_shared<SecretBuffer>(key.clone())](
               RootSeedEnvelopeHeader header) -> QCoro::Task<SecretBuffer> {
        // Envelopes without Argon2 parameters pass straight through. This text does not reach the
        // tests: openRootSeedEnvelope reports any failure of the provider as "kek derivation
        // failed".
        if (header.argon2Params && !header.argon2Params->inBounds()) {
            throw EnvelopeOpenFailure("argon params out of bounds");
        }
        // Hands out a fresh clone on each call, so the provider can be used for several opens and
        // the caller may consume what it gets.
        co_return copy->clone();
    };
}

// Fixed inputs (Fixture): root seed 01..20, wrap key 42.., credential id c0..cf, nonce 10..27;
// the password envelope's parameters 19456 KiB, 2 passes, 1 lane, salt 5a..; the kit's recovery
// code 70..7f (credential id e0..ef, nonce 30..47).
constexpr std::string_view kGoldenPasskeyEnvelope =
    "5453453101016321fd54309e6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd830010"
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf101112131415161718191a1b1c1d1e1f2021222324252627"
    "48eb1126545036d4abfdd211a6cbfa39d494e3249cf626f3b34303096cf7a6742c3b097211582ba3"
    "b658eebd3514dd7b9728bc301f187e49fe";
// Under the same key, nonce and plaintext the ciphertext, from 48eb to 582ba3b6, is the same as in
// the passkey envelope. The last 16 bytes, the tag, are not, because the longer header is part of
// the authenticated data.
constexpr std::string_view kGoldenPasswordEnvelope =
    "5453453101026321fd54309e6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd830010"
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf00004c000000000201105a5a5a5a5a5a5a5a5a5a5a5a5a5a"
    "5a5a101112131415161718191a1b1c1d1e1f202122232425262748eb1126545036d4abfdd211a6cb"
    "fa39d494e3249cf626f3b34303096cf7a6742c3b097211582ba3b61306930d46dd0ef99c323fd4b8"
    "c43656";
// The payload length 00000089 is 137, the size of an envelope with a 16-byte credential id and no
// parameters. The envelope follows it unchanged, beginning with its own magic 54534531.
constexpr std::string_view kGoldenRecoveryObject =
    "54454d3101030010e0e1e2e3e4e5e6e7e8e9eaebecedeeef000000895453453101036321fd54309e"
    "6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd830010e0e1e2e3e4e5e6e7e8e9eaeb"
    "ecedeeef303132333435363738393a3b3c3d3e3f40414243444546476328586e76a181dab975a79e"
    "8e24dfdd4cfd106dd65e2773ca975cef61dbc4862363c15f28f2f20cea57183dc270604fdb2dabe8"
    "6573e83ba5";
// The binary kit has 206 bytes: 4 magic, 1 version, 32 namespace, 4 length and the 165-byte
// object. As unpadded URL-safe base64 (`-` and `_`) that is 275 characters, and with the
// 24-character prefix the armored text has 299.
constexpr std::string_view kGoldenArmoredKit =
    "tambrel-recovery-kit-v1:VFJLMQFjIf1UMJ5vSB2aqBSq2mjmxA1JxGXTprK2HITOb6S9gwAAAKVU"
    "RU0xAQMAEODh4uPk5ebn6Onq6-zt7u8AAACJVFNFMQEDYyH9VDCeb0gdmqgUqtpo5sQNScRl06aythyE"
    "zm-kvYMAEODh4uPk5ebn6Onq6-zt7u8wMTIzNDU2Nzg5Ojs8PT4_QEFCQ0RFRkdjKFhudqGB2rl1p56O"
    "JN_dTP0QbdZeJ3PKl1zvYdvEhiNjwV8o8vIM6lcYPcJwYE_bLavoZXPoO6U";

// The 137 bytes are a 56-byte header, a 24-byte nonce, 41 encrypted bytes (32 root seed, 1 try
// index, 8 check bytes) and a 16-byte tag. The offsets used in the altered-input cases below all
// follow from this sum.
TEST(EnvelopeGolden, PasskeyEnvelopeIs137BytesAndMatchesTheCheckedInBytes) {
    Fixture f;
    const base::Bytes envelope = f.passkeyEnvelope();
    // Fatal on purpose: the checks below index into the envelope and must not run on a shorter
    // one.
    ASSERT_EQ(envelope.size(), 137u);
    EXPECT_EQ(base::to_hex(envelope), kGoldenPasskeyEnvelope);
    EXPECT_EQ(base::to_string(base::ByteView(envelope).first(6)), std::string("TSE1\x01\x01", 6));
    EXPECT_TRUE(std::equal(f.ns.begin(), f.ns.end(), envelope.begin() + 6));
    // Bytes 38 and 39 are the big-endian length of the credential id, 0x0010 for 16 bytes. The id
    // itself starts at 40, right after the namespace at 6..37 and this field.
    EXPECT_EQ(envelope[38], 0);
    EXPECT_EQ(envelope[39], 16);
}

TEST(EnvelopeGolden, PasswordEnvelopeIs163BytesAndCarriesItsArgonParameters) {
    Fixture f;
    const base::Bytes envelope = f.passwordEnvelope();
    ASSERT_EQ(envelope.size(), 163u);
    EXPECT_EQ(base::to_hex(envelope), kGoldenPasswordEnvelope);
    // Parsing needs no key: the header is plain and only authenticated. This is how a caller
    // learns the KDF and its parameters before it can derive the wrap key.
    const RootSeedEnvelopeHeader header = parseRootSeedEnvelopeHeader(envelope);
    EXPECT_EQ(header.kdfId, SeedKdfId::PasswordArgon2id);
    ASSERT_TRUE(header.argon2Params);
    EXPECT_EQ(*header.argon2Params, f.params);
    // 40 fixed bytes, a 16-byte credential id and 26 parameter bytes make 82. With the same
    // 81-byte body as the passkey envelope (nonce, ciphertext and tag) the total is 163.
    EXPECT_EQ(header.headerLength, 82u);
    // The raw parameter block, integers big-endian: 00004c00 is 19456 KiB, 00000002 two passes, 01
    // one lane, 10 a salt length of 16, then the salt.
    EXPECT_EQ(base::to_hex(header.kdfParamBytes),
              "00004c000000000201105a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
}

// Opens the stored hex and not a freshly sealed envelope. If sealing and opening changed in step,
// a round trip would still pass, while envelopes already persisted would no longer open.
TEST(EnvelopeGolden, CheckedInEnvelopesOpenToTheRootSeed) {
    Fixture f;
    for (std::string_view hex : {kGoldenPasskeyEnvelope, kGoldenPasswordEnvelope}) {
        const OpenedRootSeed opened =
            runTask(openRootSeedEnvelope(hexBytes(hex), keyOf(f.wrapKey)));
        EXPECT_TRUE(opened.rootSeed.equals(f.rootSeed));
        // The expected try index and check bytes are derived again from the root seed,
        // independently of the envelope, and compared with the values that opening returned.
        const NamespaceSeed derived = deriveNamespaceSeed(f.rootSeed);
        EXPECT_EQ(opened.tryIndex, derived.tryIndex);
        EXPECT_EQ(opened.checkBytes, seedCheckBytes(derived.seed));
        EXPECT_EQ(opened.namespaceId, f.ns);
    }
}

TEST(EnvelopeGolden, EnvelopeObjectMatchesTheCheckedInBytesAndParsesBack) {
    Fixture f;
    const base::Bytes object = encodeEnvelopeObject(f.recoveryObject());
    EXPECT_EQ(base::to_hex(object), kGoldenRecoveryObject);
    // Parses the checked-in hex rather than `object`, so the reader is held to the stored format
    // even where the encoder has changed with it.
    EXPECT_EQ(parseEnvelopeObject(hexBytes(kGoldenRecoveryObject)), f.recoveryObject());
    // 4 magic + 1 version + 1 route + 2 + 16 id + 4 + 137 payload.
    EXPECT_EQ(object.size(), 165u);
}

TEST(EnvelopeGolden, ArmoredKitMatchesAndOpensWithItsPhrase) {
    Fixture f;
    const std::string armored = armorRecoveryKit(f.kit());
    EXPECT_EQ(armored, kGoldenArmoredKit);

    // The whole road back: text → kit → object → envelope, opened with the key of the phrase.
    const ParsedRecoveryKit kit = parseRecoveryKit(parseArmoredRecoveryKit(kGoldenArmoredKit));
    // The namespace comes from the kit's own field, which parsing has compared with the one in the
    // embedded envelope.
    EXPECT_EQ(kit.namespaceId, f.ns);
    // Turns the code into a phrase and back before deriving the key, so the test fails if either
    // direction loses a bit of the code. Comparing with f.recoveryCode's key directly would leave
    // the phrase out.
    const SecretBuffer code = phraseToRecoveryCode(recoveryCodeToPhrase(f.recoveryCode));
    const OpenedRootSeed opened =
        runTask(openRootSeedEnvelope(kit.object.payload, keyOf(deriveRecoveryCodeWrapKey(code))));
    EXPECT_TRUE(opened.rootSeed.equals(f.rootSeed));
}

// Runs the real Argon2 derivation, which the golden tests bypass. The address is sealed with
// capitals and a trailing space and opened in lower case without it, so the derivation must bring
// both spellings to the same key.
TEST(EnvelopeSeal, PasswordEnvelopeOpensWithThePasswordDerivation) {
    Fixture f;
    const SecretBuffer key =
        runTask(derivePasswordWrapKey("Someone@Example.org ", "correct horse battery", f.params));
    const base::Bytes envelope = sealRootSeedEnvelope(
        f.params, f.credentialId, SeedKdfId::PasswordArgon2id, key, f.ns, f.rootSeed);
    // Takes salt and costs from the header it is given, not from the fixture, as a device that
    // holds only the envelope and the password must. The lambda is no coroutine itself: it just
    // returns the task of the derivation.
    const WrapKeyProvider byPassword = [](const RootSeedEnvelopeHeader& header) {
        return derivePasswordWrapKey("someone@example.org", "correct horse battery",
                                     header.argon2Params.value_or(Argon2Params()));
    };
    const OpenedRootSeed opened = runTask(openRootSeedEnvelope(envelope, byPassword));
    EXPECT_TRUE(opened.rootSeed.equals(f.rootSeed));

    // One character more gives a different but well-formed key, so the provider succeeds and the
    // failure comes only from the tag check. The message is the same as for altered bytes: opening
    // cannot tell a wrong password from a damaged envelope.
    const WrapKeyProvider wrongPassword = [](const RootSeedEnvelopeHeader& header) {
        return derivePasswordWrapKey("someone@example.org", "correct horse battery!",
                                     header.argon2Params.value_or(Argon2Params()));
    };
    EXPECT_EQ(tambrel::testing::errorOf(openRootSeedEnvelope(envelope, wrongPassword)),
              "EnvelopeOpenFailure: authentication failed");
}

// Passes no random source, so the default one is used. Every other input is equal in the two
// calls, which leaves the nonce as the only thing that can make the results differ.
TEST(EnvelopeSeal, FreshNoncesMakeEverySealDifferent) {
    Fixture f;
    const base::Bytes a = sealRootSeedEnvelope(std::nullopt, f.credentialId, SeedKdfId::PasskeyPrf,
                                               f.wrapKey, f.ns, f.rootSeed);
    const base::Bytes b = sealRootSeedEnvelope(std::nullopt, f.credentialId, SeedKdfId::PasskeyPrf,
                                               f.wrapKey, f.ns, f.rootSeed);
    EXPECT_NE(a, b);
}

// ---- Refusals while sealing ------------------------------------------------------------------

struct SealCase {
    // A sealing call that must be refused, with the text it is refused with. `name` becomes the
    // test's name through ByCaseName, and gtest demands unique names within a suite, so no two
    // cases may share one.
    std::string name;
    // Gets the random source from the test and has to pass it on to the seal call. A case that
    // left it out would draw from the default source, and the count of draws would stay 0 whatever
    // happened.
    std::function<base::Bytes(const Fixture&, const RandomSource&)> seal;
    // Without the "ReMintGuardFailure: " prefix, which the test puts in front before comparing.
    std::string message;
};

class EnvelopeSealRefusal : public ::testing::TestWithParam<SealCase> {};

// Every precondition has to be checked before the nonce is drawn. The count of random calls stands
// in for "encryption has begun", since sealing needs a nonce first.
TEST_P(EnvelopeSealRefusal, RefusesBeforeEncryptingAnything) {
    Fixture f;
    int randomCalls = 0;
    const RandomSource random = countingRandom(0, &randomCalls);
    try {
        (void)GetParam().seal(f, random);
        // FAIL returns from the test, so the count below is looked at only after a refusal. An
        // exception of another type is not caught here and fails the test through gtest.
        FAIL() << "sealed";
    } catch (const ReMintGuardFailure& e) {
        EXPECT_EQ(std::string(e.what()), "ReMintGuardFailure: " + GetParam().message);
    }
    EXPECT_EQ(randomCalls, 0) << "a nonce was drawn, so encryption had begun";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeSealRefusal,
    ::testing::Values(SealCase{"short root seed",
                               [](const Fixture& f, const RandomSource& r) {
                                   // 01..1f, the right seed short of its last byte, so the length
                                   // check has to speak before the namespace guard does.
                                   return sealRootSeedEnvelope(std::nullopt, f.credentialId,
                                                               SeedKdfId::PasskeyPrf, f.wrapKey,
                                                               f.ns, secret(filled(31, 1)), r);
                               },
                               "rootSeed must be 32 bytes"},
                      SealCase{"short namespace",
                               [](const Fixture& f, const RandomSource& r) {
                                   // The first 31 bytes of the correct namespace: nothing but the
                                   // length is wrong.
                                   return sealRootSeedEnvelope(
                                       std::nullopt, f.credentialId, SeedKdfId::PasskeyPrf,
                                       f.wrapKey, base::ByteView(f.ns).first(31), f.rootSeed, r);
                               },
                               "nsPub must be 32 bytes"},
                      SealCase{"credential id of 65536 bytes",
                               [](const Fixture& f, const RandomSource& r) {
                                   // One more than the 16-bit length field can hold. 65536 is
                                   // 0x10000 and would be written as 0000, so a reader would take
                                   // the id for empty and the id's bytes for the body.
                                   return sealRootSeedEnvelope(std::nullopt, base::Bytes(65536, 1),
                                                               SeedKdfId::PasskeyPrf, f.wrapKey,
                                                               f.ns, f.rootSeed, r);
                               },
                               "credentialId too long (>65535)"},
                      SealCase{"password without parameters",
                               [](const Fixture& f, const RandomSource& r) {
                                   // Without parameters in the header nobody could derive the key
                                   // again from the password, so the envelope would stay closed
                                   // for good.
                                   return sealRootSeedEnvelope(std::nullopt, f.credentialId,
                                                               SeedKdfId::PasswordArgon2id,
                                                               f.wrapKey, f.ns, f.rootSeed, r);
                               },
                               "password envelope requires argonParams"},
                      SealCase{"password salt of 8 bytes",
                               [](const Fixture& f, const RandomSource& r) {
                                   // Works on a copy, as the fixture is const. The costs stay
                                   // valid and only the salt is shortened.
                                   Argon2Params p = f.params;
                                   p.salt.resize(8);
                                   return sealRootSeedEnvelope(p, f.credentialId,
                                                               SeedKdfId::PasswordArgon2id,
                                                               f.wrapKey, f.ns, f.rootSeed, r);
                               },
                               "argon salt must be 16 bytes"},
                      SealCase{"root seed of another namespace",
                               [](const Fixture& f, const RandomSource& r) {
                                   // 02..21 has the right length but derives another namespace.
                                   // Sealing derives the namespace from the seed and compares it
                                   // with the one passed in, so an envelope cannot be stored under
                                   // a namespace its seed does not lead to.
                                   return sealRootSeedEnvelope(std::nullopt, f.credentialId,
                                                               SeedKdfId::PasskeyPrf, f.wrapKey,
                                                               f.ns, secret(filled(32, 0x02)), r);
                               },
                               "re-mint guard: root seed does not reproduce the system namespace"}),
    tambrel::testing::ByCaseName());

// The accepting side of the 65535 limit, whose refusing side is among the cases above. Together
// they pin the boundary exactly.
TEST(EnvelopeSeal, CredentialIdOfTheLimitIsAccepted) {
    Fixture f;
    const base::Bytes envelope = sealRootSeedEnvelope(
        std::nullopt, base::Bytes(65535, 7), SeedKdfId::PasskeyPrf, f.wrapKey, f.ns, f.rootSeed);
    // 40 fixed header bytes, the id, and an 81-byte body of 24 nonce, 41 ciphertext and 16 tag:
    // 65656 in all.
    EXPECT_EQ(envelope.size(), 40u + 65535u + 81u);
    EXPECT_EQ(parseRootSeedEnvelopeHeader(envelope).credentialId.size(), 65535u);
}

// ---- Cut, altered and foreign inputs -----------------------------------------------------------

enum class Reader { Envelope, Object, Kit, ArmoredKit, KitFile };

// One unreadable input, the reader it goes to and the exact failure expected. `bytes` is a
// function so that each case builds its input from the fixture of the running test and alters its
// own copy.
struct BadInput {
    std::string name;
    Reader reader;
    std::function<base::Bytes(const Fixture&)> bytes;
    std::string message;  // the failure's full text
};

// Keeps the first `size` bytes. `size` has to be below the length of the input, because resize
// would otherwise append zero bytes instead of cutting.
base::Bytes cut(base::Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}
// XORs with the mask, so any mask but 0 is sure to change the byte. at() throws for an offset past
// the end, which keeps a wrong offset from passing as a valid case.
base::Bytes flip(base::Bytes bytes, size_t at, uint8_t mask = 0x01) {
    bytes.at(at) ^= mask;
    return bytes;
}
// Changes nothing if the byte already has this value, so a case must choose one that is different.
// For example, offset 39 of the passkey envelope holds 16 and is set to 15.
base::Bytes set(base::Bytes bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}
base::Bytes append(base::Bytes bytes, std::string_view extra) {
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}
// Takes a C string up to its first NUL, so inputs with a zero byte have to be written as
// base::Bytes.
base::Bytes text(std::string_view t) { return base::to_bytes(t); }

// The failure text of reading `input` with `reader`, or "<no error>".
std::string failureOf(Reader reader, const base::Bytes& input, const Fixture& f) {
    // Catches every std::exception, as the readers throw different classes. Envelope failures
    // carry their class name in the text, the object and kit failures do not, so the expected
    // messages also show which layer refused.
    try {
        switch (reader) {
            // The only reader here that needs a key. It is given the right one, so a failure is
            // due to the input and not to the key.
            case Reader::Envelope:
                (void)runTask(openRootSeedEnvelope(input, keyOf(f.wrapKey)));
                break;
            case Reader::Object:
                (void)parseEnvelopeObject(input);
                break;
            // Reads the structure only. The embedded envelope is checked for its header and
            // namespace but not decrypted, so no key is involved.
            case Reader::Kit:
                (void)parseRecoveryKit(input);
                break;
            case Reader::ArmoredKit:
                (void)parseArmoredRecoveryKit(base::to_string(input));
                break;
            // Takes the raw bytes of a file, which may hold either the binary kit or its armored
            // text. The kit-file cases therefore expect messages of both forms.
            case Reader::KitFile:
                (void)readRecoveryKitFile(input);
                break;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    // Equal to no expected message, so an input that is read without an error fails its case and
    // shows up plainly in the output.
    return "<no error>";
}

class BadFormatInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadFormatInput, FailsWithItsMessage) {
    Fixture f;
    // The input is built before failureOf is entered, outside its try block. An exception from a
    // case's own lambda thus fails the test as itself and is never taken for the reader's message.
    EXPECT_EQ(failureOf(GetParam().reader, GetParam().bytes(f), f), GetParam().message);
}

// One text for a wrong key, an altered header, nonce, ciphertext or tag: they all surface only as
// a failed tag check.
constexpr const char* kAuth = "EnvelopeOpenFailure: authentication failed";
// The input ended before the header was complete. For the passkey envelope that is any size below
// 56, for the password envelope any below 82.
constexpr const char* kTruncated = "EnvelopeOpenFailure: truncated";
// The header was read in full, but what follows is not exactly 81 bytes. Cut to 56, the passkey
// envelope has a body of 0 bytes; cut to 136, one of 80.
constexpr const char* kLength = "EnvelopeOpenFailure: body length mismatch";
constexpr const char* kObjectCut = "truncated TEM1 object";
constexpr const char* kKitCut = "truncated recovery kit";

// Password envelope offsets: header 82 (40 + 16 id + 26 parameters): memory 56..59,
// iterations 60..63, parallelism 64, salt length 65, salt 66..81.
INSTANTIATE_TEST_SUITE_P(Cases, BadFormatInput,
                         ::testing::
                             Values(
                                 // Envelopes cut anywhere in the header, or with a body of the
                                 // wrong length.
                                 BadInput{"envelope empty", Reader::Envelope,
                                          [](auto&) { return base::Bytes{}; }, kTruncated},
                                 BadInput{
                                     "envelope of 3 bytes", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 3); },
                                     kTruncated},
                                 BadInput{
                                     "envelope magic only", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 4); },
                                     kTruncated},
                                 BadInput{
                                     "envelope cut before kdf", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 5); },
                                     kTruncated},
                                 BadInput{
                                     "envelope cut in namespace", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 37); },
                                     kTruncated},
                                 BadInput{
                                     "envelope cut in id length", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 39); },
                                     kTruncated},
                                 BadInput{
                                     "envelope cut in credential id", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 55); },
                                     kTruncated},
                                 BadInput{"envelope id length past the end", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // The id length becomes 0xFF10, or 65296, far beyond
                                              // the 97 bytes that follow the field, so the header
                                              // itself cannot be completed.
                                              return set(f.passkeyEnvelope(), 38, 0xFF);
                                          },
                                          kTruncated},
                                 BadInput{
                                     "envelope header only", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 56); },
                                     kLength},
                                 BadInput{
                                     "envelope without its last byte", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passkeyEnvelope(), 136); },
                                     kLength},
                                 BadInput{"envelope with one byte more", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return append(f.passkeyEnvelope(), "x");
                                          },
                                          kLength},
                                 BadInput{"envelope id length one less", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // With 15 for the id length the header ends at 55
                                              // and its last id byte falls to the body, which then
                                              // has 82 bytes instead of 81. The shift is noticed
                                              // by length before any decryption.
                                              return set(f.passkeyEnvelope(), 39, 15);
                                          },
                                          kLength},
                                 BadInput{
                                     "password envelope cut in memory", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passwordEnvelope(), 58); },
                                     kTruncated},
                                 BadInput{
                                     "password envelope cut in iterations", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passwordEnvelope(), 62); },
                                     kTruncated},
                                 BadInput{
                                     "password envelope cut before parallelism", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passwordEnvelope(), 64); },
                                     kTruncated},
                                 BadInput{
                                     "password envelope cut before salt length", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passwordEnvelope(), 65); },
                                     kTruncated},
                                 BadInput{
                                     "password envelope cut in salt", Reader::Envelope,
                                     [](const Fixture& f) { return cut(f.passwordEnvelope(), 70); },
                                     kTruncated},
                                 BadInput{"password envelope salt length 15", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // Byte 65 is the salt length. 15 would still fit
                                              // into the input, so this is refused for its value
                                              // and not as a truncation.
                                              return set(f.passwordEnvelope(), 65, 15);
                                          },
                                          "EnvelopeOpenFailure: bad argon salt length"},
                                 // Altered envelopes: every header byte is associated data.
                                 BadInput{"envelope with another magic", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return set(f.passkeyEnvelope(), 3, '2');
                                          },
                                          "EnvelopeOpenFailure: bad magic"},
                                 BadInput{"envelope version 2", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return set(f.passkeyEnvelope(), 4, 2);
                                          },
                                          "EnvelopeOpenFailure: bad version"},
                                 BadInput{"envelope kdf 0", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return set(f.passkeyEnvelope(), 5, 0);
                                          },
                                          "EnvelopeOpenFailure: unknown kdfId 0x0"},
                                 BadInput{"envelope kdf 0xab", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return set(f.passkeyEnvelope(), 5, 0xAB);
                                          },
                                          "EnvelopeOpenFailure: unknown kdfId 0xab"},
                                 BadInput{"envelope kdf passkey made recovery code",
                                          Reader::Envelope,
                                          [](const Fixture& f) {
                                              // Neither passkey nor recovery-code envelopes carry
                                              // parameters, so the changed header still parses
                                              // with the same offsets. Only the tag, which covers
                                              // the KDF id, reveals the change.
                                              return set(f.passkeyEnvelope(), 5, 3);
                                          },
                                          kAuth},
                                 BadInput{
                                     "envelope namespace changed", Reader::Envelope,
                                     [](const Fixture& f) { return flip(f.passkeyEnvelope(), 20); },
                                     kAuth},
                                 BadInput{
                                     "envelope credential id changed", Reader::Envelope,
                                     [](const Fixture& f) { return flip(f.passkeyEnvelope(), 45); },
                                     kAuth},
                                 BadInput{
                                     "envelope nonce changed", Reader::Envelope,
                                     [](const Fixture& f) { return flip(f.passkeyEnvelope(), 60); },
                                     kAuth},
                                 BadInput{"envelope try index changed", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // 56 header, 24 nonce and 32 root seed bytes lead to
                                              // offset 112, the encrypted try index. The tag check
                                              // refuses the change before the decrypted value
                                              // could be used.
                                              return flip(f.passkeyEnvelope(), 56 + 24 + 32);
                                          },
                                          kAuth},
                                 BadInput{"envelope check bytes changed", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // Offset 120 is the last of the eight check bytes at
                                              // 113..120. The tag begins at 121.
                                              return flip(f.passkeyEnvelope(), 56 + 24 + 40);
                                          },
                                          kAuth},
                                 BadInput{"envelope tag changed", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return flip(f.passkeyEnvelope(), 136, 0x80);
                                          },
                                          kAuth},
                                 BadInput{"password memory changed within bounds", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // The low byte of the memory cost: 19456 becomes
                                              // 19457, still in bounds. keyOf ignores the
                                              // parameters and returns the right key, so the
                                              // failure proves that they are authenticated, and
                                              // not merely that another cost gives another key.
                                              return flip(f.passwordEnvelope(), 59);
                                          },
                                          kAuth},
                                 BadInput{"password iterations out of bounds", Reader::Envelope,
                                          [](const Fixture& f) {
                                              // The low byte of the pass count, making it 40. The
                                              // provider refuses such a header and its failure is
                                              // reported as a failed derivation. Decryption is
                                              // never reached, although the tag would not match
                                              // either.
                                              return set(f.passwordEnvelope(), 63, 40);
                                          },
                                          "EnvelopeOpenFailure: kek derivation failed"},
                                 // Foreign files given to the envelope reader.
                                 BadInput{"envelope reader given an object", Reader::Envelope,
                                          [](const Fixture& f) {
                                              return encodeEnvelopeObject(f.recoveryObject());
                                          },
                                          "EnvelopeOpenFailure: bad magic"},
                                 BadInput{"envelope reader given a kit", Reader::Envelope,
                                          [](const Fixture& f) { return f.kit(); },
                                          "EnvelopeOpenFailure: bad magic"},
                                 // Envelope objects.
                                 BadInput{"object of 3 bytes", Reader::Object,
                                          [](const Fixture& f) {
                                              return cut(encodeEnvelopeObject(f.recoveryObject()),
                                                         3);
                                          },
                                          kObjectCut},
                                 BadInput{"object with another magic", Reader::Object,
                                          [](const Fixture& f) { return f.passkeyEnvelope(); },
                                          "bad TEM1 magic"},
                                 BadInput{"object magic only", Reader::Object,
                                          [](auto&) { return text("TEM1"); }, kObjectCut},
                                 BadInput{"object version 2", Reader::Object,
                                          [](const Fixture& f) {
                                              return set(encodeEnvelopeObject(f.recoveryObject()),
                                                         4, 2);
                                          },
                                          "bad TEM1 version"},
                                 BadInput{"object without route", Reader::Object,
                                          [](auto&) { return text("TEM1\x01"); }, kObjectCut},
                                 BadInput{"object route 0x1f", Reader::Object,
                                          [](const Fixture& f) {
                                              // Byte 5 is the route, after the magic and the
                                              // version. Unlike the KDF id of the envelope, it is
                                              // under no tag at this level, so only a check
                                              // against the known routes can refuse it.
                                              return set(encodeEnvelopeObject(f.recoveryObject()),
                                                         5, 0x1F);
                                          },
                                          "unknown TEM1 routeId 0x1f"},
                                 BadInput{"object cut in id length", Reader::Object,
                                          [](const Fixture& f) {
                                              // Leaves one of the two id length bytes at 6..7.
                                              return cut(encodeEnvelopeObject(f.recoveryObject()),
                                                         7);
                                          },
                                          kObjectCut},
                                 BadInput{"object cut in id", Reader::Object,
                                          [](const Fixture& f) {
                                              // The id takes bytes 8..23, so 12 of its 16 bytes
                                              // remain.
                                              return cut(encodeEnvelopeObject(f.recoveryObject()),
                                                         20);
                                          },
                                          kObjectCut},
                                 BadInput{"object cut in payload length", Reader::Object,
                                          [](const Fixture& f) {
                                              // Leaves two of the four payload length bytes at
                                              // 24..27.
                                              return cut(encodeEnvelopeObject(f.recoveryObject()),
                                                         26);
                                          },
                                          kObjectCut},
                                 BadInput{"object payload past the end", Reader::Object,
                                          [](const Fixture& f) {
                                              // One byte short of the full 165: the payload length
                                              // still says 137 while 136 bytes follow.
                                              return cut(encodeEnvelopeObject(f.recoveryObject()),
                                                         164);
                                          },
                                          kObjectCut},
                                 BadInput{"object payload length 4 GiB", Reader::Object,
                                          [](const Fixture& f) {
                                              // The payload length becomes 0xFF000089, nearly 4
                                              // GiB, with 137 bytes present. The length must be
                                              // compared with what is left in the input before it
                                              // is used.
                                              return set(encodeEnvelopeObject(f.recoveryObject()),
                                                         24, 0xFF);
                                          },
                                          kObjectCut},
                                 // Kits.
                                 BadInput{"kit of 3 bytes", Reader::Kit,
                                          [](const Fixture& f) { return cut(f.kit(), 3); },
                                          kKitCut},
                                 BadInput{"kit with another magic", Reader::Kit,
                                          [](const Fixture& f) {
                                              return encodeEnvelopeObject(f.recoveryObject());
                                          },
                                          "not a recovery kit (bad magic)"},
                                 BadInput{"kit magic only", Reader::Kit,
                                          [](auto&) { return text("TRK1"); }, kKitCut},
                                 BadInput{"kit version 2", Reader::Kit,
                                          [](const Fixture& f) { return set(f.kit(), 4, 2); },
                                          "unsupported recovery kit version"},
                                 BadInput{"kit cut in namespace", Reader::Kit,
                                          [](const Fixture& f) { return cut(f.kit(), 36); },
                                          kKitCut},
                                 BadInput{"kit cut in length", Reader::Kit,
                                          [](const Fixture& f) { return cut(f.kit(), 40); },
                                          kKitCut},
                                 BadInput{"kit cut in object", Reader::Kit,
                                          [](const Fixture& f) { return cut(f.kit(), 100); },
                                          kKitCut},
                                 BadInput{"kit without its last byte", Reader::Kit,
                                          [](const Fixture& f) {
                                              // The length at 37..40 still announces 165 object
                                              // bytes and 164 are left.
                                              return cut(f.kit(), f.kit().size() - 1);
                                          },
                                          kKitCut},
                                 BadInput{"kit with one byte more", Reader::Kit,
                                          [](const Fixture& f) { return append(f.kit(), "x"); },
                                          "trailing bytes after recovery kit"},
                                 BadInput{"kit object with bad magic", Reader::Kit,
                                          [](const Fixture& f) { return set(f.kit(), 41, 'X'); },
                                          "bad TEM1 magic"},
                                 BadInput{"kit object cut inside", Reader::Kit,
                                          [](const Fixture& f) {
                                              // The kit's length field says 10, and 10 bytes
                                              // follow.
                                              base::Bytes k = cut(f.kit(), 51);
                                              // Without this the kit's own length check would
                                              // answer first with the kit's truncation message.
                                              // With the length set to 10 the kit is complete in
                                              // itself, and the object reader meets the cut: 8
                                              // bytes of fixed fields, then 2 of 16 id bytes.
                                              k[37] = 0, k[38] = 0, k[39] = 0, k[40] = 10;
                                              return k;
                                          },
                                          kObjectCut},
                                 BadInput{"kit carrying a passkey object", Reader::Kit,
                                          [](const Fixture& f) { return set(f.kit(), 46, 1); },
                                          "kit envelope is not a recovery-code object"},
                                 BadInput{"kit payload not an envelope", Reader::Kit,
                                          [](const Fixture& f) {
                                              // The object stays a recovery-code object, which
                                              // encodeRecoveryKit insists on. Its payload is
                                              // replaced by six bytes with the right magic and
                                              // version but a KDF id of 9, so the fault has to be
                                              // found when the kit is read.
                                              EnvelopeObject o = f.recoveryObject();
                                              o.payload = text("TSE1\x01\x09");
                                              base::Bytes k = encodeRecoveryKit(f.ns, o);
                                              return k;
                                          },
                                          "bad embedded seed envelope"},
                                 BadInput{"kit of another namespace", Reader::Kit,
                                          [](const Fixture& f) { return flip(f.kit(), 10); },
                                          "kit namespace does not match its embedded envelope"},
                                 // Armored texts and kit files.
                                 BadInput{"armor without prefix", Reader::ArmoredKit,
                                          [](auto&) { return text("hello world"); },
                                          "not an armored recovery kit"},
                                 BadInput{
                                     "armor of another version", Reader::ArmoredKit,
                                     [](auto&) { return text("tambrel-recovery-kit-v2:VFJLMQ"); },
                                     "not an armored recovery kit"},
                                 BadInput{
                                     "armor with a stray character", Reader::ArmoredKit,
                                     [](auto&) { return text("tambrel-recovery-kit-v1:VFJL*MQ"); },
                                     "bad recovery kit encoding"},
                                 BadInput{"kit file of plain text", Reader::KitFile,
                                          [](auto&) { return text("my recovery words are ..."); },
                                          "not an armored recovery kit"},
                                 BadInput{"kit file of bytes that are not UTF-8", Reader::KitFile,
                                          [](auto&) {
                                              // Written as bytes because of the zero in the
                                              // middle. It starts neither like a binary kit nor
                                              // like the armor, and must end in the ordinary
                                              // refusal rather than in a decoding error.
                                              return base::Bytes{0xFF, 0xFE, 0x00, 0x41};
                                          },
                                          "not an armored recovery kit"},
                                 BadInput{"kit file armored but cut", Reader::KitFile,
                                          [](const Fixture& f) {
                                              // 24 of the 80 characters are the prefix. The other
                                              // 56 decode cleanly to 42 bytes, which is the 41
                                              // bytes up to the end of the length field and a
                                              // single byte of the object, so the armor is fine
                                              // and the kit is not.
                                              return text(armorRecoveryKit(f.kit()).substr(0, 80));
                                          },
                                          kKitCut},
                                 BadInput{"kit file binary with trailing byte", Reader::KitFile,
                                          [](const Fixture& f) { return append(f.kit(), "\n"); },
                                          "trailing bytes after recovery kit"}),
                         tambrel::testing::ByCaseName());

// Every cut and every single-bit flip of an envelope fails to open, with a message of the
// envelope's own class; every cut of a kit is a truncated kit.
TEST(EnvelopeOpen, EveryCutAndEveryBitFlipFails) {
    // Complements the named cases, which probe chosen offsets, by trying them all: 137 and 163
    // cuts, then 1096 and 1304 single-bit changes. keyOf runs no Argon2, which keeps that many
    // opens quick.
    Fixture f;
    for (const base::Bytes& envelope : {f.passkeyEnvelope(), f.passwordEnvelope()}) {
        for (size_t size = 0; size < envelope.size(); ++size) {
            const std::string failure = failureOf(Reader::Envelope, cut(envelope, size), f);
            // Either message is right, depending on whether the cut falls inside the header or
            // after it. "authentication failed" would not be: a cut must be noticed before
            // decryption.
            EXPECT_TRUE(failure == kTruncated || failure == kLength) << size << ": " << failure;
        }
        for (size_t bit = 0; bit < envelope.size() * 8; ++bit) {
            // Bit 13, for example, is byte 1 with mask 0x20.
            const base::Bytes flipped =
                flip(envelope, bit / 8, static_cast<uint8_t>(1u << (bit % 8)));
            const std::string failure = failureOf(Reader::Envelope, flipped, f);
            // Only the prefix is compared, because the message depends on the field that was hit:
            // magic, version, KDF, a length, the Argon2 bounds or the tag. "<no error>" lacks the
            // prefix, so a flip that went unnoticed fails here.
            EXPECT_TRUE(failure.starts_with("EnvelopeOpenFailure: ")) << bit << ": " << failure;
        }
    }
    const base::Bytes kit = f.kit();
    for (size_t size = 0; size < kit.size(); ++size) {
        // One message for every size: the kit checks that its announced object is all there before
        // it parses it. The truncation message of the object layer must not show through.
        EXPECT_EQ(failureOf(Reader::Kit, cut(kit, size), f), kKitCut) << size;
    }
}

TEST(EnvelopeOpen, KeyProviderFailureOfAnyKindIsKekDerivationFailed) {
    Fixture f;
    // The co_return after the throw is never reached, but it is what makes this lambda a
    // coroutine. The exception is therefore kept in the returned task and comes out only when the
    // task is awaited.
    const WrapKeyProvider throwsState = [](RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
        throw StateError(QStringLiteral("no PRF"));
        co_return SecretBuffer();
    };
    // Has no co_return, so it is a plain function and throws out of the call itself, before any
    // task exists. Opening has to guard the call to the provider as well as the awaiting of its
    // result.
    const WrapKeyProvider throwsAtOnce = [](RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
        throw std::runtime_error("before the first suspension");
    };
    for (const auto& provider : {throwsState, throwsAtOnce}) {
        // Neither "no PRF" nor the runtime_error's text appears: the caller sees one failure
        // whatever went wrong in the provider.
        EXPECT_EQ(tambrel::testing::errorOf(openRootSeedEnvelope(f.passkeyEnvelope(), provider)),
                  "EnvelopeOpenFailure: kek derivation failed");
    }
    // The counterpart: a provider that succeeds with a wrong key is no derivation failure and is
    // found out by the tag.
    EXPECT_EQ(tambrel::testing::errorOf(
                  openRootSeedEnvelope(f.passkeyEnvelope(), keyOf(secret(base::Bytes(32, 0x43))))),
              kAuth);
}

// ---- Envelope objects and kits that read -------------------------------------------------------

TEST(EnvelopeObjectFormat, BytesAfterThePayloadAreIgnored) {
    Fixture f;
    // Twelve extra bytes are skipped because the object states its payload length. A kit is
    // stricter and refuses trailing bytes, so do not align the two readers without regard to both
    // sets of cases.
    const base::Bytes object = append(encodeEnvelopeObject(f.recoveryObject()), "future field");
    EXPECT_EQ(parseEnvelopeObject(object), f.recoveryObject());
}

TEST(EnvelopeObjectFormat, CredentialIdLongerThanTheLimitIsRefused) {
    // The payload is left empty, so the id is the only thing that can be refused. The round trip
    // below also shows that an empty payload is valid at this level.
    EnvelopeObject object{EnvelopeRouteId::Passkey, base::Bytes(65536, 1), {}};
    EXPECT_THROW((void)encodeEnvelopeObject(object), ArgumentError);
    object.credentialId.resize(65535);
    EXPECT_EQ(parseEnvelopeObject(encodeEnvelopeObject(object)), object);
}

TEST(RecoveryKitFormat, ArmorSurvivesLineWrapsIndentsSpacesAndPadding) {
    Fixture f;
    const base::Bytes kit = f.kit();
    const std::string armored = armorRecoveryKit(kit);
    // Checks that the armor itself has neither padding nor line breaks. Otherwise the variants
    // below would not add anything new to it.
    ASSERT_EQ(armored.find('='), std::string::npos);
    ASSERT_EQ(armored.find('\n'), std::string::npos);

    std::string wrapped = "  ";
    // Breaks the 299 characters into ten lines, the last of 29. The first break comes at 30, past
    // the 24-character prefix, so the prefix stays in one piece here.
    for (size_t i = 0; i < armored.size(); i += 30) {
        wrapped += armored.substr(i, 30) + "\r\n\t  ";
    }
    // Pads the base64 part, without the 24-character prefix, to a multiple of four. 299 - 24 = 275
    // leaves a remainder of 3, hence one `=`. The outer % 4 gives none, instead of four, when the
    // length is already a multiple.
    const std::string padded =
        armored + std::string((4 - (armored.size() - 24) % 4) % 4, '=') + "\n";
    // A no-break space, a line separator and an ideographic space, as mail clients insert them.
    const std::string unicodeSpaced = "\xC2\xA0" + armored.substr(0, 40) + "\xE2\x80\xA8" +
                                      armored.substr(40, 20) + "\xE3\x80\x80" + armored.substr(60) +
                                      "\xC2\xA0";
    // Each variant is read both as text and as the content of a file, and both must give back the
    // very bytes of the binary kit.
    for (const std::string& variant : {armored, wrapped, padded, unicodeSpaced}) {
        EXPECT_EQ(parseArmoredRecoveryKit(variant), kit) << variant;
        EXPECT_EQ(readRecoveryKitFile(base::to_bytes(variant)), kit);
    }
    // The binary form is read from a file as it is, with no armor.
    EXPECT_EQ(readRecoveryKitFile(kit), kit);
}

TEST(RecoveryKitFormat, EncodingRefusesWhatAKitMayNotCarry) {
    Fixture f;
    // A valid passkey envelope in a matching object: nothing but its route keeps it out of a kit.
    // The reader refuses the same route, so the rule holds on both sides.
    EnvelopeObject passkey{EnvelopeRouteId::Passkey, f.credentialId, f.passkeyEnvelope()};
    try {
        (void)encodeRecoveryKit(f.ns, passkey);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "kit envelope must be a recovery-code object");
    }
    // The object is valid this time and only the namespace is a byte short. The try blocks are
    // separate so that each refusal is seen with its own text.
    try {
        (void)encodeRecoveryKit(base::ByteView(f.ns).first(31), f.recoveryObject());
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "namespacePub must be 32 bytes");
    }
}

TEST(ConstantTimeEquals, ComparesLengthsThenEveryByte) {
    const base::Bytes a = filled(32, 0);
    base::Bytes lastDiffers = a;
    // Only the last byte is changed, so a comparison that stopped early would wrongly report
    // equality.
    lastDiffers.back() ^= 1;
    EXPECT_TRUE(constantTimeEquals(a, a));
    EXPECT_FALSE(constantTimeEquals(a, lastDiffers));
    // A true prefix: all 31 common bytes agree and the length alone must decide.
    EXPECT_FALSE(constantTimeEquals(a, base::ByteView(a).first(31)));
    EXPECT_TRUE(constantTimeEquals({}, {}));
}

}  // namespace
}  // namespace tambrel::keys
