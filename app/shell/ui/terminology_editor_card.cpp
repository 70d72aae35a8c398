/*
 * Edits a Terminology record through one shared index: kWords gives the caption and record member
 * for an index, kPairs its place on the card, and m_fields its line edit. The constructor reads
 * the stored words once and builds the fields from them. Typing and the reset button both end in
 * save(), which gathers the fields into a new record and hands it to the notifier of
 * terminologyProvider.
 */
#include "shell/ui/terminology_editor_card.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "shell/ui/settings_rows.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"

namespace tambrel::shell::ui {

namespace {

// Ties a caption to the record member it edits, so filling, saving and resetting can loop over an
// index instead of naming each word. The label is the untranslated source text, only marked for
// extraction here; tr() looks it up when a card is built, so it follows the translation installed
// by then.
struct Word {
    const char* label;
    std::string Terminology::*field;
};

// In the order of the record; the layout below places them in pairs.
const Word kWords[TerminologyEditorCard::kFieldCount] = {
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "SYSTEM SINGULAR"),
     &Terminology::systemSingular},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "SYSTEM PLURAL"),
     &Terminology::systemPlural},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "MEMBER SINGULAR"),
     &Terminology::memberSingular},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "MEMBER PLURAL"),
     &Terminology::memberPlural},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "FRONT SINGULAR"),
     &Terminology::frontSingular},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "FRONT PLURAL"),
     &Terminology::frontPlural},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "FRONTING VERB"),
     &Terminology::frontingVerb},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "DECK LABEL"),
     &Terminology::deckLabel},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "TAGS LABEL"),
     &Terminology::tagsLabel},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "FLOW LABEL"),
     &Terminology::flowLabel},
    {QT_TRANSLATE_NOOP("tambrel::shell::ui::TerminologyEditorCard", "LORE LABEL"),
     &Terminology::loreLabel},
};

// Rows of the card by record index: member pair, system pair, front pair, the verb alone, a
// divider, deck | tags, flow | lore.
constexpr int kPairs[][2] = {{2, 3}, {0, 1}, {4, 5}, {6, -1}, {7, 8}, {9, 10}};

}  // namespace

// Every index from 0 to 10 has to occur exactly once in kPairs. A missing one would leave a null
// pointer in m_fields, which save() and resetToDefaults() dereference; a repeated one would leave
// an earlier edit on the card whose text is not saved.
TerminologyEditorCard::TerminologyEditorCard(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("terminologyEditorCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    const Terminology current = container.read(terminologyProvider);

    // Captures `current` by reference, which is fine only because the lambda runs inside this
    // constructor. The slot connected in it outlives the constructor and therefore captures
    // nothing but `this`.
    auto fieldBox = [this, &current](size_t index) {
        auto* box = new QWidget(this);
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(4);
        const QString label = tr(kWords[index].label);
        auto* caption = new QLabel(label, box);
        widgets::setTextRole(caption, widgets::TextColorRole::Tertiary);
        widgets::setTextStyle(caption, TextRole::LabelSmall, 11, 600, 1.2);
        boxColumn->addWidget(caption);
        auto* edit = new QLineEdit(toQString(current.*(kWords[index].field)), box);
        // Numbered by record index, not by position on the card: the top left field is
        // terminologyField2, since the first pair is {2, 3}.
        edit->setObjectName(QStringLiteral("terminologyField%1").arg(index));
        edit->setAccessibleName(label);
        caption->setBuddy(edit);
        boxColumn->addWidget(edit);
        m_fields[index] = edit;
        // textEdited fires for user edits but not for setText. With textChanged, a reset would
        // start a save for each field it changes, the first ones mixing built-in and old words.
        connect(edit, &QLineEdit::textEdited, this, [this] { save(); });
        return box;
    };
    for (const auto& pair : kPairs) {
        // 7 is the record index that opens the pair {7, 8}, so the divider comes before that row.
        // Reordering kPairs moves the divider along with that pair.
        if (pair[0] == 7) {
            column->addSpacing(4);
            column->addWidget(settingsDivider(this));
        }
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        line->addWidget(fieldBox(static_cast<size_t>(pair[0])), 1);
        // A second index of -1 means no partner: for {6, -1} the one field takes the full width of
        // the row.
        if (pair[1] >= 0) line->addWidget(fieldBox(static_cast<size_t>(pair[1])), 1);
        column->addLayout(line);
    }
    column->addSpacing(4);
    m_reset = new QPushButton(tr("Reset to defaults"), this);
    m_reset->setObjectName(QStringLiteral("terminologyReset"));
    m_reset->setIcon(widgets::icon(widgets::IconKind::Restart,
                                   widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                   12));
    m_reset->setIconSize(QSize(12, 12));
    widgets::setButtonRole(m_reset, widgets::ButtonRole::Text);
    widgets::setTextRole(m_reset, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_reset, TextRole::LabelMedium, 12);
    connect(m_reset, &QPushButton::clicked, this, [this] { resetToDefaults(); });
    column->addWidget(m_reset, 0, Qt::AlignRight);
}

// Runs once per user edit, so typing a four-letter word key by key starts four writes, each
// carrying all the words and not just the edited one.
void TerminologyEditorCard::save() {
    Terminology words;
    for (size_t i = 0; i < kFieldCount; ++i) words.*(kWords[i].field) = toUtf8(m_fields[i]->text());
    // The words follow at once everywhere; a file that refuses them is said beside the card.
    widgets::startPreferenceWrite(this,
                                  m_container.notifier(terminologyProvider).saveTerminology(words),
                                  "settings", "terminology change");
}

void TerminologyEditorCard::resetToDefaults() {
    const Terminology& defaults = Terminology::defaults();
    // setText also clears a field's undo history, so the earlier words cannot be brought back with
    // the keyboard.
    for (size_t i = 0; i < kFieldCount; ++i) {
        m_fields[i]->setText(toQString(defaults.*(kWords[i].field)));
    }
    // Needed because the setText calls above do not trigger a save; by now all fields hold the
    // defaults, so a single write covers them.
    save();
}

}  // namespace tambrel::shell::ui
