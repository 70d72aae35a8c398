/*
 * Checks that removing a subsystem clears the tag's flag, resets the scope only when it names that
 * tag, and can be undone as one step.
 */
#include "tags/subsystem_removal.h"

#include <gtest/gtest.h>

#include "fronts/front_queries.h"
#include "tags/tags_test_support.h"

namespace tambrel::tags {
namespace {

using namespace testing;

class SubsystemRemovalTest : public TagsFixture {};

TEST_F(SubsystemRemovalTest, ClearsTheFlagAndOnlyItsOwnScope) {
    struct Case {
        const char* name;
        std::optional<std::string> scopeBefore;
        std::optional<std::string> scopeAfter;
    };
    const Case cases[] = {
        {"the removed tag is the scope", "t1", std::nullopt},
        {"another tag is the scope", "t2", "t2"},
        {"no scope", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, so both tags are written again with the flag on; otherwise
        // the second case would start with t1 already cleared by the first.
        tag("t1", R"({"label":"Hosts","subsystem":true})");
        tag("t2", R"({"label":"Littles","subsystem":true})");
        container->notifier(fronts::subsystemScopeProvider).set(c.scopeBefore);

        runTask(removeSubsystem(*container, tags(), "t1"));

        // The fallback given to value() is the opposite of the expected result here and in the
        // next line, so a missing key fails the check and cannot pass unnoticed.
        EXPECT_EQ(storeA->nodeById("t1")->properties.json().value("subsystem", true), false);
        EXPECT_EQ(storeA->nodeById("t2")->properties.json().value("subsystem", false), true);
        EXPECT_EQ(container->read(fronts::subsystemScopeProvider), c.scopeAfter);
    }
}

// A tag the store does not hold is no subsystem to remove, yet the scope naming it (left over
// from a system switched away from) still goes.
TEST_F(SubsystemRemovalTest, AMissingTagWritesNothing) {
    container->notifier(fronts::subsystemScopeProvider).set(std::string("gone"));
    const uint64_t version = storeA->version();
    runTask(removeSubsystem(*container, tags(), "gone"));
    // An unchanged version shows that no node was created for the unknown id.
    EXPECT_EQ(storeA->version(), version);
    EXPECT_EQ(container->read(fronts::subsystemScopeProvider), std::nullopt);
}

TEST_F(SubsystemRemovalTest, IsOneUndoableStep) {
    tag("t1", R"({"label":"Hosts","subsystem":true})");
    // Compared as a difference, so the test does not depend on whether the setup adds undo
    // entries.
    const size_t steps = undoLabels().size();
    runTask(removeSubsystem(*container, tags(), "t1"));
    EXPECT_EQ(undoLabels().size(), steps + 1);
    (void)runTask(stack()->undo());
    EXPECT_EQ(storeA->nodeById("t1")->properties.json().value("subsystem", false), true);
}

}  // namespace
}  // namespace tambrel::tags
