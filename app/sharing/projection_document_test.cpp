/*
 * Pins the projection's JSON text, character for character, and the helper rules behind it. A
 * table of edits to one small member covers fromMember, comparing both serialisers with the same
 * expected string; a whole document then covers filtering, order and the header fields. The
 * remaining tests take escaping, timestamps, revision limits and the nonce context on their own.
 * Since a reader outside depends on this text, a changed expectation here means a changed wire
 * format.
 */
#include "sharing/projection_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/member.h"
#include "willow/willow_path.h"

namespace tambrel::sharing {
namespace {

graph::Member member(const std::string& id, const std::string& name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

// The JSON text of one member after `edit`, beside the text expected.
struct MemberCase {
    const char* name;
    std::function<void(graph::Member&)> edit;
    std::string expected;
};

// Ends with the closing brace that plain() leaves to it; the two are valid JSON only together.
const std::string kDefaults =
    R"("proxyTags":[],"keepProxy":false,"tts":false,"autoproxyEnabled":true})";

std::string plain(const std::string& fields) { return R"({"id":"m1",)" + fields + "," + kDefaults; }

TEST(ProjectionMemberTest, FieldRulesWriteTheWireForm) {
    // One lambda in the table captures this by reference, so it has to live until the loop has
    // run.
    const std::string pronouns150(150, 'p');
    const std::vector<MemberCase> cases = {
        {"defaults", [](graph::Member&) {}, plain(R"("displayName":"Ash")")},
        {"display name wins", [](graph::Member& m) { m.displayName = "  Ashen  "; },
         plain(R"("displayName":"Ashen")")},
        {"blank display name falls back to the name",
         [](graph::Member& m) { m.displayName = " \t\u00a0 "; }, plain(R"("displayName":"Ash")")},
        {"nothing but blanks falls back to the id",
         [](graph::Member& m) {
             // Both texts trim to nothing, so the chain of display name, name and id runs to its
             // end.
             m.displayName = "  ";
             m.name = "   ";
         },
         plain(R"("displayName":"m1")")},
        {"pronouns cut to 100 code units",
         [&](graph::Member& m) { m.pronouns = "  " + pronouns150 + "  "; },
         plain(R"("displayName":"Ash","pronouns":")" + std::string(100, 'p') + "\"")},
        {"a cut never splits a surrogate pair",
         [](graph::Member& m) {
             std::string text(99, 'a');
             // The text is now 103 bytes, past the byte shortcut, so units are counted: 99 letters
             // plus two would be 101, and the whole character goes.
             text += "\xF0\x9F\x8C\xB8";  // U+1F338, two code units
             m.pronouns = text;
         },
         plain(R"("displayName":"Ash","pronouns":")" + std::string(99, 'a') + "\"")},
        {"blank pronouns are absent", [](graph::Member& m) { m.pronouns = "   "; },
         plain(R"("displayName":"Ash")")},
        {"avatar trimmed", [](graph::Member& m) { m.avatarUrl = "  https://img.example/a.png \n"; },
         plain(R"("displayName":"Ash","avatarUrl":"https://img.example/a.png")")},
        {"ftp, schemeless and authority-less URLs are absent",
         [](graph::Member& m) {
             // Each value fails at a different check: the scheme is not http or https, the scan
             // meets a slash before a colon, and no "//" follows the colon.
             m.avatarUrl = "ftp://img.example/a.png";
             m.webhookAvatarUrl = "img.example/a.png";
             m.bannerUrl = "https:img.example/a.png";
         },
         plain(R"("displayName":"Ash")")},
        {"every URL field in order",
         [](graph::Member& m) {
             // Set in the reverse of the wire order, so the expected order cannot come from
             // assignment. The upper-case scheme is accepted and kept as written.
             m.bannerUrl = "http://b.example/";
             m.webhookAvatarUrl = "HTTPS://w.example/x?y#z";
             m.avatarUrl = "https://a.example";
         },
         plain(R"("displayName":"Ash","avatarUrl":"https://a.example",)"
               R"("webhookAvatarUrl":"HTTPS://w.example/x?y#z","bannerUrl":"http://b.example/")")},
        {"opaque red",
         [](graph::Member& m) {
             m.color = 0xFFFF0000;
             m.hasColor = true;
         },
         plain(R"("displayName":"Ash","color":"#ff0000")")},
        {"colour without the flag is absent, alpha never written",
         [](graph::Member& m) {
             m.color = 0x8012AB34;
             m.hasColor = false;
         },
         plain(R"("displayName":"Ash")")},
        {"description cut to 1000", [](graph::Member& m) { m.desc = std::string(1200, 'd'); },
         plain(R"("displayName":"Ash","description":")" + std::string(1000, 'd') + "\"")},
        {"proxy tags: prefix only, empty pair dropped, empty prefix kept beside a suffix",
         [](graph::Member& m) {
             // The first and last entries survive. An empty prefix beside a suffix is present but
             // blank, so its key is written, while a missing suffix has no key.
             m.proxyTags = {{std::string("a:"), std::nullopt},
                            {std::string(""), std::string("")},
                            {std::nullopt, std::nullopt},
                            {std::string(""), std::string(" -a")}};
         },
         R"({"id":"m1","displayName":"Ash","proxyTags":[{"prefix":"a:"},)"
         R"({"prefix":"","suffix":" -a"}],"keepProxy":false,"tts":false,"autoproxyEnabled":true})"},
        {"stored switches",
         [](graph::Member& m) {
             m.keepProxy = true;
             m.tts = true;
             // Only a stored value can give false here, as an unset one reads as true.
             m.autoproxyEnabled = false;
         },
         R"({"id":"m1","displayName":"Ash","proxyTags":[],"keepProxy":true,"tts":true,)"
         R"("autoproxyEnabled":false})"},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        graph::Member m = member("m1", "Ash");
        c.edit(m);
        const ProjectionMember projected = ProjectionMember::fromMember(m);
        EXPECT_EQ(projected.toJson().dump(), c.expected);
        // The fast text the fingerprint uses is the same JSON.
        std::string fast;
        projected.appendJsonText(fast);
        EXPECT_EQ(fast, c.expected);
    }
}

TEST(ProjectionMemberTest, FastTextEscapesLikeJson) {
    // Covers quotes, backslashes, a control byte with no short escape, and multi-byte characters.
    // The name ends in U+200B, which lies just past the trimmed range ending at U+200A and so is
    // kept.
    graph::Member m = member("m\"1\\", "Ash\x01\n\ttab \xC3\xA9 \xE2\x80\x8B");
    m.proxyTags = {{std::string("{\""), std::string("\x7f")}};
    const ProjectionMember projected = ProjectionMember::fromMember(m);
    std::string fast;
    projected.appendJsonText(fast);
    // Compares parsed values, not text, so either way of escaping a character would pass.
    EXPECT_EQ(Json::parse(fast), projected.toJson());
}

TEST(ProjectionDocumentTest, DocumentTextIsTheWireContract) {
    std::vector<graph::Member> members;
    // m2 goes in before m1, and the document must keep that order instead of sorting by id.
    members.push_back(member("m2", "Birch"));
    graph::Member templ = member("t1", "Template");
    templ.isTemplate = true;
    members.push_back(templ);
    graph::Member front = member("cf1", "Sleepy");
    front.kind = graph::MemberKind::CustomFront;
    members.push_back(front);
    graph::Member archived = member("m1", "Ash");
    archived.archived = true;
    // Neither being archived nor having this kind excludes a member, so m1 must appear in the
    // expected text.
    archived.kind = graph::MemberKind::Fusion;
    members.push_back(archived);

    // 2026-01-02T03:04:05.006Z and 7 µs.
    ProjectionDocument document = buildProjectionDocument(
        1767323045006007, members, ProjectionSystem{"aa:bb:o", "4242", "The Grove"});
    EXPECT_EQ(document.revision, "");
    // Building leaves the revision empty, so it is set before the text is taken.
    document.revision = "1767323045006007";
    EXPECT_EQ(document.toJsonText(),
              R"({"schemaVersion":2,"revision":"1767323045006007",)"
              R"("generatedAt":"2026-01-02T03:04:05.006007Z",)"
              R"("system":{"id":"aa:bb:o","ownerDiscordUserId":"4242","displayName":"The Grove"},)"
              R"("members":[{"id":"m2","displayName":"Birch","proxyTags":[],"keepProxy":false,)"
              R"("tts":false,"autoproxyEnabled":true},{"id":"m1","displayName":"Ash",)"
              R"("proxyTags":[],"keepProxy":false,"tts":false,"autoproxyEnabled":true}]})");
}

TEST(ProjectionDocumentTest, TimestampsCarryMicrosecondsOnlyWhenThereAreAny) {
    EXPECT_EQ(projectionTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(projectionTimestamp(1767323045006000), "2026-01-02T03:04:05.006Z");
    // The fraction is one microsecond: milliseconds 000, then 001.
    EXPECT_EQ(projectionTimestamp(1767323045000001), "2026-01-02T03:04:05.000001Z");
}

TEST(ProjectionDocumentTest, RevisionBounds) {
    struct Case {
        std::string revision;
        bool passes;
    };
    // The limit is on digits, not on value: nineteen nines pass, though they exceed a signed
    // 64-bit integer, and the twenty-digit number fails.
    const std::vector<Case> cases = {
        {"1", true},
        {"9999999999999999999", true},
        {"1767323045006007", true},
        {"0", false},
        {"-5", false},
        {"01", false},
        {"", false},
        {"12a", false},
        {"+7", false},
        {"10000000000000000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        if (c.passes) {
            EXPECT_NO_THROW(checkProjectionRevision(c.revision));
            continue;
        }
        try {
            checkProjectionRevision(c.revision);
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Bad state: projection revision " + c.revision +
                          " is outside the wire contract (positive, at most 19 digits)");
        }
    }
}

TEST(ProjectionDocumentTest, NonceContextJoinsComponentsWithNul) {
    const willow::WillowPath path = willow::WillowPath::create({"Ab", "c-d", "e_"}).value();
    const base::Bytes context = projectionNonceContext(path);
    // The explicit length 9 (2 + 1 + 3 + 1 + 2) is needed, since a string built from the pointer
    // alone would stop at the first NUL.
    EXPECT_EQ(std::string(context.begin(), context.end()), std::string("Ab\0c-d\0e_", 9));
}

}  // namespace
}  // namespace tambrel::sharing
