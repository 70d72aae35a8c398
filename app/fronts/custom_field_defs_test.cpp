/*
 * Checks how definitions and member values are read from JSON: which type names count, what falls
 * back to a default, what throws, and how definitions are sorted. Stores are filled through the
 * shared test helpers, and the last test reads the same data through the providers as well.
 */
#include "fronts/custom_field_defs.h"

#include <gtest/gtest.h>

#include "fronts/front_queries_test_support.h"
#include "graph/graph_errors.h"

namespace tambrel::fronts {
namespace {

using namespace testing;

TEST(CustomFieldDefs, TypeIsReadByExactName) {
    // The first five rows (no key, null, empty, wrong case, a number) fall back to Text without
    // throwing; the others match a name exactly.
    struct Case {
        const char* props;
        CustomFieldType expected;
    } const cases[] = {
        {"{}", CustomFieldType::Text},
        {R"({"type":null})", CustomFieldType::Text},
        {R"({"type":""})", CustomFieldType::Text},
        {R"({"type":"Color"})", CustomFieldType::Text},
        {R"({"type":7})", CustomFieldType::Text},
        {R"({"type":"color"})", CustomFieldType::Color},
        {R"({"type":"memberConnection"})", CustomFieldType::MemberConnection},
        {R"({"type":"hyperlink"})", CustomFieldType::Hyperlink},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            customFieldDefFromNode(graph::testing::node("f", NodeType::CustomField, c.props)).type,
            c.expected)
            << c.props;
    }
    EXPECT_EQ(descriptionOf(CustomFieldType::Hyperlink), "URL, opens externally.");
}

TEST(CustomFieldDefs, DefaultsTextFormAndWrongTypes) {
    const auto bare = customFieldDefFromNode(
        graph::testing::node("f1", NodeType::CustomField, R"({"label":null,"order":null})"));
    EXPECT_EQ(bare.label, "");
    EXPECT_EQ(bare.order, 0);
    EXPECT_FALSE(bare.symbol.has_value());
    const auto full = customFieldDefFromNode(graph::testing::node(
        "f2", NodeType::CustomField, R"({"label":"Likes","symbol":"♥","type":"color"})"));
    EXPECT_EQ(full.toString(), "CustomFieldDef(Likes, f2, color)");
    // The text "1" is not converted to a number, so it throws instead of giving order 1.
    EXPECT_THROW((void)customFieldDefFromNode(
                     graph::testing::node("f3", NodeType::CustomField, R"({"order":"1"})")),
                 graph::GraphTypeError);
}

TEST(CustomFieldDefs, SortedByOrderThenLabel) {
    auto s = newStore();
    // Goes in first and has the lowest label, so only its order of 1 can put it last. The other
    // two tie at 0, one by default, and are decided by label.
    s->upsertNode(graph::testing::node("one", NodeType::CustomField, R"({"label":"a","order":1})"));
    s->upsertNode(graph::testing::node("c", NodeType::CustomField, R"({"label":"c"})"));
    s->upsertNode(graph::testing::node("b", NodeType::CustomField, R"({"label":"b","order":0})"));
    EXPECT_EQ(idsOf(customFieldDefs(*s)), (Ids{"b", "c", "one"}));
}

TEST(CustomFieldValues, TextsAndNullsOfTheMapInStoredOrder) {
    auto s = newStore();
    addMember(*s, "plain");
    // f2 is stored before f1, so a result sorted by key would fail the comparison below.
    addMember(*s, "m", R"({"customFields":{"f2":"x","f1":null}})");
    // An array in place of the map reads as no fields, while a wrong value inside a map throws.
    addMember(*s, "list", R"({"customFields":["x"]})");
    addMember(*s, "bad", R"({"customFields":{"f":1}})");
    EXPECT_TRUE(memberCustomFields(*s, "plain").empty());
    EXPECT_TRUE(memberCustomFields(*s, "nobody").empty());
    EXPECT_TRUE(memberCustomFields(*s, "list").empty());
    EXPECT_EQ(memberCustomFields(*s, "m"), (CustomFieldValues{{"f2", "x"}, {"f1", ""}}));
    EXPECT_THROW((void)memberCustomFields(*s, "bad"), graph::GraphTypeError);

    ViewedStore view(s);
    EXPECT_EQ(view.value(memberCustomFieldsProvider("m")).size(), 2u);
    // The error thrown while building reaches whoever reads the provider's value.
    EXPECT_THROW(view.value(memberCustomFieldsProvider("bad")), graph::GraphTypeError);
    EXPECT_TRUE(view.value(customFieldDefsProvider).empty());
}

}  // namespace
}  // namespace tambrel::fronts
