/*
 * Pins down the exact text, colours and numbers that the shell's helpers return for given inputs,
 * so a change of wording or of a threshold shows up here first. Where a test has many cases, it
 * keeps input and expected result side by side in a local table and loops over it with non-fatal
 * checks, so one run reports each row that fails. The tests keep no state between them and can run
 * in any order. Time comes from a fake clock; the version check at the end is the one that reads
 * the running build's own data.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ios>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/errors.h"
#include "core/secure_storage/secure_storage.h"
#include "core/time_helpers.h"
#include "shell/build_info.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "shell/internal_links.h"
#include "shell/nav_frame_text.h"
#include "shell/skeleton.h"
#include "shell/unsaved_edits.h"
#include "testing/fake_clock.h"

namespace tambrel::shell {
namespace {

// Builds the error and wraps it without a throw at the call site. The pointer keeps the type named
// in E, and that type, not the message, is what the expected sentences depend on.
template <typename E, typename... Args>
std::exception_ptr failure(Args&&... args) {
    return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

TEST(FriendlyErrorSentence, NamesTheKindOfFailure) {
    // Shared by three rows: a socket error, a refused connection from the standard library and a
    // broken HTTP exchange must read the same to the user.
    const std::string dropped = "the connection dropped. Check your network and try again.";
    struct Case {
        std::string_view name;
        std::exception_ptr error;
        std::string reason;
    };
    // Both filesystem_error and ios_base::failure derive from system_error, yet the three rows
    // expect three different sentences. Code that tells them apart by base class has to test the
    // derived types first, or a denied file would be reported as a dropped connection. The JSON
    // error goes through its library's create() because its constructor is private, and a null
    // pointer must give the general sentence.
    const Case cases[] = {
        {"socket", failure<SocketError>("refused"), dropped},
        {"errc refused",
         failure<std::system_error>(std::make_error_code(std::errc::connection_refused)), dropped},
        {"http protocol", failure<HttpProtocolError>("bad chunk"), dropped},
        {"timeout", failure<TimeoutError>("slow"),
         "it took too long to respond. Try again in a moment."},
        {"file", failure<FileSystemError>(QStringLiteral("denied"), QStringLiteral("/x")),
         "this device wouldn't let us read or write that file."},
        {"std file",
         failure<std::filesystem::filesystem_error>(
             "x", std::make_error_code(std::errc::permission_denied)),
         "this device wouldn't let us read or write that file."},
        {"format", failure<FormatError>("bad"), "the data wasn't in the format we expected."},
        {"json", std::make_exception_ptr(nlohmann::json::parse_error::create(101, 1, "x", nullptr)),
         "the data wasn't in the format we expected."},
        {"platform", failure<PlatformCallError>("no"), "this device turned the request down."},
        {"tls", failure<IoError>("certificate"),
         "something went wrong talking to the network. Try again."},
        {"stream", failure<std::ios_base::failure>("eof"),
         "something went wrong talking to the network. Try again."},
        {"other", failure<std::runtime_error>("x"),
         "something went wrong. Try again, and let us know if it sticks."},
        {"plain error", failure<Error>("x"),
         "something went wrong. Try again, and let us know if it sticks."},
        {"missing", nullptr, "something went wrong. Try again, and let us know if it sticks."},
        // The sentence never carries the failure's own text, so no "Bad state:" lead reaches
        // the screen through it.
        {"state", failure<StateError>(QStringLiteral("No active graph store")),
         "something went wrong. Try again, and let us know if it sticks."},
    };
    for (const auto& c : cases) {
        // The second argument completes "Couldn't ...", so callers pass a bare verb phrase with no
        // capital or full stop.
        EXPECT_EQ(friendlyErrorSentence(c.error, "save this"),
                  "Couldn't save this \u2014 " + c.reason)
            << c.name;
    }
    // A caller that already knows the kind of failure gets the same sentence as the timeout row
    // above, with no exception needed.
    EXPECT_EQ(friendlyErrorSentence(FailureKind::Timeout, "save this"),
              "Couldn't save this \u2014 it took too long to respond. Try again in a moment.");
}

// Checks only the opening and one key phrase of each sentence, so the words between them may
// change freely. The reason and the remedy must both stay.
TEST(FriendlyErrorSentence, KeyringFailuresSayWhyAndWhatToDo) {
    struct Case {
        std::exception_ptr error;
        std::string lead;
        std::string todo;
    };
    // The middle row's message is a D-Bus error name, which gives the check for leaked platform
    // text something to find.
    const Case cases[] = {
        {failure<KeyringLockedError>("IsLocked"),
         "Couldn't save this \u2014 the system keyring is locked", "unlock the keyring"},
        {failure<SecureStorageUnavailableError>("org.freedesktop.DBus.Error.ServiceUnknown"),
         "Couldn't save this \u2014 no system keyring is running", "start your desktop's keyring"},
        {failure<KeyringNoAnswerError>("timed out"),
         "Couldn't save this \u2014 the system keyring didn't answer in time", "unlock it"},
    };
    for (const auto& c : cases) {
        const std::string sentence = friendlyErrorSentence(c.error, "save this");
        EXPECT_TRUE(sentence.starts_with(c.lead)) << sentence;
        EXPECT_NE(sentence.find(c.todo), std::string::npos) << sentence;
        EXPECT_NE(sentence.find("Your data is safe"), std::string::npos) << sentence;
        // The platform's words stay in the log.
        EXPECT_EQ(sentence.find("org.freedesktop"), std::string::npos) << sentence;
    }
}

TEST(Color, ContrastingTextColor) {
    struct Case {
        Argb background;
        Argb text;
    };
    // The two greys fix the switching point: 0x75 still takes white text and 0x76 already takes
    // black. That matches WCAG contrast, where black and white are equally readable at a relative
    // luminance of about 0.179; these greys lie at about 0.178 and 0.181. Pure red (0.213)
    // therefore takes black and pure blue (0.072) takes white.
    const Case cases[] = {
        {0xFFFFFFFF, 0xFF000000}, {0xFF000000, 0xFFFFFFFF}, {0xFFFF0000, 0xFF000000},
        {0xFF0000FF, 0xFFFFFFFF}, {0xFF00FF00, 0xFF000000}, {0xFF757575, 0xFFFFFFFF},
        {0xFF767676, 0xFF000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contrastingTextColor(c.background), c.text) << colorToHex(c.background);
    }
}

TEST(Color, DarkenAndLightenKeepHueSaturationAndAlpha) {
    // Has hue 210, lightness 0.4 and a half-transparent alpha, so a lost alpha or a shifted hue
    // would be visible.
    const Argb c = 0x80336699;
    EXPECT_NEAR(toHsl(darkenColor(c, 0)).lightness, toHsl(c).lightness, 0.005);
    EXPECT_NEAR(toHsl(lightenColor(c, 0)).lightness, toHsl(c).lightness, 0.005);
    // The mask drops the alpha byte, leaving only the colour to compare: the full amount reaches
    // pure white here and pure black below.
    EXPECT_EQ(lightenColor(c, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(darkenColor(c, 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(alphaOf(darkenColor(c, 0.5)), 0x80);
    // Halving the lightness from 0.4 to 0.2 gives channels of 25.5, 51 and 76.5. Rounding them to
    // whole bytes can turn the hue by about 0.6 degrees, hence the tolerance of one degree.
    const Hsl half = toHsl(darkenColor(c, 0.5));
    EXPECT_NEAR(half.lightness, toHsl(c).lightness * 0.5, 0.005);
    EXPECT_NEAR(half.hue, toHsl(c).hue, 1.0);
}

TEST(TimeHelpers, NotLaterThanNow) {
    testing::FakeClock clock(1'000'000);
    // A time ahead of the clock is pulled back to now; earlier or equal times pass unchanged.
    EXPECT_EQ(notLaterThanNow(1'060'000, std::nullopt, clock), 1'000'000);
    EXPECT_EQ(notLaterThanNow(990'000, std::nullopt, clock), 990'000);
    EXPECT_EQ(notLaterThanNow(1'000'000, std::nullopt, clock), 1'000'000);
    // An explicit limit applies even when the clock is far past it: 500 is cut to 400 although now
    // is 1,000,000.
    EXPECT_EQ(notLaterThanNow(500, 400, clock), 400);
}

TEST(Skeleton, SheenAndShapes) {
    const ThemeLook look = defaultThemeLook();
    // The still phase puts the band in the middle: its outer stops lie 0.4 to each side of 0.5,
    // and the centre stop carries the highlight.
    const Sheen still = sheenFor(look, kStillShimmerPhase, 0);
    EXPECT_DOUBLE_EQ(still.t, 0.5);
    EXPECT_DOUBLE_EQ(still.m, 0.5);
    EXPECT_DOUBLE_EQ(still.stops[0].position, 0.1);
    EXPECT_DOUBLE_EQ(still.stops[4].position, 0.9);
    EXPECT_EQ(still.stops[2].color, still.highlight);
    // Offsets wrap into 0..1, negative ones too.
    EXPECT_NEAR(sheenFor(look, 0.9, 0.21).t, 0.11, 1e-9);
    EXPECT_NEAR(sheenFor(look, 0.0, -0.25).t, 0.75, 1e-9);
    // Opacities 0.45 / 0.66 times the pulse; 0.85 / 0.95 in high contrast (pulse 0.92 at t=0.5).
    EXPECT_NEAR(alphaOf(still.base), 255 * 0.45 * 0.92, 1.0);
    // 255 * 0.66 * 0.92 is about 154.8, while a stored alpha is a whole number, so a difference of
    // up to one is allowed.
    EXPECT_NEAR(alphaOf(still.highlight), 255 * 0.66 * 0.92, 1.0);
    const Sheen hc = sheenFor(basePaletteFor(ThemeSlot::HighContrastDark), 0.5, 0);
    EXPECT_NEAR(alphaOf(hc.base), 255 * 0.85 * 0.92, 1.0);
    EXPECT_NEAR(alphaOf(hc.highlight), 255 * 0.95 * 0.92, 1.0);

    // With no sizes given the radius is 8. A second argument of 12 gives 6, and an explicit first
    // argument wins over it.
    EXPECT_EQ(skeletonRadius(std::nullopt, std::nullopt), 8);
    EXPECT_EQ(skeletonRadius(std::nullopt, 12.0), 6);
    EXPECT_EQ(skeletonRadius(3.0, 12.0), 3);
    // Widths grow by 0.16 a tile and start again at the fourth, so the placeholders look uneven
    // but stay the same on every run.
    const double titles[] = {0.45, 0.61, 0.77, 0.45};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(tileTitleWidthFactor(j), titles[j], 1e-9);
    EXPECT_DOUBLE_EQ(chartBarHeightFactor(14), chartBarHeightFactor(0));
    EXPECT_DOUBLE_EQ(formLabelWidth(2), 102);
}

TEST(NavFrameText, Labels) {
    // The match form appears only for a query with visible characters. A blank one, even of
    // spaces, gives the plain total, with the singular noun for 1.
    EXPECT_EQ(matchCountLabel(2, 7, "member", "members", "ali"), "2 / 7 match");
    EXPECT_EQ(matchCountLabel(0, 7, "member", "members", "  "), "7 members");
    EXPECT_EQ(matchCountLabel(0, 1, "member", "members", ""), "1 member");
    // A total of zero counts as finished rather than dividing by zero, and an overshoot such as 5
    // of 4 is capped at 1. An unknown total gives no fraction at all.
    EXPECT_EQ(transferFraction(3, 0), 1.0);
    EXPECT_EQ(transferFraction(5, 4), 1.0);
    EXPECT_EQ(transferFraction(1, 4), 0.25);
    EXPECT_FALSE(transferFraction(3, std::nullopt));
    // 42.5 rounds up to 43; rounding halves to even would give 42.
    EXPECT_EQ(percentText(0.425), "43 percent");
    EXPECT_EQ(switcherRowSubtitle(true, "", 12), "12 mem");
    EXPECT_EQ(switcherRowSubtitle(true, "gensokyo", 12), "gensokyo \u00b7 12 mem");
    EXPECT_EQ(switcherRowSubtitle(false, "ignored", 3), "3 mem");
    // The first argument decides which parts fit: the arrow appears from 100 on, while the icon is
    // already there at 99 but not at 84. With the flag false, even 300 gives no arrow.
    EXPECT_FALSE(systemChipParts(84, true).kindIcon);
    EXPECT_TRUE(systemChipParts(99, true).kindIcon);
    EXPECT_FALSE(systemChipParts(99, true).arrow);
    EXPECT_TRUE(systemChipParts(100, true).arrow);
    EXPECT_FALSE(systemChipParts(300, false).arrow);
    EXPECT_EQ(systemChipName(std::nullopt), "Tambrel");
    EXPECT_EQ(systemChipName(""), "Tambrel");
    EXPECT_EQ(deleteSystemTitle("Ash"), "Delete \"Ash\"?");
}

TEST(InternalLinks, WhatATappedLinkDoes) {
    using Kind = InternalLinkAction::Kind;
    struct Case {
        std::optional<std::string_view> target;
        bool callback;
        InternalLinkAction action;
    };
    // An empty host, "here" and "pk123" all count as the current system; another host only gets a
    // message. Without the callback, a full member link falls back to a route whose path is
    // singular (/members/m1 becomes /member/m1), but the short "member:" form does nothing. Among
    // outside schemes, the https and mailto rows open externally, while file and javascript must
    // give the empty action.
    const Case cases[] = {
        {std::nullopt, true, {}},
        {"", true, {}},
        {"member:", true, {Kind::OpenMember, ""}},
        {"member:m1", true, {Kind::OpenMember, "m1"}},
        {"member:m1", false, {}},
        {"tambrel:///members/m1", true, {Kind::OpenMember, "m1"}},
        {"tambrel:///members/m1", false, {Kind::PushRoute, "/member/m1"}},
        {"tambrel://here/members/m1", true, {Kind::OpenMember, "m1"}},
        {"tambrel://pk123/members/m1", false, {Kind::PushRoute, "/member/m1"}},
        {"tambrel://elsewhere/members/m1",
         true,
         {Kind::ShowMessage, std::string(kLinkIntoOtherSystem)}},
        {"tambrel:///front-events/f1", true, {Kind::ShowMessage, std::string(kLinkCannotOpen)}},
        {"tambrel:///tags/t1", true, {Kind::PushRoute, "/tag/t1"}},
        {"tambrel:nothing", true, {}},
        {"https://example.com/a?b=c", true, {Kind::OpenExternal, "https://example.com/a?b=c"}},
        {"mailto:someone@example.com", true, {Kind::OpenExternal, "mailto:someone@example.com"}},
        {"file:///etc/passwd", true, {}},
        {"javascript:alert(1)", true, {}},
        {"not a url", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveInternalLink(c.target, c.callback, "here", "pk123"), c.action)
            << c.target.value_or("(none)");
    }
}

TEST(UnsavedEdits, KeysAndHintsFollowTheStyle) {
    using C = UnsavedEditsChoice;
    EXPECT_EQ(toText(C::Discard), "UnsavedEditsChoice.discard");
    struct Case {
        KeyboardNavStyle style;
        int key;
        Qt::KeyboardModifiers mods;
        std::optional<C> choice;
    };
    // Vim takes bare letters and Emacs the same letters with Ctrl; the wrong modifier gives no
    // choice, so the key stays free for other uses. The keypad flag is ignored, but an added Shift
    // is not. With the style off, even Escape chooses nothing.
    const Case cases[] = {
        {KeyboardNavStyle::Off, Qt::Key_S, Qt::NoModifier, std::nullopt},
        {KeyboardNavStyle::Off, Qt::Key_Escape, Qt::NoModifier, std::nullopt},
        {KeyboardNavStyle::Vim, Qt::Key_S, Qt::NoModifier, C::Save},
        {KeyboardNavStyle::Vim, Qt::Key_D, Qt::NoModifier, C::Discard},
        {KeyboardNavStyle::Vim, Qt::Key_Escape, Qt::NoModifier, C::Cancel},
        {KeyboardNavStyle::Vim, Qt::Key_S, Qt::ControlModifier, std::nullopt},
        {KeyboardNavStyle::Emacs, Qt::Key_G, Qt::ControlModifier, C::Cancel},
        {KeyboardNavStyle::Emacs, Qt::Key_D, Qt::ControlModifier, C::Discard},
        {KeyboardNavStyle::Emacs, Qt::Key_S, Qt::ControlModifier | Qt::KeypadModifier, C::Save},
        {KeyboardNavStyle::Emacs, Qt::Key_D, Qt::NoModifier, std::nullopt},
        {KeyboardNavStyle::Emacs, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unsavedEditsChoiceForKey(c.style, c.key, c.mods), c.choice)
            << enumName(c.style) << " " << c.key;
    }
}

TEST(BuildInfo, BootLineAndFailureDetails) {
    const BuildInfo info{"ca4fca2", "2026.3.8+4242", "2026-11-05T05:37:13Z"};
    EXPECT_EQ(bootMessage(info), "boot, ca4fca2 2026.3.8+4242 @ 2026-11-05T05:37:13Z");
    // The error and the stack are each set off by a blank line, and the stack's own line breaks
    // are kept.
    EXPECT_EQ(startFailureDetails(info, "E", "S1\nS2"),
              "Tambrel ca4fca2 (2026.3.8+4242, 2026-11-05T05:37:13Z)\n\nE\n\nS1\nS2");
    // Holds the build's real version, so raising the version means changing this line too. The
    // commit differs from build to build, so it need only be present.
    EXPECT_EQ(buildInfo().version, "2026.3.8+4242");
    EXPECT_FALSE(buildInfo().commit.empty());
}

}  // namespace
}  // namespace tambrel::shell
