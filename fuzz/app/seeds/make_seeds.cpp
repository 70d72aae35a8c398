// Writes the seed corpora of the app's fuzz targets, each file a small real input made with the
// app's own encoders (or laid out as the readers' tests lay out theirs):
//   app_fuzz_seeds <corpus folder>    writes <folder>/<name>/<seed> for each target <name>_fuzz
// Run it again when a format changes, and commit what changed. The exports, kits and envelopes
// are written as the program writes them, with fresh ids, times and nonces each run: copy over
// only the seeds of the format that changed.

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
#include "core/text.h"
#include "crypto/init.h"
#include "drop/drop_writer.h"
#include "drop/payload_digest.h"
#include "export/app_archive.h"
#include "export/gzip_codec.h"
#include "export/portable_export.h"
#include "export/snapshot_records.h"
#include "export/zip_archive.h"
#include "graph/graph_node.h"
#include "history/history_archive.h"
#include "history/history_entry.h"
#include "images/gif_writer.h"
#include "images/image_transcode.h"
#include "images/png_writer.h"
#include "import/sp_shaped_importer.h"
#include "import_fuzz.h"
#include "keys/credential.h"
#include "keys/credential_vault.h"
#include "keys/envelope_object.h"
#include "keys/identity_registry.h"
#include "keys/key_derivation.h"
#include "keys/key_storage.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_envelope.h"
#include "persistence/graph_index.h"
#include "willow/mc_capability.h"
#include "willow/willow_codec.h"
#include "willow/willow_entry.h"

using namespace tambrel;

namespace {

// Set once by main from the command line before any seed function runs, and read by put for every
// file path. A call to put before that would build a path that starts at "/".
QString g_root;

// Writes one seed as <root>/<target>/<name>, replacing a file of the same name. Files whose seed
// was renamed or dropped stay in the folder, since nothing here deletes. A failure ends the whole
// run with status 1 and leaves the seeds already written in place.
void put(const char* target, const char* name, const std::string& bytes) {
    const QString folder = g_root + "/" + target;
    // mkpath makes the missing parent folders too and succeeds when the folder is already there.
    // Its result is not looked at: if the folder could not be made, the open below fails and
    // reports it.
    QDir().mkpath(folder);
    QFile file(folder + "/" + name);
    // A short write counts as a failure too, so a full disk does not pass unnoticed when write
    // itself reports it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
        std::exit(1);
    }
}

// Binary seeds go through the text overload, which writes by length, so zero bytes in the middle
// are kept.
void put(const char* target, const char* name, const base::Bytes& bytes) {
    put(target, name, std::string(bytes.begin(), bytes.end()));
}

// Joins the parts in the order given. It lets the hand-made layouts below mix fixed hex with
// fillers such as a 32-byte digest.
base::Bytes concat(std::initializer_list<base::Bytes> parts) {
    base::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads hex digits in pairs, ignoring blanks, so the grouping in a literal is only for the eye:
// "57 32" and "5732" both give 0x57, 0x32. Only blanks are dropped; a pair that starts with no hex
// digit makes std::stoi throw.
base::Bytes hex(const std::string& text) {
    base::Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // The bound i + 1 < size leaves out a last digit without a partner, so "57 3" gives one byte,
    // 0x57.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// An id made of one repeated byte, easy to spot in a dump and the same in each run.
willow::Id32 idOf(uint8_t fill) {
    willow::Id32 id{};
    id.fill(fill);
    return id;
}

// A made-up address that is the same in each run: addressOf(0x10) has a namespace of 31 bytes 0x10
// and a last byte 0x11, and a subspace of 0x11 throughout. Several seeds name the same system by
// calling this with the same fill.
willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    // Makes the last namespace byte odd whatever the fill: 0x10 becomes 0x11, while 0x11 stays as
    // it is. The namespace is therefore not the plain idOf(fill) when the fill is even.
    a.namespaceId[31] |= 1;
    // The sum is an int; the cast wraps it, so a fill of 0xff would give a subspace of zeros.
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    return a;
}

// ---- Graph files ------------------------------------------------------------------------------

// An entry of a Drop file; its payload digest is a fixed filler unless asked for.
drop::DropWriterEntry entry(uint8_t ss, std::vector<std::string> path, int64_t time,
                            const std::string& payload, std::optional<willow::Id32> given = {}) {
    // The filler has nothing to do with the payload's bytes. Callers that want a payload to match
    // its digest pass one, as the import_archive container does.
    const willow::Id32 digest = given.value_or(idOf(0x44));
    auto e = willow::WillowEntry::create(
                 idOf(0x11), idOf(ss), willow::WillowPath::create(std::move(path)).value(), time,
                 static_cast<int64_t>(payload.size()), willow::PayloadDigest(digest))
                 .value();
    // A constant in place of a signature made with a key, so these entries carry the right layout
    // but no signature that was computed over them.
    willow::Signature64 sig{};
    sig.fill(0x33);
    // Built on the first call and then shared by the entries of every writer. Its namespace, 0x11,
    // is the one each entry is created in above; changing one of the two means changing the other.
    static const auto cap = std::make_shared<const willow::McCapability>(
        willow::McCapability::namespaceWrite(idOf(0x11)));
    // The payload is handed over as a view of the caller's string, not as a copy made here, so the
    // string has to live until the writer has encoded.
    return drop::DropWriterEntry{std::move(e), cap, sig, base::as_bytes(payload)};
}

void dropSeeds() {
    const char* t = "drop_reader";
    // The four letters W25D and a version byte of 4, with no entry after them: the shortest input
    // that has a whole header.
    put(t, "v4-header-only", hex("57 32 35 44 04"));
    {
        // The payloads must outlive the writer's encode().
        const std::string a = R"({"id":"s1","type":"system"})";
        const std::string b = R"({"id":"m1","type":"member","properties":{"name":"A"}})";
        drop::DropV4Writer writer;
        writer.add(entry(0x22, {"n", "s1"}, 1700000000000000, a));
        writer.add(entry(0x22, {"n", "m1"}, 1700000000000001, b));
        // An entry with no payload bytes and in another subspace than the two before it. The
        // temporary string made here ends with the statement, so a payload that has bytes needs a
        // named string such as a and b.
        writer.add(entry(0x23, {"e", "x"}, 300, ""));
        put(t, "v4-three-entries", writer.encode());
    }
    {
        std::string long_(2100, 'a');
        // Overwrites the initial fill with a to z over and over, so that a byte tells its place
        // within the cycle: the last one, at 2099, is 2099 % 26 = 19, a "t".
        for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>('a' + i % 26);
        drop::DropV4Writer writer;
        writer.add(entry(0x22, {"blob"}, 7, long_));
        put(t, "v4-three-chunk-payload", writer.encode());
    }
    // The same fillers that entry() uses, as raw bytes, for the layouts that are written out by
    // hand instead of through the writer.
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x44), sig(64, 0x33);
    // One byte and two 32-byte ids, 65 bytes in all. Versions 2 and 3 below take it in this form.
    const base::Bytes cap = concat({hex("40"), ns, ns});
    // The version 4 layout puts two bytes before the same capability. The second, 0x41, is 65, the
    // size of cap, so a change to cap's length has to be carried over here.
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
    // Two entries: the namespace and subspace are laid out only in the first, while digest,
    // capability and signature are repeated for both. The capability is the plain cap, not capV4.
    put(t, "v3-pieces",
        concat({hex("57 32 35 44 03"), ns, hex("6a"), ss, hex("00 22 01 6e 61"), hex("03 e8"),
                digest, cap, sig, hex("02 68 69"), hex("8c"), hex("01 11 62"), hex("01 2c"),
                hex("c8"), digest, cap, sig, hex("00 00")}));
    // The same two-entry arrangement under version byte 2, again with the namespace and subspace
    // written once and the plain cap.
    put(t, "v2-counted",
        concat({hex("57 32 35 44 02 02"), ns, hex("e0"), ss, hex("00 22 01 6e 61"), hex("05 02"),
                digest, cap, sig, hex("68 69"), hex("00 01 11 62"), hex("02 00"), digest, cap,
                sig}));
}

// ---- JSON documents ---------------------------------------------------------------------------

void jsonSeeds() {
    const char* t = "json";
    // Numbers at the edges: 18446744073709551615 is the largest uint64_t, too big for int64_t, and
    // -9223372036854775808 is the smallest int64_t. The keys are out of alphabetical order.
    put(t, "object", R"({"z":1,"a":18446744073709551615,"m":-9223372036854775808,"f":-1.5e-7})");
    // Besides empty and nested containers it holds a text made of a quote and two opening
    // brackets. Those brackets are content and must not count towards the nesting depth.
    put(t, "nested", R"([{"k":[[],{},[{"x":null}]]},true,false,"\"[{"])");
    put(t, "texts", R"(["\u00e9\ud83d\ude00","tab\tnew\nline","\\","\/"])");
    put(t, "scalar", " 42 ");
    // The key "a" comes twice, first with an object and then with a number, so whichever value a
    // parser keeps, the kinds differ.
    put(t, "repeated-key", R"({"z":5,"a":{"r":0.7},"a":-1})");
    // Inputs of bugs the target found, kept so that every run tries them first.
    put(t, "found-text-after-nul", std::string("9\0[\n", 4));
    // Valid JSON grammar, but a double ends at about 1.8e308.
    put(t, "found-number-out-of-range", "-2E881");
}

// ---- Ampersand backups ------------------------------------------------------------------------

void ampersandSeeds() {
    // These are MessagePack bytes, where a short text is led by 0xa0 plus its length: 0xa7 stands
    // before "systems" and 0xa4 before "uuid". Changing a text here means changing the byte before
    // it too. The gzip seed cannot be edited by hand that way, since gzip ends with a checksum and
    // the length of its content.
    const char* t = "ampersand_database";
    // {"members":[{"uuid":"a","image":{"_meta":{"type":"file"},"value":<bytes 01 02>}}]}, gzipped.
    put(t, "gzip-file-value",
        hex("1f 8b 08 00 00 00 00 00 02 03 6b 5c 9e 9b 9a 9b 94 5a 54 3c b1 69 49 69 69 66 ca c2 "
            "c4 "
            "a5 99 b9 89 e9 a9 4d 4b e3 73 53 4b 12 1b 97 94 54 16 a4 2e 49 cb cc 49 5d 5a 96 98 "
            "53 "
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
                hex("82 a5"),
                base::to_bytes("table"),
                hex("aa"),
                base::to_bytes("__revision"),
                hex("a4"),
                base::to_bytes("data"),
                hex("03"),
                hex("82 a5"),
                base::to_bytes("table"),
                hex("a6"),
                base::to_bytes("system"),
                hex("a4"),
                base::to_bytes("data"),
                hex("82 a4"),
                base::to_bytes("uuid"),
                hex("a1 73 a4"),
                base::to_bytes("tags"),
                hex("82 a5"),
                base::to_bytes("_meta"),
                hex("81 a4"),
                base::to_bytes("type"),
                hex("a3"),
                base::to_bytes("set"),
                hex("a5"),
                base::to_bytes("value"),
                hex("92 01 02"),
                hex("82 a5"),
                base::to_bytes("table"),
                hex("a8"),
                base::to_bytes("__config"),
                hex("a4"),
                base::to_bytes("data"),
                hex("81 a1 6d 82 a5"),
                base::to_bytes("_meta"),
                hex("81 a4"),
                base::to_bytes("type"),
                hex("a3"),
                base::to_bytes("map"),
                hex("a5"),
                base::to_bytes("value"),
                hex("91 92 07 c0")}));
    // A version 1 archive: no revision, one member.
    put(t, "archive-v1",
        concat({hex("41 4d 50 41 52 00 00 01 00 00 82 a5"), base::to_bytes("table"), hex("a7"),
                base::to_bytes("members"), hex("a4"), base::to_bytes("data"), hex("81 a4"),
                base::to_bytes("uuid"), hex("a1 6d")}));
}

void preferenceSeeds() {
    const char* t = "preference_store";
    // One value for each kind of getter, with edge cases: the largest int64_t, a double without a
    // fraction (2.0) and a list with nothing in it.
    put(t, "every-form",
        R"({"card_dragging_enabled":false,"pickup_delay_ms":9223372036854775807,)"
        R"("zoom_scale":2.0,"markdown_flavor":"gfm","dozi_seen_views":["deck","front"],)"
        R"("empty_list":[]})");
    // Values that fit no getter cleanly: a list that mixes a text with a number, and a number
    // beyond int64_t. They lead the target to the answers that are PreferenceTypeError.
    put(t, "mixed-types",
        R"({"b":true,"i":3,"d":1.5,"s":"x","l":["a",1],"u":18446744073709551615})");
    // Valid JSON, but an array. This takes the target down its other path, where the file is moved
    // aside and compared byte for byte.
    put(t, "not-an-object", "[1,2]");
}

// ---- Graph documents --------------------------------------------------------------------------

void legacyGraphSeeds() {
    const char* t = "legacy_graph_json";
    // Nodes and edges give their type as a position in the two lists at the top: the 0 of m1 is
    // "member" and the 1 of s1 is "system". The two edges join the same pair with the same type,
    // and only the second has properties.
    put(t, "compact",
        R"({"version":2,"nodeTypes":["member","system"],"edgeTypes":["hasMember"],)"
        R"("nodes":[["m1",0,{"name":"A"}],["s1",1,{}]],)"
        R"("edges":[["s1","m1",0],["s1","m1",0,{"note":"x"}]]})");
    put(t, "found-number-out-of-range", R"({"version":2,"nodes":[["m",0,-2E881]]})");
    // Has no version key and spells out each type and property by name. One member is a tombstone
    // without a name.
    put(t, "version-one",
        R"({"nodes":[{"id":"s1","type":"system","properties":{"username":"Us","kind":"x"}},)"
        R"({"id":"m1","type":"member","properties":{"name":"A","archived":false}},)"
        R"({"id":"m2","type":"member","properties":{"__tombstone":true}}],)"
        R"("edges":[{"id":"x","from":"s1","to":"m1","type":"hasMember","properties":{}}]})");
}

void graphIndexSeeds() {
    const char* t = "graph_index";
    std::vector<persistence::GraphIndexEntry> entries;
    // An entry with all its parts: the hex of the namespace, the full address and the JSON beside
    // it.
    entries.push_back({addressOf(0x10).namespace_hex(), addressOf(0x10),
                       parseJson(R"({"name":"Us","memberCount":3,"kind":"system"})")});
    // An entry that has only the namespace hex, with both optional parts absent.
    entries.push_back({addressOf(0x20).namespace_hex(), std::nullopt, std::nullopt});
    put(t, "two-entries", persistence::graphIndexText(entries));
    // Written by hand because GraphIndexEntry cannot express it: a bare text, a number where an
    // entry belongs, and an object whose address is empty.
    put(t, "bare-text-entry", R"({"version":2,"entries":["abcd",5,{"addressHex":""}]})");
}

// ---- History archive --------------------------------------------------------------------------

void historySeeds() {
    const char* t = "history_archive";
    using namespace history;
    // The states before and after the change share the id m1 and differ only in the name, which
    // makes the write below a rename.
    const graph::GraphNode before("m1", graph::NodeType::Member, parseJson(R"({"name":"A"})"));
    const graph::GraphNode after("m1", graph::NodeType::Member, parseJson(R"({"name":"B"})"));
    // The time is in microseconds and its last six digits are 123456, so a reader or writer that
    // stops at milliseconds would lose the 456.
    auto write = std::make_shared<NodeWriteHistoryEntry>(addressOf(0x10), before, after, "Rename",
                                                         1767225600123456);
    auto created = std::make_shared<NodeWriteHistoryEntry>(
        addressOf(0x10), std::nullopt, graph::GraphNode("t1", graph::NodeType::Tag, Json::object()),
        "Add tag", 1767225600000000);
    // The batch holds the same two entry objects by shared pointer, so nothing is copied and they
    // can be used again in the archives below.
    auto batch = std::make_shared<BatchHistoryEntry>(std::vector<HistoryEntryPtr>{write, created},
                                                     "Both", 1767225601000000);
    auto snapshot = std::make_shared<SnapshotHistoryEntry>(
        addressOf(0x10), std::vector<graph::GraphNode>{before},
        std::vector<graph::GraphEdge>{
            graph::GraphEdge("e1", "s1", "m1", graph::EdgeType::HasMember, Json::object())},
        std::vector<graph::GraphNode>{after}, std::vector<graph::GraphEdge>{}, "Import",
        1767225602000000);
    // The two seeds differ in how the lists are filled: here each holds one single write, while
    // the next leaves the first list empty and puts the nested kinds in the second.
    put(t, "node-writes", HistoryArchive::encodeText({created}, {write}));
    put(t, "batch-and-snapshot", HistoryArchive::encodeText({}, {batch, snapshot}));
    // Hand-written to have a time with half a second and an offset: midnight at +02:00 is 22:00
    // UTC on the day before, in the previous year. The "redo" list is null instead of an array.
    put(t, "zoned-times",
        R"({"undo":[{"kind":"nodeWrite","system":")" + addressOf(0x10).key() +
            R"(","path":["members","m1"],"label":"Edit","when":"2026-01-01T00:00:00.5+02:00",)"
            R"("nextNode":{"id":"m1","type":"member","properties":{}}}],"redo":null})");
    // Times the archive did not read back: a year before 1 AD; microseconds past int64_t.
    for (const char* when : {"-0005-03-01T12:00:00.000", "999999-01-01T00:00"}) {
        // The seed's name is chosen by the first character alone, so the loop has room for one
        // time with a minus sign and one without; a further time would overwrite one of the two
        // files. As for the second time, int64_t microseconds reach only about 292,000 years from
        // 1970.
        put(t, when[0] == '-' ? "found-year-before-one" : "found-year-past-int64",
            R"({"undo":[{"kind":"nodeWrite","system":")" + addressOf(0x10).key() + R"(","when":")" +
                when + R"(","nextNode":{"id":"m1","type":"member","properties":{}}}]})");
    }
}

// ---- Keys -------------------------------------------------------------------------------------

keys::CredentialSet sampleSet() {
    // A set of two credentials: the device one has only its basic fields, while the phrase one
    // also fills the public fields, secret, delegation, revocation and rotation count. Both forms
    // of each optional field thus end up in one seed.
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
    // The times rise in the order things could happen: the phrase is enrolled at ...001, revoked
    // at ...002, and the set is changed at ...005.
    keys::CredentialSet set = keys::CredentialSet::single(device, addressOf(0x11), 1700000000000);
    return set.withCredential(phrase, false, 1700000000005);
}

void vaultSeeds() {
    const char* t = "credential_vault";
    // Used twice: as the plain text seed here and as the content sealed further down.
    const std::string text = toJsonText(sampleSet().toJson());
    put(t, "set-json", text);
    // Shapes the app's own writer would hardly give: a schema written as 3.0, a time with a
    // fraction, a null secret and a credential without an id.
    put(t, "lenient-json",
        R"({"schema":3.0,"systemAddress":")" + addressOf(0x11).key() +
            R"(","createdAt":100.9,"updatedAt":1,"credentials":[{"routeId":"passkey",)"
            R"("label":"Key","public":{"credentialIdB64Url":"abc"},"secret":null,"enrolledAt":5}]})");
    // 1e300 is a valid double but far beyond int64_t, which ends near 9.2e18, so it cannot simply
    // be cast to a time.
    put(t, "time-out-of-range",
        R"({"schema":3,"systemAddress":")" + addressOf(0x11).key() +
            R"(","createdAt":1e300,"updatedAt":1,"credentials":[]})");
    // A sealed file under the fixed master key the target stores.
    MemorySecureStorage secure;
    keys::KeyStorage storage(secure);
    keys::CredentialVault vault(storage, QString());
    // Has to be the same 32 bytes that the fuzz target stores; under any other key the sealed seed
    // could not be opened there.
    const base::Bytes key(32, 0x5a);
    // The key goes into the storage before vault.encode below runs, so the sealing finds it there.
    // It is stored as Base64 text under the vault's own name and options, the form in which the
    // vault looks for it.
    fuzz::runTask(secure.write(std::string(keys::KeyStorage::kVaultMasterKey),
                               SecretBuffer(std::span<const uint8_t>(key)).toBase64(),
                               keys::KeyStorage::kVaultOptions));
    put(t, "sealed-file", fuzz::runTask(vault.encode(base::as_bytes(text))));
    // The four-byte mark and 27 zero bytes, 31 bytes in all: it begins like a sealed file but is
    // cut short.
    put(t, "short-file", std::string("WCV1") + std::string(27, '\0'));
}

void identitySeeds() {
    const char* t = "identity_registry";
    // The two identities complement each other: this one has addresses and times but no passkey,
    // the second has a passkey and a flag but neither addresses nor times.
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
    // The text beside the list is the id of the second identity, so it refers to one that is
    // there.
    put(t, "two-identities",
        toJsonText(keys::IdentityRegistryDocument{{a, b}, std::string("i2")}.toJson()));
    // An address list with one unreadable entry before a good one, a time with a fraction, and a
    // second identity that has neither label nor addresses.
    put(t, "reading-rules",
        R"({"schema":1.0,"identities":[{"id":"a","label":"A","addresses":["nope",")" +
            addressOf(4).key() +
            R"("],"createdAt":1.7,"updatedAt":2},{"id":"b","createdAt":1,"updatedAt":2}]})");
    put(t, "found-time-out-of-range", R"({"schema":1e300})");
}

void phraseSeeds() {
    const char* t = "recovery_phrase";
    // Puts one blank between words. It tells the first word by the result still being empty, which
    // works because the words themselves are not empty.
    auto joined = [](const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
        return out;
    };
    // A code of 16 bytes gives twelve words and one of 32 gives twenty-four, the two sizes the
    // target checks.
    const base::Bytes zero(16, 0);
    put(t, "twelve-words", joined(keys::recoveryCodeToPhrase(SecretBuffer(zero.data(), 16))));
    base::Bytes code(32);
    // Gives 1, 38, 75 and so on, wrapping at 256: i = 7 makes 260, stored as 4. As 37 is odd, no
    // value comes twice within the 32 bytes.
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 37 + 1);
    put(t, "twenty-four-words",
        "  " + joined(keys::recoveryCodeToPhrase(SecretBuffer(code.data(), 32))) + "\n");
    // Twelve words in mixed case, with a tab, leading blanks and a trailing one, as a person might
    // type them; normalizePhrase has to sort this out before the words can be looked up.
    put(t, "typed-loosely",
        "  Legal WINNER\tthank year wave sausage worth useful legal winner "
        "thank yellow ");
}

// ---- Native replies ---------------------------------------------------------------------------

bridge::NativeLibrary::Exports heapExports() {
    // Buffer functions on the C heap, so that the argument writer works here without the native
    // library being loaded. The three belong together: a block from malloc may only be grown by
    // realloc and released by free.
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
    // Made once and kept until the program ends, so it outlives every writer that is built on it.
    static const bridge::NativeLibrary::Exports exports = heapExports();
    bridge::NativeArgumentWriter w(exports);
    message(w);
    base::Bytes out{header};
    out.insert(out.end(), steps.begin(), steps.end());
    // Copies the finished message while the writer still owns its buffer; w and its memory end
    // with this function.
    out.insert(out.end(), w.data(), w.data() + w.used());
    put("native_codec", name, out);
}

void codecSeeds() {
    codec("bytes", 0x81, {4}, [](auto& w) { w.u8(0).text("hello"); });
    // The first message byte is the reply's status: 0 comes before a result, 1 before an error
    // text, 2 stands alone for closed and 3 comes before a panic text.
    codec("error", 0x80, {}, [](auto& w) { w.u8(1).text("disk full"); });
    codec("panic", 0x00, {}, [](auto& w) { w.u8(3).text("handler threw"); });
    codec("closed", 0x00, {}, [](auto& w) { w.u8(2); });
    // 0x86 is bit 7 plus six steps. After the status byte, step 1 takes the u16 8080, step 7 the
    // count 2 with its two texts, 5 and 5 the next two texts, 0 the byte 1 and the last 5 the
    // closing text. The steps and the message have to be changed together.
    codec("lan-server-info", 0x86, {1, 7, 5, 5, 0, 5}, [](auto& w) {
        w.u8(0).u16(8080).i32(2).text("http://192.168.1.4:8080").text("http://[fe80::1]:8080");
        w.text(std::string(64, 'a')).text("Desk").u8(1).text("mDNS: no interface");
    });
    // One step, 6, which reads the whole list of two 32-byte items.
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
    // Here the share link sits inside the fragment of a web address, with its parameters after a
    // "?", and the key contains an escaped blank.
    put(t, "share-web", "https://tambrel.app/s/abc#/s/abc?k=a%20b&t=2&e=3");
    // %2F is an escaped slash: the member id is "m/1" and must stay one path segment, so the path
    // has to be split before it is unescaped.
    put(t, "card", "tambrel://pk1/members/m%2F1");
    // An upper-case scheme and an empty host. The %3F belongs to the id, while the plain "?" after
    // it starts the query.
    put(t, "card-custom-front", "TAMBREL:///custom-fronts/cf%3F1?x=1");
    put(t, "notification", "/notifications/front?owner=" + owner + "&x=%41");
    // User name, IPv6 host and port together: the colons inside the brackets must not be taken for
    // the one before the port.
    put(t, "uri", "http://user@[fe80::1]:8080/a/b%2Fc?q=1+2#frag");
    // A share link whose location the router could not parse.
    put(t, "found-second-hash", "tambrel://s/abc#k=K&t=T&e=E#more");
}

// ---- Archives, exports and import documents -----------------------------------------------------

// A small Simply Plural export: the system every export seed below is written from.
const char* const kSpExport = R"({
  "users": [{"_id": "u1", "uid": "u1", "username": "Lantern", "desc": "Our system",
             "color": "#334455", "lastOperationTime": 1690000000000,
             "fields": {"f1": {"name": "Likes", "order": 1, "type": 0, "private": false}}}],
  "members": [
    {"_id": "m1", "uid": "u1", "name": "Ash", "pronouns": "they/them", "desc": "**hi** :wave:",
     "color": "#ff0000", "pkId": "abcde", "info": {"f1": "tea"}, "lastOperationTime": 1690000001000},
    {"_id": "m2", "uid": "u1", "name": "Birch", "archived": true, "lastOperationTime": 2}
  ],
  "customFields": [{"_id": "f1", "name": "Likes", "order": 1, "type": 0}],
  "groups": [{"_id": "g1", "name": "Friends", "emoji": "🌿", "parent": "root", "color": "#112233",
              "members": ["m1", "m9"], "lastOperationTime": 1690000004000}],
  "customFronts": [{"_id": "cf1", "name": "Sleepy", "desc": "zz", "color": "#123456"}],
  "frontHistory": [
    {"_id": "fh1", "member": "m1", "startTime": 1690000100000, "endTime": 1690000200000,
     "live": false, "custom": false, "customStatus": "tired"},
    {"_id": "fh2", "member": "cf1", "startTime": 1690000150000, "live": true, "custom": true},
    {"_id": "fh3", "member": "m7", "startTime": 1}
  ],
  "channels": [], "chatMessages": []
})";

// Holds records that cannot all be placed: a member with an empty name, one with an empty id, a
// switch naming "zzzzz", which no member has, and a switch whose timestamp is no time. It serves
// the pluralkit_import and import_documents seeds alike.
const char* const kPkExport = R"({
  "version": 2, "id": "exmpl", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
  "name": "Example", "description": "We are", "color": "ff00ff",
  "created": "2020-01-01T00:00:00.000000Z", "privacy": {"description_privacy": "public"},
  "config": {"timezone": "UTC"},
  "members": [
    {"id": "abcde", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash",
     "display_name": "Ashley", "color": "00ff00", "birthday": "2000-01-01", "pronouns": "they",
     "created": "2020-01-02T00:00:00Z", "proxy_tags": [{"prefix": "a:", "suffix": null}],
     "privacy": {"visibility": "private", "name_privacy": "public"}},
    {"id": "fghij", "name": "", "proxy_tags": [], "privacy": null},
    {"id": "", "name": "Nobody"}
  ],
  "groups": [{"id": "grpaa", "name": "Friends", "members": ["abcde"]}],
  "switches": [
    {"timestamp": "2023-01-01T10:00:00.000000Z", "members": ["abcde"]},
    {"timestamp": "2023-01-01T12:00:00Z", "members": ["abcde", "zzzzz"]},
    {"timestamp": "sometime", "members": ["fghij"]}
  ]
})";

// The older structured shape of the application's own export.
const char* const kOlderOwnExport = R"({
  "system": {"id": "s1", "name": "Lantern", "description": "d"},
  "members": [{"id": "m1", "name": "Ash", "pronouns": "they", "tags": ["t1"], "archived": false},
              {"id": "m2", "name": "Birch", "archived": true}, {"name": "no id"}],
  "tags": [{"id": "t1", "label": "Friends", "color": "#112233"}],
  "customFields": [{"id": "c1", "name": "Likes", "order": 1}],
  "frontHistory": [{"id": "f1", "memberIds": ["m1"], "startTime": 1690000100000,
                    "endTime": 1690000200000}, {"id": "f2", "memberIds": ["m2"], "startTime": 5}],
  "journalEntries": [{"id": "j1", "title": "Day", "body": "ok", "createdAt": 1690000300000}]
})";

// Made once in main and passed to the archive, importer and snapshot seeds, so that within one run
// they all carry the same export.
struct WrittenExports {
    std::string portableDocument;  // what "Export a portable document" writes
    std::string appJson;           // the app's own JSON backup ("tambrel.json")
    std::string archive;           // the export archive (".tbr.zip")
};

// The exports the program writes for the small system above, through its own importer and
// writers.
WrittenExports writtenExports() {
    // One in-memory store for the whole function: the importer fills it and both exporters read
    // from it, so the import has to be run to its end before anything is built.
    fuzz::ImportRun run;
    importing::SpShapedImporter importer(run.store, run.identity, run.clock);
    importing::SpImportOptions options;
    // The sample has one group, with a member list that also names an unknown m9; this option asks
    // for groups to be imported with the rest.
    options.importGroups = true;
    (void)fuzz::runTask(importer.importSpShapedDocument(parseJson(kSpExport), std::move(options)));
    WrittenExports out;
    const exporting::PortableDocumentReader portable =
        fuzz::runTask(exporting::buildPortableExport(*run.store, nullptr, run.clock));
    out.portableDocument = fuzz::runTask(portable.encode());
    exporting::AppArchiveExporter exporter(*run.store, nullptr, run.clock);
    out.appJson = fuzz::runTask(exporter.appJsonEnvelopeText());
    out.archive = fuzz::runTask(exporter.buildExportArchive(Json::object(), false, {}));
    return out;
}

void archiveSeeds(const WrittenExports& written) {
    exporting::Archive small;
    small.add("tambrel.json", R"({"format":"tambrel"})");
    // A folder entry: its name ends in a slash and it has no content.
    small.add("folder/", "");
    // Only the eight signature bytes of a PNG, enough to be recognised by its start but no
    // picture.
    small.add("avatars/m1.png", std::string("\x89PNG\r\n\x1a\n", 8));
    const std::string zip = exporting::encodeZip(small, 1767225600000);
    put("zip_archive", "export-archive", written.archive);
    put("zip_archive", "three-entries", zip);
    // Found: an entry whose name is empty was read as a file of no name.
    exporting::Archive nameless;
    nameless.add("", "x");
    put("zip_archive", "found-nameless-entry", exporting::encodeZip(nameless, 0));
    // The same entry stored rather than deflated, as other ZIP writers often do.
    {
        const std::string body = "stored";
        std::string stored = exporting::encodeZip(
            [&] {
                exporting::Archive a;
                a.add("s.txt", body);
                return a;
            }(),
            0);
        // Compressed again only to learn how many bytes to cut out of the archive. It has to come
        // out as long as what encodeZip wrote for the same body, so a change of level there has to
        // be followed here, or the central directory below would be cut at the wrong place.
        const std::string deflated = exporting::deflateRaw(body, 6);
        // Method 0 in both headers, the plain bytes in place of the deflated ones, sizes equal.
        std::string local = stored.substr(0, 30 + 5);
        local[8] = 0;
        // Only the low byte of the compressed size is set, which is enough for a body of 6 bytes
        // and would not be from 256 on. The checksum and the uncompressed size describe the plain
        // bytes, so they stay right.
        local[18] = static_cast<char>(body.size());
        // What follows the compressed data: the central directory record and the end record. The
        // same two fields sit at 10 and 20 there, two bytes further on than in the local header.
        std::string central = stored.substr(30 + 5 + deflated.size());
        central[10] = 0;
        central[20] = static_cast<char>(body.size());
        // The end record is the last 22 bytes as long as the archive has no comment.
        const size_t end = central.size() - 22;
        // The directory moves because the stored body differs in length from the deflated one: it
        // now starts at 35 + 6 = 41.
        const uint32_t centralAt = static_cast<uint32_t>(local.size() + body.size());
        // Writes that start into the end record at offset 16, lowest byte first as ZIP has it: 41
        // becomes 29 00 00 00. With the old value a reader would look for the directory in the
        // wrong place.
        for (int i = 0; i < 4; ++i)
            central[end + 16 + i] = static_cast<char>((centralAt >> (8 * i)) & 0xff);
        put("zip_archive", "stored-entry", local + body + central);
    }

    put("import_archive", "export-archive", written.archive);
    // Inputs the target found, kept so that every run tries them first: a Drop container too short
    // for its version byte was refused as another kind of error than a format error.
    put("import_archive", "found-drop-magic-only", "W25D");
    exporting::Archive unsafe;
    // One name has a backslash, which is a separator on Windows, and the next climbs out of the
    // target folder: x/../.. ends one level above it.
    unsafe.add("a\\b.json", "{}");
    unsafe.add("x/../../escape", "x");
    put("import_archive", "unsafe-names", exporting::encodeZip(unsafe, 0));
    {
        // A Drop container carrying the archive's files, one of them gzipped.
        const std::string a = written.portableDocument;
        const std::string b = exporting::gzipBytes("{\"format\":\"tambrel\"}");
        drop::DropV4Writer writer;
        // Gives the BLAKE3 digest of the payload itself in place of entry()'s filler, so that a
        // reader comparing the two finds them equal. std::copy checks no bounds, so the id must
        // have room for the whole digest.
        auto digestOf = [](const std::string& payload) {
            const drop::Digest digest =
                drop::PayloadDigests().blake3Digest(base::as_bytes(payload));
            willow::Id32 id{};
            std::copy(digest.begin(), digest.end(), id.begin());
            return id;
        };
        // a and b are named strings above for the sake of the writer, which reads them only when
        // it encodes. The paths are the file names within the container, split into their
        // components.
        writer.add(entry(0x22, {"document.json"}, 1, a, digestOf(a)));
        writer.add(entry(0x22, {"state", "app.json.gz"}, 2, b, digestOf(b)));
        put("import_archive", "drop-container", writer.encode());
    }

    const char* t = "import_documents";
    put(t, "portable-document", written.portableDocument);
    put(t, "export-archive", written.archive);
    put(t, "pluralkit-export", kPkExport);
    put(t, "app-json", written.appJson);
    exporting::Archive documents;
    documents.add("exports/system.json", written.portableDocument);
    // The companion file that macOS puts into its ZIP files: the name ends in .json, but the
    // content is no JSON. The next entry is the reverse case, a real document with its extension
    // in capitals.
    documents.add("__MACOSX/exports/._system.json", "junk");
    documents.add("pk.JSON", kPkExport);
    put(t, "archive-of-documents", exporting::encodeZip(documents, 0));
}

void importerSeeds(const WrittenExports& written) {
    put("pluralkit_import", "export", kPkExport);
    // The switch lists its members as objects with an id instead of plain id texts, and its time
    // has milliseconds and an offset.
    put("pluralkit_import", "switch-member-objects",
        R"({"version":2,"id":"abcde","uuid":"u","members":[{"id":"bcdef","name":"B"}],)"
        R"("switches":[{"timestamp":"2024-05-01T12:30:05.123+02:00","members":[{"id":"bcdef"}]}]})");
    put("simply_plural_import", "export", kSpExport);
    // Has a category, a channel and two messages, the second in channel "c9", which is not in the
    // document.
    put("simply_plural_import", "chat",
        R"({"users":[{"_id":"u1","username":"U"}],"members":[{"_id":"m1","name":"A"}],)"
        R"("channelCategories":[{"_id":"cc","name":"Cat","channels":["c1"]}],)"
        R"("channels":[{"_id":"c1","name":"general","desc":"d"}],)"
        R"("chatMessages":[{"_id":"x","channel":"c1","writer":"m1","message":"hi","writtenAt":5},)"
        R"({"_id":"y","channel":"c9","writer":"m1","message":"lost"}]})");
    put("legacy_import", "app-json", written.appJson);
    put("legacy_import", "older-shape", kOlderOwnExport);
    // Carries the app's format name, but "system" is a list and "members" an object, the opposite
    // of the usual shapes.
    put("legacy_import", "wrong-kind", R"({"format":"tambrel","system":[],"members":{}})");
    // Found: a front-history entry whose id is the empty text becomes a record of that id.
    put("legacy_import", "found-empty-id",
        R"({"system":{"id":"s1","name":"L"},"members":[{"id":"m2","name":"A"}],)"
        R"("frontHistory":[{"id":"","memberIds":["m2"],"startTime":5}]})");
    put("own_export", "app-json", written.appJson);
    put("own_export", "older-shape", kOlderOwnExport);
    // Only the graph, without the structured lists that the older shape is made of, so that the
    // conversion is seen to work from the graph alone.
    put("own_export", "graph-only",
        R"({"graph":{"nodes":[{"id":"s1","type":"system","properties":{"username":"S"}},)"
        R"({"id":"m1","type":"member","properties":{"name":"A"}}],)"
        R"("edges":[{"id":"e","from":"s1","to":"m1","type":"hasMember","properties":{}}]}})");

    put("portable_document", "export", written.portableDocument);
    // Four ways to give an asset. The first two go with the files that portable_document_fuzz.cpp
    // supplies: "avatars/a.png" by its full name, and "b.bin" as "docs/b.bin" through the folder
    // "docs/" passed there. Renaming a file on one side breaks the match. The third is embedded
    // and the fourth points to the web.
    put("portable_document", "assets",
        R"({"ferrywick_version":"0.1","producer":{"app_id":"x","app":"X"},)"
        R"("exported_at":"2026-01-01T00:00:00Z","systems":[{"id":"s","name":"S"}],)"
        R"("members":[{"id":"m","system_id":"s","name":"M","avatar_asset_id":"a1"}],)"
        R"("assets":[{"id":"a1","uri":"avatars/a.png"},{"id":"a2","filename":"b.bin"},)"
        R"({"id":"a3","data":"data:image/png;base64,iVBORw0K"},{"id":"a4","uri":"https://x/y.png"}],)"
        R"("front_periods":[{"id":"p","system_id":"s","started_at":"2026-01-01T00:00:00Z",)"
        R"("assignments":[{"member_id":"m","front_role":"primary"}]}],"unknown_key":1})");
}

void pkRecordSeeds() {
    const char* t = "pk_records";
    // The target reads every JSON seed as each of the five record types in turn, so this and the
    // next ones also serve as input of the wrong shape for the other four.
    put(t, "system",
        R"({"id":"abcde","uuid":"u","name":"S","description":null,"tag":"|S","color":"ff00ff",)"
        R"("created":"2020-01-01T00:00:00.123456Z","privacy":{"name_privacy":"private"}})");
    // 29 February exists in the year 4, a leap year, so the birthday is a valid date although the
    // year is far from today's.
    put(t, "member",
        R"({"id":"bcdef","uuid":"v","system":"abcde","name":"M","display_name":"Em",)"
        R"("birthday":"0004-02-29","proxy_tags":[{"prefix":"m:","suffix":null}],)"
        R"("keep_proxy":true,"autoproxy_enabled":null,"message_count":12,)"
        R"("last_message_timestamp":"2024-05-01T12:30:05Z","privacy":{"visibility":"public"}})");
    put(t, "switch", R"({"id":"w","timestamp":"2024-05-01T12:30:05+02:00","members":["bcdef"]})");
    put(t, "settings",
        R"({"timezone":"Europe/Berlin","pings_enabled":true,"latch_timeout":3600,)"
        R"("member_limit":1000,"group_limit":250})");
    // Bare text, not JSON: the target tries the whole input as a time first, and this seed is for
    // that part.
    put(t, "time", "2024-05-01T12:30:05.123456Z");
}

void snapshotSeeds(const WrittenExports& written) {
    const char* t = "snapshot_records";
    // The size handed over is the real length of the document, so the index entry agrees with the
    // "document" seed.
    const exporting::SnapshotRecord record = exporting::snapshotRecordFromDocument(
        1767225600000, written.portableDocument, exporting::SnapshotOrigin::Kept,
        static_cast<int64_t>(written.portableDocument.size()), "Before the import");
    put(t, "document", written.portableDocument);
    // An index of one complete record and one that has nothing but an id, to show both ends of
    // what an entry may hold.
    put(t, "index",
        toJsonText(Json::array(
            {exporting::snapshotRecordToJson(record), parseJson(R"({"id":"1767225600001"})")})));
    // An id that would lead out of the folder if used as a file name, then an entry with a
    // fractional time, an unknown origin, a size given as text and a number as the app id.
    put(t, "lenient-entry",
        R"([{"id":"../x"},{"id":"17","savedAtMillis":1.5,"origin":"nope","title":null,)"
        R"("sizeBytes":"9","appId":7}])");
}

// ---- Rich text ----------------------------------------------------------------------------------

void richTextSeeds() {
    put("mfm_parser", "emphasis", "**bold** *it* ~~gone~~ <small>s</small> `code` \\(x^2\\)");
    put("mfm_parser", "functions", "$[x2 $[spin.speed=2s 🍮]] $[flip.h,v text] $[fg.color=f00 red]");
    put("mfm_parser", "links",
        "@ash@example.com #tag :emoji: https://example.com/a?b=(c) [label](https://x.y) "
        "?[s](https://z)");
    put("mfm_parser", "blocks",
        "> quote\n```js\ncode\n```\n\\[\nmath\n\\]\nsearch words Search\n<center>c</center>");
    // Thirty round and twenty-five square brackets and a bold mark, none of them closed, so a
    // parser that tries each opening anew has to go back over much of the text.
    put("mfm_parser", "deep", std::string(30, '(') + "**" + std::string(25, '[') + "x");
    // Three ways to write a card link: with a label, in angle brackets with no system named, and
    // bare with the sentence's full stop straight after it.
    put("rich_text", "card-links",
        "see [Ash](tambrel://s1/members/m1) and <tambrel:///custom-fronts/cf1> or "
        "tambrel://s1/groups/g1.");
    // The second "++" pair has a line break inside, unlike the first, so the two show whether
    // underlining may span lines.
    put("rich_text", "pictures-underline",
        "look! ![](https://example.com/a.png) !https://x.y/b.gif ++under++ ++no\nline++");
    // The length is given because the text starts with a zero byte; without it the string would
    // come out empty. The 31 bytes take in the zero that ends the literal.
    put("rich_text", "placeholder", std::string("\0tambrel\0image\0https://x/a.png", 31));
    // The emoji target reads code units from byte pairs (little end first).
    auto utf16Bytes = [](const std::u16string& text) {
        std::string out;
        for (char16_t c : text) {
            // Low byte first: the unit 0xd83d becomes 3d d8. A character beyond U+FFFF is two
            // units in the literal and so four bytes in the seed.
            out.push_back(static_cast<char>(c & 0xff));
            out.push_back(static_cast<char>(c >> 8));
        }
        return out;
    };
    put("emoji_matcher", "sequences",
        utf16Bytes(u"a👨‍👩‍👧‍👦 1️⃣ ©️ ™ ♟️ ☺︎ 👍🏽 🇩🇪 "
                   u"🏴󠁧󠁢󠁳󠁣󠁴󠁿 "
                   u"🍮"));
    put("emoji_matcher", "broken", utf16Bytes(std::u16string(u"\xd83d x \xdc4d \x200d\xfe0f")));
}

// ---- Keys: recovery kits ------------------------------------------------------------------------

void recoveryKitSeeds() {
    const char* t = "recovery_kit";
    base::Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i + 1);
    const SecretBuffer rootSeed{std::span<const uint8_t>(seed)};
    // The namespace is derived from the same root seed that is sealed below. Both go into the
    // envelope, so they have to belong together.
    const keys::NamespaceId ns = keys::deriveNamespaceSeed(rootSeed).namespaceId;
    const base::Bytes code(16, 0x70);
    const SecretBuffer recoveryCode{std::span<const uint8_t>(code)};
    const base::Bytes credentialId(16, 0xE0);
    // The key id and the wrapping key have to agree: RecoveryCode goes with a key derived from the
    // code. The password form is not among the seeds; checkEnvelope in recovery_kit_fuzz.cpp
    // returns before it would open one.
    const base::Bytes envelope =
        keys::sealRootSeedEnvelope(std::nullopt, credentialId, keys::SeedKdfId::RecoveryCode,
                                   keys::deriveRecoveryCodeWrapKey(recoveryCode), ns, rootSeed);
    // Repeats the route and the credential id of the envelope it wraps, so the inner and outer
    // parts tell the same story.
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::RecoveryCode, credentialId, envelope};
    const base::Bytes kit = keys::encodeRecoveryKit(ns, object);
    // The kit file as the recovery screen saves it, and the binary kit.
    put(t, "armored-kit-file", keys::armorRecoveryKit(kit) + "\n");
    put(t, "binary-kit", kit);
    // The two inner layers are saved on their own as well, since the target also parses its raw
    // input as an envelope object and as a root-seed envelope. Mutations then reach those parsers
    // without first having to keep a kit intact.
    put(t, "envelope-object", keys::encodeEnvelopeObject(object));
    put(t, "root-seed-envelope", envelope);
    // Same ids and root seed, but wrapped directly with a 32-byte key instead of one derived from
    // a code.
    const base::Bytes passkeyEnvelope =
        keys::sealRootSeedEnvelope(std::nullopt, credentialId, keys::SeedKdfId::PasskeyPrf,
                                   SecretBuffer(base::Bytes(32, 0x42)), ns, rootSeed);
    put(t, "passkey-envelope", passkeyEnvelope);
}

// ---- Pictures and compressed data ---------------------------------------------------------------

images::RgbaImage gradient(int width, int height, uint8_t alpha) {
    // An RGBA picture whose red grows with x and green with y, so that a swap of rows, columns or
    // channels is visible.
    images::RgbaImage picture = images::RgbaImage::blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows follow each other at 4 bytes a pixel: in a picture 12 wide, x = 3 and y = 2
            // gives (2 * 12 + 3) * 4 = 108. The casts make the sum run in size_t instead of int.
            uint8_t* p = &picture.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Up to 16 pixels a side the steps stay within a byte, as 15 * 16 = 240; a larger
            // picture would wrap and start again at 0.
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(y * 16);
            p[2] = 0x80;
            p[3] = alpha;
        }
    }
    return picture;
}

void pictureSeeds() {
    // The pictures have at most 16 pixels a side, below the 48 that picture_fuzz.cpp asks for, so
    // as they stand they need no shrinking there.
    const char* t = "picture";
    const std::string png = images::encodePng(gradient(12, 8, 0xff));
    put(t, "png", png);
    // The same PNG with a text chunk before its data, as cameras and editors write them.
    const std::string text = "tEXtComment\0hello";
    std::string chunk;
    for (int i = 3; i >= 0; --i)
        chunk.push_back(static_cast<char>(((text.size() - 4) >> (8 * i)) & 0xff));
    chunk += std::string(text.data(), text.size());
    const uint32_t crc = exporting::crc32Of(std::string_view(text.data(), text.size()));
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    // Byte 33 is where the first chunk ends: 8 bytes of signature and 25 of IHDR (length 4, type
    // 4, data 13, checksum 4). IHDR has to stay the first chunk, so nothing may go in before that.
    put(t, "png-with-text", png.substr(0, 33) + chunk + png.substr(33));
    // Two frames of one size, the first half transparent and the second opaque, so that blending
    // one over the other has an effect.
    put(t, "animated-png", images::encodePng({gradient(6, 6, 0x80), gradient(6, 6, 0xff)}));
    put(t, "gif", images::encodeGif({gradient(10, 4, 0xff), gradient(10, 4, 0xff)}));
    put(t, "jpeg", images::encodeJpeg(gradient(16, 16, 0xff), 70));

    // The phrase is repeated so that the compressed stream refers back to earlier text and is not
    // made of literals alone.
    put("gzip_codec", "gzip", exporting::gzipBytes("snapshot text, snapshot text, snapshot text"));
    // A raw stream of 74 bytes, named by its first byte (2 x 37).
    put("gzip_codec", "raw-74",
        std::string(1, '\x02') + exporting::deflateRaw(std::string(74, 'z')));
}

}  // namespace

// Returns 2 for a wrong call and 1 when the cryptography cannot start; a file that cannot be
// written ends the program with 1 from within put.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    fuzz::initApp();
    // Has to come before the seeds that seal, derive keys or take digests: the vault, the recovery
    // kits and the Drop container among the archives.
    if (!crypto::initialize().ok()) return 1;
    // A command-line argument is in the system's own encoding, so a folder name with accents is
    // converted from that.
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
    // Built here once because three of the calls below need it. Its ids and times are new in each
    // run, so the seeds made from it change even when no format did.
    const WrittenExports written = writtenExports();
    archiveSeeds(written);
    importerSeeds(written);
    pkRecordSeeds();
    snapshotSeeds(written);
    richTextSeeds();
    recoveryKitSeeds();
    pictureSeeds();
    return 0;
}
