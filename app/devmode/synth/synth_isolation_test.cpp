// A generated system keeps to itself: its PluralKit ids are random and may name real PluralKit
// records, so no PluralKit pass ever runs for it, and its avatar tokens and the system's
// picture query are never fetched.

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "devmode/synth/seed_code.h"
#include "devmode/synth/synth_engine.h"
#include "export/legacy_json_import.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_address.h"
#include "graph/system_kind.h"
#include "history/edit_gate.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_reconcile.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::synth {
namespace {

constexpr int64_t kPinnedMs = 1'767'225'600'123;

class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("d0d0d0d0d0d0");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// Counts what would have gone out; answers nothing.
class CountingHttpClient final : public HttpClient {
public:
    explicit CountingHttpClient(int* sent) : m_sent(sent) {}
    // The count goes up before the throw, so an attempt counts though it fails. The co_return
    // after the throw is not reached, but it makes the function a coroutine, so that the error
    // comes out when the task is awaited instead of at the call.
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        ++*m_sent;
        throw SocketError("no network in this test");
        co_return HttpResponse{};
    }

private:
    int* m_sent;
};

// A pkPresence of 1 asks for PluralKit ids at the full share, so that the documents carry ids a
// sync could act on. NoPluralKitPassReachesAGeneratedSystem reads member 20, so memberCount has to
// stay above that.
Json generatedDocument(GenerationTheme theme) {
    SynthesiserOptions options;
    options.theme = theme;
    options.memberCount = 30;
    options.pkMix = PkMix::Mixed;
    options.pkPresence = 1;
    options.frontCap = 20;
    options.journalCount = 5;
    testing::FakeClock clock(kPinnedMs);
    return SynthesiserEngine(options).generate(clock, {}).document;
}

// The document imported as the forge page registers it: the importer's store, its system node
// marked with the theme's kind and the collection mode.
systems::StoreRef importGenerated(const Json& document, GenerationTheme theme, bool mark) {
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds(deviceStore);
    testing::FakeClock clock(kPinnedMs);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    exporting::LegacyJsonImporter importer(*store, deviceIds, clock);
    (void)testing::runTask(importer.importDocument(document, true));
    // Without the mark the node stays as the importer wrote it, which is the control case.
    if (mark) {
        std::optional<graph::GraphNode> node = store->systemNode();
        EXPECT_TRUE(node.has_value());
        // The properties are copied, two of them set and the node put back under its own id, so
        // the rest of what the importer wrote is kept.
        Json props = node->properties.json();
        const graph::SystemKind kind = SeedCode::forGenerated(theme, {}, 1).kind;
        props["kind"] = std::string(graph::nameOf(kind));
        props["mode"] = std::string(graph::nameOf(graph::SystemMode::Collectathon));
        store->upsertNode(graph::GraphNode(node->id, node->type, std::move(props)));
    }
    return store;
}

// The bytes follow from fill: 2 gives namespace bytes of 2, subspace bytes of 3, and 2 | 1 = 3 as
// the last namespace byte. That byte is made odd so that the namespace counts as owned.
graph::WillowAddress someAddress(uint8_t fill) {
    graph::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    a.namespaceId[31] = static_cast<uint8_t>(fill | 1);  // owned
    return a;
}

TEST(SynthIsolation, GeneratedKindsAreRecognised) {
    for (const GenerationTheme theme :
         {GenerationTheme::GensokyoForge, GenerationTheme::VocaloidFields, GenerationTheme::Orchard}) {
        const graph::SystemKind kind = SeedCode::forGenerated(theme, {}, 1).kind;
        EXPECT_TRUE(graph::isGeneratedSystem(kind, graph::defaultSystemMode(kind)));
        // A generated kind is enough even in the Authoring mode; the UserOwned check below shows
        // that the Collectathon mode is enough for a kind that isn't generated.
        EXPECT_TRUE(graph::isGeneratedSystem(kind, graph::SystemMode::Authoring));
        systems::SystemRegistryEntry entry;
        entry.kind = kind;
        entry.mode = graph::defaultSystemMode(kind);
        // The address is an owned one, so it is the entry's kind and mode that keep the system
        // from being edited.
        EXPECT_FALSE(history::isSystemEditable(someAddress(2), entry)) << graph::nameOf(kind);
    }
    EXPECT_TRUE(graph::isGeneratedSystem(graph::SystemKind::UserOwned, graph::SystemMode::Collectathon));
    for (const graph::SystemKind kind : {graph::SystemKind::UserOwned,
                                         graph::SystemKind::UserLockedPrivate,
                                         graph::SystemKind::RemoteSocial}) {
        EXPECT_FALSE(graph::isGeneratedSystem(kind, graph::SystemMode::Authoring));
    }
}

TEST(SynthIsolation, NoPluralKitPassReachesAGeneratedSystem) {
    const struct {
        GenerationTheme theme;
        bool generated;  // false: the same store, unmarked, as the control
    } cases[] = {{GenerationTheme::GensokyoForge, true},
                 {GenerationTheme::VocaloidFields, true},
                 {GenerationTheme::Orchard, true},
                 {GenerationTheme::GensokyoForge, false}};
    for (const auto& c : cases) {
        const Json document = generatedDocument(c.theme);
        // Without a PluralKit id in the document the zero counts below would prove little. Member
        // 20 lies past the first twelve, which the archetype slots may change.
        ASSERT_TRUE(document["system"].contains("pkSystemId") ||
                    document["members"][20].contains("pkId"));
        const systems::StoreRef store = importGenerated(document, c.theme, c.generated);
        const graph::WillowAddress address = someAddress(4);
        testing::FakeClock clock(kPinnedMs);
        int opened = 0;
        int frontPasses = 0;
        pluralkit::PkSyncEnvironment env;
        env.clock = &clock;
        env.storeFor = [&](const graph::WillowAddress& a) {
            return a == address ? store : systems::StoreRef();
        };
        // There is a stored token for the address, so a missing token can't be the reason why no
        // client is opened.
        env.tokens = [&]() -> QCoro::Task<pluralkit::PkTokenMap> {
            co_return pluralkit::PkTokenMap{{address.key(), "a-stored-token"}};
        };
        env.openClient = [&](const std::string&) -> std::unique_ptr<pluralkit::PkApiClient> {
            ++opened;
            throw StateError(QStringLiteral("no PluralKit in this test"));
        };
        env.policy.frontSyncPass = [&](graph::WillowAddress) -> QCoro::Task<void> {
            ++frontPasses;
            co_return;
        };
        // The lambdas in env hold references to the locals above, which are declared first and so
        // outlive the reconciler.
        pluralkit::PkReconciler reconciler(env);
        testing::runTask(reconciler.reconcileAllSystemsOnce());
        bool memberRan = false;
        bool systemRan = false;
        try {
            // In the control a throw here skips systemSync, and the two flags aren't checked. For
            // a generated system both calls must come back with false.
            memberRan = testing::runTask(reconciler.memberSync(address));
            systemRan = testing::runTask(reconciler.systemSync(address));
        } catch (const StateError&) {
            // The control reaches the client.
        }
        if (c.generated) {
            EXPECT_EQ(opened, 0) << graph::nameOf(SeedCode::forGenerated(c.theme, {}, 1).kind);
            EXPECT_EQ(frontPasses, 0);
            EXPECT_FALSE(memberRan);
            EXPECT_FALSE(systemRan);
        } else {
            // The same store without the mark reaches the client and gets one front pass, which
            // shows that the mark is what holds the others back.
            EXPECT_GT(opened, 0) << "the control would have reached PluralKit";
            EXPECT_EQ(frontPasses, 1);
        }
    }
}

TEST(SynthIsolation, AvatarTokensAndThePictureQueryAreNeverFetched) {
    const Json document = generatedDocument(GenerationTheme::GensokyoForge);
    std::vector<std::string> references = {document["system"]["avatarUrl"].get<std::string>()};
    for (const Json& m : document["members"]) {
        const std::string url = m["avatarUrl"].get<std::string>();
        if (!url.empty()) references.push_back(url);
    }
    // With no references the loop below would pass without testing anything; more than ten means
    // at least ten member avatars beside the system's picture.
    ASSERT_GT(references.size(), 10u);
    int sent = 0;
    CountingHttpClient client(&sent);
    images::RemoteImageFetcher fetcher(std::make_unique<CountingHttpClient>(&sent));
    for (const std::string& reference : references) {
        EXPECT_EQ(testing::runTask(images::downloadImageBytes(client, reference)), std::nullopt)
            << reference;
        EXPECT_THROW((void)testing::runTask(fetcher.get(reference, {})), ArgumentError) << reference;
    }
    // Both clients count into sent. The empty answer and the exception alone don't prove that
    // nothing went out; this count does.
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace tambrel::synth
