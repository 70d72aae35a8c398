#include "wtp_fixtures.h"
#include "wtp_server/cap_verify.h"

// Dripdrop: the whole input is one message offered to the dripdrop check of a proved session
// over a fixed store (built once, never written: 64 small entries, so that an acknowledgement
// is asked for, payloads of the sizes where the inline rule and the chunking change, an entry
// without its payload, one put with its capability and the rest without (the fallback token),
// a path that is not UTF-8, a dot path, and a second subspace). The same bytes also go through
// the frame-header and acknowledgement readers.
// Properties: a message that the request decoder reads as a listing with the dripdrop option is
// never "not a dripdrop"; an accepted request streams exactly the entries that the session's
// own listing gives for its query after the skip count, in that order, each read back by a
// client (payload slices verified against the digest, signatures checked) with the stored
// fields, signature and inline payload; exactly one finishing frame ends it.

using namespace tambrel;
namespace wt = wtp_server::testing;

namespace {

struct Store {
    tambrel::testing::MemoryFileSystem fs;
    std::shared_ptr<willow_store::FileStore> store;
};

// The entry as the client signs it, stored directly.
void put(willow_store::FileStore& store, const crypto::Ed25519KeyPair& subspace,
         const std::vector<std::string>& path, uint64_t timestamp, const base::Bytes& payload,
         bool withPayload = true, bool withCapability = false) {
    const auto& f = fuzz::fixture();
    const auto wpath = wtp_server::WillowPath::create(path);
    willow_store::StoredEntry entry;
    entry.namespace_id = f.system.ns();
    entry.subspace_id = subspace.public_key();
    entry.path = willow_store::StorePath(path);
    entry.timestamp = timestamp;
    entry.payload_length = payload.size();
    entry.payload_digest = william3::william3_digest(payload);
    // A path that is not UTF-8 has no message form; its token need not verify.
    if (wpath.ok()) {
        entry.auth_token = f.system.namespaceKey.sign(
            wtp_server::encode_signed_entry(entry.namespace_id, entry.subspace_id, *wpath,
                                            timestamp, payload.size(), entry.payload_digest));
    }
    if (withPayload) entry.payload = std::make_shared<const base::Bytes>(payload);
    if (withCapability) {
        entry.capability = std::make_shared<const base::Bytes>(f.writer.writeCapability);
    }
    auto stored = store.put_entry(std::move(entry));
    FUZZ_CHECK(stored.ok());
}

base::Bytes pattern(size_t n, uint8_t seed) {
    base::Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 10));
    return out;
}

const Store& fixedStore() {
    static const Store* built = [] {
        auto* s = new Store;
        s->store = fuzz::emptyStore(s->fs);
        const auto& f = fuzz::fixture();
        const auto& own = f.system.subspaceKey;
        for (int i = 0; i < 64; ++i) {
            put(*s->store, own, {"e", std::to_string(i)}, 100 + i,
                base::to_bytes("payload " + std::to_string(i)), true, i % 5 == 0);
        }
        for (size_t n : {0, 1024, 1025, 65536, 65537}) {
            put(*s->store, own, {"size", std::to_string(n)}, 7, pattern(n, 3));
        }
        put(*s->store, own, {"absent"}, 9, base::to_bytes("not held"), false);
        put(*s->store, own, {"bad\xff"}, 9, base::to_bytes("not UTF-8"));
        put(*s->store, own, {".hidden", "x"}, 9, base::to_bytes("dot path"));
        put(*s->store, f.otherSubspace, {"other"}, 11, base::to_bytes("other subspace"));
        put(*s->store, f.otherSubspace, {"other", "deeper"}, 12, pattern(3000, 9));
        return s;
    }();
    return *built;
}

void checkStreamed(const wtp_server::WtpServerSession& session, base::ByteView message,
                   const lan_server::testing::DecodedDripdrop& listed) {
    auto request = wtp_server::decode_request_get_many(message);
    FUZZ_CHECK(request.ok());
    auto capability = wtp_server::check_read_capability(
        request->query.capability, *session.receiver(), request->query.namespaceId);
    FUZZ_CHECK(capability.ok());
    auto expected = wtp_server::list_entries_filtered(session, request->query, *capability);
    const size_t skip =
        static_cast<size_t>(std::min<uint64_t>(request->query.skipCount, expected.size()));
    FUZZ_CHECK(listed.entries.size() == expected.size() - skip);
    for (size_t i = 0; i < listed.entries.size(); ++i) {
        const auto& got = listed.entries[i];
        const auto& want = expected[skip + i];
        FUZZ_CHECK(got.namespaceId == want.entry.namespaceId);
        FUZZ_CHECK(got.subspaceId == want.entry.subspaceId);
        FUZZ_CHECK(got.path == want.entry.path.components());
        FUZZ_CHECK(got.timestamp == want.entry.timestamp);
        FUZZ_CHECK(got.payloadLength == want.entry.payloadLength);
        FUZZ_CHECK(got.payloadDigest == want.entry.payloadDigest);
        FUZZ_CHECK(got.signature == want.entry.signature);
        // The store keeps payloads in its log: the listing says where, and they are read back.
        auto wantPayload = wtp_server::load_payload(session, want);
        FUZZ_CHECK(wantPayload.ok());
        const bool inlined = *wantPayload && want.entry.payloadLength > 0 &&
                             want.entry.payloadLength <= lan_server::dripdrop::kMaxInlinePayload;
        FUZZ_CHECK(got.payload.has_value() == inlined);
        if (inlined) FUZZ_CHECK(*got.payload == **wantPayload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(crypto::initialize().ok());
    (void)fixedStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView message(data, size);

    if (auto header = lan_server::read_dripdrop_frame_header(message)) {
        FUZZ_CHECK(message.size() >= 3);
        const bool ack = lan_server::is_dripdrop_ack(message, header->requestId);
        FUZZ_CHECK(!ack || message[0] == wtp_server::kTagDripdropAck);
    }
    if (!message.empty() && message[0] == wtp_server::kTagDripdropAck) {
        wtp_server::WtpReader reader(message, 1);
        auto id = reader.read_var_u64();
        const bool whole = id.ok() && reader.at_end();
        FUZZ_CHECK(!id.ok() || lan_server::is_dripdrop_ack(message, *id) == whole);
        FUZZ_CHECK(!id.ok() || !lan_server::is_dripdrop_ack(message, *id + 1));
    }

    auto created = wtp_server::create_server_session(fixedStore().store, fuzz::sessionOptions());
    FUZZ_CHECK(created.ok());
    wtp_server::WtpServerSession& session = **created;
    FUZZ_CHECK(
        wtp_server::verify_challenge_response(session, fuzz::fixture().challengeResponse).ok());

    lan_server::DripdropRequestResult result = lan_server::wtp_dripdrop_request(session, message);
    if (std::holds_alternative<lan_server::NotDripdrop>(result)) {
        auto request = wtp_server::decode_request_get_many(message);
        FUZZ_CHECK(message.empty() || message[0] != wtp_server::kTagRequestGetMany ||
                   !request.ok() || !request->options ||
                   (*request->options & wtp_server::kGetManyOptionDripdrop) == 0);
        return 0;
    }
    if (auto* error = std::get_if<base::Error>(&result)) {
        FUZZ_CHECK(!error->text.empty());
        return 0;
    }
    auto& stream = *std::get<std::unique_ptr<lan_server::DripdropStream>>(result);
    FUZZ_CHECK(stream.request_id() == fuzz::requestIdOf(message));
    checkStreamed(session, message, fuzz::drainDripdrop(stream));
    return 0;
}
