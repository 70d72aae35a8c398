/*
 * Turns key strokes into navigation actions by matching them against one of two fixed tables,
 * chosen by style. KeyStroke::from reduces a key event to a key, an optional character and
 * modifier flags, and chordMatches compares that with one step of a table row. lookupKeySequence
 * holds no state: it scans the table with the strokes so far plus the new one and answers match,
 * pending or miss. KeySequenceTracker keeps the unfinished strokes between presses and drops them
 * on a match, a miss or a timeout.
 */
#include "table/keymap.h"

#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QString>
#include <algorithm>
#include <cstdio>

namespace tambrel::table {
namespace {

// The chord shapes of the tables.
constexpr KeyChord charKey(char32_t c, int key, std::optional<bool> shift = false) {
    // Shift must be up unless the caller says otherwise, which keeps g and G apart even when the
    // stroke carries no character. For characters that are not letters, chordMatches relaxes this.
    return KeyChord{key, std::nullopt, c, false, false, false, shift};
}
// Without a key there is nothing to fall back on, so a stroke that carries no character cannot
// match. Shift is left open because the character already tells: G differs from g, however it was
// typed.
constexpr KeyChord charAlone(char32_t c) {
    return KeyChord{std::nullopt, std::nullopt, c, false, false, false, std::nullopt};
}
// Matched by key, because Ctrl with a letter usually yields a control code, which KeyStroke::from
// does not keep as a character. Shift is left open, so Ctrl+Shift+D counts as Ctrl+D.
constexpr KeyChord ctrlKey(int key) {
    return KeyChord{key, std::nullopt, std::nullopt, true, false, false, std::nullopt};
}
// A second key code can be given for a chord whose key is reported differently once Shift is down.
constexpr KeyChord altKey(int key, std::optional<bool> shift = std::nullopt,
                          std::optional<int> other = std::nullopt) {
    return KeyChord{key, other, std::nullopt, false, true, false, shift};
}
constexpr KeyChord bareKey(int key) {
    return KeyChord{key, std::nullopt, std::nullopt, false, false, false, std::nullopt};
}
// The second step of g- and Ctrl+x-sequences: the character and its key, Shift not looked at.
constexpr KeyChord then(char32_t c, int key) { return charKey(c, key, std::nullopt); }

// The empty second chord is a filler for the fixed-size array; the length 1 keeps it out of the
// match.
constexpr KeymapBinding one(KeyChord chord, KeyAction action, bool inTextFields = false) {
    return KeymapBinding{{chord, KeyChord{}}, 1, action, inTextFields};
}
// Sequences are always off in text fields, so a first stroke typed there cannot start one and hold
// back the text.
constexpr KeymapBinding two(KeyChord first, KeyChord second, KeyAction action) {
    return KeymapBinding{{first, second}, 2, action, false};
}

using A = KeyAction;

constexpr KeyChord kG = charKey(U'g', Qt::Key_G);
constexpr KeyChord kCtrlX = ctrlKey(Qt::Key_X);

// An exact match wins over a longer sequence, so a key that starts a sequence must not get a row
// of its own. That is why g, y and d have no single-step row here: one for g would make every
// g-sequence unreachable.
constexpr KeymapBinding kVimTable[] = {
    one(charKey(U'h', Qt::Key_H), A::focusLeft),
    one(charKey(U'j', Qt::Key_J), A::focusDown),
    one(charKey(U'k', Qt::Key_K), A::focusUp),
    one(charKey(U'l', Qt::Key_L), A::focusRight),
    one(charKey(U'w', Qt::Key_W), A::focusNext),
    one(charKey(U'b', Qt::Key_B), A::focusPrevious),
    one(charKey(U'o', Qt::Key_O), A::activate),
    two(kG, kG, A::scrollTop),
    one(charAlone(U'G'), A::scrollBottom),
    one(ctrlKey(Qt::Key_D), A::halfPageDown),
    one(ctrlKey(Qt::Key_U), A::halfPageUp),
    one(ctrlKey(Qt::Key_F), A::pageDown),
    one(ctrlKey(Qt::Key_B), A::pageUp),
    one(bareKey(Qt::Key_Escape), A::cancel, true),
    one(ctrlKey(Qt::Key_BracketLeft), A::cancel, true),
    one(charKey(U'q', Qt::Key_Q), A::cancel),
    one(charAlone(U':'), A::commandPalette),
    one(charKey(U'/', Qt::Key_Slash), A::commandPalette),
    one(charAlone(U'?'), A::cheatSheet),
    one(bareKey(Qt::Key_F1), A::cheatSheet),
    two(charKey(U'y', Qt::Key_Y), charKey(U'y', Qt::Key_Y), A::sideDeckCopy),
    two(charKey(U'd', Qt::Key_D), charKey(U'd', Qt::Key_D), A::sideDeckCut),
    one(charKey(U'p', Qt::Key_P), A::sideDeckPaste),
    two(kG, then(U'h', Qt::Key_H), A::goHome),
    two(kG, then(U'd', Qt::Key_D), A::goDeck),
    two(kG, then(U's', Qt::Key_S), A::goSettings),
    two(kG, then(U'k', Qt::Key_K), A::goKeyboardSettings),
    two(kG, then(U'i', Qt::Key_I), A::goIntegrations),
    two(kG, then(U't', Qt::Key_T), A::goTimeline),
    two(kG, then(U'c', Qt::Key_C), A::goCompass),
    two(kG, then(U'r', Qt::Key_R), A::goGroups),
    two(kG, then(U'a', Qt::Key_A), A::goActions),
    two(kG, then(U'n', Qt::Key_N), A::goCreate),
};

// The second step of Ctrl+x sequences is the bare key (Ctrl and Alt up, Shift not looked at).
constexpr KeyChord x(int key) { return bareKey(key); }

// Ctrl+x k and Ctrl+x Ctrl+k are different rows, told apart by Ctrl on the second step: x() wants
// it released, ctrlKey() wants it held. Ctrl+x itself has no single-step row, since that would end
// the sequence at once.
constexpr KeymapBinding kEmacsTable[] = {
    one(ctrlKey(Qt::Key_N), A::focusDown),
    one(ctrlKey(Qt::Key_P), A::focusUp),
    one(ctrlKey(Qt::Key_F), A::focusRight),
    one(ctrlKey(Qt::Key_B), A::focusLeft),
    one(altKey(Qt::Key_F), A::focusNext),
    one(altKey(Qt::Key_B), A::focusPrevious),
    one(ctrlKey(Qt::Key_M), A::activate),
    one(ctrlKey(Qt::Key_V), A::pageDown),
    one(altKey(Qt::Key_V), A::pageUp),
    // Alt+< and Alt+>: the comma and period keys with Shift, which Qt may report as < and >.
    one(altKey(Qt::Key_Comma, true, Qt::Key_Less), A::scrollTop),
    one(altKey(Qt::Key_Period, true, Qt::Key_Greater), A::scrollBottom),
    one(ctrlKey(Qt::Key_G), A::cancel, true),
    one(bareKey(Qt::Key_Escape), A::cancel, true),
    two(kCtrlX, x(Qt::Key_K), A::cancel),
    one(altKey(Qt::Key_X), A::commandPalette),
    one(ctrlKey(Qt::Key_S), A::commandPalette),
    two(kCtrlX, x(Qt::Key_B), A::commandPalette),
    one(ctrlKey(Qt::Key_H), A::cheatSheet),
    one(bareKey(Qt::Key_F1), A::cheatSheet),
    one(altKey(Qt::Key_W), A::sideDeckCopy),
    one(ctrlKey(Qt::Key_W), A::sideDeckCut),
    one(ctrlKey(Qt::Key_Y), A::sideDeckPaste),
    two(kCtrlX, x(Qt::Key_H), A::goHome),
    two(kCtrlX, x(Qt::Key_D), A::goDeck),
    two(kCtrlX, x(Qt::Key_S), A::goSettings),
    two(kCtrlX, ctrlKey(Qt::Key_K), A::goKeyboardSettings),
    two(kCtrlX, x(Qt::Key_I), A::goIntegrations),
    two(kCtrlX, x(Qt::Key_T), A::goTimeline),
    two(kCtrlX, x(Qt::Key_C), A::goCompass),
    two(kCtrlX, x(Qt::Key_R), A::goGroups),
    two(kCtrlX, x(Qt::Key_A), A::goActions),
    two(kCtrlX, x(Qt::Key_N), A::goCreate),
};

// Indexed by the value of KeyAction, so the names must stand in the order of the enumerators.
constexpr const char* kActionNames[] = {
    "focusLeft",
    "focusRight",
    "focusUp",
    "focusDown",
    "focusNext",
    "focusPrevious",
    "activate",
    "scrollTop",
    "scrollBottom",
    "halfPageDown",
    "halfPageUp",
    "pageDown",
    "pageUp",
    "cancel",
    "commandPalette",
    "cheatSheet",
    "sideDeckCopy",
    "sideDeckCut",
    "sideDeckPaste",
    "goHome",
    "goDeck",
    "goSettings",
    "goKeyboardSettings",
    "goIntegrations",
    "goTimeline",
    "goCompass",
    "goGroups",
    "goActions",
    "goCreate",
};
// Catches a name that was forgotten or added, as long as goCreate stays the last enumerator. It
// compares the length, not the order.
static_assert(std::size(kActionNames) == static_cast<size_t>(KeyAction::goCreate) + 1);

// Letters show Shift through their case, while other characters may need Shift on one keyboard
// layout and not on another; chordMatches treats the two kinds differently.
bool isLetter(char32_t c) { return QChar::isLetter(static_cast<char32_t>(c)); }

}  // namespace

std::string toText(KeyAction action) {
    return std::string("KeyAction.") + kActionNames[static_cast<size_t>(action)];
}

// None does not prove that the action is no go action: goTimeline has keys in both tables but ends
// in the default. The views point at literals and stay valid.
std::optional<std::string_view> routeForGoAction(KeyAction action) {
    switch (action) {
        case A::goHome:
            return "/";
        case A::goDeck:
            return "/deck";
        case A::goSettings:
            return "/settings";
        case A::goKeyboardSettings:
            return "/settings/keyboard";
        case A::goIntegrations:
            return "/settings/integrations";
        case A::goCompass:
            return "/compass";
        case A::goGroups:
            return "/groups";
        case A::goActions:
            return "/actions";
        case A::goCreate:
            return "/create";
        default:
            return std::nullopt;
    }
}

// Pressing Ctrl for the second step of Ctrl+x Ctrl+k arrives as a key press of its own. Taken as a
// stroke, it would match no row and end the pending sequence.
bool isModifierOnlyKey(int key) {
    switch (key) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
        case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

std::optional<KeyStroke> KeyStroke::from(int key, std::u16string_view text,
                                         Qt::KeyboardModifiers modifiers) {
    if (key == 0 || key == Qt::Key_unknown || isModifierOnlyKey(key)) return std::nullopt;
    KeyStroke stroke;
    stroke.key = key;
    // Counting code points rather than UTF-16 units lets a character made of a surrogate pair
    // count as one. Text of several characters leaves the character unset, so the stroke is then
    // matched by its key.
    const QString chars = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    const auto codePoints = chars.toUcs4();
    // One printable character; Ctrl+letter's control codes and Escape's count as none.
    if (codePoints.size() == 1 && codePoints.front() >= 0x20 && codePoints.front() != 0x7f) {
        stroke.character = static_cast<char32_t>(codePoints.front());
    }
    stroke.ctrl = modifiers.testFlag(Qt::ControlModifier);
    stroke.alt = modifiers.testFlag(Qt::AltModifier);
    stroke.shift = modifiers.testFlag(Qt::ShiftModifier);
    stroke.meta = modifiers.testFlag(Qt::MetaModifier);
    return stroke;
}

// Pressing g gives "KeyStroke(0x47, char: g, ctrl: false, alt: false, shift: false, meta: false)".
std::string KeyStroke::toString() const {
    char keyText[16];
    std::snprintf(keyText, sizeof keyText, "0x%x", static_cast<unsigned>(key));
    std::string c = "null";
    if (character) c = QString::fromUcs4(&*character, 1).toStdString();
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    return std::string("KeyStroke(") + keyText + ", char: " + c + ", ctrl: " + flag(ctrl) +
           ", alt: " + flag(alt) + ", shift: " + flag(shift) + ", meta: " + flag(meta) + ")";
}

bool chordMatches(const KeyChord& chord, const KeyStroke& stroke) {
    // Ctrl and Alt must be equal both ways, so d does not match while Ctrl is held and Ctrl+D is
    // left to its own row.
    if (stroke.ctrl != chord.ctrl || stroke.alt != chord.alt) return false;
    if (stroke.meta) return false;
    const bool bothCharacters = chord.character.has_value() && stroke.character.has_value();
    // Shift is overlooked when both sides have a character and the chord's is not a letter. On a
    // layout where the slash is typed as Shift+7, the stroke has Shift down and the character '/',
    // and still matches the slash row.
    if (chord.shift && stroke.shift != *chord.shift &&
        !(bothCharacters && !isLetter(*chord.character))) {
        return false;
    }
    // When both sides have a character it decides alone, so shortcuts follow the letters of the
    // layout. The key codes below serve chords or strokes without one.
    if (bothCharacters) return *chord.character == *stroke.character;
    if (!chord.key) return false;
    return stroke.key == *chord.key || (chord.otherKey && stroke.key == *chord.otherKey);
}

std::span<const KeymapBinding> keymapTable(KeyboardNavStyle style) {
    switch (style) {
        case KeyboardNavStyle::Vim:
            return kVimTable;
        case KeyboardNavStyle::Emacs:
            return kEmacsTable;
        case KeyboardNavStyle::Off:
            break;
    }
    return {};
}

std::string toText(const KeymapResult& result) {
    if (const auto* match = std::get_if<KeymapMatch>(&result)) {
        return "KeymapMatch(" + toText(match->action) + ")";
    }
    if (const auto* pending = std::get_if<KeymapPending>(&result)) {
        return "KeymapPending(" + std::to_string(pending->strokes.size()) + ")";
    }
    return "KeymapMiss()";
}

// In the Vim table, g matches the first step of several rows and gives pending; d after it
// completes the row for goDeck. With j instead, no row fits g j, so the answer is a miss: j is not
// tried again on its own as focusDown.
KeymapResult lookupKeySequence(bool textInputFocused, const std::vector<KeyStroke>& pending,
                               const KeyStroke& stroke, KeyboardNavStyle style) {
    if (style == KeyboardNavStyle::Off) return KeymapMiss{};
    std::vector<KeyStroke> candidate = pending;
    candidate.push_back(stroke);
    std::optional<KeyAction> exact;
    bool continues = false;
    for (const KeymapBinding& binding : keymapTable(style)) {
        if (textInputFocused && !binding.inTextFields) continue;
        const auto chords = binding.sequence();
        // A row shorter than the strokes so far cannot match, and skipping it also keeps chords[i]
        // in range.
        if (chords.size() < candidate.size()) continue;
        bool all = true;
        for (size_t i = 0; i < candidate.size() && all; ++i) {
            all = chordMatches(chords[i], candidate[i]);
        }
        if (!all) continue;
        if (chords.size() == candidate.size()) {
            // The first matching row wins, so the order of rows decides if two of them accept the
            // same stroke.
            if (!exact) exact = binding.action;
        } else {
            continues = true;
        }
    }
    // A complete match is answered at once, even if a longer row could still go on; no timeout is
    // waited for.
    if (exact) return KeymapMatch{*exact};
    if (continues) return KeymapPending{std::move(candidate)};
    return KeymapMiss{};
}

// The timer's callback captures this, so it must not fire after the tracker is gone.
KeySequenceTracker::~KeySequenceTracker() { m_clock.cancelTimer(m_timer); }

KeymapResult KeySequenceTracker::press(const KeyStroke& stroke, bool textInputFocused,
                                       KeyboardNavStyle style, int64_t timeoutMs) {
    KeymapResult result = lookupKeySequence(textInputFocused, m_pending, stroke, style);
    if (auto* pending = std::get_if<KeymapPending>(&result)) {
        // The strokes are copied, not moved, because the result returned below still has to carry
        // them.
        restart(pending->strokes, timeoutMs);
    } else {
        clear();
    }
    return result;
}

void KeySequenceTracker::clear() {
    m_clock.cancelTimer(m_timer);
    m_timer = 0;
    m_pending.clear();
}

// Each further stroke of an unfinished sequence cancels the old timer and gets the full wait
// again.
void KeySequenceTracker::restart(std::vector<KeyStroke> strokes, int64_t timeoutMs) {
    m_clock.cancelTimer(m_timer);
    m_pending = std::move(strokes);
    // A timeout outside the two limits is pulled to the nearer one, so zero or a negative value
    // cannot drop a sequence before its second key.
    const int64_t wait = std::clamp(timeoutMs, kMinSequenceTimeoutMs, kMaxSequenceTimeoutMs);
    m_timer = m_clock.startTimer(wait, [this] {
        // The timer has fired, so its id is forgotten before anything could cancel it again. The
        // strokes waiting until now are dropped without an action.
        m_timer = 0;
        m_pending.clear();
    });
}

}  // namespace tambrel::table
