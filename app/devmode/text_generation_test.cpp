/*
 * Checks the texts and answers of the generator helpers by direct calls, with no container and no
 * running generator. The tests follow a request in pieces: the instructions and member prompt that
 * go out, then the readers that take an object and a text from the reply. The last one covers the
 * platform's fixed answer and the sorting of errors into refusals and others.
 */
#include "devmode/text_generation.h"

#include <gtest/gtest.h>

namespace tambrel::devmode {
namespace {

TEST(ExtractFirstJsonObject, ReadsTheFirstObjectOfAReply) {
    struct Case {
        const char* reply;
        std::optional<std::string> object;
    };
    // A fence is stripped when its opening line ends before the object; with the object on the
    // same line as the backticks the answer is none. In the fourth case the string holds }{"} and
    // must leave the depth alone: the inner object closes first, the outer one after it, and "
    // tail" is dropped. An object that never closes gives none, not its inner object.
    const Case cases[] = {
        {"```json\n{\"name\":\"Fen\"}\n```", "{\"name\":\"Fen\"}"},
        {"```{\"name\":\"Fen\"}```", std::nullopt},
        {"Here you go: {\"a\":1} and more {\"b\":2}", "{\"a\":1}"},
        {"{\"a\":\"}{\\\"}\",\"b\":{\"c\":1}} tail", "{\"a\":\"}{\\\"}\",\"b\":{\"c\":1}}"},
        {"{\"a\":{\"b\":1}", std::nullopt},
        {"no object at all", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(extractFirstJsonObject(c.reply), c.object);
    }
}

TEST(NonEmptyText, TakesOnlyTextThatIsNotBlank) {
    EXPECT_EQ(nonEmptyText(Json("  Fen  ")), "Fen");
    // A number or an array is not turned into text, even an array that holds a text.
    for (const Json& value : {Json(3), Json::array({"a"}), Json(), Json("   "), Json("")}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(nonEmptyText(value), std::nullopt);
    }
}

TEST(MemberPrompt, SaysWhichMemberAndLeavesOutWhatTheMemberLacks) {
    MemberPromptInput input;
    input.name = "Reimu";
    input.index = 0;
    input.total = 50;
    input.descLength = synth::DescLength::None;
    input.supportDescMarkdown = false;
    const std::string plain = buildMemberPrompt(OrchardTheme::Woodland, input, false);
    // The index counts from 0 and the prompt from 1, so 0 of 50 reads "member 1 of 50". The space
    // before the blank line stays even when no sentence about the member follows.
    EXPECT_NE(plain.find("Generate member 1 of 50. \n\nDescription shape: leave the description "
                         "as exactly the string \"\". no markdown, plain prose only."),
              std::string::npos)
        << plain;
    EXPECT_EQ(plain.find("tagged"), std::string::npos);
    EXPECT_EQ(plain.find("pronoun"), std::string::npos);
    EXPECT_EQ(plain.find("archived"), std::string::npos);
    EXPECT_EQ(plain.find("gentle and abstract"), std::string::npos);
    EXPECT_TRUE(plain.starts_with("Theme motifs to draw from: fern, fog,"));
    EXPECT_TRUE(plain.ends_with("\n\nReturn exactly one JSON object, no commentary."));

    // The same input goes on, now with all three optional parts set, so their order and spacing
    // are checked together.
    input.tagPath = "Roots / Branch";
    input.pronouns = "she/her";
    input.archived = true;
    const std::string full = buildMemberPrompt(OrchardTheme::Seafaring, input, true);
    EXPECT_NE(full.find("Member is tagged: Roots / Branch. Use the pronoun set \"she/her\" "
                        "naturally if pronouns appear at all (they need not). This member is "
                        "archived: lean slightly retrospective or quieter in tone. \n\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("different in the theme voice.\nIf the previous attempt felt too vivid"),
              std::string::npos);
}

TEST(ThemeInstructions, EndWithTheRulesForEveryTheme) {
    // The loop walks the enum's numbers up to Seafaring; a theme placed after it would go
    // untested.
    for (int t = 0; t <= static_cast<int>(OrchardTheme::Seafaring); ++t) {
        const std::string text = buildThemeInstructions(static_cast<OrchardTheme>(t));
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_TRUE(text.starts_with("You curate "));
        EXPECT_NE(text.find(".\n\nSafety: all-ages, SFW, gentle."), std::string::npos);
        EXPECT_TRUE(text.ends_with("`she/her` or `they/them`)."));
    }
}

TEST(OrchardGenerate, IsUnsupportedOnThisPlatform) {
    EXPECT_EQ(probeOrchardAvailability().availability, OrchardAvailability::Unsupported);
    EXPECT_EQ(probeOrchardAvailability().reason, "platform_not_supported");
    // An error of the right class is not enough: the code decides.
    EXPECT_FALSE(isRefusedError(std::make_exception_ptr(OrchardError("EMPTY", std::nullopt))));
    EXPECT_TRUE(isRefusedError(std::make_exception_ptr(OrchardError("REFUSED", "m"))));
}

}  // namespace
}  // namespace tambrel::devmode
