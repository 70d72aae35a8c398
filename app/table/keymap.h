#pragma once

#include <QtCore/Qt>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/preferences/setting_enums.h"

namespace tambrel::table {

// Everything a key binding can do, in declaration order (the order only lists them).
enum class KeyAction {
    focusLeft,
    focusRight,
    focusUp,
    focusDown,
    focusNext,
    focusPrevious,
    activate,
    scrollTop,
    scrollBottom,
    halfPageDown,
    halfPageUp,
    pageDown,
    pageUp,
    cancel,
    commandPalette,
    cheatSheet,
    sideDeckCopy,
    sideDeckCut,
    sideDeckPaste,
    goHome,
    goDeck,
    goSettings,
    goKeyboardSettings,
    goIntegrations,
    goTimeline,
    goCompass,
    goGroups,
    goActions,
    goCreate,
};
// "KeyAction." followed by the member's name.
[[nodiscard]] std::string toText(KeyAction action);

// The route a jump action leads to; none for every other action, goTimeline included (it opens
// the table's timeline container instead).
[[nodiscard]] std::optional<std::string_view> routeForGoAction(KeyAction action);

// One key press as the keyboard layer sees it: the logical key (a Qt::Key), the character it
// produced (none for control characters and keys without text), and the modifiers held.
struct KeyStroke {
    int key = 0;
    std::optional<char32_t> character;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;

    // A press as Qt reports it; none for a modifier key pressed alone (Control, Shift, Alt,
    // Meta/Super, AltGr, Caps Lock and the like). Meta is the Super key.
    [[nodiscard]] static std::optional<KeyStroke> from(int key, std::u16string_view text,
                                                       Qt::KeyboardModifiers modifiers);
    // "KeyStroke(<key>, char: <c or null>, ctrl: false, alt: false, shift: false, meta: false)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const KeyStroke&) const = default;
};

[[nodiscard]] bool isModifierOnlyKey(int key);

// One step of a binding. A chord made from a key alone has no character; `otherKey` is a second
// logical key taken as the same one (the comma key reported as "<" with Shift held).
struct KeyChord {
    std::optional<int> key;
    std::optional<int> otherKey;
    std::optional<char32_t> character;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
    std::optional<bool> shift;  // none: Shift is not looked at
};

// Ctrl and Alt must be as the chord says, Meta must be up. A Shift requirement is checked,
// except where both sides carry a character that is not a letter: the character decides there,
// since layouts differ on whether Shift types it ("/" is Shift+7 on a German keyboard). With
// both characters the result is whether they are equal; otherwise the logical keys decide, and
// a chord without a key does not match.
[[nodiscard]] bool chordMatches(const KeyChord& chord, const KeyStroke& stroke);

struct KeymapBinding {
    std::array<KeyChord, 2> chords;
    size_t chordCount = 1;
    KeyAction action = KeyAction::cancel;
    bool inTextFields = false;  // still fires while a text field has the focus

    [[nodiscard]] std::span<const KeyChord> sequence() const { return {chords.data(), chordCount}; }
};

// The style's table in table order (empty for off).
[[nodiscard]] std::span<const KeymapBinding> keymapTable(KeyboardNavStyle style);

// The result of one lookup.
struct KeymapMatch {
    KeyAction action = KeyAction::cancel;
    bool operator==(const KeymapMatch&) const = default;
};
struct KeymapPending {
    std::vector<KeyStroke> strokes;
    bool operator==(const KeymapPending&) const = default;
};
struct KeymapMiss {
    bool operator==(const KeymapMiss&) const = default;
};
using KeymapResult = std::variant<KeymapMatch, KeymapPending, KeymapMiss>;
// "KeymapMatch(KeyAction.goHome)", "KeymapPending(2)", "KeymapMiss()".
[[nodiscard]] std::string toText(const KeymapResult& result);

// The pending strokes followed by `stroke`, matched against the style's table: the first
// binding in table order that the strokes complete wins, even when a longer one continues them;
// else Pending while some binding continues them; else Miss. Bindings not allowed in text
// fields are skipped while one has the focus; the style off always misses.
[[nodiscard]] KeymapResult lookupKeySequence(bool textInputFocused,
                                             const std::vector<KeyStroke>& pending,
                                             const KeyStroke& stroke, KeyboardNavStyle style);

// The strokes of a half-typed sequence and the wait for its next key. Each pending stroke
// restarts the full wait; when it runs out the strokes are forgotten.
//
// Requires: `clock` outlives the tracker. UI thread only.
class KeySequenceTracker {
public:
    explicit KeySequenceTracker(Clock& clock) : m_clock(clock) {}
    ~KeySequenceTracker();
    KeySequenceTracker(const KeySequenceTracker&) = delete;
    KeySequenceTracker& operator=(const KeySequenceTracker&) = delete;

    // Looks the stroke up after the pending ones. Pending: kept, wait restarted with
    // `timeoutMs` (held within 300..2000). Match or miss: the pending strokes are dropped (a
    // miss does not replay them).
    KeymapResult press(const KeyStroke& stroke, bool textInputFocused, KeyboardNavStyle style,
                       int64_t timeoutMs);
    void clear();
    [[nodiscard]] const std::vector<KeyStroke>& pending() const { return m_pending; }

private:
    void restart(std::vector<KeyStroke> strokes, int64_t timeoutMs);

    Clock& m_clock;
    std::vector<KeyStroke> m_pending;
    Clock::TimerId m_timer = 0;
};

inline constexpr int64_t kMinSequenceTimeoutMs = 300;
inline constexpr int64_t kMaxSequenceTimeoutMs = 2000;

}  // namespace tambrel::table
