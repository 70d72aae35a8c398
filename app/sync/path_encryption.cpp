/*
 * Turns paths into sealed paths and back in three layers. Texts become byte strings, the byte
 * strings are framed into one batch for the shared chain code, and the results are encoded as a
 * WillowPath or checked as one. The asynchronous functions choose between the native library and
 * the in-app chain, while the InApp functions run on the calling thread. Opening a list of graph
 * paths takes a route of its own, which opens component by component and carries the chain from
 * one path to the next. Failures end as ArgumentError for a bad key, FormatError for bad text and
 * PathCryptoException for the chain, and the graph functions rely on that split to tell a foreign
 * path from a misuse.
 */
#include "sync/path_encryption.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/coding.h"
#include "bridge/native_errors.h"
#include "crypto/hkdf.h"
#include "crypto_core/path_crypto.h"
#include "keys/base64_url_padded.h"

namespace tambrel::sync {

namespace {

constexpr std::string_view kNativeBatchFailed = "path authentication or encoding failed";

void requirePathKey(const SecretBuffer& key) {
    if (key.size() != kPathKeySize)
        throw ArgumentError(std::string(crypto_core::kPathKeySizeError));
}

// The shared chain's failure texts, as the sync client reports them.
[[noreturn]] void throwChainFailure(const std::string& text) {
    // The key size is the one failure that becomes ArgumentError. As a PathCryptoException it
    // would be caught by the graph path functions and read as "not one of ours".
    if (text == crypto_core::kPathKeySizeError) throw ArgumentError(text);
    if (text == crypto_core::kShortPathComponent) {
        throw PathCryptoException("ciphertext component too short");
    }
    if (text == crypto_core::kComponentAuthenticationFailed) {
        throw PathCryptoException("component authentication failed");
    }
    if (text == crypto_core::kNonCanonicalPathNonce) {
        throw PathCryptoException("non-canonical nonce (tampered path)");
    }
    // A text without a wording of its own is passed on unchanged.
    throw PathCryptoException(text);
}

// Sealing and opening differ only in the mode: items go in as one framed list, and the answer is a
// framed list again.
std::vector<base::Bytes> runChainInApp(crypto_core::PathChainMode mode,
                                       const std::vector<base::Bytes>& items,
                                       const SecretBuffer& rootKey) {
    requirePathKey(rootKey);
    auto result = crypto_core::run_path_chain(mode, framePathItems(items), rootKey.view());
    if (!result.ok()) throwChainFailure(result.error().text);
    auto records = unframePathItems(*result);
    if (!records) throw PathCryptoException(std::string(kNativeBatchFailed));
    return std::move(*records);
}

std::vector<base::Bytes> utf8Components(const std::vector<std::string>& components) {
    std::vector<base::Bytes> out;
    out.reserve(components.size());
    for (const std::string& c : components) out.emplace_back(c.begin(), c.end());
    return out;
}

// The single place where component texts become a path, so whatever WillowPath::create refuses
// surfaces as FormatError.
willow::WillowPath pathOf(std::vector<std::string> components) {
    auto path = willow::WillowPath::create(std::move(components));
    if (!path.ok()) throw FormatError(path.error().text);
    return std::move(*path);
}

willow::WillowPath encryptedTexts(const std::vector<base::Bytes>& sealed, bool graphRoot) {
    std::vector<std::string> texts;
    texts.reserve(sealed.size() + 1);
    // The root goes in as plain text ahead of the sealed components: two sealed components give a
    // path of three.
    if (graphRoot) texts.emplace_back(kGraphPathRoot);
    for (const base::Bytes& s : sealed) texts.push_back(keys::base64UrlPaddedEncode(s));
    return pathOf(std::move(texts));
}

// Decodes the whole path before anything is opened, so one malformed text fails it without any
// chain work.
std::vector<base::Bytes> decodeTexts(const willow::WillowPath& path) {
    std::vector<base::Bytes> sealed;
    sealed.reserve(path.size());
    for (std::string_view text : path.components()) {
        auto bytes = keys::base64UrlPaddedDecode(text);
        if (!bytes) throw FormatError("encrypted path component is not base64url");
        sealed.push_back(std::move(*bytes));
    }
    return sealed;
}

// Strict UTF-8: a component that does not decode is not a path of ours.
std::vector<std::string> plaintextTexts(const std::vector<base::Bytes>& plain) {
    std::vector<std::string> texts;
    texts.reserve(plain.size());
    for (const base::Bytes& p : plain) texts.emplace_back(p.begin(), p.end());
    // The path is built only for the checks that creating it makes; its components are taken
    // straight out again.
    return pathOf(std::move(texts)).components().toVector();
}

bool isGraphPath(const willow::WillowPath& path) {
    // ".graph" alone does not count, as there is no sealed component to open. The size test also
    // guards the access to path[0].
    return path.size() > 1 && path[0] == kGraphPathRoot;
}

}  // namespace

// The items "ab" and "" become 00 00 00 02 61 62 00 00 00 00, ten bytes in all. An empty item
// keeps its own record, so the count survives the round trip.
base::Bytes framePathItems(const std::vector<base::Bytes>& items) {
    size_t total = 0;
    for (const base::Bytes& item : items) total += 4 + item.size();
    base::Bytes out;
    out.reserve(total);
    for (const base::Bytes& item : items) {
        base::put_fixed32_be(out, static_cast<uint32_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

// Empty input is a valid list of no records. A cut inside a length or inside a record gives none
// for the whole list, never the records read so far.
std::optional<std::vector<base::Bytes>> unframePathItems(base::ByteView framed) {
    std::vector<base::Bytes> items;
    base::ByteReader reader(framed);
    while (!reader.empty()) {
        const auto length = reader.u32_be();
        if (!length) return std::nullopt;
        const auto record = reader.take(*length);
        if (!record) return std::nullopt;
        items.emplace_back(record->begin(), record->end());
    }
    return items;
}

// Runs a batch of one component in Derive mode. The answer is the bare key, without the framing
// that the sealing and opening modes use.
SecretBuffer nextPathKey(const SecretBuffer& chainKey, base::ByteView component) {
    requirePathKey(chainKey);
    auto next = crypto_core::run_path_chain(
        crypto_core::PathChainMode::Derive,
        framePathItems({base::Bytes(component.begin(), component.end())}), chainKey.view());
    if (!next.ok()) throwChainFailure(next.error().text);
    SecretBuffer key(*next);
    // Has to come after `key` is built from these bytes; it clears the copy left in the ordinary
    // vector.
    crypto_core::wipe_bytes(*next);
    return key;
}

std::vector<base::Bytes> encryptPathChainInApp(const std::vector<base::Bytes>& components,
                                               const SecretBuffer& rootKey) {
    return runChainInApp(crypto_core::PathChainMode::Seal, components, rootKey);
}

std::vector<base::Bytes> decryptPathChainInApp(const std::vector<base::Bytes>& sealed,
                                               const SecretBuffer& rootKey) {
    return runChainInApp(crypto_core::PathChainMode::Open, sealed, rootKey);
}

QCoro::Task<std::vector<base::Bytes>> runNativePathBatch(NativeCrypto& native, CryptoOp kind,
                                                         std::vector<base::Bytes> items,
                                                         const SecretBuffer& rootKey) {
    requirePathKey(rootKey);
    // Stays empty when the native call raises, so the one check after the call covers both a
    // refused batch and an answer that does not unframe.
    std::optional<base::Bytes> answer;
    try {
        auto run = native.run(kind, framePathItems(items),
                              base::Bytes(rootKey.view().begin(), rootKey.view().end()), 0, false);
        answer = co_await std::move(run);
    } catch (const bridge::NativeCallException&) {
    }
    std::optional<std::vector<base::Bytes>> records;
    if (answer) records = unframePathItems(*answer);
    if (!records) throw PathCryptoException(std::string(kNativeBatchFailed));
    co_return std::vector<base::Bytes>(std::move(*records));
}

QCoro::Task<std::vector<base::Bytes>> encryptPathChain(NativeCrypto* native,
                                                       std::vector<base::Bytes> components,
                                                       const SecretBuffer& rootKey) {
    // Readiness is looked at once, before the batch starts. A native batch that fails is reported
    // as a failure and not repeated in the application.
    if (native == nullptr || !native->ready()) {
        co_return encryptPathChainInApp(components, rootKey);
    }
    // The items move into the batch's own frame, while `rootKey` is passed on by reference and
    // stays valid because this coroutine awaits the batch before it ends.
    auto batch = runNativePathBatch(*native, CryptoOp::SealPath, std::move(components), rootKey);
    co_return co_await std::move(batch);
}

QCoro::Task<std::vector<base::Bytes>> decryptPathChain(NativeCrypto* native,
                                                       std::vector<base::Bytes> sealed,
                                                       const SecretBuffer& rootKey) {
    if (native == nullptr || !native->ready()) co_return decryptPathChainInApp(sealed, rootKey);
    auto batch = runNativePathBatch(*native, CryptoOp::OpenPath, std::move(sealed), rootKey);
    co_return co_await std::move(batch);
}

willow::WillowPath encryptPathComponentsInApp(const std::vector<std::string>& components,
                                              const SecretBuffer& rootKey) {
    return encryptedTexts(encryptPathChainInApp(utf8Components(components), rootKey), false);
}

QCoro::Task<willow::WillowPath> encryptPathComponents(NativeCrypto* native,
                                                      std::vector<std::string> components,
                                                      const SecretBuffer& rootKey) {
    // The texts are converted to bytes before the first suspension, and the chain owns that copy
    // while it runs.
    auto chain = encryptPathChain(native, utf8Components(components), rootKey);
    const std::vector<base::Bytes> sealed = co_await std::move(chain);
    co_return encryptedTexts(sealed, false);
}

// `components` come without ".graph". The root is added after sealing and so has no part in the
// chain keys, which is why the decrypting side strips it before opening.
willow::WillowPath encryptGraphPathInApp(const std::vector<std::string>& components,
                                         const SecretBuffer& rootKey) {
    return encryptedTexts(encryptPathChainInApp(utf8Components(components), rootKey), true);
}

QCoro::Task<willow::WillowPath> encryptGraphPath(NativeCrypto* native,
                                                 std::vector<std::string> components,
                                                 const SecretBuffer& rootKey) {
    auto chain = encryptPathChain(native, utf8Components(components), rootKey);
    const std::vector<base::Bytes> sealed = co_await std::move(chain);
    co_return encryptedTexts(sealed, true);
}

std::vector<std::string> decryptPathComponentsInApp(const willow::WillowPath& path,
                                                    const SecretBuffer& rootKey) {
    // Texts are decoded before the chain checks the key, so a malformed text is reported first,
    // even under a key of the wrong size.
    return plaintextTexts(decryptPathChainInApp(decodeTexts(path), rootKey));
}

QCoro::Task<std::vector<std::string>> decryptPathComponents(NativeCrypto* native,
                                                            willow::WillowPath path,
                                                            const SecretBuffer& rootKey) {
    auto chain = decryptPathChain(native, decodeTexts(path), rootKey);
    const std::vector<base::Bytes> plain = co_await std::move(chain);
    co_return plaintextTexts(plain);
}

namespace {

// One opened component of the last path: its sealed text and its plaintext. The chain key after
// it is in the keys buffer, at its depth.
struct OpenedStep {
    // The encoded text as it stood in the path, so comparing it with the next path needs no
    // decoding.
    std::string sealedText;
    std::string plaintext;
};

// One graph path opened, keeping its chain for the next path: the steps of the
// leading components it shares with the last path are reused, the rest opened. `chain` holds
// only steps that opened, in order from the root; the key after step d is bytes [32 d, 32 d + 32)
// of `keys`, which has room for every component of the path. No guarded memory is taken per
// path: a batch of thousands would pay for each in system calls.
std::vector<std::string> openGraphPathAlong(const willow::WillowPath& path,
                                            const SecretBuffer& rootKey,
                                            std::vector<OpenedStep>& chain, SecretBuffer& keys,
                                            base::Bytes& info) {
    const auto& texts = path.components();
    // chain[d] belongs to texts[d + 1], because texts[0] is the plain root. After .graph/A/B/C,
    // the path .graph/A/B/D shares two steps and only D is opened.
    size_t shared = 0;
    while (shared < chain.size() && shared + 1 < texts.size() &&
           chain[shared].sealedText == texts[shared + 1]) {
        ++shared;
    }
    // Dropped before anything new is opened, because the loop below overwrites the keys from this
    // depth on and an old step would then be paired with a key that is not its own.
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(shared), chain.end());
    std::vector<std::string> plain;
    plain.reserve(texts.size() - 1);
    for (size_t i = 0; i < shared; ++i) plain.push_back(chain[i].plaintext);
    for (size_t i = shared + 1; i < texts.size(); ++i) {
        auto sealed = keys::base64UrlPaddedDecode(texts[i]);
        if (!sealed) throw FormatError("encrypted path component is not base64url");
        // The first component opens under the root key, each later one under the key its
        // predecessor left. With two steps kept, D reads its key from bytes 32 to 63 and writes
        // the next key to bytes 64 to 95, so input and output do not overlap.
        const size_t depth = chain.size();
        const std::span<const uint8_t> key =
            depth == 0 ? rootKey.view() : keys.view(kPathKeySize * (depth - 1), kPathKeySize);
        auto opened = crypto_core::open_path_component(*sealed, key);
        if (!opened.ok()) throwChainFailure(opened.error().text);
        // The derivation input is the chain label followed by the opened plaintext, the same step
        // as nextPathKey makes. `assign` starts it afresh, which lets one buffer serve all
        // components.
        info.assign(crypto_core::path_kdf_label.begin(), crypto_core::path_kdf_label.end());
        info.insert(info.end(), opened->begin(), opened->end());
        const auto derived = crypto::hkdf_sha256_into(
            key, {}, info, std::span<uint8_t>(keys.data() + kPathKeySize * depth, kPathKeySize));
        // Wiped before the result is looked at, so the plaintext is cleared on the failing way out
        // too.
        crypto_core::wipe_bytes(info);
        if (!derived.ok()) throwChainFailure(std::string(crypto_core::kComponentEncryptionFailed));
        std::string text(opened->begin(), opened->end());
        plain.push_back(text);
        // Recorded only once the key after it is in place, since a later path that shares this
        // step relies on that key.
        chain.push_back(OpenedStep{std::string(texts[i]), std::move(text)});
    }
    // The text check comes last, when the steps are already in the chain; a failure here reaches
    // the caller, which then clears the chain.
    return pathOf(std::move(plain)).components().toVector();
}

}  // namespace

std::vector<DecryptedGraphPath> decryptGraphPathsInApp(const std::vector<willow::WillowPath>& paths,
                                                       const SecretBuffer& rootKey) {
    // An entry starts with neither components nor an error, which is already the answer for a path
    // that is not ours.
    std::vector<DecryptedGraphPath> out(paths.size());
    try {
        requirePathKey(rootKey);
    } catch (...) {
        // The key concerns the whole list, so every entry gets the error, even one that is no
        // graph path; decryptGraphPath also checks the key before it looks at the path.
        for (DecryptedGraphPath& result : out) result.error = std::current_exception();
        return out;
    }
    size_t depth = 0;
    // Sized for the longest path in the list. A path of n components, root included, has n - 1
    // sealed ones, so its keys fit into n slots.
    for (const willow::WillowPath& path : paths) depth = std::max(depth, path.size());
    SecretBuffer keys(kPathKeySize * depth);
    base::Bytes info;
    info.reserve(crypto_core::path_kdf_label.size() + 64);
    std::vector<OpenedStep> chain;
    for (size_t i = 0; i < paths.size(); ++i) {
        // A foreign path leaves the chain alone, so the next graph path can still share steps with
        // the one before it.
        if (!isGraphPath(paths[i])) continue;
        try {
            out[i].components = openGraphPathAlong(paths[i], rootKey, chain, keys, info);
        } catch (const PathCryptoException&) {
            chain.clear();
        } catch (const FormatError&) {
            chain.clear();
        } catch (...) {
            chain.clear();
            out[i].error = std::current_exception();
        }
    }
    return out;
}

QCoro::Task<std::optional<std::vector<std::string>>> decryptGraphPath(NativeCrypto* native,
                                                                      willow::WillowPath path,
                                                                      const SecretBuffer& rootKey) {
    // Checked ahead of everything else: a wrong-sized key must raise even for a path that would
    // answer none, and before a malformed text could hide it behind the FormatError caught below.
    requirePathKey(rootKey);
    if (!isGraphPath(path)) co_return std::nullopt;
    std::optional<std::vector<std::string>> plain;
    try {
        // suffix(1) takes off the plain ".graph", which was never sealed. Either caught exception
        // leaves `plain` empty, and others pass on to the caller.
        auto decrypting = decryptPathComponents(native, path.suffix(1), rootKey);
        plain = co_await std::move(decrypting);
    } catch (const PathCryptoException&) {
    } catch (const FormatError&) {
    }
    co_return plain;
}

}  // namespace tambrel::sync
