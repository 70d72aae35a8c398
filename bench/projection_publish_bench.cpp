// The projection publish that follows every member-list change, on a system whose members did not
// change: the document is built and fingerprinted, and nothing is sent. The goal is at most twice
// the time of a plain JSON dump of the same member objects, measured in the same run.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/member.h"
#include "keys/willow_keystore.h"
#include "lan_bench_support.h"
#include "online/integration_secrets.h"
#include "ratio_report.h"
#include "sharing/projection_document.h"
#include "sharing/projection_publish.h"
#include "sharing/projection_revision_counter.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using tambrel::testing::runTask;

// The goal label in main spells this count out as text, so change both together.
constexpr int kMembers = 5000;

// The list depends on nothing but the index, so each run gets the same members. The modulo tests
// mix set and unset optional fields: member 6 has a display name and a banner, member 7 has
// neither.
std::vector<graph::Member> makeMembers() {
    std::vector<graph::Member> out;
    out.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        graph::Member m;
        // Starting at 100000 keeps every id the same length, from member_100000 to member_104999.
        m.id = "member_" + std::to_string(100000 + i);
        m.name = "Member number " + std::to_string(i);
        if (i % 3 == 0) m.displayName = "  Shown name " + std::to_string(i) + " ";
        m.pronouns = "they/them";
        m.avatarUrl = "https://cdn.example.test/avatars/" + std::to_string(i) + ".png";
        if (i % 2 == 0) m.bannerUrl = "https://cdn.example.test/banners/" + std::to_string(i);
        // The product wraps as unsigned 32-bit arithmetic, and its low 24 bits go under a fixed
        // top byte. For i = 1 the product is 0x9E3779B1, giving the color 0xFF3779B1.
        m.color = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
        // Members 0, 5, 10 and so on still carry a color value, but with the flag off.
        m.hasColor = i % 5 != 0;
        m.desc = "A description of member " + std::to_string(i) +
                 " that runs for a sentence or two, as most of them do.";
        // Each tag fills just one of its two halves: member 7 gets "m7:" in the first half of one
        // tag and "-m7" in the second half of the other.
        m.proxyTags = {{std::string("m") + std::to_string(i) + ":", std::nullopt},
                       {std::nullopt, std::string("-m") + std::to_string(i)}};
        m.autoproxyEnabled = i % 7 != 0;
        out.push_back(std::move(m));
    }
    return out;
}

// One system paired and published once against our LAN server, so every later publish of the
// same members is the unchanged path.
struct PublishFixture {
    // The server starts first because the session hook needs its port, and the address is minted
    // before the capability is stored under its key.
    PublishFixture() {
        port = tambrel::bench::startBenchLanServer(native, store);
        prefs.open();
        keystore = std::make_shared<keys::WillowKeystore>(secure);
        address = runTask(keystore->mintOwnedAddress());
        secrets = std::make_unique<online::IntegrationSecrets>(secure, *prefs, clock,
                                                               "https://sync.test/projection");
        revisions = std::make_unique<sharing::ProjectionRevisionCounter>(*prefs, clock);
        members = std::make_shared<const std::vector<graph::Member>>(makeMembers());
        runTask(secrets->projections.put(
            address.key(), online::ProjectionCapability{"proj-1", "token", base::Bytes(32, 7)}));

        // The parts take raw pointers to the capabilities, the revision counter and the clock, and
        // several hooks capture this. All of these must outlive the service.
        sharing::ProjectionPublish::Parts parts;
        parts.keystore = keystore;
        parts.capabilities = &secrets->projections;
        parts.revisions = revisions.get();
        parts.clock = &clock;
        parts.hooks.activeAddress = [this] { return std::optional(address); };
        parts.hooks.systemName = [](const willow::WillowAddress&) {
            return std::optional<std::string>("Bench system");
        };
        parts.hooks.members = [this]() -> QCoro::Task<sharing::MemberList> {
            co_return sharing::MemberList(members);
        };
        parts.hooks.discordOwner = []() -> QCoro::Task<std::optional<std::string>> {
            co_return std::string("4242");
        };
        // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame, so
        // the hook itself must live until its task has finished.
        parts.hooks.openSession =
            [this](willow::WillowAddress a) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            auto connecting = sync::wtp::openWtpWebSocketTransport(
                "ws://127.0.0.1:" + std::to_string(port) + "/wtp");
            auto transport = co_await std::move(connecting);
            // The signing callback gets its own shared pointer, so it keeps the keystore alive
            // without reaching through the fixture.
            std::shared_ptr<keys::WillowKeystore> k = keystore;
            auto session = sync::wtp::WtpSession::create(
                transport,
                [k](willow::WillowAddress w, base::Bytes m) {
                    return k->signAsSubspace(w, std::move(m));
                },
                systemClock());
            auto shaking = session->handshake(a);
            (void)co_await std::move(shaking);
            co_return session;
        };
        service = std::make_unique<sharing::ProjectionPublish>(std::move(parts));
        const sharing::ProjectionPublishOutcome first = runTask(service->publishProjection());
        if (first.status != sharing::ProjectionPublishStatus::published) {
            std::fprintf(stderr, "the first publish failed: %s\n",
                         first.error.value_or("").c_str());
        }
    }
    // The service goes before the server it talks to is stopped. Stopping the server runs a task,
    // so the application object must still exist here.
    ~PublishFixture() {
        service.reset();
        runTask(native.nativeStopLanServer());
    }

    // Declaration order matters: fields are destroyed in reverse, so the service, declared last,
    // goes before whatever it points to, and the preferences and secure storage outlast the
    // objects built on them.
    bridge::NativeClient native;
    QTemporaryDir store;
    uint16_t port = 0;
    MemorySecureStorage secure;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<keys::WillowKeystore> keystore;
    willow::WillowAddress address{};
    std::unique_ptr<online::IntegrationSecrets> secrets;
    std::unique_ptr<sharing::ProjectionRevisionCounter> revisions;
    sharing::MemberList members;
    std::unique_ptr<sharing::ProjectionPublish> service;
};

// Made on first use and ended by main while the event loop can still answer the server.
std::unique_ptr<PublishFixture> g_fixture;
// The first call does the whole setup, including the first publish, so the benchmarks call it
// ahead of their timed loops.
PublishFixture& fixture() {
    if (!g_fixture) g_fixture = std::make_unique<PublishFixture>();
    return *g_fixture;
}

// The bytes both runs are measured in: the plain dump of the projected member objects.
size_t dumpBytes() {
    // Worked out once and then kept. Both benchmarks ask for it after their loops, so this extra
    // dump is not timed.
    static const size_t bytes = [] {
        const auto& members = *fixture().members;
        Json list = Json::array();
        for (const graph::Member& m : members) {
            list.push_back(sharing::ProjectionMember::fromMember(m).toJson());
        }
        return list.dump().size();
    }();
    return bytes;
}

// The tree is built before the loop, so only turning it into text is timed.
void BM_PlainMemberDump(benchmark::State& state) {
    Json list = Json::array();
    for (const graph::Member& m : *fixture().members) {
        list.push_back(sharing::ProjectionMember::fromMember(m).toJson());
    }
    for (auto _ : state) {
        std::string text = list.dump();
        benchmark::DoNotOptimize(text);
    }
    // Both benchmarks use the same byte count, so their rates compare as the inverse of their
    // times: a publish of 8 ms against a dump of 4 ms shows half the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dumpBytes()));
}
BENCHMARK(BM_PlainMemberDump)->Unit(benchmark::kMillisecond);

void BM_UnchangedPublish(benchmark::State& state) {
    PublishFixture& f = fixture();
    const int64_t sessionsBefore = f.service->sessionsOpened();
    for (auto _ : state) {
        f.clock.advance(1);
        const sharing::ProjectionPublishOutcome outcome =
            tambrel::bench::onLoop(f.service->publishProjection());
        // An unchanged publish reports the same status as one that was sent, so this catches
        // failures only; the session count below tells the two apart.
        if (outcome.status != sharing::ProjectionPublishStatus::published) {
            state.SkipWithError("the publish did not take the unchanged path");
            // SkipWithError does not leave the loop by itself, hence the break.
            break;
        }
    }
    // The count is compared across the whole loop, so a single session opened in any iteration
    // fails the run.
    if (f.service->sessionsOpened() != sessionsBefore) {
        state.SkipWithError("an unchanged publish opened a session");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dumpBytes()));
}
BENCHMARK(BM_UnchangedPublish)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The names must match the benchmark functions. They carry no suffix because the registrations
    // set only a unit; adding Iterations or UseRealTime there would change the reported names.
    const int status =
        tambrel::bench::run_with_goals(argc, argv,
                                       {{"unchanged publish of 5,000 members vs dump",
                                         "BM_UnchangedPublish", "BM_PlainMemberDump", 1.0, 0.5}});
    // Left to static destruction, the fixture would be torn down after app is gone. If no
    // benchmark made it, this does nothing.
    g_fixture.reset();
    return status;
}
