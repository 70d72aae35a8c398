#pragma once

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "core/preferences/terminology.h"
#include "widgets/icons.h"

class QBoxLayout;
class QScrollArea;
class QToolButton;

namespace tambrel::table::ui {

// One line of the help: the key sequence (chords pressed one after the other, each a list of
// key names pressed together) and what it does.
struct HelpKeyBinding {
    std::vector<std::vector<QString>> keys;
    QString label;
};

struct KeyboardHelpSection {
    QString title;
    widgets::IconKind icon = widgets::IconKind::Keyboard;
    QString subtitle;
    std::vector<HelpKeyBinding> bindings;
    QString note;  // empty: none
};

// The help written for each style (it describes the tables; it is not read from them), with the
// user's deck and system words put into their labels.
[[nodiscard]] std::vector<KeyboardHelpSection> vimHelpSections(const Terminology& words);
[[nodiscard]] std::vector<KeyboardHelpSection> emacsHelpSections(const Terminology& words);

// The number of sections that go to the left column: they take sections while fewer than half
// of all bindings are on the left; every section from the first that fails goes right.
[[nodiscard]] size_t splitHelpColumns(const std::vector<KeyboardHelpSection>& sections);

// "Ctrl x, then Ctrl k": each chord's keys joined by a blank, the chords by ", then ".
[[nodiscard]] QString spokenKeySequence(const std::vector<std::vector<QString>>& keys);

// The help of one style: a header (keyboard icon, "Vim keys" or "Emacs keys", the badge that
// reads the style's title while navigation is on and "PREVIEW" while it is off, the style's
// note, and the "Vim" / "Emacs" segments that call `onStyle`), then the seven sections, in two
// columns when at least 640 px are free for them, else in one.
class KeyboardCheatSheet : public QFrame {
    Q_OBJECT
public:
    KeyboardCheatSheet(KeyboardNavStyle shown, bool active, Terminology words,
                       std::function<void(KeyboardNavStyle)> onStyle, QWidget* parent = nullptr);

    void setShown(KeyboardNavStyle shown);
    void setActive(bool active);
    void setWords(Terminology words);
    [[nodiscard]] KeyboardNavStyle shown() const { return m_shown; }
    [[nodiscard]] bool twoColumns() const { return m_twoColumns; }
    [[nodiscard]] QLabel* badge() const { return m_badge; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QToolButton* vimSegment() const { return m_vim; }
    [[nodiscard]] QToolButton* emacsSegment() const { return m_emacs; }
    // The section titles in the left and the right column, in order (the right one is empty
    // in one column).
    [[nodiscard]] std::vector<QString> columnTitles(bool right) const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    // Makes the cards of sections [from, to) and places every card made so far.
    void addSections(const std::vector<KeyboardHelpSection>& sections, size_t from, size_t to);
    void arrange();
    void paintBadge();
    static void fitWrappedLabel(QLabel& label);

    KeyboardNavStyle m_shown;
    bool m_active;
    Terminology m_words;
    std::function<void(KeyboardNavStyle)> m_onStyle;
    bool m_twoColumns = false;
    QLabel* m_title;
    QLabel* m_badge;
    QLabel* m_note;
    QToolButton* m_vim;
    QToolButton* m_emacs;
    QWidget* m_sectionsHost;
    std::vector<QWidget*> m_sections;
    size_t m_leftCount = 0;
    uint64_t m_rebuilds = 0;
};

// The surface inside the "Keyboard shortcuts" dialog that scrolls its content; the keyboard
// layer scrolls it by 88 px for the up and down moves instead of moving the focus.
class KeyboardShortcutsSheet : public QFrame {
    Q_OBJECT
public:
    explicit KeyboardShortcutsSheet(QWidget* parent = nullptr);
    [[nodiscard]] QScrollArea* scroller() const { return m_scroll; }

private:
    QScrollArea* m_scroll;
};

// "Keyboard shortcuts": the cheat sheet of the style chosen in it (starting with `style`, or
// vim while navigation is off; choosing another style changes only what it shows) and a
// "Close" button, at most 880 by 720, over a black barrier at 60 %.
class KeyboardShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    KeyboardShortcutsDialog(KeyboardNavStyle style, Terminology words, QWidget* parent);
    [[nodiscard]] KeyboardCheatSheet* cheatSheet() const { return m_sheet; }
    [[nodiscard]] KeyboardShortcutsSheet* sheet() const { return m_surface; }

private:
    KeyboardCheatSheet* m_sheet;
    KeyboardShortcutsSheet* m_surface;
};

}  // namespace tambrel::table::ui
