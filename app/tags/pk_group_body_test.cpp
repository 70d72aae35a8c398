/*
 * Checks the mapping from local group properties to the PluralKit body with pairs of JSON texts,
 * compared as parsed values so that key order does not matter.
 */
#include "tags/pk_group_client.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"

namespace tambrel::tags {
namespace {

using graph::testing::J;

TEST(PkGroupBodyTest, OnlyPresentKeysAreMappedToPluralKitNames) {
    // The rows with 5 and null show the difference between a value of the wrong type, which is
    // dropped, and a cleared field, which is sent as "". In "a#b#" only the first "#" goes.
    struct Case {
        const char* local;
        const char* body;
    } cases[] = {
        {R"({})", R"({})"},
        {R"({"name":"  G  ","displayName":"D","desc":"x","icon":"i","bannerUrl":"b"})",
         R"({"name":"G","display_name":"D","description":"x","icon":"i","banner":"b"})"},
        {R"({"name":"  ","color":"#","pkPrivacy":{}})", R"({})"},
        {R"({"color":"#a1b2c3","pkPrivacy":{"visibility":"public","n":2},"pkId":"x"})",
         R"({"color":"a1b2c3","privacy":{"visibility":"public"}})"},
        {R"({"name":5,"desc":null,"icon":null})", R"({"description":"","icon":""})"},
        {R"({"color":"#ff0000"})", R"({"color":"ff0000"})"},
        {R"({"color":"a#b#"})", R"({"color":"ab#"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(pkGroupBodyFromLocal(J(c.local)), J(c.body)) << c.local;
}

}  // namespace
}  // namespace tambrel::tags
