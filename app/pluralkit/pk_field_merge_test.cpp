/*
 * Pins down by example how a member's local fields and PluralKit's incoming ones are merged. A
 * table of JSON triples drives mergePkFields, and each row also holds pkMergeChangesNothing to the
 * merged result. Further tests cover that quick check alone, an edit list stored as an array, the
 * removal of a parked conflict and the fields read from a system record. The table is judged with
 * jsonDeepEquals, so the test of that comparison underpins the others.
 */
#include "pluralkit/pk_field_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/graph_test_util.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;

// The three JSON texts are parsed anew for each call; `what` is printed only when a row fails.
struct MergeCase {
    const char* what;
    const char* local;
    const char* incoming;
    const char* expected;
};

// Parking keeps the local value and puts PluralKit's under the same key in pkFieldConflicts. In
// the row with two edits, "name" is equal on both sides and leaves "desc,name"; "desc" differs
// ("x" against "y"), so "x" stays, "y" is parked and pending_writeback remains true for the edit
// that is left.
TEST(MergePkFieldsTest, EachFieldTakesFillsOrParksPluralKitsValue) {
    const std::vector<MergeCase> cases = {
        {"a filled-in local name stays and PluralKit's is parked",
         R"({"name":"Ana"})", R"({"name":"Anna"})",
         R"({"name":"Ana","pkFieldConflicts":{"name":"Anna"}})"},
        {"an empty field that was not edited takes PluralKit's value",
         R"({"pronouns":""})", R"({"pronouns":"she/her"})", R"({"pronouns":"she/her"})"},
        {"a missing field is empty too", R"({})", R"({"tag":"~"})", R"({"tag":"~"})"},
        {"colours differing only in case are equal and leave the edit marks",
         R"({"color":"#A1B2C3","localEdits":"color","pending_writeback":true})",
         R"({"color":"#a1b2c3"})",
         R"({"color":"#A1B2C3","localEdits":"","pending_writeback":false})"},
        {"a bool counts as filled in", R"({"keepProxy":false})", R"({"keepProxy":true})",
         R"({"keepProxy":false,"pkFieldConflicts":{"keepProxy":true}})"},
        {"an edited field stays even when emptied here",
         R"({"pronouns":"","localEdits":"pronouns","pending_writeback":true})",
         R"({"pronouns":"they/them"})",
         R"({"pronouns":"","localEdits":"pronouns","pending_writeback":true,)"
         R"("pkFieldConflicts":{"pronouns":"they/them"}})"},
        {"PluralKit catching up with one of two edits leaves the other",
         R"({"name":"Bo","desc":"x","localEdits":"desc,name","pending_writeback":true})",
         R"({"name":"Bo","desc":"y"})",
         R"({"name":"Bo","desc":"x","localEdits":"desc","pending_writeback":true,)"
         R"("pkFieldConflicts":{"desc":"y"}})"},
        {"the value the user declined does not come back",
         R"({"name":"Ana","dismissedConflicts":{"name":{"PluralKit":"Anna"}}})",
         R"({"name":"Anna"})",
         R"({"name":"Ana","dismissedConflicts":{"name":{"PluralKit":"Anna"}}})"},
        {"a new PluralKit value replaces the declined one and is parked",
         R"({"name":"Ana","dismissedConflicts":{"name":{"PluralKit":"Anna","Bot":"A"}}})",
         R"({"name":"Annie"})",
         R"({"name":"Ana","dismissedConflicts":{"name":{"Bot":"A"}},)"
         R"("pkFieldConflicts":{"name":"Annie"}})"},
        {"an equal value settles the conflict, leaving the map present but empty",
         R"({"name":"Ana","pkFieldConflicts":{"name":"Anna"}})", R"({"name":"Ana"})",
         R"({"name":"Ana","pkFieldConflicts":{}})"},
        {"maps compare without regard to key order",
         R"({"pkPrivacy":{"a":"private","b":"public"}})",
         R"({"pkPrivacy":{"b":"public","a":"private"}})",
         R"({"pkPrivacy":{"a":"private","b":"public"}})"},
    };
    for (const MergeCase& c : cases) {
        const Json merged = mergePkFields(J(c.local), J(c.incoming));
        // A map with one key more or less is unequal, so a row expecting an empty pkFieldConflicts
        // fails if the merge drops the key altogether.
        EXPECT_TRUE(jsonDeepEquals(merged, J(c.expected)))
            << c.what << "\n  got " << merged.dump();
        // The quick test never claims "nothing" for a merge that changes something.
        if (pkMergeChangesNothing(J(c.local), J(c.incoming))) {
            // Only a "nothing" answer is held to account. A merge that happens to equal the local
            // map may still be answered with false, which costs a full merge but loses no change.
            EXPECT_TRUE(jsonDeepEquals(merged, J(c.local))) << c.what;
        }
    }
}

TEST(MergePkFieldsTest, TheQuickTestSeesASettledMemberAsUnchanged) {
    const Json settled = J(R"({"name":"Ana","color":"#ABC","localEdits":"","pending_writeback":false,)"
                           R"("pkFieldConflicts":{"tag":"x"}})");
    // The parked "tag" does not matter here, because the incoming fields do not mention it.
    EXPECT_TRUE(pkMergeChangesNothing(settled, J(R"({"name":"Ana","color":"#abc"})")));
    EXPECT_FALSE(pkMergeChangesNothing(settled, J(R"({"tag":"x"})")));  // settles the conflict
    // The names are equal, but the leftover pending_writeback mark is something the merge would
    // still clear.
    EXPECT_FALSE(pkMergeChangesNothing(J(R"({"name":"Ana","pending_writeback":true})"),
                                       J(R"({"name":"Ana"})")));
}

// The array marks "name" as edited, so the empty local name is not filled with "Anna" as an
// unedited one would be. The merge writes the list back as text and drops the empty entry:
// ["name",""] becomes "name".
TEST(MergePkFieldsTest, ALocalEditsListOfAnOlderFormStillCounts) {
    const Json merged =
        mergePkFields(J(R"({"name":"","localEdits":["name",""]})"), J(R"({"name":"Anna"})"));
    EXPECT_EQ(merged["name"], "");
    EXPECT_EQ(merged["pkFieldConflicts"], J(R"({"name":"Anna"})"));
    EXPECT_EQ(merged["localEdits"], "name");
}

TEST(JsonDeepEqualsTest, NumbersByValueListsByPositionMapsBySize) {
    EXPECT_TRUE(jsonDeepEquals(J("1"), J("1.0")));
    EXPECT_FALSE(jsonDeepEquals(J("[1,2]"), J("[2,1]")));
    // A key holding null still counts towards the size, so it is not the same as an absent key.
    EXPECT_FALSE(jsonDeepEquals(J(R"({"a":1})"), J(R"({"a":1,"b":null})")));
    EXPECT_FALSE(jsonDeepEquals(J("null"), J(R"("")")));
}

// The dismissal recorded for "Bot" survives, and so does the "desc" map around it. A field with
// neither a conflict nor a dismissal gives the properties back unchanged.
TEST(DropPkFieldConflictTest, RemovesOnlyPluralKitsConflictAndDismissal) {
    const Json props = J(R"({"pkFieldConflicts":{"desc":"pk","name":"x"},)"
                         R"("dismissedConflicts":{"desc":{"PluralKit":"old","Bot":"b"}}})");
    EXPECT_EQ(dropPkFieldConflict(props, "desc"),
              J(R"({"pkFieldConflicts":{"name":"x"},"dismissedConflicts":{"desc":{"Bot":"b"}}})"));
    EXPECT_EQ(dropPkFieldConflict(props, "pronouns"), props);
}

// The system's name lands in "username", and the colour gains its leading "#".
TEST(PkSystemLocalFieldsTest, AbsentValuesAreEmptyAndOnlyReportedPrivacyCounts) {
    const PkSystem system = PkSystem::fromJson(
        J(R"({"id":"abcde","uuid":"u","name":"Meadow","color":"a1b2c3",)"
          R"("privacy":{"front_privacy":"private","name_privacy":"public"}})"));
    const Json fields = pkSystemLocalFields(system);
    EXPECT_EQ(fields["username"], "Meadow");
    EXPECT_EQ(fields["desc"], "");
    EXPECT_EQ(fields["color"], "#a1b2c3");
    EXPECT_EQ(fields["pkSystemPrivacy"],
              J(R"({"name_privacy":"public","front_privacy":"private"})"));
    // Without a colour the result is empty text, not a lone "#".
    EXPECT_EQ(pkSystemLocalFields(PkSystem::fromJson(J(R"({"id":"abcde"})")))["color"], "");
}

}  // namespace
}  // namespace tambrel::pluralkit
