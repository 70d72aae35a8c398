#include "online/ui/sync_servers_texts.h"

#include <gtest/gtest.h>

namespace tambrel::online::ui {
namespace {

using D = SyncDirection;

TEST(SyncServersTexts, TransferSentences) {
    struct Case {
        const char* name;
        D direction;
        std::optional<int64_t> done;
        std::optional<int64_t> total;
        std::optional<QString> label;
        std::optional<int> index;
        std::optional<int> count;
        const char* sentence;
    };
    const Case cases[] = {
        {"upConnecting", D::up, std::nullopt, 9, {}, {}, {}, "Connecting…"},
        {"downConnecting", D::down, 3, std::nullopt, {}, {}, {}, "Connecting to backup…"},
        {"labelConnecting", D::up, {}, {}, QStringLiteral("Home"), {}, {}, "Connecting to Home…"},
        {"upCounts", D::up, 3, 9, {}, {}, {}, "Backing up 3 of 9 data cards"},
        {"downToLabel", D::down, 0, 0, QStringLiteral("Den"), 1, 1,
         "Restoring 0 of 0 data cards from Den"},
        {"secondOfTwo", D::up, 3, 9, QStringLiteral("Den"), 2, 2,
         "Backing up 3 of 9 data cards to Den (2 of 2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncProgressSentence(c.direction, c.done, c.total, c.label, c.index, c.count),
                  QString::fromUtf8(c.sentence))
            << c.name;
    }
}

TEST(SyncServersTexts, ProgressLineSaysMoreOnlyWhenItKnowsMore) {
    struct Case {
        const char* name;
        D pass;
        bool waiting;
        D step;
        std::optional<int64_t> checked;
        std::optional<int64_t> total;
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

TEST(SyncServersTexts, RowAndSnackTexts) {
    EXPECT_EQ(serverHealthText(std::nullopt), QString::fromUtf8("Checking…"));
    EXPECT_EQ(serverHealthText(EndpointHealth::gated), QStringLiteral("Online (Tambrel gate)"));
    EXPECT_EQ(serverHealthText(EndpointHealth::online), QStringLiteral("Online"));
    EXPECT_EQ(serverHealthText(EndpointHealth::offline), QStringLiteral("Unreachable"));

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
