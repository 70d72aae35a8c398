/*
 * Builds the Qt widgets that show and edit a member's profile: foldable sections, switch rows, a
 * birthday, a list of members, links, colours and plain text. For the birthday and the custom
 * fields, a QLineEdit passed in by the caller holds the value; the editors read it and write
 * changes back as text. They write that text first, redraw where needed, and call the changed
 * callback last, so the callback finds text and display in step. The date, member and colour
 * pickers answer later, through callbacks that check a QPointer first. Two factory functions at
 * the end choose a widget by custom field type.
 */
#include "members/ui/member_field_editors.h"

#include <QtCore/QDate>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <map>
#include <set>

#include "core/text.h"
#include "fronts/ui/chip_flow_layout.h"
#include "images/ui/member_avatar.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/color.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/switch_toggle.h"

namespace tambrel::members::ui {

namespace {

// A value's colour as the profile and the editor show it: 28 across, rounded, with a border.
QPixmap colorSwatch(shell::Argb color) {
    QPixmap swatch(28, 28);
    // A new QPixmap has undefined contents. Without this fill, the corners outside the rounding
    // would show whatever was in memory.
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().border), 1));
    painter.setBrush(widgets::toQColor(color));
    // The pen is 1 wide and centred on the outline, so a rectangle from 0.5 to 27.5 puts the
    // border's outer edge at 0 and 28. The border then covers whole pixels and is not cut off.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 27, 27), 6, 6);
    return swatch;
}

// A 16-pixel mark in the muted text colour.
void setMutedIcon(QLabel* label, widgets::IconKind kind) {
    label->setFixedSize(16, 16);
    // The colour of the current look is baked into the pixmap. A label that has to follow a change
    // of look needs this called again, as PkDescriptionSection does from lookChanged.
    label->setPixmap(
        widgets::iconPixmap(kind, widgets::toQColor(widgets::currentThemeLook().textSecondary), 16,
                            label->devicePixelRatioF()));
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

QFont monospace() {
    QFont font(QStringLiteral("monospace"));
    // The family name need not exist on each platform. The style hint makes Qt's font matching
    // prefer a fixed-pitch family when it does not.
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

// ---- ArtSection --------------------------------------------------------------------------------

ArtSection::ArtSection(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_title(title), m_subtitle(subtitle) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    m_header = new QPushButton(this);
    m_header->setObjectName(QStringLiteral("artSectionHeader"));
    widgets::setButtonRole(m_header, widgets::ButtonRole::Text);
    // A click only passes a request on. m_expanded stays as it was until setExpanded is called, so
    // the owner decides whether the section opens or closes.
    connect(m_header, &QPushButton::clicked, this, &ArtSection::toggleRequested);
    column->addWidget(m_header);
    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content);
    // Must come last in the constructor, since refresh writes to both m_header and m_content.
    refresh();
}

void ArtSection::setHasArt(bool hasArt) {
    m_hasArt = hasArt;
    refresh();
}

void ArtSection::setExpanded(bool expanded) {
    m_expanded = expanded;
    refresh();
}

void ArtSection::refresh() {
    const QString arrow = m_expanded ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE");
    const QString dot = m_hasArt ? QStringLiteral(" \u2022") : QString();
    // The header is one string: an open section "Banner" with art and the subtitle "Wide" becomes
    // an up triangle, a space, "Banner", a space and a bullet, four spaces, "Wide". Without art
    // the bullet and its space are both left out.
    m_header->setText(arrow + QLatin1Char(' ') + m_title + dot + QStringLiteral("    ") +
                      m_subtitle);
    // The accessible name is set apart from the text so that a screen reader announces the title
    // alone, not the arrow, the bullet and the subtitle.
    m_header->setAccessibleName(m_title);
    m_content->setVisible(m_expanded);
}

// ---- SettingSwitchRow
// ----------------------------------------------------------------------------

SettingSwitchRow::SettingSwitchRow(const QString& title, const QString& explanation, bool value,
                                   std::function<void(bool)> changed, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout();
    auto* titleLabel = new QLabel(title, this);
    widgets::setTextRole(titleLabel, widgets::TextColorRole::Primary);
    texts->addWidget(titleLabel);
    // With an empty explanation no label is made at all, so the title stays centred beside the
    // switch instead of sitting above a blank line.
    if (!explanation.isEmpty()) texts->addWidget(mutedLabel(explanation, this));
    row->addLayout(texts, 1);
    m_switch = new widgets::SwitchToggle(this);
    m_switch->setChecked(value);
    m_switch->setAccessibleName(title);
    // Listens to clicked rather than toggled: setChecked emits toggled but not clicked, so setting
    // the switch from code does not call changed. The callback is called without a test for empty,
    // so a callable one has to be passed in.
    connect(m_switch, &QAbstractButton::clicked, this, [changed](bool on) { changed(on); });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

// ---- BirthdayField
// -------------------------------------------------------------------------------

BirthdayField::BirthdayField(QLineEdit* text, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), m_text(text), m_changed(std::move(changed)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* line = new QHBoxLayout();
    m_row = new QPushButton(this);
    m_row->setObjectName(QStringLiteral("birthdayRow"));
    widgets::setButtonRole(m_row, widgets::ButtonRole::Outlined);
    m_display = new QLabel(m_row);
    auto* inner = new QHBoxLayout(m_row);
    auto* cake = new QLabel(m_row);
    cake->setObjectName(QStringLiteral("birthdayCake"));
    cake->setFixedSize(18, 18);
    const auto drawCake = [cake] {
        cake->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Cake, widgets::toQColor(widgets::currentThemeLook().textSecondary),
            18, cake->devicePixelRatioF()));
    };
    drawCake();
    // The label is the context object of the connection, so Qt drops the connection when the label
    // is destroyed and drawCake never runs on a dead pointer.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, cake, drawCake);
    inner->addWidget(cake);
    inner->addWidget(m_display, 1);
    m_row->setMinimumHeight(44);
    connect(m_row, &QPushButton::clicked, this, [this] { openPicker(); });
    line->addWidget(m_row, 1);
    m_clear = new QToolButton(this);
    m_clear->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 16));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(tr("Clear birthday"));
    m_clear->setAccessibleName(tr("Clear birthday"));
    // Clearing empties the stored text first. refresh then finds no date and hides both this
    // button and the row for the year, and only then is the form told.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_text->setText(QString());
        refresh();
        m_changed();
    });
    line->addWidget(m_clear);
    column->addLayout(line);
    m_hideRow = new QWidget(this);
    auto* hide = new QHBoxLayout(m_hideRow);
    hide->setContentsMargins(0, 0, 0, 0);
    hide->addWidget(new QLabel(tr("Hide year on PluralKit"), m_hideRow), 1);
    m_hideYear = new widgets::SwitchToggle(m_hideRow);
    m_hideYear->setAccessibleName(tr("Hide year on PluralKit"));
    // Connected to clicked because refresh calls setChecked on this same switch. With toggled,
    // each redraw that changed the switch would come back here as if the user had acted.
    connect(m_hideYear, &QAbstractButton::clicked, this, [this](bool on) {
        const std::string before = toUtf8(m_text->text());
        const std::string after = withYearHidden(before, on, QDate::currentDate().year());
        // An unchanged text is not written again, but the redraw and the callback below run in
        // both cases.
        if (after != before) m_text->setText(toQString(after));
        // Reads the stored text back, so the switch ends up showing what the text says. If the
        // text did not change, the switch returns to its earlier position.
        refresh();
        m_changed();
    });
    hide->addWidget(m_hideYear);
    column->addWidget(m_hideRow);
    refresh();
}

// Everything shown is worked out from m_text on each call, with no copy of the date kept here. The
// widget does not listen to m_text, so code that writes to it has to call refresh afterwards. Text
// that does not parse is shown like empty text: the prompt, no clear button and no row for the
// year.
void BirthdayField::refresh() {
    const auto parsed = parseBirthday(toUtf8(m_text->text()));
    m_display->setText(parsed ? toQString(birthdayDisplay(*parsed)) : tr("Pick a date"));
    widgets::setTextRole(
        m_display, parsed ? widgets::TextColorRole::Primary : widgets::TextColorRole::Secondary);
    m_clear->setVisible(parsed.has_value());
    m_hideRow->setVisible(parsed.has_value());
    // The test of parsed comes first because the optional must not be dereferenced when there is
    // no date. The switch is then simply off.
    m_hideYear->setChecked(parsed && parsed->yearHidden());
}

// Takes a date from the picker into the stored text while keeping the choice to hide the year.
// With 1998, 3, 5 picked over a date whose year is hidden, the text is formatted from
// kHiddenBirthdayYear, 3, 5; over an empty text or a date with a visible year it is formatted from
// 1998, 3, 5.
void BirthdayField::pickDate(int year, int month, int day) {
    const auto before = parseBirthday(toUtf8(m_text->text()));
    const int storedYear = before && before->yearHidden() ? kHiddenBirthdayYear : year;
    m_text->setText(toQString(formatBirthday({storedYear, month, day})));
    refresh();
    m_changed();
}

void BirthdayField::openPicker() {
    const int thisYear = QDate::currentDate().year();
    const auto parsed = parseBirthday(toUtf8(m_text->text()));
    // Without a usable stored date the picker starts 25 years back on today's month and day, which
    // is nearer to a likely birthday than the present year.
    QDate initial = QDate(thisYear - 25, QDate::currentDate().month(), QDate::currentDate().day());
    if (parsed) {
        // A hidden year is a marker and not a year to show, so 25 years ago stands in for it here.
        // pickDate puts the marker back when the date is stored.
        const QDate stored(parsed->yearHidden() ? thisYear - 25 : parsed->year, parsed->month,
                           parsed->day);
        if (stored.isValid()) initial = stored;
    }
    // The answer arrives after this method has returned, and the field may have been destroyed by
    // then. The QPointer turns null in that case and the answer is dropped, as is one that carries
    // no date.
    QPointer<BirthdayField> self(this);
    widgets::showDatePickerFor(this, QDate(1900, 1, 1), initial, QDate(thisYear + 5, 12, 31),
                               [self](std::optional<QDate> picked) {
                                   if (self && picked) {
                                       self->pickDate(picked->year(), picked->month(),
                                                      picked->day());
                                   }
                               });
}

// ---- PkDescriptionSection
// ------------------------------------------------------------------------

PkDescriptionSection::PkDescriptionSection(const QString& text, bool syncActive,
                                           std::function<void()> changed, QWidget* parent)
    : QWidget(parent), m_syncActive(syncActive), m_changed(std::move(changed)), m_accepted(text) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_header = new QPushButton(this);
    m_header->setObjectName(QStringLiteral("pkDescriptionHeader"));
    m_header->setAccessibleName(tr("PluralKit description"));
    widgets::setButtonRole(m_header, widgets::ButtonRole::Text);
    // Unlike ArtSection, this section keeps and flips its own open state, with no owner involved.
    // Opening or closing does not call m_changed, since no text was edited.
    connect(m_header, &QPushButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        refresh();
    });
    // The header's row: the title, the sync mark and word while sync sends this text, and the
    // arrow at the end. Its pieces let the pointer through to the button.
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    const auto piece = [this](QLabel* label) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_title = piece(new QLabel(tr("PluralKit Description"), m_header));
    m_title->setObjectName(QStringLiteral("pkDescriptionTitle"));
    widgets::setTextStyle(m_title, shell::TextRole::BodyMedium, 13);
    row->addWidget(m_title);
    // The sync state is read only while the widget is being built. The mark, the word and the note
    // further down either exist for the widget's whole life or not at all.
    if (m_syncActive) {
        auto* mark = piece(new QLabel(m_header));
        mark->setObjectName(QStringLiteral("pkDescriptionSync"));
        setMutedIcon(mark, widgets::IconKind::Sync);
        row->addWidget(mark);
        auto* active = piece(new QLabel(tr("active"), m_header));
        widgets::setTextRole(active, widgets::TextColorRole::Secondary);
        row->addWidget(active);
    }
    row->addStretch(1);
    m_arrow = piece(new QLabel(m_header));
    m_arrow->setObjectName(QStringLiteral("pkDescriptionArrow"));
    row->addWidget(m_arrow);
    column->addWidget(m_header);
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    m_field = new QPlainTextEdit(m_body);
    m_field->setObjectName(QStringLiteral("pkDescriptionField"));
    m_field->setPlaceholderText(tr("PK-compatible description (≤ 1000 chars)…"));
    m_field->setFont(monospace());
    // Filled before textChanged is connected, so loading the stored text does not count as an
    // edit. m_accepted already holds the same text from the initialiser list.
    m_field->setPlainText(text);
    body->addWidget(m_field);
    m_count = new QLabel(m_body);
    m_count->setAlignment(Qt::AlignRight);
    body->addWidget(m_count);
    if (m_syncActive) {
        auto* note = new QHBoxLayout;
        note->setSpacing(6);
        auto* info = new QLabel(m_body);
        info->setObjectName(QStringLiteral("pkDescriptionInfo"));
        setMutedIcon(info, widgets::IconKind::Info);
        note->addWidget(info, 0, Qt::AlignTop);
        note->addWidget(mutedLabel(tr("When PK sync is on, this description is what gets pushed "
                                      "to PluralKit instead of the one above."),
                                   m_body),
                        1);
        body->addLayout(note);
    }
    column->addWidget(m_body);
    // The marks take the colours of each new look.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        for (QLabel* mark : findChildren<QLabel*>(QStringLiteral("pkDescriptionSync"))) {
            setMutedIcon(mark, widgets::IconKind::Sync);
        }
        for (QLabel* mark : findChildren<QLabel*>(QStringLiteral("pkDescriptionInfo"))) {
            setMutedIcon(mark, widgets::IconKind::Info);
        }
        refresh();
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        const QString now = m_field->toPlainText();
        // A stored text may already be longer; typing may not make a text longer than the limit.
        if (now.size() > kLimit && now.size() > m_accepted.size()) {
            // setPlainText would emit textChanged and enter this handler again. The blocker
            // silences the field until the end of this branch.
            const QSignalBlocker block(m_field);
            m_field->setPlainText(m_accepted);
            // setPlainText puts the cursor at the start of the text, so it is moved to the end
            // where typing can go on.
            m_field->moveCursor(QTextCursor::End);
        } else {
            m_accepted = now;
        }
        // Runs after a refused edit too, as does the callback: by then the field holds the last
        // accepted text, so the count is right and the form reads that text.
        refresh();
        m_changed();
    });
    refresh();
}

void PkDescriptionSection::refresh() {
    setMutedIcon(m_arrow,
                 m_expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore);
    m_header->setToolTip(m_expanded ? tr("Collapse") : tr("Expand"));
    m_body->setVisible(m_expanded);
    // QString counts UTF-16 units, so one emoji outside the basic plane adds 2 to the count. The
    // limit in the textChanged handler uses the same measure, which keeps the number shown and the
    // rule in agreement.
    const int length = static_cast<int>(m_field->toPlainText().size());
    // A muted title tells a closed section holds nothing yet.
    widgets::setTextRole(
        m_title, length == 0 ? widgets::TextColorRole::Secondary : widgets::TextColorRole::Primary);
    m_count->setText(QStringLiteral("%1/%2").arg(length).arg(kLimit));
    // Being over the limit is possible only for a text that was already too long when loaded, so
    // the warning colour marks those. A length of exactly kLimit still counts as within it.
    widgets::setTextRole(m_count, length > kLimit ? widgets::TextColorRole::Warning
                                                  : widgets::TextColorRole::Secondary);
}

// ---- MemberPickerField
// ---------------------------------------------------------------------------

MemberPickerField::MemberPickerField(QLineEdit* text, std::vector<graph::Member> members,
                                     std::function<void()> changed, QWidget* parent)
    : QFrame(parent), m_text(text), m_members(std::move(members)), m_changed(std::move(changed)) {
    setObjectName(QStringLiteral("memberPickerField"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumHeight(54);
    // Picked members wrap onto further lines rather than widening the form.
    auto* flow = new fronts::ui::ChipFlowLayout(this, 6);
    flow->setContentsMargins(8, 8, 8, 8);
    // The text is the only list: a value put into it from elsewhere shows at once.
    connect(m_text, &QLineEdit::textChanged, this, [this] { rebuild(); });
    // textChanged fires only on later changes, so the first set of chips is built by hand. The
    // flow layout has to be installed before this, because rebuild fetches it through layout().
    rebuild();
}

void MemberPickerField::setIds(const std::vector<std::string>& ids) {
    // The text's change rebuilds the chips.
    m_text->setText(toQString(formatMemberIdList(ids)));
    if (m_changed) m_changed();
}

void MemberPickerField::useCustomFrontRules(std::vector<graph::Member> candidates,
                                            const QString& addLabel) {
    // Setting m_candidates switches three things at once: the picker offers this list, the add
    // button takes m_addLabel, and ids without a match get no chip. Chips are still looked up in
    // m_members, so a candidate has to be in that list too for its chip to appear.
    m_candidates = std::move(candidates);
    m_addLabel = addLabel;
    // The constructor has already built chips and a button under the ordinary rules, so they are
    // made anew.
    rebuild();
}

// Appends picked ids to the list without removing or reordering those already there. With [a]
// held, members offered as c, a, b and the ids a, b, c picked, c is added, a is skipped as already
// held, then b is added, giving [a, c, b].
void MemberPickerField::addIds(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    std::vector<std::string> next = parseMemberIdList(toUtf8(m_text->text()));
    const std::set<std::string> picked(ids.begin(), ids.end());
    // held covers the ids in the text and grows with each one added. The insert reports whether
    // the id was new, so one test both prevents duplicates and records the addition.
    std::set<std::string> held(next.begin(), next.end());
    const std::vector<graph::Member>& offered = m_candidates ? *m_candidates : m_members;
    // Walks the offered members rather than the ids because the picker hands back a std::set,
    // which is sorted by id. This way new members are added in the order in which they were
    // offered.
    for (const graph::Member& m : offered) {
        if (picked.count(m.id) && held.insert(m.id).second) next.push_back(m.id);
    }
    // Ids the offered members do not hold keep the order they were given in.
    for (const std::string& id : ids) {
        if (held.insert(id).second) next.push_back(id);
    }
    setIds(next);
}

// Throws away the chips and the add button and makes them again from the text. Called for each
// change of the text, so nothing that must last may be kept in a chip.
void MemberPickerField::rebuild() {
    QLayout* row = layout();
    // Gone from the flow at once, so the new chips take their places before the old are freed.
    for (QWidget* chip : m_chips) {
        row->removeWidget(chip);
        chip->hide();
        // Deletion is deferred because a rebuild can start inside a chip's own click: its remove
        // button calls setIds, which changes the text and leads here. Deleting at once would
        // destroy the button while its signal is still being delivered.
        chip->deleteLater();
    }
    m_chips.clear();
    // The add button is made anew as well, since its label depends on the list and it has to be
    // added after the last chip to stay at the end of the flow.
    if (m_add) {
        row->removeWidget(m_add);
        m_add->hide();
        m_add->deleteLater();
    }
    std::map<std::string, const graph::Member*> byId;
    // The map points into m_members and is used only within this call. If two members share an id,
    // the later one wins.
    for (const graph::Member& m : m_members) byId[m.id] = &m;
    const std::vector<std::string> ids = parseMemberIdList(toUtf8(m_text->text()));
    for (const std::string& id : ids) {
        const auto it = byId.find(id);
        // Under the custom front rules an id with no member is passed over here but stays in the
        // text, so it is kept when the list is next written. Otherwise it gets a chip marked as
        // unknown, which lets the user remove it.
        if (it == byId.end() && m_candidates) continue;
        QPointer<MemberPickerField> self(this);
        auto* chip = new PickedMemberChip(
            id, it == byId.end() ? nullptr : it->second,
            [self, id] {
                if (!self) return;
                // The list is read from the text at the moment of the click, not taken from the
                // one this chip was built with, so other changes made since then are kept.
                std::vector<std::string> rest = parseMemberIdList(toUtf8(self->m_text->text()));
                // Removes each copy of the id: [a, b, a] without a becomes [b].
                rest.erase(std::remove(rest.begin(), rest.end(), id), rest.end());
                self->setIds(rest);
            },
            this);
        row->addWidget(chip);
        m_chips.push_back(chip);
    }
    m_add = new QPushButton(m_candidates  ? m_addLabel
                            : ids.empty() ? tr("Pick a member…")
                                          : tr("Add member"),
                            this);
    m_add->setObjectName(QStringLiteral("addMemberButton"));
    m_add->setIcon(widgets::icon(widgets::IconKind::Add,
                                 widgets::toQColor(widgets::currentThemeLook().accent), 16));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Text);
    connect(m_add, &QPushButton::clicked, this, [this] {
        const std::vector<std::string> current = parseMemberIdList(toUtf8(m_text->text()));
        QPointer<MemberPickerField> self(this);
        // The sheet receives the current ids as a set, which loses their order. That does no harm,
        // because addIds reads the ordered list from the text again and only appends to it.
        widgets::showMemberPickerSheet(this, {current.begin(), current.end()},
                                       m_candidates ? *m_candidates : m_members, tr("Add"),
                                       [self](std::optional<std::set<std::string>> picked) {
                                           // A missing answer and an empty selection are both
                                           // ignored, so neither calls m_changed.
                                           if (!self || !picked || picked->empty()) return;
                                           self->addIds({picked->begin(), picked->end()});
                                       });
    });
    row->addWidget(m_add);
}

// ---- Member chips
// -------------------------------------------------------------------------------

MemberValueChip::MemberValueChip(std::string id, const graph::Member* member,
                                 std::function<void(const std::string&)> open, QWidget* parent)
    : QPushButton(parent), m_known(member != nullptr) {
    setObjectName(QStringLiteral("memberValueChip"));
    setProperty("memberId", toQString(id));
    setFlat(true);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 12, 4);
    row->setSpacing(6);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("memberValueChipName"));
    QColor ink;
    // A known member gets a darker shade of its own colour as background and a lighter one as ink,
    // so the name stays readable whatever the colour is. The avatar and the name are child
    // widgets, while the button's own text stays empty.
    if (member != nullptr) {
        QColor background = widgets::toQColor(shell::darkenColor(member->color, 0.25));
        background.setAlphaF(0.85f);
        m_background = background;
        ink = widgets::toQColor(shell::lightenColor(member->color, 0.35));
        m_mark = new images::ui::MemberAvatar(*member, 20, false, this);
        m_name->setText(toQString(member->shownName()));
        QFont font = m_name->font();
        font.setPointSizeF(13);
        font.setWeight(QFont::DemiBold);
        m_name->setFont(font);
        setAccessibleName(m_name->text());
        // The handler holds copies of the id and the callback but not the member pointer, so the
        // member list may change or go away after construction without affecting clicks.
        connect(this, &QPushButton::clicked, this, [open, id] {
            if (open) open(id);
        });
    } else {
        m_background = widgets::toQColor(look.surface);
        ink = widgets::toQColor(look.textSecondary);
        auto* help = new QLabel(this);
        help->setPixmap(widgets::iconPixmap(widgets::IconKind::Help, ink, 16, devicePixelRatioF()));
        m_mark = help;
        m_name->setText(tr("Unknown member"));
        setAccessibleName(m_name->text());
        // Nothing to open: the chip takes no tap. Its colours are set for the disabled state too,
        // so it keeps the look of the others.
        setEnabled(false);
    }
    // The children cover most of the chip. Letting the pointer through makes the button beneath
    // them handle hover and press across its whole area.
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_name->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, ink);
    }
    m_name->setPalette(palette);
    row->addWidget(m_mark);
    row->addWidget(m_name);
}

// QPushButton works out its size from its own text and icon, both empty here. The size has to come
// from the layout that holds the avatar and the name.
QSize MemberValueChip::sizeHint() const { return layout()->sizeHint(); }

// Replaces the button's painting entirely, so the style draws no frame and no focus mark. The
// accent outline drawn here is the only sign of keyboard focus.
void MemberValueChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget, where it would otherwise
    // be clipped.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height gives fully round ends: a chip 28 high has an area of 27 and a radius of
    // 13.5. Above an area height of 40 the radius stays at 20.
    const qreal radius = std::min<qreal>(20, area.height() / 2);
    painter.setPen(hasFocus() ? QPen(widgets::toQColor(widgets::currentThemeLook().accent), 1.5)
                              : Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(area, radius, radius);
}

PickedMemberChip::PickedMemberChip(std::string id, const graph::Member* member,
                                   std::function<void()> remove, QWidget* parent)
    : QFrame(parent), m_id(std::move(id)) {
    setObjectName(QStringLiteral("pickedMemberChip"));
    setProperty("memberId", toQString(m_id));
    setFrameShape(QFrame::StyledPanel);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(6);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("pickedMemberMark"));
    m_mark->setFixedSize(14, 14);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("pickedMemberName"));
    if (member != nullptr) {
        QPixmap dot(14, 14);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgets::toQColor(member->color));
        painter.drawEllipse(QRectF(0, 0, 14, 14));
        // Ends the painting before the pixmap is handed to the label, because a pixmap should not
        // be copied while a painter is still active on it.
        painter.end();
        m_mark->setPixmap(dot);
        m_name->setText(toQString(member->shownName()));
    } else {
        m_mark->setPixmap(widgets::iconPixmap(widgets::IconKind::Help,
                                              widgets::toQColor(look.textSecondary), 14));
        // The raw id is shown so that several unknown entries can be told apart before one is
        // removed.
        m_name->setText(tr("Unknown (%1)").arg(toQString(m_id)));
        QFont italic = m_name->font();
        italic.setItalic(true);
        m_name->setFont(italic);
        widgets::setTextRole(m_name, widgets::TextColorRole::Secondary);
    }
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("pickedMemberRemove"));
    m_close->setAutoRaise(true);
    m_close->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
    m_close->setToolTip(tr("Remove"));
    // Uses the label's text, so it must come after the name has been set in either branch. Each
    // remove button then has its own spoken name instead of a bare "Remove".
    m_close->setAccessibleName(tr("Remove %1").arg(m_name->text()));
    connect(m_close, &QToolButton::clicked, this, [remove = std::move(remove)] {
        if (remove) remove();
    });
    row->addWidget(m_mark);
    row->addWidget(m_name);
    row->addWidget(m_close);
}

// ---- LinkChip
// ------------------------------------------------------------------------------------

LinkChip::LinkChip(const QString& text, bool faviconsAllowed, QWidget* parent)
    : QPushButton(parent), m_text(text), m_info(linkChipInfo(toUtf8(text), faviconsAllowed)) {
    setObjectName(QStringLiteral("linkChip"));
    // Drawn icons, not emoji: an emoji takes the font's colours and size, not the look's.
    const widgets::IconKind icon = m_info.icon == LinkIcon::Globe ? widgets::IconKind::Globe
                                   : m_info.icon == LinkIcon::OpenInNew
                                       ? widgets::IconKind::NorthEast
                                       : widgets::IconKind::Link;
    // lookIcon is given a pointer to the colour's member in ThemeLook rather than a finished
    // colour, unlike the pixmaps made elsewhere from currentThemeLook.
    setIcon(widgets::lookIcon(icon, &shell::ThemeLook::textSecondary, 16));
    setText(toQString(m_info.label) + QStringLiteral(" \u2197"));
    // Opening and asking are kept in two function members, so activate decides only which of them
    // to use and does neither itself.
    m_opener = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    m_confirm = [this](const QString& url, std::function<void()> open) {
        // Asked without a nested event loop: the answer arrives as a signal.
        auto* box = new QMessageBox(QMessageBox::Question, tr("Open link?"),
                                    tr("Open this link in another application?\n%1").arg(url),
                                    QMessageBox::Yes | QMessageBox::No, window());
        // Nothing keeps a pointer to the box, so it frees itself on closing. Its parent is the
        // window and not the chip, so it stays open if the chip is destroyed meanwhile.
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::buttonClicked, box, [box, open](QAbstractButton* button) {
            if (box->standardButton(button) == QMessageBox::Yes) open();
        });
        box->open();
    };
    connect(this, &QPushButton::clicked, this, [this] { activate(); });
}

void LinkChip::activate() {
    // The link is judged anew from m_text on each click. Favicons affect only what is displayed,
    // so they are left out of this call.
    const LinkChipInfo info = linkChipInfo(toUtf8(m_text), false);
    // A text that may not be opened still gets a chip with a label, but clicking it does nothing.
    if (!info.mayOpen) return;
    const QString url = m_text.trimmed();
    if (info.opensDirectly) {
        m_opener(url);
        return;
    }
    // The opener and the address are copied into the callback, so an answer that arrives after the
    // chip is gone touches nothing of the chip.
    if (m_confirm) m_confirm(url, [opener = m_opener, url] { opener(url); });
}

// ---- Custom field value views
// --------------------------------------------------------------------

QWidget* newCustomFieldValueView(fronts::CustomFieldType type, const QString& text,
                                 const std::vector<graph::Member>& members,
                                 std::function<void(const std::string&)> openMember,
                                 QWidget* parent) {
    // Returns null for blank text, whatever the type, so the caller has to test the result before
    // adding it to a layout.
    if (text.trimmed().isEmpty()) return nullptr;
    switch (type) {
        case fronts::CustomFieldType::MemberConnection: {
            auto* box = new QWidget(parent);
            box->setObjectName(QStringLiteral("memberValueChips"));
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            for (const std::string& id : parseMemberIdList(toUtf8(text))) {
                // A linear search for each id, which keeps the chips in the order of the stored
                // list. An id without a member is passed on as null and becomes a disabled chip
                // instead of being dropped.
                const auto it = std::find_if(members.begin(), members.end(),
                                             [&id](const graph::Member& m) { return m.id == id; });
                row->addWidget(
                    new MemberValueChip(id, it == members.end() ? nullptr : &*it, openMember, box));
            }
            row->addStretch(1);
            return box;
        }
        case fronts::CustomFieldType::Color: {
            auto* box = new QWidget(parent);
            box->setObjectName(QStringLiteral("colorValueView"));
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            // Lower case is for display only; the stored text is not changed. The swatch and the
            // words both come from this one string, so they describe the same value.
            const QString lower = text.trimmed().toLower();
            const shell::Argb c =
                shell::colorFromHex(toUtf8(lower), widgets::currentThemeLook().accent);
            auto* swatch = new QLabel(box);
            swatch->setObjectName(QStringLiteral("colorValueSwatch"));
            swatch->setPixmap(colorSwatch(c));
            line->addWidget(swatch);
            auto* words = new QLabel(lower, box);
            words->setObjectName(QStringLiteral("colorValueText"));
            words->setFont(monospace());
            line->addWidget(words);
            line->addStretch(1);
            return box;
        }
        case fronts::CustomFieldType::Hyperlink:
            return new LinkChip(text.trimmed(), false, parent);
        case fronts::CustomFieldType::Text:
            break;
    }
    // Reached by leaving the switch, so a type value matching no case is shown as rich text too.
    // openMember is moved here, which is fine because the branches that copy it have already
    // returned.
    auto* view = new richtext::ui::RichTextView(text, parent);
    view->setObjectName(QStringLiteral("textValueView"));
    view->setMembers(members);
    view->setOnMemberTap(std::move(openMember));
    return view;
}

// ---- Custom field value editors ----------------------------------------------------------------

QWidget* newCustomFieldValueEditor(fronts::CustomFieldType type, QLineEdit* text,
                                   const QString& label, std::vector<graph::Member> members,
                                   std::function<void()> changed, QWidget* parent) {
    // In each branch the line edit passed as text stays the place where the value is stored. The
    // handlers keep it as a plain pointer, so it must live at least as long as the editor
    // returned.
    switch (type) {
        case fronts::CustomFieldType::MemberConnection:
            return new MemberPickerField(text, std::move(members), std::move(changed), parent);
        case fronts::CustomFieldType::Color: {
            // The row opens the picker; at its end a clear button while a colour is set, else a
            // chevron that opens the picker too.
            auto* box = new QWidget(parent);
            box->setObjectName(QStringLiteral("colorValueBox"));
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            auto* row = new QPushButton(box);
            row->setObjectName(QStringLiteral("colorValueEditor"));
            row->setMinimumHeight(54);
            row->setIconSize(QSize(28, 28));
            widgets::setButtonRole(row, widgets::ButtonRole::Outlined);
            line->addWidget(row, 1);
            auto* trailing = new QToolButton(box);
            trailing->setObjectName(QStringLiteral("colorValueTrailing"));
            widgets::setButtonRole(trailing, widgets::ButtonRole::Icon);
            line->addWidget(trailing);
            // Held by value in the handlers below, so it outlives this function. It runs once
            // while building and again after a pick or a clear, but does not listen to text.
            auto refresh = [row, trailing, text] {
                const QString t = text->text().trimmed();
                const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
                row->setText(t.isEmpty() ? QObject::tr("Pick a color…") : t.toLower());
                // A default QFont undoes the fixed-pitch font when the colour is cleared, so the
                // prompt is shown in the ordinary face.
                row->setFont(t.isEmpty() ? QFont() : monospace());
                if (t.isEmpty()) {
                    row->setIcon(widgets::icon(widgets::IconKind::Palette, muted, 28));
                } else {
                    row->setIcon(QIcon(colorSwatch(
                        shell::colorFromHex(toUtf8(t), widgets::currentThemeLook().accent))));
                }
                trailing->setIcon(widgets::icon(
                    t.isEmpty() ? widgets::IconKind::ChevronRight : widgets::IconKind::Close, muted,
                    18));
                trailing->setToolTip(t.isEmpty() ? QString() : QObject::tr("Clear"));
                trailing->setAccessibleName(t.isEmpty() ? QObject::tr("Pick a color")
                                                        : QObject::tr("Clear"));
            };
            refresh();
            auto pick = [row, text, label, changed, refresh] {
                const shell::Argb initial =
                    shell::colorFromHex(toUtf8(text->text().trimmed()), 0xFFCDA84C);
                // The dialog answers after this handler has returned. The row and the trailing
                // button belong to the same box, so guarding the row is enough to know that
                // refresh still has widgets to draw on.
                QPointer<QPushButton> guard(row);
                widgets::showColorPickerDialog(
                    row, label, initial,
                    [guard, text, changed, refresh](std::optional<shell::Argb> picked) {
                        if (!guard || !picked) return;
                        text->setText(toQString(shell::colorToHex(*picked)));
                        refresh();
                        changed();
                    });
            };
            QObject::connect(row, &QPushButton::clicked, row, pick);
            QObject::connect(trailing, &QToolButton::clicked, trailing,
                             [text, changed, refresh, pick] {
                                 // The same test that chose the icon in refresh decides the action
                                 // here, so a chevron opens the picker and a cross clears the
                                 // colour. The two have to stay alike.
                                 if (text->text().trimmed().isEmpty()) {
                                     pick();
                                     return;
                                 }
                                 text->clear();
                                 refresh();
                                 changed();
                             });
            return box;
        }
        case fronts::CustomFieldType::Hyperlink: {
            auto* field = new QLineEdit(text->text(), parent);
            field->setObjectName(QStringLiteral("linkValueEditor"));
            field->addAction(
                widgets::icon(widgets::IconKind::Globe,
                              widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
                QLineEdit::LeadingPosition);
            field->setPlaceholderText(QObject::tr("https://… or spotify://…"));
            field->setFont(monospace());
            // textEdited is emitted for the user's edits but not for setText, so writing the
            // cleaned text back below does not enter this handler again.
            QObject::connect(field, &QLineEdit::textEdited, field,
                             [field, text, changed](const QString& typed) {
                                 const QString clean = toQString(withoutWhiteSpace(toUtf8(typed)));
                                 // The field is rewritten only when cleaning changed something.
                                 // setText moves the cursor to the end, so doing it on each key
                                 // would make editing in the middle of a link impossible.
                                 if (clean != typed) {
                                     field->setText(clean);
                                     field->setCursorPosition(static_cast<int>(clean.size()));
                                 }
                                 // The cleaned text is what gets stored, never the raw input, and
                                 // it is in place before changed is called.
                                 text->setText(clean);
                                 changed();
                             });
            return field;
        }
        case fronts::CustomFieldType::Text:
            break;
    }
    auto* area = new QPlainTextEdit(text->text(), parent);
    area->setObjectName(QStringLiteral("textValueEditor"));
    area->setPlaceholderText(label);
    area->setMaximumHeight(120);
    // The initial text went in through the constructor, before this connection, so building the
    // editor reports no change. After that textChanged fires for changes made from code as well as
    // for typing.
    QObject::connect(area, &QPlainTextEdit::textChanged, area, [area, text, changed] {
        text->setText(area->toPlainText());
        changed();
    });
    return area;
}

}  // namespace tambrel::members::ui
