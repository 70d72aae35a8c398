/*
 * Checks the Vim and Emacs binding tables, the lookup of key sequences and the timed wait between
 * their keys. Small helpers turn a letter into a press with the key, text and modifiers it would
 * have, and pass it through KeyStroke::from, so the table tests exercise that conversion too. The
 * strokes then go one by one to lookupKeySequence, with the pending ones carried along by hand.
 * The last test leaves that to KeySequenceTracker and moves a fake clock, so the timeouts need no
 * real waiting.
 */
#include "table/keymap.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tambrel::table {
namespace {

using A = KeyAction;
using S = KeyboardNavStyle;

// Typed as flag sets rather than single modifiers, so they can be joined with | and used as the
// two branches of one conditional expression.
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;

// A press as Qt reports it: the logical key, the text produced and the modifiers held.
struct Press {
    int key;
    // Must end in a zero, because the conversion to a string view finds the length by looking for
    // it. The pointer is only borrowed: stroke() reads it at once and a KeyStroke keeps a code
    // point, so a local array is enough.
    const char16_t* text;
    Qt::KeyboardModifiers modifiers;
};

KeyStroke stroke(const Press& p) {
    const auto s = KeyStroke::from(p.key, p.text, p.modifiers);
    // Records a failure and carries on; the ASSERT macros would not compile here, as they return
    // without a value. The default stroke below then keeps an empty optional from being read.
    EXPECT_TRUE(s.has_value());
    return s.value_or(KeyStroke{});
}

// The whole sequence through the lookup, as the layer feeds it: the result of the last press.
KeymapResult run(S style, const std::vector<KeyStroke>& strokes, bool textFocused = false) {
    std::vector<KeyStroke> pending;
    KeymapResult result = KeymapMiss{};
    for (const KeyStroke& s : strokes) {
        result = lookupKeySequence(textFocused, pending, s, style);
        pending.clear();
        // A match or a miss leaves the list empty, so the next stroke starts a new sequence. For g
        // then h the first lookup sees no pending strokes and the second sees one g. The strokes
        // are copied, not moved out, because the result is still returned after the loop.
        if (auto* p = std::get_if<KeymapPending>(&result)) pending = p->strokes;
    }
    return result;
}

// Takes ASCII letters only, since the key is counted from Key_A. 'G' gives Key_G with the text G
// and Shift; 'g' gives the same key with the text g and no modifier.
KeyStroke ch(char c) {
    const char16_t text[2] = {static_cast<char16_t>(c), 0};
    const bool upper = c >= 'A' && c <= 'Z';
    const int key = upper ? Qt::Key_A + (c - 'A') : Qt::Key_A + (c - 'a');
    return stroke({key, text, upper ? kShift : kNone});
}
// The text is the control character for the letter: 'a' gives 1, 'd' gives 4, 'x' gives 24.
// Lower-case letters only.
KeyStroke ctrl(char c) {
    const char16_t text[2] = {static_cast<char16_t>(c - 'a' + 1), 0};
    return stroke({Qt::Key_A + (c - 'a'), text, kCtrl});
}
// The text stays the plain letter here, so only the Alt flag tells this press from the unmodified
// one.
KeyStroke alt(char c) {
    const char16_t text[2] = {static_cast<char16_t>(c), 0};
    return stroke({Qt::Key_A + (c - 'a'), text, kAlt});
}

TEST(Keymap, EveryVimBinding) {
    struct Case {
        // Only names the row in a failure message; the strokes are what is tested.
        const char* keys;
        std::vector<KeyStroke> strokes;
        A action;
    } const cases[] = {
        {"h", {ch('h')}, A::focusLeft},
        {"j", {ch('j')}, A::focusDown},
        {"k", {ch('k')}, A::focusUp},
        {"l", {ch('l')}, A::focusRight},
        {"w", {ch('w')}, A::focusNext},
        {"b", {ch('b')}, A::focusPrevious},
        {"o", {ch('o')}, A::activate},
        {"g g", {ch('g'), ch('g')}, A::scrollTop},
        {"G", {ch('G')}, A::scrollBottom},
        {"Ctrl+d", {ctrl('d')}, A::halfPageDown},
        {"Ctrl+u", {ctrl('u')}, A::halfPageUp},
        {"Ctrl+f", {ctrl('f')}, A::pageDown},
        {"Ctrl+b", {ctrl('b')}, A::pageUp},
        {"Escape", {stroke({Qt::Key_Escape, u"\x1b", kNone})}, A::cancel},
        {"Ctrl+[", {stroke({Qt::Key_BracketLeft, u"\x1b", kCtrl})}, A::cancel},
        {"q", {ch('q')}, A::cancel},
        {": (US)", {stroke({Qt::Key_Colon, u":", kShift})}, A::commandPalette},
        {"/ (US)", {stroke({Qt::Key_Slash, u"/", kNone})}, A::commandPalette},
        {"? (US, Shift+/)", {stroke({Qt::Key_Question, u"?", kShift})}, A::cheatSheet},
        {"F1", {stroke({Qt::Key_F1, u"", kNone})}, A::cheatSheet},
        {"y y", {ch('y'), ch('y')}, A::sideDeckCopy},
        {"d d", {ch('d'), ch('d')}, A::sideDeckCut},
        {"p", {ch('p')}, A::sideDeckPaste},
        {"g h", {ch('g'), ch('h')}, A::goHome},
        {"g d", {ch('g'), ch('d')}, A::goDeck},
        {"g s", {ch('g'), ch('s')}, A::goSettings},
        {"g k", {ch('g'), ch('k')}, A::goKeyboardSettings},
        {"g i", {ch('g'), ch('i')}, A::goIntegrations},
        {"g t", {ch('g'), ch('t')}, A::goTimeline},
        {"g c", {ch('g'), ch('c')}, A::goCompass},
        {"g r", {ch('g'), ch('r')}, A::goGroups},
        {"g a", {ch('g'), ch('a')}, A::goActions},
        {"g n", {ch('g'), ch('n')}, A::goCreate},
        // Layouts that need Shift (or not) for the punctuation: the character decides.
        {"/ (German, Shift+7)", {stroke({Qt::Key_Slash, u"/", kShift})}, A::commandPalette},
        {": (French, unshifted)", {stroke({Qt::Key_Colon, u":", kNone})}, A::commandPalette},
        {"? (German, Shift+ß)", {stroke({Qt::Key_Question, u"?", kShift})}, A::cheatSheet},
    };
    for (const auto& c : cases) {
        // The expected match is wrapped in the variant, so Pending and Miss fail the comparison
        // just as a wrong action does.
        EXPECT_EQ(run(S::Vim, c.strokes), KeymapResult(KeymapMatch{c.action})) << c.keys;
    }
    // The 36 rows above cover 33 bindings; the last three repeat punctuation as other layouts
    // report it. The count makes the test fail when a binding is added to the table without being
    // considered here.
    EXPECT_EQ(keymapTable(S::Vim).size(), 33u);
}

TEST(Keymap, EveryEmacsBinding) {
    const KeyStroke cx = ctrl('x');
    struct Case {
        const char* keys;
        std::vector<KeyStroke> strokes;
        A action;
    } const cases[] = {
        {"Ctrl+n", {ctrl('n')}, A::focusDown},
        {"Ctrl+p", {ctrl('p')}, A::focusUp},
        {"Ctrl+f", {ctrl('f')}, A::focusRight},
        {"Ctrl+b", {ctrl('b')}, A::focusLeft},
        {"Alt+f", {alt('f')}, A::focusNext},
        {"Alt+b", {alt('b')}, A::focusPrevious},
        {"Ctrl+m", {stroke({Qt::Key_M, u"\r", kCtrl})}, A::activate},
        {"Ctrl+v", {ctrl('v')}, A::pageDown},
        {"Alt+v", {alt('v')}, A::pageUp},
        {"Alt+< as comma", {stroke({Qt::Key_Comma, u"<", kAlt | kShift})}, A::scrollTop},
        {"Alt+< as less", {stroke({Qt::Key_Less, u"<", kAlt | kShift})}, A::scrollTop},
        {"Alt+> as period", {stroke({Qt::Key_Period, u">", kAlt | kShift})}, A::scrollBottom},
        {"Alt+> as greater", {stroke({Qt::Key_Greater, u">", kAlt | kShift})}, A::scrollBottom},
        {"Ctrl+g", {ctrl('g')}, A::cancel},
        {"Escape", {stroke({Qt::Key_Escape, u"\x1b", kNone})}, A::cancel},
        {"Ctrl+x k", {cx, ch('k')}, A::cancel},
        {"Alt+x", {alt('x')}, A::commandPalette},
        {"Ctrl+s", {ctrl('s')}, A::commandPalette},
        {"Ctrl+x b", {cx, ch('b')}, A::commandPalette},
        {"Ctrl+h", {ctrl('h')}, A::cheatSheet},
        {"F1", {stroke({Qt::Key_F1, u"", kNone})}, A::cheatSheet},
        {"Alt+w", {alt('w')}, A::sideDeckCopy},
        {"Ctrl+w", {ctrl('w')}, A::sideDeckCut},
        {"Ctrl+y", {ctrl('y')}, A::sideDeckPaste},
        {"Ctrl+x h", {cx, ch('h')}, A::goHome},
        {"Ctrl+x d", {cx, ch('d')}, A::goDeck},
        {"Ctrl+x s", {cx, ch('s')}, A::goSettings},
        {"Ctrl+x Ctrl+k", {cx, ctrl('k')}, A::goKeyboardSettings},
        {"Ctrl+x i", {cx, ch('i')}, A::goIntegrations},
        {"Ctrl+x t", {cx, ch('t')}, A::goTimeline},
        {"Ctrl+x c", {cx, ch('c')}, A::goCompass},
        {"Ctrl+x r", {cx, ch('r')}, A::goGroups},
        {"Ctrl+x a", {cx, ch('a')}, A::goActions},
        {"Ctrl+x n", {cx, ch('n')}, A::goCreate},
        {"Ctrl+x Shift+K", {cx, ch('K')}, A::cancel},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(S::Emacs, c.strokes), KeymapResult(KeymapMatch{c.action})) << c.keys;
    }
    // There are 35 rows for 32 bindings: Alt+< and Alt+> are each tried with two logical keys, and
    // Ctrl+x k is tried again with Shift. That last row still cancels, whereas g followed by
    // Shift+h misses in the Vim table, so a change to how Shift is treated after a prefix must
    // keep the two styles apart.
    EXPECT_EQ(keymapTable(S::Emacs).size(), 32u);
}

TEST(Keymap, MissesAndPrefixes) {
    // Has the same key and text as a plain j, which the Vim table binds, so only the check on Meta
    // can turn it away.
    const KeyStroke meta = stroke({Qt::Key_J, u"j", Qt::MetaModifier});
    struct Case {
        const char* name;
        S style;
        std::vector<KeyStroke> strokes;
        // Compared as text, which gives the number of pending strokes without spelling them out.
        std::string expected;
        bool textFocused = false;
    } const cases[] = {
        {"g alone waits", S::Vim, {ch('g')}, "KeymapPending(1)"},
        {"g z misses", S::Vim, {ch('g'), ch('z')}, "KeymapMiss()"},
        {"Shift+h is H, no binding", S::Vim, {ch('H')}, "KeymapMiss()"},
        {"g Shift+h misses", S::Vim, {ch('g'), ch('H')}, "KeymapMiss()"},
        {"Meta+j never matches", S::Vim, {meta}, "KeymapMiss()"},
        {"Alt+o is not o", S::Vim, {alt('o')}, "KeymapMiss()"},
        {"off misses everything", S::Off, {ch('j')}, "KeymapMiss()"},
        {"j in a text field types", S::Vim, {ch('j')}, "KeymapMiss()", true},
        {"g in a text field types", S::Vim, {ch('g')}, "KeymapMiss()", true},
        {"Escape in a text field cancels",
         S::Vim,
         {stroke({Qt::Key_Escape, u"\x1b", kNone})},
         "KeymapMatch(KeyAction.cancel)",
         true},
        {"Ctrl+[ in a text field cancels",
         S::Vim,
         {stroke({Qt::Key_BracketLeft, u"\x1b", kCtrl})},
         "KeymapMatch(KeyAction.cancel)",
         true},
        {"Ctrl+g in a text field cancels",
         S::Emacs,
         {ctrl('g')},
         "KeymapMatch(KeyAction.cancel)",
         true},
        {"Ctrl+x waits", S::Emacs, {ctrl('x')}, "KeymapPending(1)"},
        {"Ctrl+x Ctrl+h misses", S::Emacs, {ctrl('x'), ctrl('h')}, "KeymapMiss()"},
        {"Alt+comma without Shift",
         S::Emacs,
         {stroke({Qt::Key_Comma, u",", kAlt})},
         "KeymapMiss()"},
        {"Meta+x is not Alt+x",
         S::Emacs,
         {stroke({Qt::Key_X, u"x", Qt::MetaModifier})},
         "KeymapMiss()"},
        {"Ctrl+k alone is for the palette", S::Emacs, {ctrl('k')}, "KeymapMiss()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toText(run(c.style, c.strokes, c.textFocused)), c.expected) << c.name;
    }
}

TEST(Keymap, RecordsAndRoutes) {
    EXPECT_EQ(routeForGoAction(A::goDeck), "/deck");
    EXPECT_EQ(routeForGoAction(A::goCompass), "/compass");
    EXPECT_EQ(routeForGoAction(A::goGroups), "/groups");
    EXPECT_EQ(routeForGoAction(A::goKeyboardSettings), "/settings/keyboard");
    EXPECT_EQ(routeForGoAction(A::goTimeline), std::nullopt);
    EXPECT_EQ(routeForGoAction(A::cancel), std::nullopt);
    // The table tests rest on this equality: two variants are equal when they hold the same
    // alternative and its contents are equal.
    EXPECT_EQ(KeymapResult(KeymapMiss{}), KeymapResult(KeymapMiss{}));
    EXPECT_EQ(KeymapResult(KeymapMatch{A::goHome}), KeymapResult(KeymapMatch{A::goHome}));
    EXPECT_EQ(toText(KeymapResult(KeymapPending{{ch('g'), ch('g')}})), "KeymapPending(2)");
    EXPECT_EQ(toText(A::goKeyboardSettings), "KeyAction.goKeyboardSettings");
    // A modifier alone must not become a stroke. If it did, pressing Shift on the way to the next
    // key would itself be looked up, and a miss drops the pending strokes.
    for (int key : {int(Qt::Key_Shift), int(Qt::Key_Control), int(Qt::Key_Alt), int(Qt::Key_Meta),
                    int(Qt::Key_Super_L), int(Qt::Key_CapsLock)}) {
        EXPECT_FALSE(KeyStroke::from(key, u"", kNone)) << key;
    }
    // The key is printed in hex and does not follow the case of the character: Key_G is 0x47, the
    // code of a capital G, while the character is a small g.
    EXPECT_EQ(ch('g').toString(),
              "KeyStroke(0x47, char: g, ctrl: false, alt: false, shift: false, meta: false)");
    // The text was code 24, a control character, so the stroke carries no character and a Ctrl
    // chord has to match by its key.
    EXPECT_EQ(ctrl('x').character, std::nullopt);
}

TEST(KeySequenceTracker, WaitsOnTheFakeClockAndRestartsEachStroke) {
    tambrel::testing::FakeClock clock;
    KeySequenceTracker tracker(clock);
    const auto press = [&](const KeyStroke& s) {
        return toText(tracker.press(s, false, S::Vim, 700));
    };
    // g g within the wait scrolls to the top.
    EXPECT_EQ(press(ch('g')), "KeymapPending(1)");
    // One millisecond short of the 700 given to each press, so the first g is still held when the
    // second arrives.
    clock.advance(699);
    EXPECT_EQ(press(ch('g')), "KeymapMatch(KeyAction.scrollTop)");
    EXPECT_TRUE(tracker.pending().empty());
    // g, a pause longer than the wait, g: the second g starts afresh.
    EXPECT_EQ(press(ch('g')), "KeymapPending(1)");
    clock.advance(701);
    // Checked before another key is pressed: the timer itself forgets the stroke, not the next
    // press.
    EXPECT_TRUE(tracker.pending().empty());
    EXPECT_EQ(press(ch('g')), "KeymapPending(1)");
    // A miss drops the pending g without effect.
    EXPECT_EQ(press(ch('z')), "KeymapMiss()");
    EXPECT_TRUE(tracker.pending().empty());
    // The wait is held within 300..2000 ms.
    EXPECT_EQ(toText(tracker.press(ch('g'), false, S::Vim, 10)), "KeymapPending(1)");
    // The 10 was raised to 300, so the stroke is still held at 299 and gone at 300.
    clock.advance(299);
    EXPECT_EQ(tracker.pending().size(), 1u);
    clock.advance(1);
    EXPECT_TRUE(tracker.pending().empty());
    // The 99999 is cut to 2000: held at 1999, gone one millisecond later. The style comes with
    // each press, so one tracker can serve another table once nothing is pending.
    EXPECT_EQ(toText(tracker.press(ctrl('x'), false, S::Emacs, 99999)), "KeymapPending(1)");
    clock.advance(1999);
    EXPECT_EQ(tracker.pending().size(), 1u);
    clock.advance(1);
    EXPECT_TRUE(tracker.pending().empty());
}

}  // namespace
}  // namespace tambrel::table
