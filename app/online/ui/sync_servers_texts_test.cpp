#include "online/ui/sync_servers_texts.h"

#include <gtest/gtest.h>

namespace tambrel::online::ui {
namespace {

using D = SyncDirection;

TEST(SyncServersTexts, ManualSyncOutcomes) {
    struct Case {
        const char* name;
        ManualSyncTally tally;
        D direction;
        const char* sentence;
    };
    const Case cases[] = {
        {"oneCardOneServer", {1, 1, 1, {}, {}}, D::up, "Backed up 1 data card to 1 of 1 server."},
        {"manyCardsRestored",
         {2, 3, 12, {"Attic: refused the connection"}, {}},
         D::down,
         "Restored 12 data cards from 2 of 3 servers. Attic: refused the connection."},
        {"upToDateOnSome",
         {2, 3, 0, {"Attic: the connection dropped"}, {}},
         D::down,
         "Already up to date on 2 of 3 servers. Attic: the connection dropped."},
        {"upToDateEverywhere", {2, 2, 0, {}, {}}, D::up, "Already up to date on every server."},
        {"backUpFailedEverywhere",
         {0, 2, 0, {"A: timed out before it finished", "B: the connection dropped"}, {}},
         D::up,
         "Couldn't back up. A: timed out before it finished. B: the connection dropped. "
         "Your data is still on this device."},
        {"restoreFailedKeepsNoReassurance",
         {0, 1, 0, {"A: the connection dropped"}, {}},
         D::down,
         "Couldn't restore. A: the connection dropped."},
        {"notesBeforeFailures",
         {1, 2, 3, {"B: failed"}, {"A: 1 data card could not be read"}},
         D::up,
         "Backed up 3 data cards to 1 of 2 servers. A: 1 data card could not be read. B: "
         "failed."},
        {"tokenNeverShown",
         {0, 1, 0, {"wss://h/wtp?token=s3cret&x=1: failed"}, {}},
         D::down,
         "Couldn't restore. wss://h/wtp?token=…&x=1: failed."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manualSyncOutcome(c.tally, c.direction), QString::fromUtf8(c.sentence))
            << c.name;
    }
    EXPECT_EQ(manualSyncFailureOutcome(D::up, QStringLiteral("No active system to sync.")),
              QStringLiteral("Couldn't back up: No active system to sync."));
    EXPECT_EQ(manualSyncFailureOutcome(D::down, QStringLiteral("the connection dropped")),
              QStringLiteral("Couldn't restore: the connection dropped."));
}

TEST(SyncServersTexts, ProgressLineSaysMoreOnlyWhenItKnowsMore) {
    struct Case {
        const char* name;
        D pass;
        bool waiting;
        D step;
        std::optional<int> checked;
        std::optional<int> total;
        const char* line;
    };
    const Case cases[] = {
        {"waitingWins", D::up, true, D::down, 3, 9, "Waiting for the background sync to finish…"},
        {"backUpChecking", D::up, false, D::down, 3, 9, "Checking 3 of 9 data cards on Home"},
        {"backUpUploading", D::up, false, D::up, 3, 9, ""},
        {"restoreNeverChecks", D::down, false, D::down, 3, 9, ""},
        {"unknownTotal", D::up, false, D::down, 3, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manualSyncProgressText(c.pass, c.waiting, c.step, c.checked, c.total,
                                         QStringLiteral("Home")),
                  QString::fromUtf8(c.line))
            << c.name;
    }
}

TEST(SyncServersTexts, TokensAreMaskedWhereverTheyStand) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"ws://10.0.0.2:8080/wtp", "ws://10.0.0.2:8080/wtp"},
        {"ws://h/wtp?token=abc", "ws://h/wtp?token=…"},
        {"ws://h/wtp?a=1&token=abc&b=2", "ws://h/wtp?a=1&token=…&b=2"},
        {"failed at ws://h/wtp?token=abc now", "failed at ws://h/wtp?token=… now"},
        {"token=", "token="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskUrlToken(std::string(c.text)), QString::fromUtf8(c.shown)) << c.text;
    }
    EXPECT_EQ(copiedUrlText(QStringLiteral("ws://h/wtp?token=abc")),
              QString::fromUtf8("Copied ws://h/wtp?token=…"));
}

TEST(SyncServersTexts, AddFieldAndRowTexts) {
    EXPECT_EQ(classifyServerUrl(QString()), ServerUrlInput::Empty);
    EXPECT_EQ(classifyServerUrl(QStringLiteral("http://h/wtp")), ServerUrlInput::NotWebSocket);
    EXPECT_EQ(classifyServerUrl(QStringLiteral("WS://h/wtp")), ServerUrlInput::NotWebSocket);
    EXPECT_EQ(classifyServerUrl(QStringLiteral("ws://h/wtp")), ServerUrlInput::Usable);
    EXPECT_EQ(classifyServerUrl(QStringLiteral("wss://h/wtp")), ServerUrlInput::Usable);

    EXPECT_EQ(serverHealthText(std::nullopt), QString::fromUtf8("Checking…"));
    EXPECT_EQ(serverHealthText(EndpointHealth::gated), QStringLiteral("Online (Tambrel gate)"));
    EXPECT_EQ(serverHealthText(EndpointHealth::online), QStringLiteral("Online"));
    EXPECT_EQ(serverHealthText(EndpointHealth::offline), QStringLiteral("Unreachable"));

    EXPECT_EQ(diagnosticsText({}), QStringLiteral("[\n\n]"));
    EXPECT_EQ(diagnosticsText({"{\"a\":1}", "{\"b\":2}"}),
              QStringLiteral("[\n{\"a\":1},\n{\"b\":2}\n]"));
    EXPECT_EQ(addedDeviceText(QStringLiteral("Den PC")),
              QStringLiteral("Added \"Den PC\". BACK UP / RESTORE now include it."));
}

TEST(SyncServersTexts, LanTexts) {
    EXPECT_EQ(peerKeyBadge(""), QString());
    EXPECT_EQ(peerKeyBadge("abcde"), QStringLiteral("abcde"));
    EXPECT_EQ(peerKeyBadge("abcdef"), QStringLiteral("abcdef"));
    EXPECT_EQ(peerKeyBadge("abcdef0123"), QStringLiteral("abcdef"));
    EXPECT_EQ(firstSortedUrl({}), "");
    EXPECT_EQ(firstSortedUrl({"ws://b:1/wtp", "ws://a:1/wtp", "ws://b:1/wtp"}), "ws://a:1/wtp");
    EXPECT_EQ(servingAsText(QStringLiteral("Den")), QStringLiteral("Serving as \"Den\"."));
    EXPECT_EQ(mdnsWarningText(QStringLiteral("no multicast")),
              QStringLiteral("Other devices cannot find this one automatically (no multicast). "
                             "Type one of the URLs above on the other device instead."));
    EXPECT_EQ(lanServerErrorText(QStringLiteral("port busy")),
              QStringLiteral("Could not start the LAN server: port busy"));
    EXPECT_TRUE(noDevicesFoundText().startsWith(QStringLiteral("No Tambrel devices found.\n\n")));
}

}  // namespace
}  // namespace tambrel::online::ui
