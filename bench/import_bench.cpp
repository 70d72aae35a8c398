// Reading an import file: a Simply Plural export of about 32 MiB decoded, recognised, unwrapped
// and counted for the review sheet, against a plain JSON parse of the same bytes; a 32 MiB
// Ampersand database read, against msgpack-c's unpack of the same bytes; a Simply Plural export
// of 5,000 members and 200,000 front entries converted, against a parse of its text, and imported
// into a fresh store, against building that store directly; an import of 5,000 members and
// 200,000 front events merged into a system of the same size, against the plain union of the
// same two stores, with the longest hold of the UI thread ("ui_hold_ms", goal 16 ms: the merge
// runs on a worker while this thread turns its event loop); a portable document of 5,000 members
// and 200,000 front periods imported into a fresh store, against the portable reader's read of
// it plus building the same store straight from its records; the whole file pipeline (decode,
// import, normalise, register or merge, save) of the Simply Plural export into a new system,
// against building its store directly, and into a system of the same size, against the new
// system, each with its longest hold of the UI thread ("ui_hold_ms", goal 16 ms) and its seconds
// (goal 5 s for the new system). The save hands the store to file operations that write nothing:
// the graph file's encoding is persistence_bench's.
#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/release_on_worker.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "export/portable_document.h"
#include "export/portable_time.h"
#include "fronts/front_derivation.h"
#include "fronts/front_derivation_test_support.h"
#include "graph/device_id.h"
#include "graph/front_event.h"
#include "graph/graph_merge.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/store_records.h"
#include "graph/willow_keystore_interface.h"
#include "import/ampersand_database_reader.h"
#include "import/file_import.h"
#include "import/import_apply.h"
#include "import/import_document.h"
#include "import/import_sections.h"
#include "import/import_values.h"
#include "import/portable_importer.h"
#include "import/sp_shaped_importer.h"
#include "import/store_merge.h"
#include "keys/identity_registry.h"
#include "ratio_report.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "ui_hold.h"

namespace {

using namespace tambrel;

// Members, front history and chat in Simply Plural's shape, just under the import cap.
const std::string& simplyPluralExport() {
    static const std::string text = [] {
        Json doc = Json::object();
        doc["users"] = Json::array({Json{{"_id", "u1"}, {"username", "Meadow"}}});
        Json members = Json::array();
        Json fronts = Json::array();
        Json chat = Json::array();
        for (int i = 0; i < 10000; ++i) {
            members.push_back(Json{{"_id", "m" + std::to_string(i)},
                                   {"name", "Member " + std::to_string(i)},
                                   {"desc", std::string(400, 'd')},
                                   {"color", "#a1b2c3"},
                                   {"pronouns", "they/them"}});
        }
        for (int i = 0; i < 80000; ++i) {
            fronts.push_back(Json{{"_id", "f" + std::to_string(i)},
                                  {"member", "m" + std::to_string(i % 10000)},
                                  {"startTime", 1600000000000LL + i * 60000LL},
                                  {"endTime", 1600000000000LL + i * 60000LL + 30000},
                                  {"live", false}});
        }
        for (int i = 0; i < 40000; ++i) {
            chat.push_back(Json{{"_id", "c" + std::to_string(i)},
                                {"writer", "m" + std::to_string(i % 10000)},
                                {"message", std::string(200, 'x')},
                                {"channel", "ch1"}});
        }
        doc["members"] = std::move(members);
        doc["frontHistory"] = std::move(fronts);
        doc["chatMessages"] = std::move(chat);
        doc["groups"] = Json::array();
        return doc.dump();
    }();
    return text;
}

void BM_ParseJson(benchmark::State& state) {
    const std::string& text = simplyPluralExport();
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RecogniseAndCount(benchmark::State& state) {
    const std::string& text = simplyPluralExport();
    for (auto _ : state) {
        const Json document = importing::decodeImportJson(text);
        const Json unwrapped = importing::unwrapImportDocument(document);
        benchmark::DoNotOptimize(importing::countImportSections(unwrapped));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- Ampersand database ------------------------------------------------------------------------

void packBig(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void packText(std::string& out, const std::string& text) {
    if (text.size() < 32) {
        out.push_back(static_cast<char>(0xA0 | text.size()));
    } else {
        out.push_back(static_cast<char>(0xDA));
        packBig(out, text.size(), 2);
    }
    out += text;
}
void packHeader(std::string& out, uint8_t fix, uint8_t wide, size_t count) {
    if (count < 16) {
        out.push_back(static_cast<char>(fix | count));
    } else {
        out.push_back(static_cast<char>(wide));
        packBig(out, count, 4);
    }
}

// Members and fronting entries as Ampersand writes them, about 32 MiB behind the database header
// and within the reader's 2,000,000 values.
const std::string& ampersandDatabase() {
    static const std::string bytes = [] {
        std::string out("AMPDB\0\0\x02\0\0", 10);
        constexpr size_t kMembers = 20000;
        constexpr size_t kEntries = 120000;
        packHeader(out, 0x80, 0xDF, 3);
        packText(out, "systems");
        packHeader(out, 0x90, 0xDD, 1);
        packHeader(out, 0x80, 0xDF, 2);
        packText(out, "uuid");
        packText(out, "system-1");
        packText(out, "name");
        packText(out, "Meadow");
        packText(out, "members");
        packHeader(out, 0x90, 0xDD, kMembers);
        for (size_t i = 0; i < kMembers; ++i) {
            packHeader(out, 0x80, 0xDF, 6);
            packText(out, "uuid");
            packText(out, "member-" + std::to_string(i));
            packText(out, "name");
            packText(out, "Member " + std::to_string(i));
            packText(out, "description");
            packText(out, std::string(1000, 'd'));
            packText(out, "color");
            packText(out, "#a1b2c3");
            packText(out, "isArchived");
            out.push_back(static_cast<char>(0xC2));
            packText(out, "tags");
            packHeader(out, 0x90, 0xDD, 2);
            packText(out, "tag-1");
            packText(out, "tag-2");
        }
        packText(out, "frontingEntries");
        packHeader(out, 0x90, 0xDD, kEntries);
        for (size_t i = 0; i < kEntries; ++i) {
            packHeader(out, 0x80, 0xDF, 5);
            packText(out, "uuid");
            packText(out, "entry-" + std::to_string(i));
            packText(out, "member");
            packText(out, "member-" + std::to_string(i % kMembers));
            packText(out, "startTime");
            out.push_back(static_cast<char>(0xD7));
            out.push_back(static_cast<char>(0xFF));
            packBig(out, (uint64_t{1600000000} + i * 60) & 0x3FFFFFFFFull, 8);
            packText(out, "endTime");
            out.push_back(static_cast<char>(0xCF));
            packBig(out, 1600000000000ull + i * 60000ull, 8);
            packText(out, "isMainFronter");
            out.push_back(static_cast<char>(0xC3));
        }
        return out;
    }();
    return bytes;
}

void BM_AmpersandRead(benchmark::State& state) {
    const std::string& bytes = ampersandDatabase();
    for (auto _ : state)
        benchmark::DoNotOptimize(importing::AmpersandDatabaseReader::read(base::as_bytes(bytes)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_MsgpackUnpack(benchmark::State& state) {
    const std::string& bytes = ampersandDatabase();
    for (auto _ : state) {
        msgpack_unpacked result;
        msgpack_unpacked_init(&result);
        size_t offset = 10;
        const msgpack_unpack_return rc =
            msgpack_unpack_next(&result, bytes.data(), bytes.size(), &offset);
        if (rc != MSGPACK_UNPACK_SUCCESS)
            state.SkipWithError("msgpack-c could not unpack the database");
        benchmark::DoNotOptimize(result.data.via.map.size);
        msgpack_unpacked_destroy(&result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ---- Simply Plural conversion -------------------------------------------------------------------

const std::string& simplyPluralFronts() {
    static const std::string text = [] {
        Json doc = Json::object();
        doc["users"] = Json::array({Json{{"_id", "u1"}, {"username", "Meadow"}}});
        Json members = Json::array();
        for (int i = 0; i < 5000; ++i) {
            members.push_back(
                Json{{"_id", "m" + std::to_string(i)},
                     {"name", "Member " + std::to_string(i)},
                     {"desc", std::string(200, 'd')},
                     {"color", "#a1b2c3"},
                     {"pronouns", "they/them"},
                     {"avatarUrl", "https://example.invalid/" + std::to_string(i) + ".png"}});
        }
        Json fronts = Json::array();
        for (int i = 0; i < 200000; ++i) {
            fronts.push_back(Json{{"_id", "f" + std::to_string(i)},
                                  {"member", "m" + std::to_string(i % 5000)},
                                  {"startTime", 1600000000000LL + i * 60000LL},
                                  {"endTime", 1600000000000LL + i * 60000LL + 30000},
                                  {"live", false},
                                  {"customStatus", i % 7 == 0 ? Json("busy") : Json()}});
        }
        doc["members"] = std::move(members);
        doc["groups"] = Json::array(
            {Json{{"_id", "g1"}, {"name", "All"}, {"members", Json::array({"m1", "m2"})}}});
        doc["frontHistory"] = std::move(fronts);
        return doc.dump();
    }();
    return text;
}

void BM_ParseSimplyPluralFronts(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConvertSimplyPlural(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    const Json document = parseJson(text);
    for (auto _ : state) benchmark::DoNotOptimize(importing::convertForeignExport(document));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- Simply-Plural-shaped import ----------------------------------------------------------------
// The same 5,000 members and 200,000 front rows imported into a fresh store, against building the
// store the import leaves (every live node and edge, derived front events included) directly
// through the graph API. The longest stretch the event loop waited for a turn during the import
// is reported as max_step_ms.

class BenchDeviceId : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = std::string("bench0000001");
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

std::shared_ptr<graph::InMemoryGraphStore> importSpShaped(const Json& document, double* maxStepMs) {
    BenchDeviceId ids;
    graph::DeviceIdentity identity(ids);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    importing::SpShapedImporter importer(store, identity, systemClock());
    importing::SpImportOptions options;
    options.importGroups = true;
    int reported = 0;
    options.onProgress = [&reported](int done, int) -> QCoro::Task<void> {
        reported = done;
        co_return;
    };
    Json copy = document;  // the caller hands its document over, as the file import does
    auto task = importer.importSpShapedDocument(std::move(copy), options);
    QElapsedTimer sinceTurn;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTurn.restart()); });
    sinceTurn.start();
    ticker.start();
    (void)tambrel::testing::runTask(std::move(task), std::chrono::minutes(10));
    ticker.stop();
    if (maxStepMs) *maxStepMs = static_cast<double>(std::max(longest, sinceTurn.elapsed()));
    benchmark::DoNotOptimize(reported);
    return store;
}

void BM_SpShapedImport(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    const Json document = parseJson(text);
    double maxStep = 0;
    for (auto _ : state) {
        double step = 0;
        benchmark::DoNotOptimize(importSpShaped(document, &step));
        maxStep = std::max(maxStep, step);
    }
    state.counters["max_step_ms"] = maxStep;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SpShapedDirectBuild(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    const auto imported = importSpShaped(parseJson(text), nullptr);
    std::vector<graph::GraphNode> nodes;
    for (const graph::GraphNode& n : imported->liveNodes()) {
        nodes.push_back(n.withData(importing::withoutReservedKeys(n.properties.copy())));
    }
    std::vector<graph::GraphEdge> edges;
    for (const graph::GraphEdge& e : imported->liveEdges()) {
        edges.push_back(e.withData(
            graph::freezeProperties(importing::withoutReservedKeys(e.properties.copy()))));
    }
    for (auto _ : state) {
        graph::InMemoryGraphStore store;
        for (const graph::GraphNode& n : nodes) store.upsertNode(n);
        for (const graph::GraphEdge& e : edges) store.upsertEdge(e);
        benchmark::DoNotOptimize(store.nodeCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- Merging an import into a system of the same size -----------------------------------------

constexpr int kMergeMembers = 5'000;
constexpr int kMergeEvents = 200'000;
constexpr int64_t kMergeStart = 1'600'000'000'000;

// A system of kMergeMembers members and kMergeEvents front events (each with its frontedBy
// edge, a minute apart), member ids `memberPrefix` + n. Members with an even n carry a PluralKit
// id and the others only their name, so that an import under other ids is matched half by
// PluralKit id and half by name, and its front history is the old one under the new ids.
void fillSystem(graph::InMemoryGraphStore& store, tambrel::testing::FakeClock& wall,
                const std::string& memberPrefix, const std::string& eventPrefix) {
    using graph::EdgeType;
    using graph::GraphEdge;
    using graph::GraphNode;
    using graph::NodeType;
    store.upsertNode(GraphNode("system_" + memberPrefix, NodeType::System,
                               Json::parse(R"({"username":"Bench"})")));
    auto idOf = [&](int n) { return memberPrefix + std::to_string(n); };
    for (int n = 0; n < kMergeMembers; ++n) {
        Json p = Json::object();
        p["name"] = "Member " + std::to_string(n);
        p["pronouns"] = "they/them";
        p["color"] = "#336699";
        if (n % 2 == 0) p["pkId"] = "p" + std::to_string(10000 + n);
        store.upsertNode(GraphNode(idOf(n), NodeType::Member, std::move(p)));
        store.upsertEdge(GraphEdge("edge_hm_system_" + memberPrefix + "_" + idOf(n),
                                   "system_" + memberPrefix, idOf(n), EdgeType::HasMember));
        if (n % 10 == 0) wall.advance(1);
    }
    for (int i = 0; i < kMergeEvents; ++i) {
        graph::FrontEvent e;
        e.id = eventPrefix + std::to_string(i);
        e.memberIds = {idOf(i % kMergeMembers)};
        e.start = graph::instantFromEpochMs(kMergeStart + int64_t{i} * 60'000);
        e.end = graph::instantFromEpochMs(kMergeStart + int64_t{i} * 60'000 + 30'000);
        e.sourceAtomIds = {"tb_atom_" + e.id};
        const GraphNode event = graph::frontEventToNode(e);
        store.upsertNode(event);
        store.upsertEdge(GraphEdge(graph::frontedByEdgeId(event.id, e.memberIds[0]), event.id,
                                   e.memberIds[0], EdgeType::FrontedBy));
        if (i % 10 == 0) wall.advance(1);
    }
}

struct MergeStores {
    tambrel::testing::FakeClock wall;
    graph::HlcClock clock{"bench", wall};
    std::shared_ptr<graph::InMemoryGraphStore> old =
        std::make_shared<graph::InMemoryGraphStore>(clock);
    graph::InMemoryGraphStore imported{clock};
    graph::StoreRecords importedRecords;
    MergeStores() {
        wall.setNowMs(kMergeStart);
        fillSystem(*old, wall, "member_", "fe_local_");
        fillSystem(imported, wall, "sp_", "fe_sp_");
        importedRecords = imported.records();
    }
    [[nodiscard]] int64_t records() const {
        return static_cast<int64_t>(old->nodeCount() + old->edgeCount() + imported.nodeCount() +
                                    imported.edgeCount());
    }
};

MergeStores& mergeStores() {
    static MergeStores s;
    return s;
}

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

void BM_MergeGraphStores(benchmark::State& state) {
    MergeStores& s = mergeStores();
    for (auto _ : state) {
        graph::InMemoryGraphStore merged = graph::mergeGraphStores(*s.old, s.imported);
        benchmark::DoNotOptimize(merged.nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * s.records());
}

QCoro::Task<void> finishMerge(QCoro::Task<importing::StoreMergeReport> task,
                              importing::StoreMergeReport* out, bench::Held* held) {
    *out = co_await std::move(task);
    held->mark();
    held->done = true;
}

void BM_MergeImportIntoSystem(benchmark::State& state) {
    MergeStores& s = mergeStores();
    (void)app();
    double longest = 0;
    double longestWall = 0;
    importing::StoreMergeReport report;
    for (auto _ : state) {
        state.PauseTiming();
        auto result = std::make_shared<graph::InMemoryGraphStore>(
            graph::storeFromRecords(s.importedRecords, s.clock));
        state.ResumeTiming();
        bench::Held held;
        QTimer tick;
        // A tick each millisecond, the loop sleeping in between like an idle UI thread.
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&held] { held.mark(); });
        tick.start();
        held.start();
        QCoro::Task<void> running = finishMerge(
            importing::mergeStores(importing::importMemberMerge("Bench"), s.old, true, result),
            &report, &held);
        while (!held.done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        longest = std::max(longest, held.longestMs);
        longestWall = std::max(longestWall, held.longestWallMs);
        state.PauseTiming();
        releaseOnWorker(std::move(result));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * s.records());
    state.counters["ui_hold_ms"] = longest;
    state.counters["ui_gap_wall_ms"] = longestWall;
    state.counters["matched"] = report.matched;
    state.counters["retired"] = report.retiredIds;
}

// ---- Portable document import ---------------------------------------------------------------

class PortableBenchDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("a1b2c3d4e5f6");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// One system, 5,000 members and 200,000 front periods of one fronter each.
const Json& portableDocument() {
    static const Json doc = [] {
        Json d = Json::object();
        d["ferrywick_version"] = "0.1";
        d["gathermere_version"] = "0.1";
        d["producer"] = Json{{"app_id", "tambrel"}, {"app", "Tambrel"}};
        d["exported_at"] = "2024-03-01T12:00:00.000Z";
        d["systems"] = Json::array({Json{{"id", "s"}, {"name", "Harbour"}}});
        Json members = Json::array();
        for (int i = 0; i < 5000; ++i) {
            members.push_back(Json{{"id", "m" + std::to_string(i)},
                                   {"system_id", "s"},
                                   {"name", "Member " + std::to_string(i)},
                                   {"description", std::string(200, 'd')},
                                   {"pronouns", "they/them"},
                                   {"color", "#a1b2c3"}});
        }
        Json periods = Json::array();
        for (int i = 0; i < 200000; ++i) {
            const int64_t start = 1600000000000LL + i * 60000LL;
            periods.push_back(Json{
                {"id", "p" + std::to_string(i)},
                {"system_id", "s"},
                {"started_at", exporting::formatIsoTime(start)},
                {"ended_at", exporting::formatIsoTime(start + 60000)},
                {"assignments", Json::array({Json{{"member_id", "m" + std::to_string(i % 5000)},
                                                  {"front_role", "primary"}}})}});
        }
        d["members"] = std::move(members);
        d["front_periods"] = std::move(periods);
        return d;
    }();
    return doc;
}

size_t portableDocumentBytes() {
    static const size_t bytes = portableDocument().dump().size();
    return bytes;
}

void BM_ImportPortableDocument(benchmark::State& state) {
    const Json& doc = portableDocument();
    PortableBenchDeviceIds ids;
    graph::DeviceIdentity deviceIds(ids);
    tambrel::testing::FakeClock clock(1'700'000'000'000);
    for (auto _ : state) {
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        auto result = tambrel::testing::runTask(
            importing::importPortableDocument(store, doc, nullptr, deviceIds, clock),
            std::chrono::minutes(10));
        benchmark::DoNotOptimize(result.members.members.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * portableDocumentBytes()));
}

// The yardstick: the reader's own read, then the same nodes, edges, field, edge and switch
// atoms written straight from its records, and the front events derived once.
void BM_PortableReadAndBuildDirect(benchmark::State& state) {
    const Json& doc = portableDocument();
    using graph::GraphEdge;
    using graph::GraphNode;
    using graph::NodeType;
    for (auto _ : state) {
        const auto reader = exporting::PortableDocumentReader::create(doc);
        const exporting::GmEnvelope& env = reader.envelope();
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        const int64_t rev = *env.exportedAt;
        const auto fieldAtoms = [&](const std::string& target, graph::FieldAtomTargetType type,
                                    const Json& props) {
            for (auto it = props.begin(); it != props.end(); ++it) {
                graph::FieldAtom a;
                a.id = graph::fieldAtomId(target, it.key(), rev);
                a.targetNodeId = target;
                a.targetType = type;
                a.field = it.key();
                a.value = it.value();
                a.provenance = graph::AtomProvenance::PortableImport;
                a.sourceRev = rev;
                a.deviceId = "a1b2c3d4e5f6";
                store->upsertNode(a.toNode());
            }
        };
        const auto edge = [&](graph::EdgeType type, const std::string& from,
                              const std::string& to) {
            store->upsertEdge(
                GraphEdge("portable_" + from + "_" + to, from, to, type, Json::object()));
            graph::EdgeAtom a;
            a.id = graph::edgeAtomId(type, from, to, rev);
            a.edgeType = std::string(graph::edgeTypeName(type));
            a.fromNodeId = from;
            a.toNodeId = to;
            a.present = true;
            a.provenance = graph::AtomProvenance::PortableImport;
            a.sourceRev = rev;
            store->upsertNode(a.toNode());
        };
        const std::string systemId = importing::portableNodeId("tambrel", "s", "systems", "s");
        Json sys = {{"name", "Harbour"},
                    {"username", "Harbour"},
                    {"desc", ""},
                    {"portableSource:tambrel:s", reader.document()}};
        store->upsertNode(GraphNode(systemId, NodeType::System, sys));
        fieldAtoms(systemId, graph::FieldAtomTargetType::System, sys);
        const Json& raw = reader.document()["members"];
        for (size_t i = 0; i < env.members.size(); ++i) {
            const auto& m = env.members[i];
            const std::string id = importing::portableNodeId("tambrel", "s", "members", m.id);
            Json p = {{"name", m.name},
                      {"displayName", ""},
                      {"desc", m.description.value_or("")},
                      {"pronouns", m.pronouns.value_or("")},
                      {"color", m.color.value_or("")},
                      {"birthday", ""},
                      {"archived", false},
                      {"friendVisible", false},
                      {"avatarUrl", nullptr},
                      {"source_refs", Json::array()},
                      {"portableRecord", raw[i]}};
            store->upsertNode(GraphNode(id, NodeType::Member, p));
            fieldAtoms(id, graph::FieldAtomTargetType::Member, p);
            edge(graph::EdgeType::HasMember, systemId, id);
        }
        for (const auto& period : env.frontPeriods) {
            for (const auto& a : period.assignments) {
                importing::AmpersandFrontAtomFields f;
                f.endMs = period.endedAt;
                f.isMainFronter = true;
                f.memberNodeId = importing::portableNodeId("tambrel", "s", "members", a.memberId);
                f.provenance = graph::AtomProvenance::PortableImport;
                f.sourceId = importing::portableNodeId("tambrel", "s", "periods",
                                                       period.id + "/" + a.memberId);
                f.startMs = period.startedAt;
                importing::writeAmpersandFrontAtom(f, *store, "a1b2c3d4e5f6");
            }
        }
        tambrel::testing::deriveFrontEventsFromAtomsNow(
            store, tambrel::testing::switchAtomFingerprint(*store), fronts::DerivationContext{});
        benchmark::DoNotOptimize(store->nodeCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * portableDocumentBytes()));
}

// ---- The whole file pipeline ----------------------------------------------------------------

// The import's container: a keystore that holds every address's keys, preferences in memory, and
// file operations that take the store without writing it.
struct PipelineHost {
    PipelineHost() {
        prefs.open();
        auto ops = std::make_shared<systems::GraphFileOps>();
        ops->save = [this](systems::StoreRef, systems::WillowAddress) -> QCoro::Task<void> {
            ++saves;
            co_return;
        };
        ops->retireMoved = [](systems::WillowAddress, systems::WillowAddress) -> QCoro::Task<void> {
            co_return;
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(
                std::shared_ptr<const systems::GraphFileOps>(ops)),
            tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + QStringLiteral("/identities.json"))))});
    }
    // Runs the file import of the text into the active system, as the import-from-file card
    // does: into a system just made for it (empty, as identity setup leaves it), or merged into
    // the system already there. Answers the longest stretch the event loop waited for a turn.
    double import(const std::string& text, bool newSystem) {
        importing::FileImportRequest request;
        request.newSystem = newSystem;
        if (newSystem) {
            const systems::WillowAddress made = systems::testing::address(0x30);
            systems::SystemRegistryEntry entry;
            entry.address = made;
            const auto registry = container->read(systems::systemRegistryProvider);
            registry->load(made, std::make_shared<graph::InMemoryGraphStore>(), entry);
            keystore->withKeys.insert(made);
            registry->setActive(made);
            request.createdAddress = made;
        }
        auto task = importing::importJsonFile(*container, text, std::move(request));
        QElapsedTimer sinceTurn;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTurn.restart()); });
        sinceTurn.start();
        ticker.start();
        tambrel::testing::runTask(std::move(task), std::chrono::minutes(10));
        ticker.stop();
        failed = std::holds_alternative<importing::FileImportFailed>(
            container->read(importing::importNotifierProvider));
        return static_cast<double>(std::max(longest, sinceTurn.elapsed()));
    }

    bool failed = false;
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<systems::testing::FakeKeystore> keystore =
        std::make_shared<systems::testing::FakeKeystore>();
    std::unique_ptr<state::Container> container;
    int saves = 0;
};

void BM_PipelineIntoNewSystem(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    double hold = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<PipelineHost>();
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        hold = std::max(hold, host->import(text, true));
        seconds = std::max(seconds, static_cast<double>(wall.elapsed()) / 1000.0);
        state.PauseTiming();
        if (host->failed || host->saves == 0) state.SkipWithError("the import did not go through");
        host.reset();
        state.ResumeTiming();
    }
    state.counters["ui_hold_ms"] = hold;
    state.counters["seconds"] = seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PipelineMergeIntoSystem(benchmark::State& state) {
    const std::string& text = simplyPluralFronts();
    double hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A system of the same size: the same export imported once before.
        auto host = std::make_unique<PipelineHost>();
        (void)host->import(text, true);
        state.ResumeTiming();
        hold = std::max(hold, host->import(text, false));
        state.PauseTiming();
        if (host->failed) state.SkipWithError("the merge did not go through");
        host.reset();
        state.ResumeTiming();
    }
    state.counters["ui_hold_ms"] = hold;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseAndCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgpackUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmpersandRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSimplyPluralFronts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSimplyPlural)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpShapedImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SpShapedDirectBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PortableReadAndBuildDirect)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportPortableDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MergeGraphStores)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time: the work is on a worker while this thread waits.
BENCHMARK(BM_MergeImportIntoSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time: the merge and the JSON decoding run on workers.
BENCHMARK(BM_PipelineIntoNewSystem)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PipelineMergeIntoSystem)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The importer runs on an event loop, as it does in the application.
    QCoreApplication app(argc, argv);
    // At most 1.2× the parse: a rate of at least 1/1.2 of the parse's.
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"recognise and count vs parseJson", "BM_RecogniseAndCount", "BM_ParseJson", 1.0,
          1.0 / 1.2},
         // At most 2× msgpack-c's unpack of the same bytes, and 2× the parse of the export's text.
         {"Ampersand database read vs msgpack-c", "BM_AmpersandRead", "BM_MsgpackUnpack", 1.0, 0.5},
         {"Simply Plural conversion vs parseJson", "BM_ConvertSimplyPlural",
          "BM_ParseSimplyPluralFronts", 1.0, 0.5},
         // At most 2× building the same store through the graph API.
         {"Simply-Plural-shaped import vs direct build", "BM_SpShapedImport/iterations:1",
          "BM_SpShapedDirectBuild/iterations:1", 1.0, 0.5},
         // At most 2× the union of the same two stores.
         {"import merge vs mergeGraphStores", "BM_MergeImportIntoSystem/real_time",
          "BM_MergeGraphStores/real_time", 1.0, 0.5},
         // At most 2x the portable reader's read plus building the same store straight.
         {"portable import vs read and direct build", "BM_ImportPortableDocument/iterations:1",
          "BM_PortableReadAndBuildDirect/iterations:1", 1.0, 0.5},
         // The whole pipeline: at most 2× building the store directly, and a merge into a system
         // of that size at most 2× that again.
         {"file pipeline into a new system vs direct build",
          "BM_PipelineIntoNewSystem/iterations:1/real_time", "BM_SpShapedDirectBuild/iterations:1",
          1.0, 0.5},
         {"file pipeline merge vs into a new system",
          "BM_PipelineMergeIntoSystem/iterations:1/real_time",
          "BM_PipelineIntoNewSystem/iterations:1/real_time", 1.0, 0.5}});
}
