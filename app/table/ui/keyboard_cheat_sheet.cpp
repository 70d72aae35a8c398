/*
 * Builds the shortcut sheet for the Vim and Emacs styles and the dialog that shows it. Two
 * functions give the sections as data; rebuild() turns them into cards, in two batches, whenever
 * the style, the active state or the words change. arrange() spreads the cards over one or two
 * columns by the width at hand, using the split that splitHelpColumns() worked out from the number
 * of bindings. Wrapped labels are fitted through an event filter as they get their width. Cards
 * are appended to m_sections in section order, and the column rules and the show loop rely on
 * that.
 */
#include "table/ui/keyboard_cheat_sheet.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/text.h"
#include "table/ui/arrange_handle.h"
#include "widgets/key_caps.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

// Measured on the sections' host, inside the sheet's margins: 639 px gives one column, 640 px
// gives two.
constexpr int kTwoColumnWidth = 640;
constexpr int kKeysColumnWidth = 150;
// The least room the shortcuts dialog leaves between itself and the window's edges.
constexpr int kWindowMargin = 16;

// Gives the free functions here a translation look-up under one fixed context; a text without a
// translation comes back as it stands.
QString tr(const char* text) { return QCoreApplication::translate("KeyboardCheatSheet", text); }

// "Ctrl+x, Ctrl+k" -> {{"Ctrl", "x"}, {"Ctrl", "k"}}.
std::vector<std::vector<QString>> seq(const char* text) {
    // Splitting is on a comma with a space and then on a plus, so neither can be a key in this
    // notation. A lone "G" becomes {{"G"}}, and the space matters: "g,g" would be one key.
    std::vector<std::vector<QString>> chords;
    for (const QString& chord : QString::fromUtf8(text).split(QStringLiteral(", "))) {
        std::vector<QString> keys;
        for (const QString& key : chord.split(QLatin1Char('+'))) keys.push_back(key);
        chords.push_back(std::move(keys));
    }
    return chords;
}

HelpKeyBinding b(const char* keys, const QString& label) { return {seq(keys), label}; }

QString deckLine(const Terminology& words) {
    return tr("The %1").arg(toQString(Terminology::word(words.deckLabel, TerminologyCase::Lower)));
}
// `text` must be the untranslated literal with its %1: it is the key of the look-up, so filling in
// the word first would find no translation.
QString pasteLine(const char* text, const Terminology& words) {
    return tr(text).arg(toQString(words.systemWordLower()));
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double luminance(shell::Argb c) {
    const auto channel = [](int v) {
        const double x = v / 255.0;
        // Channel values 0 to 10 take the straight part (10 / 255 is about 0.0392), 11 and up the
        // curve.
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const QColor q = widgets::toQColor(c);
    return 0.2126 * channel(q.red()) + 0.7152 * channel(q.green()) + 0.0722 * channel(q.blue());
}

// The lighter colour goes on top whichever argument it is, so the order does not matter and the
// result runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white. The 0.05 also
// keeps the divisor above zero.
double contrast(shell::Argb a, shell::Argb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The accent or its deep shade, whichever reads better on the sheet's surfaces; the primary
// text colour when neither reads well enough for small text.
shell::Argb readableAccent(const shell::ThemeLook& look) {
    // A colour counts by its poorest contrast over the three surfaces, since the same colour must
    // read on each of them.
    const auto worst = [&](shell::Argb c) {
        return std::min({contrast(c, look.surface), contrast(c, look.surfaceHigh),
                         contrast(c, look.background)});
    };
    const shell::Argb best =
        worst(look.accent) >= worst(look.accentDeep) ? look.accent : look.accentDeep;
    // 4.5 is the WCAG AA minimum for normal text. With worst cases of 3.8 for the accent and 4.2
    // for its deep shade, the deep shade is best but still too weak, and the primary text colour
    // is returned.
    return worst(best) >= 4.5 ? best : look.textPrimary;
}

}  // namespace

// Built anew on each call, so the texts follow the current translation and `words`. The order of
// the sections is the reading order on the sheet, and the number of bindings in each decides where
// the columns part, so adding a binding can move a card to the other column.
std::vector<KeyboardHelpSection> vimHelpSections(const Terminology& words) {
    using I = widgets::IconKind;
    // Fields in order: title, icon, subtitle, bindings, note. An empty note, as in the section on
    // finding things, makes sectionCard() leave the note row out.
    return {
        {tr("Move the focus"),
         I::Move,
         tr("Focus follows each screen's own layout."),
         {b("h", tr("Left")), b("j", tr("Down")), b("k", tr("Up")), b("l", tr("Right")),
          b("w", tr("Next thing you can reach")), b("b", tr("Previous thing you can reach")),
          b("o", tr("Open what is focused")), b("Enter", tr("Open it too — built in, always on"))},
         tr("On the card table, j and k step a row of cards. In a settings list they step a row "
            "of settings.")},
        {tr("Scroll the page"),
         I::UnfoldMore,
         tr("Whichever list the focus is sitting in."),
         {b("g, g", tr("Jump to the top")), b("G", tr("Jump to the bottom")),
          b("Ctrl+d", tr("Half a screen down")), b("Ctrl+u", tr("Half a screen up")),
          b("Ctrl+f", tr("A full screen down")), b("Ctrl+b", tr("A full screen up"))},
         tr("j and k scroll by themselves once the focus runs out of places to go, so a long "
            "read-only page still moves.")},
        {tr("Back out"),
         I::KeyboardReturn,
         tr("The same key, one step at a time."),
         {b("Esc", tr("Leave a text field — press again to close the screen")),
          b("Ctrl+[", tr("The same as Esc")), b("q", tr("Close this screen"))},
         tr("Leaving a screen with unsaved edits still asks whether to save, discard, or stay.")},
        {tr("Jump to a screen"),
         I::NorthEast,
         tr("g is the leader. Press g, then the letter."),
         {b("g, h", tr("Home — the card table")), b("g, d", deckLine(words)),
          b("g, s", tr("Settings")), b("g, k", tr("Keyboard settings — this sheet")),
          b("g, i", tr("Integrations")), b("g, t", tr("Timeline")), b("g, c", tr("Compass")),
          b("g, r", tr("Groups")), b("g, a", tr("Action history")),
          b("g, n", tr("Create something new"))},
         tr("Jumps stack up, so Esc walks back out the way you came in. g h unwinds to the "
            "table.")},
        {tr("Find things"),
         I::Search,
         tr("Search, commands, and this sheet."),
         {b("/", tr("Search — the screen's own box if it has one, else the palette")),
          b(":", tr("Command palette")), b("?", tr("This cheat sheet, from anywhere")),
          b("F1", tr("The same sheet, on a key of its own"))},
         {}},
        {tr("The side deck"),
         I::ContentPaste,
         tr("Yank a card onto the tray, and put it back somewhere else."),
         {b("y, y", tr("Yank the focused card onto the tray")),
          b("d, d", tr("Yank it marked as a move rather than a copy")),
          b("p", pasteLine("Paste the last staged card into the active %1", words))},
         tr("A card is focused by walking the deck with j and k, so yy and dd work on the deck "
            "screen. Dragging a card onto the tray still does the same thing.")},
        {tr("Inside a text field"),
         I::Edit,
         tr("Typing is typing. Nothing is swallowed."),
         {b("Esc", tr("Leave the field and go back to normal mode"))},
         tr("Vim mode does not add normal-mode editing inside fields — only the way out of "
            "one.")},
    };
}

// Has the same seven sections in the same order as the Vim list. Some chords stand in two
// sections: Ctrl+f is "Right" when moving the focus and "Forward one character" inside a text
// field, so the two entries are no duplicates to be merged.
std::vector<KeyboardHelpSection> emacsHelpSections(const Terminology& words) {
    using I = widgets::IconKind;
    return {
        {tr("Move the focus"),
         I::Move,
         tr("Focus follows each screen's own layout."),
         {b("Ctrl+n", tr("Down")), b("Ctrl+p", tr("Up")), b("Ctrl+f", tr("Right")),
          b("Ctrl+b", tr("Left")), b("Alt+f", tr("Next thing you can reach")),
          b("Alt+b", tr("Previous thing you can reach")), b("Ctrl+m", tr("Open what is focused")),
          b("Enter", tr("Open it too — built in, always on"))},
         tr("Alt is Option on a Mac. Ctrl-n and Ctrl-p fall through to the text field when the "
            "caret is in one.")},
        {tr("Scroll the page"),
         I::UnfoldMore,
         tr("Whichever list the focus is sitting in."),
         {b("Ctrl+v", tr("A screen down")), b("Alt+v", tr("A screen up")),
          b("Alt+<", tr("Jump to the top")), b("Alt+>", tr("Jump to the bottom"))},
         tr("Ctrl-n and Ctrl-p scroll by themselves once the focus runs out of places to go, so "
            "a long read-only page still moves.")},
        {tr("Back out"),
         I::KeyboardReturn,
         tr("One quit key, one step at a time."),
         {b("Ctrl+g", tr("Leave a field — press again to close the screen")),
          b("Ctrl+x, k", tr("Close this screen")), b("Esc", tr("The same as Ctrl-g"))},
         tr("Leaving a screen with unsaved edits still asks whether to save, discard, or stay.")},
        {tr("Jump to a screen"),
         I::NorthEast,
         tr("Ctrl-x is the prefix. Press it, then the letter."),
         {b("Ctrl+x, h", tr("Home — the card table")), b("Ctrl+x, d", deckLine(words)),
          b("Ctrl+x, s", tr("Settings")), b("Ctrl+x, Ctrl+k", tr("Keyboard settings — this sheet")),
          b("Ctrl+x, i", tr("Integrations")), b("Ctrl+x, t", tr("Timeline")),
          b("Ctrl+x, c", tr("Compass")), b("Ctrl+x, r", tr("Groups")),
          b("Ctrl+x, a", tr("Action history")), b("Ctrl+x, n", tr("Create something new"))},
         tr("Jumps stack up, so Ctrl-g walks back out the way you came in. Ctrl-x h unwinds to "
            "the table.")},
        {tr("Find things"),
         I::Search,
         tr("Search, commands, and this sheet."),
         {b("Alt+x", tr("Command palette")), b("Ctrl+s", tr("Search — opens the palette")),
          b("Ctrl+x, b", tr("Switch to another screen — opens the palette")),
          b("Ctrl+h", tr("This cheat sheet, from anywhere")),
          b("F1", tr("The same sheet, on a key of its own"))},
         {}},
        {tr("The side deck"),
         I::ContentPaste,
         tr("Kill a card onto the tray, and yank it back somewhere else."),
         {b("Alt+w", tr("Copy the focused card onto the tray")),
          b("Ctrl+w", tr("Kill it onto the tray, marked as a move")),
          b("Ctrl+y", pasteLine("Yank the last staged card into the active %1", words))},
         tr("A card is focused by walking the deck with the arrow keys. Emacs mode takes Ctrl-x "
            "for its prefix and Ctrl-v for paging, so the side deck's own Ctrl-x and Ctrl-v move "
            "aside. Cmd-X and Cmd-V still work on a Mac.")},
        {tr("Inside a text field"),
         I::Edit,
         tr("The reading keys, wherever you type."),
         {b("Ctrl+a", tr("Start of the line")), b("Ctrl+e", tr("End of the line")),
          b("Ctrl+b", tr("Back one character")), b("Ctrl+f", tr("Forward one character")),
          b("Ctrl+p", tr("Up one line")), b("Ctrl+n", tr("Down one line")),
          b("Alt+b", tr("Back one word")), b("Alt+f", tr("Forward one word")),
          b("Ctrl+d", tr("Delete the character ahead")), b("Alt+d", tr("Delete the word ahead")),
          b("Alt+Backspace", tr("Delete the word behind")),
          b("Ctrl+k", tr("Kill to the end of the line")), b("Ctrl+y", tr("Yank the clipboard in")),
          b("Ctrl+g", tr("Leave the field"))},
         tr("Switch these off in keyboard settings if you would rather the platform keep its "
            "own.")},
    };
}

// Returns how many leading sections go in the left column, weighing each by its bindings and not
// counting cards. The Vim list has 8, 6, 3, 10, 4, 3 and 1 bindings, 35 in all: after three
// sections the left has 17, and 34 is below 35, so the fourth joins and the result is 4, with 27
// on the left and 8 on the right. The Emacs list has 47 and also gives 4. An empty list gives 0.
size_t splitHelpColumns(const std::vector<KeyboardHelpSection>& sections) {
    size_t total = 0;
    for (const auto& section : sections) total += section.bindings.size();
    size_t left = 0;
    size_t count = 0;
    for (const auto& section : sections) {
        // Tested before adding, so the section that crosses the halfway mark still goes left;
        // doubling the left side avoids rounding an odd total.
        if (2 * left >= total) break;
        left += section.bindings.size();
        ++count;
    }
    return count;
}

// Keys within a chord are joined by a space, chords by the translated ", then ": the sequence for
// "Ctrl+x, k" becomes "Ctrl x, then k".
QString spokenKeySequence(const std::vector<std::vector<QString>>& keys) {
    QStringList chords;
    for (const auto& chord : keys) {
        QStringList names;
        for (const QString& key : chord) names << key;
        chords << names.join(QLatin1Char(' '));
    }
    return chords.join(tr(", then "));
}

// ---- Pieces -------------------------------------------------------------------------------

namespace {

// Wrapping is what marks a label for fitting later: addSections() installs the event filter on
// labels with wordWrap() set.
QLabel* muted(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

QWidget* shortcutRow(const HelpKeyBinding& binding, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shortcutRow"));
    row->setAccessibleName(binding.label + KeyboardCheatSheet::tr(", press ") +
                           spokenKeySequence(binding.keys));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    QWidget* caps = widgets::newKeySequenceCaps(binding.keys, kKeysColumnWidth, {}, row);
    line->addWidget(caps, 0, Qt::AlignTop);
    auto* label = new QLabel(binding.label, row);
    label->setObjectName(QStringLiteral("shortcutLabel"));
    label->setWordWrap(true);
    line->addWidget(label, 1);
    // The row's sentence says it all: its caps and label are not read again one by one.
    for (QWidget* piece : row->findChildren<QWidget*>()) hideFromAssistiveTechnology(piece);
    return row;
}

// One section as a card: heading, subtitle, binding rows and an optional note. Its accessible name
// is the title in its own case, and columnTitles() reads the titles back from there, so it must
// stay set.
QWidget* sectionCard(const KeyboardHelpSection& section, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("shortcutGroup"));
    card->setAccessibleName(section.title);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    auto* icon = new QLabel(card);
    icon->setPixmap(widgets::iconPixmap(section.icon,
                                        widgets::toQColor(widgets::currentThemeLook().accent), 18,
                                        card->devicePixelRatioF()));
    head->addWidget(icon);
    auto* title = new QLabel(section.title.toUpper(), card);
    title->setObjectName(QStringLiteral("shortcutGroupTitle"));
    markAsHeading(title);
    widgets::setTextStyle(title, shell::TextRole::LabelLarge);
    head->addWidget(title, 1);
    column->addLayout(head);
    column->addWidget(muted(section.subtitle, card));
    for (const HelpKeyBinding& binding : section.bindings) {
        column->addWidget(shortcutRow(binding, card));
    }
    if (!section.note.isEmpty()) {
        auto* note = new QHBoxLayout();
        auto* info = new QLabel(card);
        info->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Info, widgets::toQColor(widgets::currentThemeLook().textSecondary),
            16, card->devicePixelRatioF()));
        note->addWidget(info, 0, Qt::AlignTop);
        note->addWidget(muted(section.note, card), 1);
        column->addLayout(note);
    }
    return card;
}

}  // namespace

// Makes the parts that stay for the sheet's life: header, style buttons and two empty columns.
// rebuild() then fills in texts and cards, so it has to come last. Any style other than Emacs, Off
// included, is shown as Vim.
KeyboardCheatSheet::KeyboardCheatSheet(KeyboardNavStyle shown, bool active, Terminology words,
                                       std::function<void(KeyboardNavStyle)> onStyle,
                                       QWidget* parent)
    : QFrame(parent),
      m_shown(shown == KeyboardNavStyle::Emacs ? shown : KeyboardNavStyle::Vim),
      m_active(active),
      m_words(std::move(words)),
      m_onStyle(std::move(onStyle)) {
    setObjectName(QStringLiteral("keyboardCheatSheet"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("shortcutSectionHeader"));
    auto* headColumn = new QVBoxLayout(header);
    headColumn->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout();
    auto* keyboard = new QLabel(header);
    keyboard->setPixmap(widgets::iconPixmap(widgets::IconKind::Keyboard,
                                            widgets::toQColor(widgets::currentThemeLook().accent),
                                            22, devicePixelRatioF()));
    titleRow->addWidget(keyboard);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("cheatSheetTitle"));
    markAsHeading(m_title);
    widgets::setTextStyle(m_title, shell::TextRole::TitleMedium);
    titleRow->addWidget(m_title);
    m_badge = new QLabel(header);
    m_badge->setObjectName(QStringLiteral("styleBadge"));
    titleRow->addWidget(m_badge);
    titleRow->addStretch(1);
    headColumn->addLayout(titleRow);
    m_note = muted(QString(), header);
    headColumn->addWidget(m_note);
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    auto* group = new QButtonGroup(header);
    group->setExclusive(true);
    const auto segment = [&](const QString& text, const char* name, KeyboardNavStyle style) {
        auto* button = new QToolButton(header);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setCheckable(true);
        button->setMinimumSize(88, 36);
        widgets::setButtonRole(button, widgets::ButtonRole::Outlined);
        group->addButton(button);
        segments->addWidget(button);
        // A click only reports the style; the cards change when the owner answers with setShown().
        // rebuild() sets the check marks with setChecked(), which does not send clicked(), so
        // there is no loop back into the callback.
        connect(button, &QToolButton::clicked, this, [this, style] {
            if (m_onStyle) m_onStyle(style);
        });
        return button;
    };
    m_vim = segment(tr("Vim"), "cheatSheetVim", KeyboardNavStyle::Vim);
    m_emacs = segment(tr("Emacs"), "cheatSheetEmacs", KeyboardNavStyle::Emacs);
    segments->addStretch(1);
    headColumn->addLayout(segments);
    column->addWidget(header);

    m_sectionsHost = new QWidget(this);
    m_sectionsHost->setObjectName(QStringLiteral("cheatSheetSections"));
    auto* columns = new QHBoxLayout(m_sectionsHost);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(12);
    // arrange() fetches these two layouts by position, 0 for left and 1 for right, and casts them
    // to QVBoxLayout, so nothing may be put before or between them.
    for (int i = 0; i < 2; ++i) {
        auto* side = new QVBoxLayout();
        side->setSpacing(12);
        columns->addLayout(side, 1);
    }
    column->addWidget(m_sectionsHost);
    // The badge's colour is written into its style sheet as text and does not follow a new look by
    // itself. With `this` as context the connection ends with the sheet.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { paintBadge(); });
    rebuild();
}

void KeyboardCheatSheet::setShown(KeyboardNavStyle shown) {
    // Mapped before the comparison, so Off while Vim is shown changes nothing and the cards are
    // not made again.
    shown = shown == KeyboardNavStyle::Emacs ? shown : KeyboardNavStyle::Vim;
    if (shown == m_shown) return;
    m_shown = shown;
    rebuild();
}

void KeyboardCheatSheet::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    rebuild();
}

void KeyboardCheatSheet::setWords(Terminology words) {
    if (words == m_words) return;
    m_words = std::move(words);
    rebuild();
}

void KeyboardCheatSheet::paintBadge() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QString color = widgets::cssColor(m_active ? readableAccent(look) : look.textSecondary);
    m_badge->setStyleSheet(QStringLiteral("QLabel#styleBadge { color: %1; border: 1px solid %1;"
                                          " border-radius: 9px; padding: 1px 8px; }")
                               .arg(color));
}

void KeyboardCheatSheet::fitWrappedLabel(QLabel& label) {
    // Wrapped labels in side-by-side columns get no height for their second line from the
    // nested layouts: each asks for the height the width it was laid out at needs. Asked
    // again at each new width, and without the least height it holds (which the label's own
    // measure would give back): a label measured before its first layout, at the width a new
    // widget starts with, kept two or three lines' height for one line of text, its row
    // spread around it.
    const int width = label.width();
    // No width yet means nothing to measure; a later resize calls again.
    if (width <= 0) return;
    const int held = label.minimumHeight();
    label.setMinimumHeight(0);
    const int needed = label.heightForWidth(width);
    // heightForWidth() gives -1 when the label has no height tied to its width; the earlier
    // minimum is then put back.
    label.setMinimumHeight(needed > 0 ? needed : held);
}

// Fits the labels that addSections() registered when their width changes. Fitting can change a
// label's height and so send another resize, but with the same width, which the test below lets
// pass; without it the two could chase each other. The event is not consumed.
bool KeyboardCheatSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const auto* resized = static_cast<QResizeEvent*>(event);
        auto* label = qobject_cast<QLabel*>(watched);
        if (label != nullptr && resized->size().width() != resized->oldSize().width()) {
            fitWrappedLabel(*label);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void KeyboardCheatSheet::rebuild() {
    const bool emacs = m_shown == KeyboardNavStyle::Emacs;
    m_title->setText(emacs ? tr("Emacs keys") : tr("Vim keys"));
    const QString styleTitle = emacs ? tr("Chorded") : tr("Modal");
    m_badge->setText(m_active ? styleTitle.toUpper() : tr("Preview").toUpper());
    paintBadge();
    m_note->setText(emacs ? tr("Hold Ctrl or Alt (Option on a Mac). Ctrl-x is a prefix: press "
                               "it, let go, then press the next key.")
                          : tr("Bare keys, no modifiers. Typing in a field is insert mode — Esc "
                               "hands you back to the app."));
    m_vim->setChecked(!emacs);
    m_emacs->setChecked(emacs);

    // Hidden at once, because deleteLater() keeps them until the event loop runs again and they
    // would stand beside the new cards. Clearing the list afterwards keeps arrange() from placing
    // them again.
    for (QWidget* section : m_sections) {
        section->hide();
        section->deleteLater();
    }
    m_sections.clear();
    // Shared, because the queued second batch reads the list after this function has returned.
    auto sections = std::make_shared<const std::vector<KeyboardHelpSection>>(
        emacs ? emacsHelpSections(m_words) : vimHelpSections(m_words));
    // Worked out from the full list before any new card exists: with a split of 4, the first batch
    // of two goes left, and the second batch does not move the split.
    m_leftCount = splitHelpColumns(*sections);
    // The first two cards now and the others in the next turn, each part about half the work
    // (the first caps made may still have to load their font). The next turn comes before the
    // sheet is painted (a paint waits behind the queued calls made before it), so no paint shows
    // part of the cards. A later rebuild drops what this one left.
    const uint64_t run = ++m_rebuilds;
    const size_t now = std::min<size_t>(2, sections->size());
    addSections(*sections, 0, now);
    if (now >= sections->size()) return;
    QPointer<KeyboardCheatSheet> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, run, sections, now] {
            // If the words change before the queued call runs, m_rebuilds has gone from, say, 5 to
            // 6, and the batch of run 5 stops here instead of adding its cards to those of run 6.
            if (!self || self->m_rebuilds != run) return;
            self->addSections(*sections, now, sections->size());
        },
        Qt::QueuedConnection);
}

// Makes cards for the sections from `from` up to but not including `to`. `from` must equal
// m_sections.size() on entry: the cards are appended, and the loop that shows them uses the
// section index as an index into m_sections.
void KeyboardCheatSheet::addSections(const std::vector<KeyboardHelpSection>& sections, size_t from,
                                     size_t to) {
    for (size_t i = from; i < to; ++i) {
        const KeyboardHelpSection& section = sections[i];
        QWidget* card = sectionCard(section, m_sectionsHost);
        // In the sheet's font: a card made after the look gave the sheet its font did not
        // inherit it (under the style sheet it kept the toolkit's own, smaller).
        card->setFont(font());
        // Each wrapped label is fitted when the layout gives it its width.
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->wordWrap()) label->installEventFilter(this);
        }
        m_sections.push_back(card);
    }
    m_twoColumns = !m_twoColumns;  // forces arrange() to place the new cards
    arrange();
    // Shown now, not in a later turn as a widget put under a shown one is: the paint that
    // follows shows them.
    for (size_t i = from; i < to; ++i) m_sections[i]->show();
}

// Puts the cards into one or two columns. Called on each resize, it returns early once cards are
// placed, unless the width has crossed the limit or addSections() has flipped m_twoColumns to
// force it.
void KeyboardCheatSheet::arrange() {
    const bool two = m_sectionsHost->width() >= kTwoColumnWidth;
    auto* columns = static_cast<QHBoxLayout*>(m_sectionsHost->layout());
    auto* left = static_cast<QVBoxLayout*>(columns->itemAt(0)->layout());
    auto* right = static_cast<QVBoxLayout*>(columns->itemAt(1)->layout());
    if (two == m_twoColumns && left->count() + right->count() > 0) return;
    // takeAt() hands over the layout items, and deleting those below also removes the old
    // stretches; the cards themselves belong to m_sectionsHost and live on.
    m_twoColumns = two;
    while (left->count() > 0) delete left->takeAt(0);
    while (right->count() > 0) delete right->takeAt(0);
    // With two columns and a split of 4, cards 0 to 3 go left and 4 to 6 right; with one column
    // all seven go left in order.
    for (size_t i = 0; i < m_sections.size(); ++i) {
        (two && i >= m_leftCount ? right : left)->addWidget(m_sections[i]);
    }
    left->addStretch(1);
    if (two) right->addStretch(1);
    // Without cards the right column must not claim half the width.
    columns->setStretch(1, two ? 1 : 0);
}

// Applies the same rule as arrange() to the cards and does not ask the layouts, so the two must
// change together. With one column, asking for the right side gives an empty list.
std::vector<QString> KeyboardCheatSheet::columnTitles(bool rightColumn) const {
    std::vector<QString> titles;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const bool onRight = m_twoColumns && i >= m_leftCount;
        if (onRight == rightColumn) titles.push_back(m_sections[i]->accessibleName());
    }
    return titles;
}

void KeyboardCheatSheet::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A new look's font reaches the cards, which hold the sheet's font as their own.
    if (event->type() == QEvent::FontChange) {
        for (QWidget* section : m_sections) section->setFont(font());
    }
}

void KeyboardCheatSheet::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

// ---- Dialog -------------------------------------------------------------------------------

KeyboardShortcutsSheet::KeyboardShortcutsSheet(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("keyboardShortcutsSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("keyboardShortcutsScroll"));
    // The content takes the viewport's width, so resizing the dialog reaches the sheet's
    // resizeEvent() and can change the number of columns.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_scroll);
}

KeyboardShortcutsDialog::KeyboardShortcutsDialog(KeyboardNavStyle style, Terminology words,
                                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("keyboardShortcutsDialog"));
    setWindowTitle(tr("Keyboard shortcuts"));
    setAccessibleName(tr("Keyboard shortcuts"));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    setMaximumSize(880, 720);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    m_surface = new KeyboardShortcutsSheet(this);
    column->addWidget(m_surface);
    // Made without a parent: setWidget() below hands it to the scroll area, which then owns it.
    auto* content = new QWidget();
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    // With the style Off the dialog shows the Vim keys as a preview, and the sheet's badge says
    // so.
    const bool active = style != KeyboardNavStyle::Off;
    // The callback changes which style is shown and nothing else. It reads m_sheet when a button
    // is clicked, by which time the assignment here is done.
    m_sheet = new KeyboardCheatSheet(
        active ? style : KeyboardNavStyle::Vim, active, std::move(words),
        [this](KeyboardNavStyle chosen) { m_sheet->setShown(chosen); }, content);
    inner->addWidget(m_sheet);
    auto* close =
        new QPushButton(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::accent, 18),
                        tr("Close"), content);
    close->setObjectName(QStringLiteral("keyboardShortcutsCloseButton"));
    widgets::setButtonRole(close, widgets::ButtonRole::Text);
    close->setMinimumHeight(40);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    inner->addWidget(close, 0, Qt::AlignHCenter);
    m_surface->scroller()->setWidget(content);
    // At most 880 by 720, and inside the window it opens over (less a margin), so that a small
    // window shows the whole sheet with its top (at 720 over a 600 px window it stood above the
    // window's top edge); its content scrolls inside.
    QSize size(880, 720);
    if (parent != nullptr) {
        const QSize room = parent->window()->size() - QSize(2 * kWindowMargin, 2 * kWindowMargin);
        // A 1000 by 600 window leaves 968 by 568, so the dialog gets 880 by 568. For a very small
        // window the room is first raised to 320 by 240, so the dialog does not shrink to nothing.
        size = size.boundedTo(room.expandedTo(QSize(320, 240)));
    }
    resize(size);
    // The content takes the keyboard focus when the sheet opens.
    content->setFocusPolicy(Qt::StrongFocus);
    content->setFocus(Qt::OtherFocusReason);
}

}  // namespace tambrel::table::ui
