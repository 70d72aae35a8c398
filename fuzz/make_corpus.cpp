// Writes the seed corpora of the fuzz targets: a handful of small, real inputs each, made with
// the code that makes such bytes in use (the server's and the client's encoders, the log writer,
// gzip, the envelope sealer, the DNS writer) and the fixtures the targets share, so that every
// signature and challenge answer in them verifies when the target runs.
//
//   fuzz_make_corpus <folder>      writes <folder>/<target>_fuzz/<seed>, replacing what is there

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/bridge_codec.h"
#include "bab/slice_stream_encoder.h"
#include "crypto_core/envelope.h"
#include "crypto_core/gzip_codec.h"
#include "lurren_embed/dns_message.h"
#include "willow/byte_reader.h"
#include "willow/mc_capability.h"
#include "willow/ranges.h"
#include "willow/willow_codec.h"
#include "willow/willow_entry.h"
#include "willow_store/entry_log_writer.h"
#include "wtp_fixtures.h"
#include "wtp_server/wtp_test_util.h"

using namespace tambrel;
namespace fs = std::filesystem;
namespace wt = wtp_server::testing;
namespace ht = lan_server::http_transport;
namespace dns = lurren_embed::dns;

namespace {

// Set by main before the first seed is written; a seed written earlier would land in a folder
// relative to the working directory.
fs::path g_root;

// The target's name comes without its "_fuzz" ending, which is added here. Writing truncates an
// existing seed of that name, but seeds whose names are no longer written stay in the folder.
void seed(const std::string& target, const std::string& name, base::ByteView bytes) {
    const fs::path folder = g_root / (target + "_fuzz");
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its fail state and turns the write into a no-op, so this
    // test after the write also covers a file that could not be opened.
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
        std::exit(1);
    }
}

// For seeds that are text. A plain literal passed here ends at its first zero byte, so input with
// zeros inside has to come as a std::string with its own length.
void seed(const std::string& target, const std::string& name, std::string_view text) {
    seed(target, name, base::as_bytes(text));
}

// Puts the frames one after another in the framing that fuzz::splitFrames undoes in the target. An
// empty item is a frame too: http_wtp takes an empty body as the opening of a session.
base::Bytes framed(std::initializer_list<base::Bytes> frames) {
    base::Bytes out;
    for (const auto& f : frames) fuzz::appendFrame(out, f);
    return out;
}

// The writer of the fixture the targets also use, so the keys that sign here are the keys the
// target's store and sessions know.
const lan_server::testing::WtpWriter& writer() { return fuzz::fixture().writer; }

// A put of `payload` in chunks of `chunk` bytes, each chunk its own message.
std::vector<base::Bytes> chunkedPut(uint64_t requestId, const wtp_server::WillowPath& path,
                                    const base::Bytes& payload, size_t chunk) {
    // `chunk` must be above zero or the loop below never moves on. An empty payload gives no
    // message at all.
    const auto& w = writer();
    wtp_server::RequestPut r;
    r.namespaceId = w.ns();
    r.subspaceId = w.subspace;
    r.path = path;
    r.timestamp = 2;
    r.payloadLength = payload.size();
    r.payloadDigest = william3::william3_digest(payload);
    // The signature covers the entry's fields only: ids, path, timestamp, length and digest. It
    // needs those set first, and since neither request id nor chunk is part of it, one signature
    // serves every message.
    r.signature = w.namespaceKey->sign(wtp_server::encode_signed_entry(
        r.namespaceId, r.subspaceId, r.path, r.timestamp, r.payloadLength, r.payloadDigest));
    r.capability = w.writeCapability;
    r.payloadType = wtp_server::PutPayloadType::Chunk;
    std::vector<base::Bytes> out;
    // With 1500 bytes and chunks of 1000, the first message has offset 0 and 1000 bytes, the
    // second offset 1000 and the 500 left. Request ids count up with them, so 10 gives 10 and 11.
    for (size_t at = 0; at < payload.size(); at += chunk) {
        r.requestId = requestId++;
        r.chunkOffset = at;
        const size_t n = std::min(chunk, payload.size() - at);
        r.chunk.assign(payload.begin() + static_cast<ptrdiff_t>(at),
                       payload.begin() + static_cast<ptrdiff_t>(at + n));
        out.push_back(wt::encode_request_put(r));
    }
    return out;
}

// A read of part of a payload. It carries the read capability and no signature, while the puts
// above need the write capability and a signed entry.
base::Bytes slicedGet(uint64_t requestId, const wtp_server::WillowPath& path) {
    const auto& w = writer();
    wtp_server::RequestGet r;
    r.requestId = requestId;
    r.namespaceId = w.ns();
    r.subspaceId = w.subspace;
    r.path = path;
    r.capability = w.readCapability;
    r.sliceOptions = std::array<uint8_t, 3>{0, 0, 0};
    r.payloadOffset = 1;
    return wt::encode_request_get(r);
}

// With no `options` the field stays unset, which is not the same as options of 0. Without
// `ownSubspace` the range is left at its default.
base::Bytes listing(uint64_t requestId, std::optional<uint8_t> options, uint64_t skip = 0,
                    bool ownSubspace = false, bool metadata = false) {
    const auto& w = writer();
    wtp_server::RequestGetMany r;
    r.requestId = requestId;
    r.query.namespaceId = w.ns();
    r.query.capability = w.readCapability;
    r.query.skipCount = skip;
    if (ownSubspace) r.query.range.subspace = willow::SubspaceRangeExact{w.subspace};
    // One chained assignment turns on all three summaries: fingerprint, count and total size.
    if (metadata) r.query.fingerprint = r.query.count = r.query.totalSize = true;
    r.options = options;
    return wt::encode_request_get_many(r);
}

base::Bytes text(std::string_view s) { return base::to_bytes(std::string(s)); }

// Bytes that differ by position: 1, 14, 27 and so on, modulo 256. As 13 is odd, the run repeats
// only after 256 bytes, so a chunk put at the wrong offset shows: the byte at 1000 is 201, not 1.
base::Bytes pattern(size_t n) {
    base::Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
    return out;
}

// Each session begins with the answer to the fixed challenge, since the requests after it depend
// on a proven session; the last seed keeps that order but spoils the answer.
void wtpSession() {
    const auto& f = fuzz::fixture();
    const auto& w = writer();
    const auto path = wt::path_of({"notes", "a"});
    // The put at path "notes/a" comes before the get and the two listings, so that they have an
    // entry to find. The second listing asks for the dripdrop form of the same query.
    seed("wtp_session", "put_get_list",
         framed({f.challengeResponse, w.put(2, path, 1, text("hello")), w.get(3, path),
                 listing(4, std::nullopt), listing(5, wtp_server::kGetManyOptionDripdrop)}));
    std::vector<base::Bytes> messages{f.challengeResponse};
    // The 1500 bytes are split into two puts with ids 10 and 11, so the ids used after them start
    // well clear, at 20.
    for (auto& m : chunkedPut(10, wt::path_of({"big"}), pattern(1500), 1000)) {
        messages.push_back(std::move(m));
    }
    // This comes after both chunks because the payload is not whole until the second has arrived.
    messages.push_back(slicedGet(20, wt::path_of({"big"})));
    messages.push_back(listing(21, wtp_server::kGetManyOptionInlinePayloads));
    base::Bytes chunked;
    for (const auto& m : messages) fuzz::appendFrame(chunked, m);
    seed("wtp_session", "chunked_put_sliced_get", chunked);
    seed("wtp_session", "metadata",
         framed({f.challengeResponse, w.put(2, wt::path_of({"m"}), 5, text("x")),
                 listing(3, std::nullopt, 0, true, true)}));
    base::Bytes wrong = f.challengeResponse;
    // One flipped bit in the last byte keeps the message's length and layout, so it is the
    // answer's value that fails and not its parsing. The get after it reaches a session that has
    // not been proven.
    wrong.back() ^= 1;
    seed("wtp_session", "wrong_answer", framed({wrong, w.get(2, path)}));
}

// The session id is one byte repeated over the whole id, as the target's counting id source makes
// them: httpFrame(1, m) speaks to the session whose id is all ones. Nothing marks the message's
// length, as it runs to the end of the body.
base::Bytes httpFrame(uint8_t session, base::ByteView message) {
    base::Bytes out(ht::kMagic.begin(), ht::kMagic.end());
    out.insert(out.end(), ht::kSessionIdSize, session);
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

void httpWtp() {
    const auto& f = fuzz::fixture();
    const auto& w = writer();
    const auto path = wt::path_of({"h"});
    // Built once and used in both seeds. Sending these exact bytes again is a replay, whereas a
    // put built with other contents under request id 2 is a conflict.
    const base::Bytes put = w.put(2, path, 1, text("over http"));
    seed("http_wtp", "session",
         framed({{},
                 httpFrame(1, f.challengeResponse),
                 httpFrame(1, put),
                 httpFrame(1, w.get(3, path)),
                 httpFrame(1, listing(4, wtp_server::kGetManyOptionDripdrop))}));
    // Same request id and path as `put`, but another timestamp and payload, so the body differs
    // while its id has been used already.
    base::Bytes conflicting = w.put(2, path, 2, text("other bytes"));
    // Opens with the explicit opening frame, where the seed above uses the empty body. The put is
    // sent once before the proof and twice after it, then the conflicting put follows, and last
    // the proof is sent a second time.
    seed("http_wtp", "replay_and_conflict",
         framed({base::Bytes(ht::kOpeningFrame.begin(), ht::kOpeningFrame.end()), httpFrame(1, put),
                 httpFrame(1, f.challengeResponse), httpFrame(1, put), httpFrame(1, put),
                 httpFrame(1, conflicting), httpFrame(1, f.challengeResponse)}));
    // Five openings exceed the target's limit of four sessions. Requests then go to ids 1, 5 and
    // 9; 9 is never handed out because ids repeat after six. The bare "WTH1" has the magic but no
    // session id, and three more openings make eight, so ids come round again.
    seed("http_wtp", "eviction",
         framed({{},
                 {},
                 {},
                 {},
                 {},
                 httpFrame(1, f.challengeResponse),
                 httpFrame(5, put),
                 httpFrame(9, put),
                 text("WTH1"),
                 {},
                 {},
                 {}}));
}

// `extra` is placed between the headers as it is, so each line in it must bring its own CRLF.
// Content-Length is the body's true size, which lets several posts be joined into one stream and
// still be cut apart correctly.
std::string post(std::string_view target, base::ByteView body, std::string_view extra = {}) {
    std::string out = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                      std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n";
    out.append(body.begin(), body.end());
    return out;
}

// A client's WebSocket frame: binary, final, masked with a zero key (so the bytes stay
// readable for the fuzzer).
std::string wsFrame(base::ByteView payload, uint8_t opcode = 0x2) {
    // The payload must stay under 65536 bytes, since only the 7-bit and 16-bit length forms are
    // written.
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        // The high bit of the second byte marks the frame as masked, which WebSocket requires of
        // clients. It has to be set even though the key is zero.
        out.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        // A length field of 126 says that two big-endian bytes hold the real length: 300 bytes
        // give 0xFE, 0x01, 0x2C.
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    // The masking key. XOR with zero changes nothing, so the payload can follow unaltered.
    out.append(4, '\0');
    out.append(payload.begin(), payload.end());
    return out;
}

void httpConnection() {
    const auto& f = fuzz::fixture();
    const auto& w = writer();
    const auto path = wt::path_of({"c"});
    // The first byte, 'G', is not below 0x20, so the target takes nothing off the front and does
    // not cut the server's reads. The same holds for the seeds here that start with "POST".
    seed("http_connection", "health", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The empty post opens session 1 and the next one proves it, so the order matters. All five
    // requests share one connection, which HTTP/1.1 keeps open by default.
    seed("http_connection", "session",
         post("/wtp", {}) + post("/wtp", httpFrame(1, f.challengeResponse)) +
             post("/wtp", httpFrame(1, w.put(2, path, 1, text("c")))) +
             post("/wtp", httpFrame(1, w.get(3, path))) +
             post("/wtp", httpFrame(1, listing(4, wtp_server::kGetManyOptionDripdrop))));
    base::Bytes ack{wtp_server::kTagDripdropAck};
    // Acknowledges request 4, the dripdrop listing sent just before it in the seed below.
    wtp_server::write_var_u64(ack, 4);
    // Read a byte at a time (the leading zero), so that the header read takes nothing of the
    // frames after it: a client sends them only once the 101 is in.
    seed("http_connection", "websocket",
         std::string(1, '\0') +
             "GET /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
             wsFrame(f.challengeResponse) + wsFrame(w.put(2, path, 1, text("ws"))) +
             wsFrame(text("text is ignored"), 0x1) +
             wsFrame(listing(4, wtp_server::kGetManyOptionDripdrop)) + wsFrame(ack) +
             wsFrame({}, 0x8));
    // The chunked request below gives this frame's size by hand as "17", which is hexadecimal for
    // 23. The two must agree, or the chunk would end at the wrong place.
    const base::ByteView opening(ht::kOpeningFrame.data(), ht::kOpeningFrame.size());
    // Three requests in a row: one that waits for 100-continue, one with a chunked body, and an
    // HTTP/1.0 one. The last goes at the end because HTTP/1.0 closes the connection after its
    // answer by default.
    seed("http_connection", "continue_and_chunked",
         post("/wtp", opening, "Expect: 100-continue\r\n") +
             "POST /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             "17\r\n" +
             std::string(opening.begin(), opening.end()) + "\r\n0\r\n\r\n" +
             "POST /wtp HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    // Announces 300000 bytes but sends four before the stream ends, so the server has to decide
    // from the announced length and cannot count on the body.
    seed("http_connection", "too_large",
         "POST /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 300000\r\n\r\nWTH1");
    // The leading zero byte sets reads of one byte. The requests behind it are an unknown path, a
    // method other than GET or POST on a known path, a path with a query string, and an upgrade
    // asked for over HTTP/1.0.
    seed("http_connection", "routes_one_byte_reads",
         std::string(1, '\0') +
             "GET /nothing HTTP/1.1\r\n\r\nPUT /wtp HTTP/1.1\r\n"
             "Content-Length: 0\r\n\r\nPOST /health?x=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
             "GET /wtp HTTP/1.0\r\nConnection: upgrade\r\nUpgrade: WebSocket\r\n"
             "Sec-WebSocket-Key: x\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

// The listings differ in request id, range, skip count and flags. One has no options at all, so it
// does not ask for a dripdrop answer.
void dripdrop() {
    seed("dripdrop", "whole_namespace", listing(7, wtp_server::kGetManyOptionDripdrop));
    seed("dripdrop", "own_subspace_skip", listing(8, wtp_server::kGetManyOptionDripdrop, 60, true));
    seed("dripdrop", "with_inline_flag",
         listing(9, wtp_server::kGetManyOptionDripdrop | wtp_server::kGetManyOptionInlinePayloads));
    seed("dripdrop", "not_dripdrop", listing(10, std::nullopt));
    base::Bytes ack{wtp_server::kTagDripdropAck};
    // An id above 255, which takes more than one byte, where the ack in httpConnection uses 4.
    wtp_server::write_var_u64(ack, 300);
    seed("dripdrop", "ack", ack);
}

void upgradeCheck() {
    // The Connection header lists two tokens, so "Upgrade" has to be found within a list; the next
    // seed changes letter case and the HTTP version instead.
    seed("upgrade_check", "upgrade",
         "GET /wtp HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, Upgrade\r\n"
         "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n");
    seed("upgrade_check", "http10",
         "GET /wtp HTTP/1.0\r\nConnection: upgrade\r\nUpgrade: WEBSOCKET\r\n"
         "Sec-WebSocket-Key: a\r\nSec-WebSocket-Version: 13\r\n\r\n");
    seed("upgrade_check", "post", "POST /wtp HTTP/1.1\r\nConnection: upgrade\r\n\r\n");
    // The length is given because the text has zeros inside. There are 25 characters written, and
    // 26 takes in the literal's own final zero, so "13" ends like the other fields. "13" is a
    // separate literal because "\013" would be read as one octal escape.
    seed("upgrade_check", "fields",
         std::string("\x0F"
                     "GET\0upgrade\0websocket\0"
                     "13",
                     26));
}

void bridgeReader() {
    api::BridgeWriter all(api::BridgeResultCode::Success);
    // The calls down to bytes_list follow the order of the operation bytes 0 to 8 below. Moving
    // one without the other would make the reader ask for a kind that is not there.
    all.u8(7).boolean(true).u16(513).u32(70000).u64(1ull << 40).bytes(text("bytes"));
    // The string ends in a two-byte UTF-8 character, so its byte length differs from its character
    // count. The two u32 values belong to the count before them.
    all.string("text \xC3\xA9").count(2).u32(1).u32(2).bytes_list({text("a"), {}});
    // Nine operations, then their numbers 0 to 8; the data they read is appended after them.
    base::Bytes program{9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    base::Bytes buffer = all.take();
    // Starts one byte in, so the writer's first byte does not become part of the data that the
    // operations read.
    program.insert(program.end(), buffer.begin() + 1, buffer.end());
    seed("bridge_reader", "every_kind", program);
    // One operation, number 6, the string: a little-endian length of 3 and then three bytes that
    // are not valid UTF-8, since 0xE0 0x80 starts an overlong form.
    seed("bridge_reader", "bad_string", base::Bytes{1, 6, 3, 0, 0, 0, 0xE0, 0x80, 0x80});
    // Operations 7 and 8 over a count of 0x7FFFFFFF with two bytes behind it, so a reader that
    // reserved room from the count alone would ask for far too much.
    seed("bridge_reader", "long_list", base::Bytes{2, 7, 8, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
}

void gzip() {
    // Repeated words make the compressor emit back references, where the empty input below gives
    // the smallest member.
    seed("gzip", "text", crypto_core::gzip_compress(text("hello hello hello gzip")).value());
    seed("gzip", "empty", crypto_core::gzip_compress({}).value());
    // The first time byte set: the target reads it as a limit, here 20 bytes for 22.
    base::Bytes limited = crypto_core::gzip_compress(text("hello hello hello gzip")).value();
    // Offset 4 comes after the two magic bytes, the method and the flags. The trailer's checksum
    // covers the data and not the header, so the member remains valid.
    limited[4] = 20;
    seed("gzip", "over_a_small_limit", limited);
    // Every optional header field: extra, name, comment and the header's own CRC.
    const base::Bytes plain = pattern(600);
    base::Bytes deflated = crypto_core::gzip_compress(plain).value();
    // Flags 0x1E is 2 + 4 + 8 + 16: header CRC, extra field, name and comment. The extra field
    // follows the ten fixed bytes, with its length, 3, in two little-endian bytes and then "xyz".
    base::Bytes header{0x1F, 0x8B, 0x08, 0x1E, 0, 0, 0, 0, 0, 0x03, 3, 0, 'x', 'y', 'z'};
    for (char c : std::string("name")) header.push_back(static_cast<uint8_t>(c));
    // Name and comment have no length and end at a zero byte, so each needs its own.
    header.push_back(0);
    for (char c : std::string("comment")) header.push_back(static_cast<uint8_t>(c));
    header.push_back(0);
    // The header CRC is the low 16 bits of the CRC-32 over every header byte before it, so it can
    // only be worked out once the comment and its zero are in.
    base::put_fixed16_le(header, static_cast<uint16_t>(crc32_z(0, header.data(), header.size())));
    // Skips the ten-byte header that gzip_compress wrote and keeps the compressed data and the
    // trailer, which stay right because they depend on the data alone.
    header.insert(header.end(), deflated.begin() + 10, deflated.end());
    seed("gzip", "all_header_fields", header);
}

// Two big-endian lengths, then the associated data, the context and the rest, as split() in the
// envelope target reads them. The rest has no length and runs to the end: with "ad!" and "ctx1" it
// starts at 8 + 3 + 4 = 15.
base::Bytes envelopeCommand(base::ByteView ad, base::ByteView context, base::ByteView rest) {
    base::Bytes out;
    base::put_fixed32_be(out, static_cast<uint32_t>(ad.size()));
    base::put_fixed32_be(out, static_cast<uint32_t>(context.size()));
    out.insert(out.end(), ad.begin(), ad.end());
    out.insert(out.end(), context.begin(), context.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void envelope() {
    base::Bytes key(32);
    // Must be the same bytes as contentKey() in the envelope target, 0x40 to 0x5F. With another
    // key the sealed seeds would not open there.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x40 + i);
    const base::Bytes ad = text("ad!"), context = text("ctx1");
    for (auto [name, version, payload] :
         {std::tuple{"v1", crypto_core::kEnvelopeVersion1, text("payload")},
          std::tuple{"v2", crypto_core::kEnvelopeVersion2, pattern(300)}}) {
        const base::Bytes sealed =
            crypto_core::seal_envelope(envelopeCommand(ad, context, payload), key, version).value();
        // Bit 0 picks the version the target opens under. The other bits stay zero, so the byte
        // the target changes is the envelope's first.
        base::Bytes input{static_cast<uint8_t>(version == crypto_core::kEnvelopeVersion2)};
        const base::Bytes command = envelopeCommand(ad, context, sealed);
        input.insert(input.end(), command.begin(), command.end());
        seed("envelope", name, input);
    }
    // The first byte picks version 1 and leaves a command of seven bytes, one short of its two
    // length fields.
    seed("envelope", "short", base::Bytes{0, 0, 0, 0, 9, 0, 0, 0});
}

// Builds two messages with the DNS writer and two by hand, the latter for forms that are spelled
// out byte by byte: a compressed name and a name over the limit.
void dnsMessage() {
    dns::Message response;
    response.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    const dns::Name service = dns::name_of("_tambrel-wtp._tcp.local");
    const dns::Name instance = dns::name_of("desk-0a1b2c3d._tambrel-wtp._tcp.local");
    const dns::Name host = dns::name_of("desk.local");
    // The answer points from the service to the instance, and the additional records then lead
    // from the instance to its host and port and from the host to its address, so the one message
    // resolves completely.
    response.answers.push_back(dns::ptr_record(service, instance, 4500));
    response.additionals.push_back(dns::srv_record(instance, 47010, host, 120));
    response.additionals.push_back(
        dns::txt_record(instance, {"pk=0a1b2c3d", "dn=Desk", "v=1"}, 4500));
    // 0x7F000001 is 127.0.0.1.
    response.additionals.push_back(dns::a_record(host, 0x7F000001, 120));
    seed("dns_message", "advertisement", dns::encode(response).value());

    dns::Message query;
    query.questions.push_back({service, static_cast<uint16_t>(dns::Type::Ptr), dns::kClassIn});
    seed("dns_message", "query", dns::encode(query).value());

    // A response whose names point back at the question's, as responders compress them.
    base::Bytes packed{0x00, 0x00, 0x84, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    // The encoded query is used for its question only: the first 12 bytes are its header, which
    // `packed` replaces. The question then starts at offset 12, where the pointers below aim.
    const base::Bytes name = dns::encode(query).value();
    packed.insert(packed.end(), name.begin() + 12, name.end());
    // 0xC0 0x0C is a pointer to offset 12. After it come type PTR, class IN, a lifetime of 0x1194
    // = 4500 and a data length of 7: the length byte, "desk" and a second two-byte pointer.
    const base::Bytes answer{0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94,
                             0x00, 0x07, 0x04, 'd',  'e',  's',  'k',  0xC0, 0x0C};
    packed.insert(packed.end(), answer.begin(), answer.end());
    seed("dns_message", "compressed", packed);

    // A question whose name takes 256 bytes on the wire, final zero included: one more than a
    // name may hold. The parser once took it, and the message then did not write back.
    base::Bytes longName{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Each label takes its length byte and its letters: 3 × 64 + 63 = 255, and the final zero
    // makes 256. Each label alone is within the 63 allowed, so only the total is too long.
    for (size_t n : {63, 63, 63, 62}) {
        longName.push_back(static_cast<uint8_t>(n));
        longName.insert(longName.end(), n, 'a');
    }
    // The zero that ends the name, then type PTR and class IN, so the question is complete apart
    // from its name's length.
    longName.insert(longName.end(), {0x00, 0x00, 0x0C, 0x00, 0x01});
    seed("dns_message", "name_of_256_bytes", longName);
}

willow_store::StoredEntry logEntry(uint8_t tag, std::vector<std::string> path,
                                   const base::Bytes& payload, bool withPayload,
                                   bool withCapability) {
    // `tag` goes into the namespace id and the timestamp, so entries with different tags have
    // different keys.
    willow_store::StoredEntry e;
    e.namespace_id.fill(0);
    e.namespace_id[0] = tag;
    e.subspace_id.fill(0);
    e.path = willow_store::StorePath(std::move(path));
    e.timestamp = 1000 + tag;
    // Length and digest describe the payload even when `withPayload` is false; such an entry
    // states what its payload is without holding the bytes.
    e.payload_length = payload.size();
    e.payload_digest = william3::william3_digest(payload);
    if (withPayload) e.payload = std::make_shared<const base::Bytes>(payload);
    if (withCapability) e.capability = std::make_shared<const base::Bytes>(base::Bytes{1, 2, 3});
    return e;
}

// Gives the record without a line break. Callers add it, which is how entryLog can leave it out or
// put other bytes in its place.
std::string logLine(const willow_store::StoredEntry& e) {
    std::string line;
    willow_store::append_disk_record(line, e);
    return line;
}

void entryLog() {
    const std::string a = logLine(logEntry(1, {"a"}, text("one"), true, true));
    // The second path component is empty, and the payload is described but not held.
    const std::string b = logLine(logEntry(2, {"b", ""}, text("two"), false, false));
    const std::string c = logLine(logEntry(3, {}, {}, true, false));
    seed("entry_log", "written", a + "\n" + b + "\n" + c + "\n");
    // The second record stops halfway and has no line break, as after a write that was
    // interrupted.
    seed("entry_log", "torn_tail", a + "\n" + b.substr(0, b.size() / 2));
    // Two whole records on one line with a stray byte between them, so the line as a whole is not
    // a record.
    std::string glued = a + "x" + b + "\n";
    seed("entry_log", "glued", glued);
    // A JSON array of 32 zeros, the form a 32-byte id or digest has in the log: the first zero is
    // written here and the loop adds 31.
    std::string zeros = "[0";
    for (int i = 1; i < 32; ++i) zeros += ",0";
    zeros += "]";
    // Blank lines with CRLF and spaces, then a record as an array of eight values, then one as an
    // object with its keys out of order, a timestamp of -0 and an unknown key that holds nested
    // values and a surrogate pair. The last line is valid UTF-8 but not JSON.
    seed("entry_log", "other_forms",
         "\r\n  \n[" + zeros + "," + zeros + ",[[104,105]],7,0," + zeros + ",null,[]]\r\n" +
             "{ \"payload\" : [], \"ns\":" + zeros + ", \"ss\":" + zeros +
             ", \"path\":[], \"timestamp\":-0, \"payload_length\":3, \"payload_digest\":" + zeros +
             ", \"x\\u0041\":{\"n\":[1.5e3,true,\"\\ud83d\\ude00\"]}}\n" + "\xC3\xA9\n");
}

// The header of a bab_stream_fuzz input (see there), with the rest to follow.
base::Bytes babHeader(uint16_t length, uint8_t salt, uint8_t start, uint8_t count, uint8_t mode,
                      const std::array<uint8_t, 5>& params, uint8_t cut) {
    // Twelve bytes in all: two of length, big-endian, four single ones, five parameters and the
    // cut. Keep the order in step with the target, which reads them by position.
    base::Bytes out;
    base::put_fixed16_be(out, length);
    out.insert(out.end(), {salt, start, count, mode});
    out.insert(out.end(), params.begin(), params.end());
    out.push_back(cut);
    return out;
}

void babStream() {
    // A zero mask: the true stream itself, whole (cut 255) or cut short.
    const base::Bytes mask(64, 0);
    // Takes the header by value, since the mask is appended to it before it is written.
    auto add = [&](const char* name, base::Bytes header, bool withMask) {
        if (withMask) header.insert(header.end(), mask.begin(), mask.end());
        seed("bab_stream", name, header);
    };
    add("whole", babHeader(3000, 1, 0, 2, 1, {1, 0, 0, 0, 0}, 255), true);
    add("slice_grouped", babHeader(20000, 2, 3, 5, 1, {2, 1, 1, 2, 1}, 255), true);
    add("slice_cut", babHeader(9000, 3, 1, 6, 1, {1, 64, 0, 0, 0}, 128), true);
    add("receiver_cut", babHeader(5000, 4, 0, 0, 3, {1, 0, 0, 0, 0}, 100), true);
    // No payload and no mask: the input ends with the header.
    add("empty_payload", babHeader(0, 5, 0, 0, 1, {1, 0, 0, 0, 0}, 255), false);
    // This input carries a real stream after the header in place of a mask.
    base::Bytes raw = babHeader(1500, 6, 0, 1, 0, {1, 0, 0, 0, 0}, 0);
    const base::Bytes stream = bab::encode_bab_slice_stream(
        [] {
            base::Bytes p(1500);
            // The payload's length, 1500, and the 6 added here repeat the length and salt in the
            // header above, so change them together. The bytes run 6, 137, 17 and repeat after
            // 251, which does not line up with block sizes that are powers of two.
            for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 131 + 6) % 251);
            return p;
        }(),
        0, 2, bab::kAllLabels);
    raw.insert(raw.end(), stream.begin(), stream.end());
    seed("bab_stream", "raw_stream", raw);
}

void stagedUploads() {
    // Operation: key, offset (2 bytes), length, bytes. Key 0x9A has 300 bytes, 0x10 one byte.
    base::Bytes ops;
    // The length is a single byte, so a chunk can hold 255 bytes at most. `ops` is captured by
    // reference, so the helper goes on working after the list is cleared for the second seed.
    auto op = [&ops](uint8_t key, uint16_t offset, base::ByteView chunk) {
        ops.push_back(key);
        base::put_fixed16_be(ops, offset);
        ops.push_back(static_cast<uint8_t>(chunk.size()));
        ops.insert(ops.end(), chunk.begin(), chunk.end());
    };
    const base::Bytes payload = pattern(300);
    const base::ByteView p(payload);
    // Bytes 0 to 199. The next operation extends this to 249, the one at 260 leaves 250 to 259
    // open, and the one at 250 fills that hole and reaches 300.
    op(0x9A, 0, p.subspan(0, 200));
    op(0x9A, 150, p.subspan(150, 100));  // overlapping, the same bytes
    op(0x9A, 260, p.subspan(260, 40));   // a gap
    op(0x9A, 250, p.subspan(250, 50));   // completes
    op(0x10, 0, p.subspan(0, 1));
    op(0x9B, 5, p.subspan(5, 10));  // a new upload not at 0
    seed("staged_uploads", "overlap_gap_complete", ops);
    ops.clear();
    // Seventy keys, 0x90 to 0xD5, each with two bytes at offset 0, so many uploads are begun one
    // after another. 0x9A among them is far from its 300 bytes and stays open.
    for (int k = 0; k < 70; ++k) op(static_cast<uint8_t>(0x90 + k), 0, p.subspan(0, 2));
    seed("staged_uploads", "many_uploads", ops);
}

// ---- Willow codecs and WTP requests -------------------------------------------------------------

willow::WillowPath pathOf(std::vector<std::string> parts) {
    // The parts must form a valid path, since the result is unwrapped without a check.
    return willow::WillowPath::create(std::move(parts)).value();
}

// Joins the parts with nothing between them, unlike framed(), so the target has to find each
// boundary from the encoding itself.
base::Bytes joined(std::initializer_list<base::Bytes> parts) {
    base::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Lowest byte first, whatever the machine's own order: 100 becomes 0x64 and seven zeros.
base::Bytes u64le(uint64_t value) {
    base::Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// Fixed ids keep the seed the same on every run. The digest is a fill value and matches no
// payload, which is enough for a target such as entry_fuzz that decodes and re-encodes the entry
// without one.
willow::WillowEntry sampleEntry() {
    willow::Id32 ns{}, ss{}, digest{};
    ns.fill(0x11);
    ss.fill(0x22);
    digest.fill(0x44);
    return willow::WillowEntry::create(ns, ss, pathOf({"members", "m1"}), 1'700'000'000'000'000, 42,
                                       willow::PayloadDigest(digest))
        .value();
}

void willowCodecs() {
    base::Bytes numbers;
    // The values need from one to eight bytes: 200 still fits in one, 70000 takes three, 2^40
    // takes six, and the last has all 64 bits set.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{200}, uint64_t{70'000}, uint64_t{1} << 40,
                       ~uint64_t{0}}) {
        willow::append_var_u64(numbers, v);
    }
    seed("var_u64", "six_values", numbers);
    for (const auto& [width, value] :
         {std::pair{2, uint64_t{3}}, std::pair{4, uint64_t{300}}, std::pair{8, ~uint64_t{0}}}) {
        const willow::CompactU64 encoded = willow::compact_u64(value, width);
        // The first byte tells the target the width, stored as width - 2, so 2, 4 and 8 become 0,
        // 2 and 6. The tag and the body follow.
        seed("compact_u64", "width_" + std::to_string(width),
             joined({{static_cast<uint8_t>(width - 2), encoded.tag}, encoded.body}));
    }

    const willow::WillowPath path = pathOf({"members", "m1", "avatar"});
    const willow::WillowPath prefix = pathOf({"members"});
    const willow::WillowPath other = pathOf({"members", "m2"});
    seed("var_path", "three_parts", willow::encodeVarPath(path));
    seed("var_path", "empty", willow::encodeVarPath(willow::WillowPath()));
    seed("compact_path", "three_parts", willow::encodeCompactPath(path));
    // The prefix goes first because the suffix has no meaning without it. `path` must begin with
    // `prefix`, or there would be no suffix to unwrap.
    seed("path_suffix", "after_prefix",
         joined({willow::encodeVarPath(prefix), willow::encodePathSuffix(path, prefix).value()}));
    // The reference path goes first for the same reason, but here neither path is a prefix of the
    // other: they share "members" and then differ.
    seed("relative_path", "shared_prefix",
         joined({willow::encodeVarPath(other), willow::encode_relative_path(path, other)}));

    const willow::WillowEntry entry = sampleEntry();
    seed("entry", "member", entry.encode());
    willow::Signature64 token{};
    // A filled token, not one made by signing, so this seed is about the layout of an authorised
    // entry.
    token.fill(0x33);
    seed("authorised_entry", "member", willow::AuthorisedEntry(entry, token).encode());
    seed("capability", "namespace_write",
         willow::McCapability::namespaceWrite(entry.namespaceId()).encode().value());

    // The outer area as the target reads it (flags: bit 0 a subspace, bit 1 an end; start, end,
    // path), then an inner area encoded within it.
    willow::AreaBounds outer;
    // No subspace is set, which the flags in the seed below must say as well.
    outer.path = prefix;
    outer.start = 100;
    outer.end = 1'000'000;
    // Starts as a copy of the outer area and is then narrowed. It must stay inside: the path
    // extends "members", and 500 to 900 lies within 100 to 1000000.
    willow::AreaBounds inner = outer;
    inner.path = path;
    inner.start = 500;
    inner.end = 900;
    // Flags of 2 mean an end but no subspace, so the start follows directly. The outer area goes
    // first, and its values must equal those in `outer`, because the inner area is encoded
    // relative to them.
    seed("area_in_area", "narrower",
         joined({{2},
                 u64le(100),
                 u64le(1'000'000),
                 willow::encodeVarPath(prefix),
                 willow::encodeInArea(inner, outer).value()}));

    namespace wtp = wtp_server;
    wtp::RequestGet get;
    get.requestId = 7;
    get.namespaceId = entry.namespaceId();
    get.subspaceId = entry.subspaceId();
    get.path = path;
    // Eight filler bytes in place of a real capability, so this message is there to be decoded and
    // not to be granted.
    get.capability = base::Bytes(8, 0x5c);
    get.minimumTimestamp = 3;
    seed("wtp_message", "get", wtp::testing::encode_request_get(get));
    wtp::RequestGetMany many;
    many.requestId = 8;
    many.query.namespaceId = entry.namespaceId();
    many.query.range.time = wtp::TimeRangeBetween{1, 9};
    many.options = 1;
    seed("wtp_message", "get_many", wtp::testing::encode_request_get_many(many));
    // Signature, digest and payload fields are left at their defaults, unlike in chunkedPut, where
    // the put has to be accepted by a store.
    wtp::RequestPut put;
    put.requestId = 9;
    put.namespaceId = entry.namespaceId();
    put.subspaceId = entry.subspaceId();
    put.path = path;
    put.timestamp = 5;
    put.payloadLength = 2;
    put.capability = willow::McCapability::namespaceWrite(entry.namespaceId()).encode().value();
    seed("wtp_message", "put", wtp::testing::encode_request_put(put));
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when cryptography cannot start or a seed cannot be
// written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Comes before the seeds because the fixture they share signs with keys; the targets also
    // initialise it before they touch the fixture.
    if (!crypto::initialize().ok()) return 1;
    g_root = argv[1];
    wtpSession();
    httpWtp();
    httpConnection();
    dripdrop();
    upgradeCheck();
    bridgeReader();
    gzip();
    envelope();
    dnsMessage();
    entryLog();
    babStream();
    stagedUploads();
    willowCodecs();
    return 0;
}
