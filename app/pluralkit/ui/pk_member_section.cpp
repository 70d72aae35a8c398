/*
 * Builds the PluralKit widgets of a member editor, with the heading and note texts that go with
 * them, on top of values the caller owns. The advanced panel and the proxy tag editor keep raw
 * pointers to those values, so the values must outlive the widgets. A user's edit goes from a
 * control into the pointed-to value and then through the optional changed callback; nothing is
 * saved here. The other direction is explicit: after the caller replaces values itself, refresh()
 * or rebuild() must run to show them. Neither runs the callback, because the handlers listen to
 * signals that programmatic setters do not raise.
 */
#include "pluralkit/ui/pk_member_section.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "members/member_form_texts.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/switch_toggle.h"

namespace tambrel::pluralkit::ui {

namespace {

// Wraps, so a long sentence grows in height instead of forcing the panel wider.
QLabel* mutedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// A field's small heading inside the panel, in the same colour as "PROXY TAGS".
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// The colour comes as a pointer to a ThemeLook member, so a caller names a role of the look and
// not a fixed colour. The top alignment keeps the icon beside the first line when the text next to
// it wraps.
QLabel* iconLabel(widgets::IconKind kind, shell::Argb shell::ThemeLook::*role, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(widgets::lookIcon(kind, role, 18).pixmap(18, 18));
    icon->setAlignment(Qt::AlignTop);
    return icon;
}

// A title and a switch showing `*value`; a click stores the new value and runs `changed`.
widgets::SwitchToggle* addSwitchRow(QVBoxLayout* column, QWidget* parent, const QString& title,
                                    const QString& objectName, bool* value,
                                    const std::function<void()>& changed) {
    // The click handler keeps `value` for as long as the row lives, so it must point to storage
    // that outlives the row. The handler holds its own copy of `changed`.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(title, row);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    line->addWidget(label, 1);
    auto* toggle = new widgets::SwitchToggle(row);
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(title);
    // setChecked() does not raise clicked(), here or in a later refresh, so showing the stored
    // value does not count as an edit.
    toggle->setChecked(*value);
    QObject::connect(toggle, &QAbstractButton::clicked, row, [value, changed](bool on) {
        *value = on;
        // Runs after the store, so the callback already reads the new value.
        if (changed) changed();
    });
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addWidget(row);
    return toggle;
}

}  // namespace

// The checks run from strongest to weakest: a template wins even when an id is given, then a blank
// id means not linked, and only a real id looks at `frontOnlyLink`. For example " abcde " with a
// front-only link gives "LINKED" and "abcde · fronting only".
PkMemberSectionHeading pkMemberSectionHeading(bool isTemplate, const std::string& idText,
                                              bool frontOnlyLink) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("PkMemberSection", text);
    };
    if (isTemplate) return {tr("Template defaults"), tr("LOCAL ONLY"), {}};
    // Trimmed first, so an id field holding only spaces counts as not linked and the subtitle
    // shows no stray blanks.
    const std::string id = members::trimmed(idText);
    if (id.empty()) return {tr("PluralKit"), tr("NOT LINKED"), tr("No PluralKit member linked yet.")};
    return {tr("PluralKit"), tr("LINKED"),
            toQString(id) + (frontOnlyLink ? tr(" · fronting only") : QString())};
}

QString pkShortenedCopyText(const std::set<std::string>& fields) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("PkMemberSection", text);
    };
    // In the order the record keeps them; the three PluralKit shortens get their spoken names.
    QStringList names;
    // A std::set iterates in sorted order of its raw keys, not of the spoken names. {"name",
    // "pronouns", "desc"} therefore reads "desc, name, pronouns", and "displayName" comes before
    // "name".
    for (const std::string& field : fields) {
        if (field == "name") {
            names << tr("name");
        } else if (field == "displayName") {
            names << tr("display name");
        } else if (field == "pronouns") {
            names << tr("pronouns");
        } else {
            // Any other key is shown as it is stored, untranslated.
            names << toQString(field);
        }
    }
    return tr("PluralKit only has a shortened copy of: ") + names.join(QStringLiteral(", ")) +
           tr(". Tambrel keeps the full version.");
}

// ---- PkShortenedCopyNote
// -------------------------------------------------------------------------

PkShortenedCopyNote::PkShortenedCopyNote(const std::set<std::string>& fields, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("pkShortenedCopyNote"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(8);
    line->addWidget(iconLabel(widgets::IconKind::Scissors, &shell::ThemeLook::textTertiary, this),
                    0, Qt::AlignTop);
    m_text = new QLabel(pkShortenedCopyText(fields), this);
    m_text->setWordWrap(true);
    widgets::setTextRole(m_text, widgets::TextColorRole::Tertiary);
    line->addWidget(m_text, 1);
}

// ---- ProxyTagsEditor
// -----------------------------------------------------------------------------

ProxyTagsEditor::ProxyTagsEditor(std::vector<members::ProxyTagRow>* rows, const QString& emptyText,
                                 bool editable, std::function<void()> changed, QWidget* parent,
                                 const QString& note)
    : QWidget(parent), m_rows(rows), m_editable(editable), m_changed(std::move(changed)) {
    // `rows` is kept as a pointer and edited in place. The order below matters: rebuild() uses the
    // row layout and the empty label, so both must exist before the call at the end.
    setObjectName(QStringLiteral("proxyTagsEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("PROXY TAGS"), this);
    widgets::setTextRole(title, widgets::TextColorRole::Secondary);
    head->addWidget(title, 1);
    m_add = new QPushButton(tr("Add proxy tag"), this);
    m_add->setObjectName(QStringLiteral("addProxyTag"));
    m_add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    m_add->setEnabled(m_editable);
    widgets::setButtonRole(m_add, widgets::ButtonRole::Text);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // A disabled button already ignores clicks; this check keeps the rows unchanged should the
        // signal arrive some other way.
        if (!m_editable) return;
        // Growing the vector may move its elements. That is harmless because the row handlers keep
        // an index and look the element up on each edit, rather than holding a reference to it.
        m_rows->push_back({});
        // Rebuilt before the callback, so the owner is told only once the widgets and the rows
        // agree again.
        rebuild();
        if (m_changed) m_changed();
    });
    head->addWidget(m_add);
    column->addLayout(head);
    m_list = new QVBoxLayout();
    column->addLayout(m_list);
    m_empty = mutedLabel(emptyText, this);
    column->addWidget(m_empty);
    // Without a note no label is created at all, so the layout keeps no empty line for it.
    if (!note.isEmpty()) {
        auto* small = mutedLabel(note, this);
        small->setObjectName(QStringLiteral("proxyTagsNote"));
        widgets::setTextStyle(small, shell::TextRole::BodySmall, 11, 400);
        widgets::setTextRole(small, widgets::TextColorRole::Tertiary);
        column->addWidget(small);
    }
    rebuild();
}

// Throws away the row widgets and makes new ones from the current rows, which renumbers them and
// gives each handler a fresh index. Typing does not come through here, so the field being edited
// keeps its focus and cursor.
void ProxyTagsEditor::rebuild() {
    for (QWidget* row : m_rowWidgets) {
        // Later, not now: the pressed remove button is inside one of these rows.
        row->hide();
        // Until the event loop deletes it, the old row is still a child of the editor and can be
        // found by object name, only hidden.
        row->deleteLater();
    }
    // The pointers are dropped at once, since they would dangle after the deferred deletion and
    // the next rebuild would touch them.
    m_rowWidgets.clear();
    for (size_t i = 0; i < m_rows->size(); ++i) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("proxyTagRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // People count from one: the row at index 0 is announced as "Proxy tag 1 prefix".
        const QString number = QString::number(i + 1);
        auto* prefix = new QLineEdit(toQString((*m_rows)[i].prefix), row);
        prefix->setObjectName(QStringLiteral("proxyTagPrefix"));
        prefix->setPlaceholderText(tr("prefix"));
        prefix->setAccessibleName(tr("Proxy tag ") + number + tr(" prefix"));
        prefix->setEnabled(m_editable);
        auto* suffix = new QLineEdit(toQString((*m_rows)[i].suffix), row);
        suffix->setObjectName(QStringLiteral("proxyTagSuffix"));
        suffix->setPlaceholderText(tr("suffix"));
        suffix->setAccessibleName(tr("Proxy tag ") + number + tr(" suffix"));
        suffix->setEnabled(m_editable);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeProxyTag"));
        remove->setIcon(
            widgets::lookIcon(widgets::IconKind::Delete, &shell::ThemeLook::textSecondary, 18));
        remove->setToolTip(tr("Remove proxy tag"));
        remove->setAccessibleName(tr("Remove proxy tag"));
        remove->setAutoRaise(true);
        remove->setEnabled(m_editable);
        // The handler captures the index as it is now. Additions and removals made here rebuild
        // the rows, so it stays right; an owner that replaces the rows must call rebuild() itself.
        connect(prefix, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            // If the owner has shortened the rows without a rebuild yet, an edit in a row past the
            // new end is dropped. With two rows left, index 2 stops here.
            if (i >= m_rows->size()) return;
            (*m_rows)[i].prefix = toUtf8(t);
            if (m_changed) m_changed();
        });
        connect(suffix, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            if (i >= m_rows->size()) return;
            (*m_rows)[i].suffix = toUtf8(t);
            if (m_changed) m_changed();
        });
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (!m_editable || i >= m_rows->size()) return;
            // Later rows move down by one. Removing index 1 of three puts the third row at index
            // 1, and the rebuild then gives it that index and the number 2.
            m_rows->erase(m_rows->begin() + static_cast<std::ptrdiff_t>(i));
            // Runs inside the pressed button's own signal; the button and this handler survive it
            // because the old row is only scheduled for deletion.
            rebuild();
            if (m_changed) m_changed();
        });
        line->addWidget(prefix, 1);
        line->addWidget(new QLabel(tr("text"), row));
        line->addWidget(suffix, 1);
        line->addWidget(remove);
        m_list->addWidget(row);
        m_rowWidgets.push_back(row);
    }
    // The empty text depends on the rows alone, so it comes and goes with each rebuild.
    m_empty->setVisible(m_rows->empty());
}

// ---- PkMemberAdvancedPanel
// -----------------------------------------------------------------------

PkMemberAdvancedPanel::PkMemberAdvancedPanel(Values values, QWidget* birthday,
                                             std::function<void()> changed, QWidget* parent)
    : QWidget(parent), m_values(values), m_changed(std::move(changed)) {
    // Copying `Values` copies five pointers, not the values. They are all dereferenced without a
    // null check, so each must be set and must stay valid while the panel lives.
    setObjectName(QStringLiteral("pkAdvancedPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    auto* headRow = new QHBoxLayout();
    // Created without text or icon; setExpanded() at the end of the constructor fills in both.
    m_header = new QPushButton(this);
    m_header->setObjectName(QStringLiteral("pkAdvancedHeader"));
    m_header->setFlat(true);
    widgets::setButtonRole(m_header, widgets::ButtonRole::Text);
    headRow->addWidget(m_header, 1);
    auto* summary = new QLabel(tr("birthday, proxy tags, autoproxy"), this);
    widgets::setTextRole(summary, widgets::TextColorRole::Secondary);
    headRow->addWidget(summary);
    column->addLayout(headRow);
    // Flips the stored flag rather than asking the body for its visibility, which would also be
    // false while the window itself is not shown.
    connect(m_header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_body = new QWidget(this);
    auto* more = new QVBoxLayout(m_body);
    m_bodyLayout = more;
    more->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(m_body);
    divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
    more->addWidget(divider);
    if (birthday != nullptr) {
        more->addWidget(fieldLabel(tr("BIRTHDAY"), m_body));
        // The body becomes the parent and so the owner: the birthday widget is deleted together
        // with the panel.
        birthday->setParent(m_body);
        more->addWidget(birthday);
    }
    more->addWidget(fieldLabel(tr("WEBHOOK AVATAR URL"), m_body));
    m_webhook = new QLineEdit(toQString(*m_values.webhookAvatarUrl), m_body);
    m_webhook->setObjectName(QStringLiteral("webhookAvatarUrlField"));
    m_webhook->setPlaceholderText(tr("Separate avatar shown by PK's proxy webhook"));
    m_webhook->setAccessibleName(tr("Webhook avatar URL"));
    // textEdited() reports typing but not setText(), so refresh() can fill the field without
    // writing back or reporting a change.
    connect(m_webhook, &QLineEdit::textEdited, this, [this](const QString& text) {
        *m_values.webhookAvatarUrl = toUtf8(text);
        if (m_changed) m_changed();
    });
    more->addWidget(m_webhook);
    // The editor shares the same row vector and gets its own copy of the callback, so its edits
    // report just as the panel's other controls do.
    m_proxyTags = new ProxyTagsEditor(m_values.proxyTags,
                                      tr("No proxy tags. PK will not auto-proxy this member."),
                                      true, m_changed, m_body);
    more->addWidget(m_proxyTags);
    m_keepProxy = addSwitchRow(more, m_body, tr("Keep proxy tags in message"),
                               QStringLiteral("pkKeepProxy"), m_values.keepProxy, m_changed);
    m_tts = addSwitchRow(more, m_body, tr("Text-to-speech"), QStringLiteral("pkTts"),
                         m_values.tts, m_changed);

    more->addWidget(fieldLabel(tr("AUTOPROXY"), m_body));
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    m_autoproxy = new QButtonGroup(m_body);
    m_autoproxy->setExclusive(true);
    const QString labels[] = {tr("Inherit"), tr("On"), tr("Off")};
    // The loop index becomes the button's id in the group. The click handler, refresh() and
    // autoproxySegment() all rely on these ids, so the order of the labels must stay Inherit, On,
    // Off.
    for (int s = 0; s < 3; ++s) {
        auto* segment = new QToolButton(m_body);
        segment->setObjectName(QStringLiteral("pkAutoproxy_%1").arg(s));
        segment->setText(labels[s]);
        segment->setCheckable(true);
        segment->setAccessibleName(tr("Autoproxy ") + labels[s]);
        segment->setMinimumWidth(72);
        m_autoproxy->addButton(segment, s);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    more->addLayout(segments);
    // Id 0 stores no value, 1 stores true and 2 stores false. A click on the segment that is
    // already checked also arrives here and runs the callback.
    connect(m_autoproxy, &QButtonGroup::idClicked, this, [this](int id) {
        *m_values.autoproxy = id == 0 ? std::nullopt : std::optional<bool>(id == 1);
        if (m_changed) m_changed();
    });
    column->addWidget(m_body);
    // Needs every control above to exist. It also checks the first autoproxy segment, as none is
    // checked when the buttons are made.
    refresh();
    setExpanded(false);
}

// Folding only hides the body: its widgets, their contents and the values stay as they are.
void PkMemberAdvancedPanel::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_body->setVisible(expanded);
    m_header->setIcon(widgets::lookIcon(
        expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
        &shell::ThemeLook::textSecondary, 18));
    m_header->setText(tr("PLURALKIT ADVANCED"));
    m_header->setAccessibleName(tr("PLURALKIT ADVANCED"));
}

void PkMemberAdvancedPanel::setWebhookConflicts(QWidget* box) {
    box->setParent(m_body);
    // The position is looked up because the birthday rows are optional. Without them the field is
    // at 2 and the box goes to 3; with them the field is at 4 and the box goes to 5. The body owns
    // the box from here on.
    m_bodyLayout->insertWidget(m_bodyLayout->indexOf(m_webhook) + 1, box);
}

QToolButton* PkMemberAdvancedPanel::autoproxySegment(int index) const {
    // An index outside 0 to 2 has no button in the group, and the result is then null.
    return qobject_cast<QToolButton*>(m_autoproxy->button(index));
}

void PkMemberAdvancedPanel::refresh() {
    // Set only when different, because setText() moves the cursor to the end and clears the undo
    // history even for the same text.
    if (m_webhook->text() != toQString(*m_values.webhookAvatarUrl)) {
        m_webhook->setText(toQString(*m_values.webhookAvatarUrl));
    }
    m_proxyTags->rebuild();
    m_keepProxy->setChecked(*m_values.keepProxy);
    m_tts->setChecked(*m_values.tts);
    const std::optional<bool>& autoproxy = *m_values.autoproxy;
    // The reverse of the click handler's mapping: no value is 0, true is 1, false is 2. The group
    // is exclusive, so checking one segment clears the other.
    m_autoproxy->button(!autoproxy ? 0 : (*autoproxy ? 1 : 2))->setChecked(true);
}

// ---- FieldConflictCard
// ---------------------------------------------------------------------------

FieldConflictCard::FieldConflictCard(const QString& source, const QString& valueText,
                                     std::function<void()> keep, std::function<void()> take,
                                     QWidget* parent, const QString& fieldLabel)
    : QFrame(parent) {
    // The card only asks. A click runs the matching callback and leaves the card open and its
    // buttons enabled, so removing it is up to the caller.
    setObjectName(QStringLiteral("incomingValueOffer"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    if (!fieldLabel.isEmpty()) {
        auto* label = new QLabel(fieldLabel, this);
        widgets::setTextStyle(label, shell::TextRole::BodySmall, 11, 600);
        column->addWidget(label);
    }
    auto* headLine = new QHBoxLayout();
    headLine->setSpacing(6);
    headLine->addWidget(
        iconLabel(widgets::IconKind::SyncProblem, &shell::ThemeLook::warning, this));
    auto* head = new QLabel(source + tr(" has a different value"), this);
    head->setObjectName(QStringLiteral("incomingValueHead"));
    head->setWordWrap(true);
    widgets::setTextRole(head, widgets::TextColorRole::Warning);
    headLine->addWidget(head, 1);
    column->addLayout(headLine);
    auto* shown = new QLabel(valueText, this);
    shown->setObjectName(QStringLiteral("incomingValue"));
    QFont mono(QStringLiteral("monospace"));
    // The hint lets the font system choose another fixed-width font where no family of that name
    // exists.
    mono.setStyleHint(QFont::Monospace);
    shown->setFont(mono);
    shown->setWordWrap(true);
    // Lets the user select and copy the incoming value before deciding.
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown);
    auto* buttons = new QHBoxLayout();
    m_keep = new QPushButton(tr("Keep mine"), this);
    m_keep->setObjectName(QStringLiteral("keepMine"));
    m_take = new QPushButton(tr("Take from ") + source, this);
    m_take->setObjectName(QStringLiteral("takeIncoming"));
    // The callback moves into the handler and lives as long as the connection. An empty one is
    // allowed and makes the button do nothing.
    connect(m_keep, &QPushButton::clicked, this, [keep = std::move(keep)] {
        if (keep) keep();
    });
    connect(m_take, &QPushButton::clicked, this, [take = std::move(take)] {
        if (take) take();
    });
    buttons->addWidget(m_keep);
    buttons->addWidget(m_take);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

}  // namespace tambrel::pluralkit::ui
