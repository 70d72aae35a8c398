// Writes the seed corpora of the app's fuzz targets, each file a small real input made with the
// app's own encoders (or laid out as the readers' tests lay out theirs):
//   app_fuzz_seeds <corpus folder>    writes <folder>/<name>/<seed> for each target <name>_fuzz
// Run it again when a format changes, and commit what changed.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "bridge/native_codec.h"
#include "core/json.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "crypto/init.h"
#include "drop/drop_writer.h"
#include "graph/graph_node.h"
#include "history/history_archive.h"
#include "history/history_entry.h"
#include "keys/credential.h"
#include "keys/credential_vault.h"
#include "keys/identity_registry.h"
#include "keys/key_storage.h"
#include "keys/recovery_phrase.h"
#include "persistence/graph_index.h"
#include "willow/mc_capability.h"
#include "willow/willow_codec.h"
#include "willow/willow_entry.h"

using namespace tambrel;

namespace {

QString g_root;

void put(const char* target, const char* name, const std::string& bytes) {
    const QString folder = g_root + "/" + target;
    QDir().mkpath(folder);
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
        std::exit(1);
    }
}

void put(const char* target, const char* name, const base::Bytes& bytes) {
    put(target, name, std::string(bytes.begin(), bytes.end()));
}

base::Bytes concat(std::initializer_list<base::Bytes> parts) {
    base::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

base::Bytes hex(const std::string& text) {
    base::Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

willow::Id32 idOf(uint8_t fill) {
    willow::Id32 id{};
    id.fill(fill);
    return id;
}

willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    a.namespaceId[31] |= 1;
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    return a;
}

// ---- Graph files ------------------------------------------------------------------------------

drop::DropWriterEntry entry(uint8_t ss, std::vector<std::string> path, int64_t time,
                            const std::string& payload) {
    const willow::Id32 digest = idOf(0x44);
    auto e = willow::WillowEntry::create(
                 idOf(0x11), idOf(ss), willow::WillowPath::create(std::move(path)).value(), time,
                 static_cast<int64_t>(payload.size()), willow::PayloadDigest(digest))
                 .value();
    willow::Signature64 sig{};
    sig.fill(0x33);
    static const auto cap = std::make_shared<const willow::McCapability>(
        willow::McCapability::namespaceWrite(idOf(0x11)));
    return drop::DropWriterEntry{std::move(e), cap, sig, base::as_bytes(payload)};
}

void dropSeeds() {
    const char* t = "drop_reader";
    put(t, "v4-header-only", hex("57 32 35 44 04"));
    {
        // The payloads must outlive the writer's encode().
        const std::string a = R"({"id":"s1","type":"system"})";
        const std::string b = R"({"id":"m1","type":"member","properties":{"name":"A"}})";
        drop::DropV4Writer writer;
        writer.add(entry(0x22, {"n", "s1"}, 1700000000000000, a));
        writer.add(entry(0x22, {"n", "m1"}, 1700000000000001, b));
        writer.add(entry(0x23, {"e", "x"}, 300, ""));
        put(t, "v4-three-entries", writer.encode());
    }
    {
        std::string long_(2100, 'a');
        for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>('a' + i % 26);
        drop::DropV4Writer writer;
        writer.add(entry(0x22, {"blob"}, 7, long_));
        put(t, "v4-three-chunk-payload", writer.encode());
    }
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x44), sig(64, 0x33);
    const base::Bytes cap = concat({hex("40"), ns, ns});
    const base::Bytes capV4 = concat({hex("00 41"), cap});
    const base::Bytes v4 = hex("57 32 35 44 04");
    // Every payload form of version 4, as the walker's tests lay them out.
    put(t, "v4-forms",
        concat({v4,
                hex("31"),
                ns,
                ss,
                hex("00 11 78 09 02"),
                digest,
                capV4,
                sig,
                hex("68 69"),
                hex("02 01 11 79 09 02"),
                digest,
                capV4,
                sig,
                hex("01 68 69"),
                hex("03 01 11 7a 09 02"),
                digest,
                capV4,
                sig,
                hex("00 00 01 68 69"),
                hex("43 01 11 7b 09 02"),
                digest,
                capV4,
                sig,
                hex("81 68 69")}));
    put(t, "v3-pieces",
        concat({hex("57 32 35 44 03"), ns, hex("6a"), ss, hex("00 22 01 6e 61"), hex("03 e8"),
                digest, cap, sig, hex("02 68 69"), hex("8c"), hex("01 11 62"), hex("01 2c"),
                hex("c8"), digest, cap, sig, hex("00 00")}));
    put(t, "v2-counted",
        concat({hex("57 32 35 44 02 02"), ns, hex("e0"), ss, hex("00 22 01 6e 61"), hex("05 02"),
                digest, cap, sig, hex("68 69"), hex("00 01 11 62"), hex("02 00"), digest, cap,
                sig}));
}

// ---- JSON documents ---------------------------------------------------------------------------

void jsonSeeds() {
    const char* t = "json";
    put(t, "object", R"({"z":1,"a":18446744073709551615,"m":-9223372036854775808,"f":-1.5e-7})");
    put(t, "nested", R"([{"k":[[],{},[{"x":null}]]},true,false,"\"[{"])");
    put(t, "texts", R"(["\u00e9\ud83d\ude00","tab\tnew\nline","\\","\/"])");
    put(t, "scalar", " 42 ");
    put(t, "repeated-key", R"({"z":5,"a":{"r":0.7},"a":-1})");
    // Inputs of bugs the target found, kept so that every run tries them first.
    put(t, "found-text-after-nul", std::string("9\0[\n", 4));
    put(t, "found-number-out-of-range", "-2E881");
}

// ---- Ampersand backups ------------------------------------------------------------------------

void ampersandSeeds() {
    const char* t = "ampersand_database";
    // {"members":[{"uuid":"a","image":{"_meta":{"type":"file"},"value":<bytes 01 02>}}]}, gzipped.
    put(t, "gzip-file-value",
        hex("1f 8b 08 00 00 00 00 00 02 03 6b 5c 9e 9b 9a 9b 94 5a 54 3c b1 69 49 69 69 66 ca c2 c4 "
            "a5 99 b9 89 e9 a9 4d 4b e3 73 53 4b 12 1b 97 94 54 16 a4 2e 49 cb cc 49 5d 5a 96 98 53 "
            "9a 7a 84 89 91 09 00 7d e8 72 0a 34 00 00 00"));
    // {"systems":[{"uuid":"s","when":<timestamp 64>,"n":-3,"f":1.5}],"members":[]}
    put(t, "database",
        concat({hex("41 4d 50 44 42 00 00 02 00 00 82 a7"), base::to_bytes("systems"),
                hex("91 84 a4"), base::to_bytes("uuid"), hex("a1 73 a4"), base::to_bytes("when"),
                hex("d7 ff 00 00 00 04 00 00 00 01 a1 6e fd a1 66 cb 3f f8 00 00 00 00 00 00 a7"),
                base::to_bytes("members"), hex("90")}));
    // Revision 3, a "system" record, a tagged set and map, and a config record.
    put(t, "archive-v2",
        concat({hex("41 4d 50 41 52 00 00 02 00 00"),
                hex("82 a5"), base::to_bytes("table"), hex("aa"), base::to_bytes("__revision"),
                hex("a4"), base::to_bytes("data"), hex("03"),
                hex("82 a5"), base::to_bytes("table"), hex("a6"), base::to_bytes("system"), hex("a4"),
                base::to_bytes("data"), hex("82 a4"), base::to_bytes("uuid"), hex("a1 73 a4"),
                base::to_bytes("tags"), hex("82 a5"), base::to_bytes("_meta"), hex("81 a4"),
                base::to_bytes("type"), hex("a3"), base::to_bytes("set"), hex("a5"),
                base::to_bytes("value"), hex("92 01 02"),
                hex("82 a5"), base::to_bytes("table"), hex("a8"), base::to_bytes("__config"), hex("a4"),
                base::to_bytes("data"), hex("81 a1 6d 82 a5"), base::to_bytes("_meta"), hex("81 a4"),
                base::to_bytes("type"), hex("a3"), base::to_bytes("map"), hex("a5"),
                base::to_bytes("value"), hex("91 92 07 c0")}));
    // A version 1 archive: no revision, one member.
    put(t, "archive-v1",
        concat({hex("41 4d 50 41 52 00 00 01 00 00 82 a5"), base::to_bytes("table"), hex("a7"),
                base::to_bytes("members"), hex("a4"), base::to_bytes("data"), hex("81 a4"),
                base::to_bytes("uuid"), hex("a1 6d")}));
}

void preferenceSeeds() {
    const char* t = "preference_store";
    put(t, "every-form",
        R"({"card_dragging_enabled":false,"pickup_delay_ms":9223372036854775807,)"
        R"("zoom_scale":2.0,"markdown_flavor":"gfm","dozi_seen_views":["deck","front"],)"
        R"("empty_list":[]})");
    put(t, "mixed-types",
        R"({"b":true,"i":3,"d":1.5,"s":"x","l":["a",1],"u":18446744073709551615})");
    put(t, "not-an-object", "[1,2]");
}

// ---- Graph documents --------------------------------------------------------------------------

void legacyGraphSeeds() {
    const char* t = "legacy_graph_json";
    put(t, "compact",
        R"({"version":2,"nodeTypes":["member","system"],"edgeTypes":["hasMember"],)"
        R"("nodes":[["m1",0,{"name":"A"}],["s1",1,{}]],)"
        R"("edges":[["s1","m1",0],["s1","m1",0,{"note":"x"}]]})");
    put(t, "found-number-out-of-range", R"({"version":2,"nodes":[["m",0,-2E881]]})");
    put(t, "version-one",
        R"({"nodes":[{"id":"s1","type":"system","properties":{"username":"Us","kind":"x"}},)"
        R"({"id":"m1","type":"member","properties":{"name":"A","archived":false}},)"
        R"({"id":"m2","type":"member","properties":{"__tombstone":true}}],)"
        R"("edges":[{"id":"x","from":"s1","to":"m1","type":"hasMember","properties":{}}]})");
}

void graphIndexSeeds() {
    const char* t = "graph_index";
    std::vector<persistence::GraphIndexEntry> entries;
    entries.push_back({addressOf(0x10).namespace_hex(), addressOf(0x10),
                       parseJson(R"({"name":"Us","memberCount":3,"kind":"system"})")});
    entries.push_back({addressOf(0x20).namespace_hex(), std::nullopt, std::nullopt});
    put(t, "two-entries", persistence::graphIndexText(entries));
    put(t, "bare-text-entry", R"({"version":2,"entries":["abcd",5,{"addressHex":""}]})");
}

// ---- History archive --------------------------------------------------------------------------

void historySeeds() {
    const char* t = "history_archive";
    using namespace history;
    const graph::GraphNode before("m1", graph::NodeType::Member, parseJson(R"({"name":"A"})"));
    const graph::GraphNode after("m1", graph::NodeType::Member, parseJson(R"({"name":"B"})"));
    auto write = std::make_shared<NodeWriteHistoryEntry>(addressOf(0x10), before, after, "Rename",
                                                         1767225600123456);
    auto created = std::make_shared<NodeWriteHistoryEntry>(
        addressOf(0x10), std::nullopt, graph::GraphNode("t1", graph::NodeType::Tag, Json::object()),
        "Add tag", 1767225600000000);
    auto batch = std::make_shared<BatchHistoryEntry>(std::vector<HistoryEntryPtr>{write, created},
                                                     "Both", 1767225601000000);
    auto snapshot = std::make_shared<SnapshotHistoryEntry>(
        addressOf(0x10), std::vector<graph::GraphNode>{before},
        std::vector<graph::GraphEdge>{
            graph::GraphEdge("e1", "s1", "m1", graph::EdgeType::HasMember, Json::object())},
        std::vector<graph::GraphNode>{after}, std::vector<graph::GraphEdge>{}, "Import",
        1767225602000000);
    put(t, "node-writes", HistoryArchive::encodeText({created}, {write}));
    put(t, "batch-and-snapshot", HistoryArchive::encodeText({}, {batch, snapshot}));
    put(t, "zoned-times",
        R"({"undo":[{"kind":"nodeWrite","system":")" + addressOf(0x10).key() +
            R"(","path":["members","m1"],"label":"Edit","when":"2026-01-01T00:00:00.5+02:00",)"
            R"("nextNode":{"id":"m1","type":"member","properties":{}}}],"redo":null})");
    // Times the archive did not read back: a year before 1 AD; microseconds past int64_t.
    for (const char* when : {"-0005-03-01T12:00:00.000", "999999-01-01T00:00"}) {
        put(t, when[0] == '-' ? "found-year-before-one" : "found-year-past-int64",
            R"({"undo":[{"kind":"nodeWrite","system":")" + addressOf(0x10).key() + R"(","when":")" +
                when + R"(","nextNode":{"id":"m1","type":"member","properties":{}}}]})");
    }
}

// ---- Keys -------------------------------------------------------------------------------------

keys::CredentialSet sampleSet() {
    keys::Credential device;
    device.id = "c1";
    device.routeId = "local.device";
    device.label = "This device";
    device.enrolledAt = 1700000000000;
    keys::Credential phrase;
    phrase.id = "c2";
    phrase.routeId = "recovery.phrase";
    phrase.label = "Phrase";
    phrase.publicFields = parseJson(R"({"hint":"desk"})");
    phrase.secret = parseJson(R"({"rootSeedEnvelope":"AAEC"})");
    phrase.delegation = {1, 2, 3};
    phrase.enrolledAt = 1700000000001;
    phrase.revokedAt = 1700000000002;
    phrase.rotationCount = 2;
    keys::CredentialSet set = keys::CredentialSet::single(device, addressOf(0x11), 1700000000000);
    return set.withCredential(phrase, false, 1700000000005);
}

void vaultSeeds() {
    const char* t = "credential_vault";
    const std::string text = toJsonText(sampleSet().toJson());
    put(t, "set-json", text);
    put(t, "lenient-json",
        R"({"schema":3.0,"systemAddress":")" + addressOf(0x11).key() +
            R"(","createdAt":100.9,"updatedAt":1,"credentials":[{"routeId":"passkey",)"
            R"("label":"Key","public":{"credentialIdB64Url":"abc"},"secret":null,"enrolledAt":5}]})");
    put(t, "time-out-of-range",
        R"({"schema":3,"systemAddress":")" + addressOf(0x11).key() +
            R"(","createdAt":1e300,"updatedAt":1,"credentials":[]})");
    // A sealed file under the fixed master key the target stores.
    MemorySecureStorage secure;
    keys::KeyStorage storage(secure);
    keys::CredentialVault vault(storage, QString());
    const base::Bytes key(32, 0x5a);
    fuzz::runTask(secure.write(std::string(keys::KeyStorage::kVaultMasterKey),
                               SecretBuffer(std::span<const uint8_t>(key)).toBase64(),
                               keys::KeyStorage::kVaultOptions));
    put(t, "sealed-file", fuzz::runTask(vault.encode(base::as_bytes(text))));
    put(t, "short-file", std::string("WCV1") + std::string(27, '\0'));
}

void identitySeeds() {
    const char* t = "identity_registry";
    keys::Identity a;
    a.id = "i1";
    a.label = "Me";
    a.addresses = {addressOf(2), addressOf(3)};
    a.createdAt = 10;
    a.updatedAt = 20;
    keys::Identity b;
    b.id = "i2";
    b.label = "Them";
    b.passkeyCredentialIdB64 = "cred";
    b.onlineFanIn = true;
    put(t, "two-identities",
        toJsonText(keys::IdentityRegistryDocument{{a, b}, std::string("i2")}.toJson()));
    put(t, "reading-rules",
        R"({"schema":1.0,"identities":[{"id":"a","label":"A","addresses":["nope",")" +
            addressOf(4).key() +
            R"("],"createdAt":1.7,"updatedAt":2},{"id":"b","createdAt":1,"updatedAt":2}]})");
    put(t, "found-time-out-of-range", R"({"schema":1e300})");
}

void phraseSeeds() {
    const char* t = "recovery_phrase";
    auto joined = [](const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
        return out;
    };
    const base::Bytes zero(16, 0);
    put(t, "twelve-words", joined(keys::recoveryCodeToPhrase(SecretBuffer(zero.data(), 16))));
    base::Bytes code(32);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 37 + 1);
    put(t, "twenty-four-words",
        "  " + joined(keys::recoveryCodeToPhrase(SecretBuffer(code.data(), 32))) + "\n");
    put(t, "typed-loosely",
        "  Legal WINNER\tthank year wave sausage worth useful legal winner "
        "thank yellow ");
}

// ---- Native replies ---------------------------------------------------------------------------

bridge::NativeLibrary::Exports heapExports() {
    bridge::NativeLibrary::Exports e;
    e.bufferNew = [](int32_t size) { return static_cast<uint8_t*>(std::malloc(size)); };
    e.bufferResize = [](uint8_t* data, int32_t, int32_t size) {
        return static_cast<uint8_t*>(std::realloc(data, size));
    };
    e.bufferFree = [](uint8_t* data, int32_t) { std::free(data); };
    return e;
}

// The header byte (low four bits: steps; bit 7: the call decodes errors), the steps, and the
// message, as native_codec_fuzz.cpp reads its input. Steps: 0 u8, 1 u16, 2 u32, 3 u64, 4 bytes,
// 5 text, 6 bytes list, 7 text list, 8 bool list.
void codec(const char* name, uint8_t header, const base::Bytes& steps,
           const std::function<void(bridge::NativeArgumentWriter&)>& message) {
    static const bridge::NativeLibrary::Exports exports = heapExports();
    bridge::NativeArgumentWriter w(exports);
    message(w);
    base::Bytes out{header};
    out.insert(out.end(), steps.begin(), steps.end());
    out.insert(out.end(), w.data(), w.data() + w.used());
    put("native_codec", name, out);
}

void codecSeeds() {
    codec("bytes", 0x81, {4}, [](auto& w) { w.u8(0).text("hello"); });
    codec("error", 0x80, {}, [](auto& w) { w.u8(1).text("disk full"); });
    codec("panic", 0x00, {}, [](auto& w) { w.u8(3).text("handler threw"); });
    codec("closed", 0x00, {}, [](auto& w) { w.u8(2); });
    codec("lan-server-info", 0x86, {1, 7, 5, 5, 0, 5}, [](auto& w) {
        w.u8(0).u16(8080).i32(2).text("http://192.168.1.4:8080").text("http://[fe80::1]:8080");
        w.text(std::string(64, 'a')).text("Desk").u8(1).text("mDNS: no interface");
    });
    codec("digests", 0x81, {6}, [](auto& w) {
        w.u8(0).bytesList({base::Bytes(32, 1), base::Bytes(32, 2)});
    });
    codec("verdicts", 0x01, {8, 2, 3},
          [](auto& w) { w.u8(0).i32(3).u8(1).u8(0).u8(1).u32(7).u64(1ull << 40); });
}

void linkSeeds() {
    const char* t = "app_link";
    const std::string owner = addressOf(0x10).key();
    put(t, "share", "tambrel://s/Ab_c-1#k=K3y&t=T0k&e=1767225600");
    put(t, "share-web", "https://tambrel.app/s/abc#/s/abc?k=a%20b&t=2&e=3");
    put(t, "card", "tambrel://pk1/members/m%2F1");
    put(t, "card-custom-front", "TAMBREL:///custom-fronts/cf%3F1?x=1");
    put(t, "notification", "/notifications/front?owner=" + owner + "&x=%41");
    put(t, "uri", "http://user@[fe80::1]:8080/a/b%2Fc?q=1+2#frag");
    // A share link whose location the router could not parse.
    put(t, "found-second-hash", "tambrel://s/abc#k=K&t=T&e=E#more");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    fuzz::initApp();
    if (!crypto::initialize().ok()) return 1;
    g_root = QString::fromLocal8Bit(argv[1]);
    dropSeeds();
    jsonSeeds();
    ampersandSeeds();
    preferenceSeeds();
    legacyGraphSeeds();
    graphIndexSeeds();
    historySeeds();
    vaultSeeds();
    identitySeeds();
    phraseSeeds();
    codecSeeds();
    linkSeeds();
    return 0;
}
