/*
 * Checks which alter values count as differing from a member's shared fields, how a value is shown
 * as text, and what recording differences leaves on the member node. The first groups call the
 * plain functions with a fixed alter and a fixed set of local values that agree with each other,
 * so a case needs to change just one value. The last group runs the recording task against stores
 * loaded by the history fixture and reads the result back from the node's properties.
 */
#include "companion_bot/tallowquill_alter_conflicts.h"

#include <gtest/gtest.h>

#include <string>

#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

using graph::NodeType;
using graph::testing::node;
using history::testing::address;
using tambrel::testing::runTask;

// Agrees with local() through the tolerant rules, not by plain equality: "Ann Lee" without its
// blank is "AnnLee", the colour differs in case, and the 1000 letters are the start of the local
// 1200.
TallowquillAlter alter() {
    TallowquillAlter a;
    a.alterId = "1";
    a.username = "AnnLee";
    a.displayName = "Ann";
    a.color = "#ff00aa";
    a.description = std::string(1000, 'd');
    return a;
}

Json local() {
    return Json{{"name", "Ann Lee"},   {"displayName", "Ann"}, {"pronouns", ""},
                {"desc", std::string(1200, 'd')}, {"color", "#FF00AA"}, {"avatarUrl", ""},
                {"bannerUrl", ""},     {"webhookAvatarUrl", ""}, {"proxyTags", Json::array()}};
}

std::vector<std::string> keysOf(const AlterFieldConflicts& conflicts) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : conflicts) keys.push_back(key);
    return keys;
}

TEST(AlterFieldConflicts, CountWhatTheBotMadeOfTheMembersValuesAsTheSame) {
    EXPECT_TRUE(alterFieldConflicts(alter(), local()).empty());
    const struct {
        const char* key;
        Json value;
        bool differs;
    } cases[] = {
        {"color", "ff00aa", true},                 // the hash matters, the case does not
        {"displayName", " Ann\r\n", false},        // blanks and line ends
        {"desc", std::string(999, 'd'), true},     // shorter than the bot's copy
        {"desc", std::string(1001, 'e'), true},    // cut, but not from this text
        {"pronouns", Json(), false},               // none reads as empty
        {"proxyTags", Json::array({Json::object({{"prefix", "a:"}})}), true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so a reported key can come from no other change.
        Json values = local();
        values[c.key] = c.value;
        EXPECT_EQ(keysOf(alterFieldConflicts(alter(), values)),
                  c.differs ? std::vector<std::string>{c.key} : std::vector<std::string>{})
            << c.key << " " << c.value.dump();
    }
    // The section's description override is compared in place of the shared text.
    const Json overridden = withSectionOverrides("", "mine", local());
    EXPECT_EQ(keysOf(alterFieldConflicts(alter(), overridden)), (std::vector<std::string>{"desc"}));
}

TEST(AlterFieldConflicts, ValueTexts) {
    EXPECT_EQ(alterConflictValueText(Json::array()), "(no proxy tags)");
    EXPECT_EQ(alterConflictValueText(Json::parse(R"([{"prefix":"A:"},{"prefix":"[","suffix":"]"}])")),
              "A: text · [ text ]");
    EXPECT_EQ(alterConflictValueText(""), "(empty)");
    EXPECT_EQ(alterConflictValueText(std::string(90, 'x')), std::string(90, 'x'));
    // 91 is the first length that is cut: 90 characters stay and the ellipsis follows.
    EXPECT_EQ(alterConflictValueText(std::string(91, 'x')), std::string(90, 'x') + "\u2026");
}

class RecordAlterConflictsTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        edited = load(address(0x10));
        (void)load(address(0x20));
        registry().setActive(address(0x20));  // another system is active meanwhile
    }
    Json props() { return edited->nodeById("m")->properties.json(); }
    // The scope names the edited system while another one is active, so a task that went by the
    // active system would not find member "m".
    Json record(AlterFieldConflicts conflicts) {
        return runTask(recordAlterFieldConflicts(notifier().scopeFor(address(0x10)), "m",
                                                 std::move(conflicts), "Mossvane"));
    }
    systems::StoreRef edited;
};

TEST_F(RecordAlterConflictsTest, AdoptsIntoEmptyFieldsRecordsTheRestAndForgetsOldEntries) {
    edited->upsertNode(node("m", NodeType::Member, R"({"name":"Ann","displayName":"Mine","avatarUuid":"u1",
        "fieldConflicts":{"name":{"Mossvane":"Old","PluralKit":"P"},"color":{"Mossvane":"#1"}},
        "dismissedConflicts":{"displayName":{"Mossvane":"Nope"}}})"));
    // The member has no pronouns, so they are answered for adoption. It has no avatarUrl either,
    // but its avatarUuid is an own picture, so that value is recorded. "Nope" was dismissed for
    // this source, and the name differs from a filled field.
    const Json adopt = record({{"pronouns", "she/her"},
                               {"avatarUrl", "https://img.test/a.png"},
                               {"displayName", "Nope"},
                               {"name", "Annie"}});
    EXPECT_EQ(adopt, Json::parse(R"({"pronouns":"she/her"})"));
    // No colour difference was passed, so this source's old colour entry goes and the field with
    // it, while the other source's entry under the name stays.
    EXPECT_EQ(props()["fieldConflicts"], Json::parse(R"({
        "name":{"PluralKit":"P","Mossvane":"Annie"},
        "avatarUrl":{"Mossvane":"https://img.test/a.png"}})"));
    // The alter came to agree: its entries go, a field left without sources is dropped.
    EXPECT_EQ(record({}), Json::object());
    EXPECT_EQ(props()["fieldConflicts"], Json::parse(R"({"name":{"PluralKit":"P"}})"));
    EXPECT_FALSE(registry().storeFor(address(0x20))->nodeById("m"));
}

}  // namespace
}  // namespace tambrel::companion_bot
