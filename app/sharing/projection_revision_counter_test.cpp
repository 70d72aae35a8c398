/*
 * Runs the counter over in-memory preferences and a fake clock, and checks both the revision
 * returned and the JSON left in the preference. The tests prepare the stored text, ask for the
 * next revision and read the text back. Since the clock stands still, a second call for the same
 * address must give the first result plus one. The decimal helpers are tested directly at the end.
 */
#include "sharing/projection_revision_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "sharing/sharing_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

constexpr char kAddress[] = "aa:bb:o";
// The fake clock's time in microseconds.
constexpr int64_t kNowMs = 1'767'323'045'006;
// 1767323045006000, a 16-digit number; the stored values in the cases are chosen to lie below, at
// or above it.
const std::string kNow = std::to_string(kNowMs * 1000);

class ProjectionRevisionCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        // Created after the preferences are opened, since the counter keeps a reference to them.
        // It is declared after the clock and the preferences, so it is destroyed before both.
        counterPtr = std::make_unique<ProjectionRevisionCounter>(*prefs, clock);
    }
    void TearDown() override { prefs.flush(); }

    void store(const std::string& value) {
        ASSERT_TRUE(runTask(prefs->setString(std::string(kProjectionRevisionKey), value)));
    }
    [[nodiscard]] std::optional<std::string> stored() const {
        return prefs->getString(std::string(kProjectionRevisionKey));
    }

    tambrel::testing::FakeClock clock{kNowMs};
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<ProjectionRevisionCounter> counterPtr;
    ProjectionRevisionCounter& counter() { return *counterPtr; }
};

TEST_F(ProjectionRevisionCounterTest, NextRevisionFromTheStoredValue) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string expected;
    };
    // The number without quotes has 17 digits and would beat the clock if it were read, so getting
    // the clock's time proves it was ignored. The value with leading zeros must be stripped before
    // lengths are compared, and gives 9000000000000000001.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, kNow},
        {"empty text", std::string(""), kNow},
        {"not an object", std::string("[1,2]"), kNow},
        {"below the clock", std::string(R"({"aa:bb:o":"12"})"), kNow},
        {"equal to the clock", Json{{kAddress, kNow}}.dump(), std::to_string(kNowMs * 1000 + 1)},
        {"in the future", std::string(R"({"aa:bb:o":"9000000000000000000"})"),
         "9000000000000000001"},
        {"unparsable entry counts as zero", std::string(R"({"aa:bb:o":"soon"})"), kNow},
        {"a number instead of text counts as zero", std::string(R"({"aa:bb:o":99999999999999999})"),
         kNow},
        {"leading zeros read as a decimal", std::string(R"({"aa:bb:o":"0009000000000000000000"})"),
         "9000000000000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            store(*c.stored);
        } else {
            // Removes what the case before left behind, so that this one starts without a stored
            // value.
            ASSERT_TRUE(runTask(prefs->remove(std::string(kProjectionRevisionKey))));
        }
        EXPECT_EQ(runTask(counter().next(kAddress)), c.expected);
        const Json after = Json::parse(stored().value());
        EXPECT_EQ(after.at(kAddress), c.expected);
    }
}

// The map is written back as a whole, so a step that kept only its own address would lose the
// revision of the other system.
TEST_F(ProjectionRevisionCounterTest, OtherSystemsKeepTheirRevisions) {
    store(R"({"cc:dd:o":"77","aa:bb:o":"5"})");
    EXPECT_EQ(runTask(counter().next(kAddress)), kNow);
    EXPECT_EQ(Json::parse(stored().value()), (Json{{"cc:dd:o", "77"}, {kAddress, kNow}}));
}

TEST_F(ProjectionRevisionCounterTest, RevisionPastTheWireContractIsRefusedAndNothingStored) {
    // Nineteen nines plus one make a 20-digit number, and the second value is already 24 digits
    // long. Both lie far above the clock, so the stored value decides the result and the check
    // refuses it.
    for (const std::string last : {"9999999999999999999", "123456789012345678901234"}) {
        SCOPED_TRACE(last);
        const std::string before = Json{{kAddress, last}}.dump();
        store(before);
        try {
            (void)runTask(counter().next(kAddress));
            ADD_FAILURE() << "a 20-digit revision was handed out";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find("is outside the wire contract"),
                      std::string::npos);
        }
        EXPECT_EQ(stored(), before);
    }
}

// The first call replaces the broken text with a valid map. The second can therefore read it,
// continues at plus one and logs nothing more.
TEST_F(ProjectionRevisionCounterTest, CorruptMapIsLoggedOnceAndReseeded) {
    testing::LogLines log;
    store("{not json");
    EXPECT_EQ(runTask(counter().next(kAddress)), kNow);
    EXPECT_EQ(runTask(counter().next(kAddress)), std::to_string(kNowMs * 1000 + 1));
    EXPECT_EQ(log.count("[ProjectionRevisionCounter] unreadable, reseeding: "), 1u);
    EXPECT_EQ(Json::parse(stored().value()), (Json{{kAddress, std::to_string(kNowMs * 1000 + 1)}}));
}

TEST_F(ProjectionRevisionCounterTest, CallsRunInOrderAndAFailureDoesNotBreakTheChain) {
    store(R"({"zz:zz:o":"9999999999999999999"})");
    // Started together: the chain hands them out one after another.
    auto first = counter().next(kAddress);
    // Its stored revision is nineteen nines, so this call fails between two that succeed. The
    // third still runs and sees what the first one wrote.
    auto refused = counter().next("zz:zz:o");
    auto second = counter().next(kAddress);
    EXPECT_EQ(runTask(std::move(first)), kNow);
    EXPECT_THROW((void)runTask(std::move(refused)), StateError);
    EXPECT_EQ(runTask(std::move(second)), std::to_string(kNowMs * 1000 + 1));
}

TEST(DecimalTextTest, BigDecimals) {
    EXPECT_EQ(normalizedDecimal("000"), "0");
    EXPECT_EQ(normalizedDecimal("0042"), "42");
    EXPECT_EQ(normalizedDecimal("-1"), std::nullopt);
    EXPECT_EQ(normalizedDecimal(""), std::nullopt);
    EXPECT_EQ(decimalPlusOne("9999999999999999999"), "10000000000000000000");
    EXPECT_EQ(decimalPlusOne("0"), "1");
    EXPECT_TRUE(decimalLess("999", "1000"));
    EXPECT_FALSE(decimalLess("1000", "999"));
    EXPECT_TRUE(decimalLess("123", "124"));
}

}  // namespace
}  // namespace tambrel::sharing
