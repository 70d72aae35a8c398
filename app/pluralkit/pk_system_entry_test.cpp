/*
 * Checks how pkSystemUserEntry builds one user entry from a PluralKit record, an optional earlier
 * node and a given id. The cases run from a table, and the whole resulting JSON is compared, so a
 * missing or an extra key fails a case too. Between them the rows cover both sources of the
 * profile fields and the fallbacks for `_id`.
 */
#include "pluralkit/pk_system_entry.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "testing/case_name.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;

struct EntryCase {
    const char* name;
    bool withPrevious;
    // True takes the profile from the record even when a previous node exists: "previous id,
    // imported profile" loses its color #123456, because that record has none.
    bool includeProfile;
    const char* record;  // PluralKit's JSON of the system
    // Fills pkSystemId, and serves as `_id` when there is neither a previous node nor a uuid; if
    // it is empty as well, `_id` becomes "pk".
    const char* id;
    const char* expected;
};

class PkSystemEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PkSystemEntries, TakeThePreviousOrTheImportedProfile) {
    const EntryCase& c = GetParam();
    std::optional<graph::GraphNode> previous;
    if (c.withPrevious) {
        // The null desc has a part in "previous kept", which expects an empty string in its place.
        previous = graph::GraphNode("sys1", graph::NodeType::System,
                                    J(R"({"username":"Local","desc":null,"color":"#123456","avatarUrl":"l"})"));
    }
    EXPECT_EQ(pkSystemUserEntry(PkSystem::fromJson(J(c.record)), previous, c.id, c.includeProfile), J(c.expected))
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PkSystemEntries,
    ::testing::Values(
        EntryCase{
            "nothing known",
            false,
            true,
            "{}",
            "",
            R"({"_id":"pk","username":"","desc":"","color":"","avatarUrl":"","pkSystemId":""})"},
        EntryCase{"imported profile",
                  false,
                  true,
                  R"({"uuid":"uuid-1","name":"Sys","description":"About","color":"ff0000","avatar_url":"http://a"})",
                  "abcde",
                  R"({"_id":"uuid-1","username":"Sys","desc":"About","color":"#ff0000",)"
                  R"("avatarUrl":"http://a","pkSystemId":"abcde"})"},
        EntryCase{"no uuid: the given id",
                  false,
                  true,
                  "{}",
                  "abcde",
                  R"({"_id":"abcde","username":"","desc":"","color":"","avatarUrl":"",)"
                  R"("pkSystemId":"abcde"})"},
        EntryCase{"previous kept",
                  true,
                  false,
                  R"({"uuid":"uuid-1","name":"Sys","description":"About","color":"ff0000","avatar_url":"x"})",
                  "abcde",
                  R"({"_id":"sys1","username":"Local","desc":"","color":"#123456",)"
                  R"("avatarUrl":"l","pkSystemId":"abcde"})"},
        EntryCase{"previous id, imported profile",
                  true,
                  true,
                  R"({"name":"Sys"})",
                  "abcde",
                  R"({"_id":"sys1","username":"Sys","desc":"","color":"","avatarUrl":"",)"
                  R"("pkSystemId":"abcde"})"}),
    tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::pluralkit
