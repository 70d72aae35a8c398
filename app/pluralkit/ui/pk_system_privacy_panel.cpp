/*
 * Builds the foldable privacy panels for PluralKit systems and members, and the card that offers a
 * conflicting PluralKit value. One base panel serves both kinds: it walks a table of nine keys,
 * makes a three-way choice for each and keeps the button groups at the same index as their keys. A
 * choice goes out through the setter, and the owner is expected to hand the resulting map back to
 * showMap, which sets the rows and the summary without calling the setter again. Two helpers turn
 * a JSON value and a privacy map into display text.
 */
#include "pluralkit/ui/pk_system_privacy_panel.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/editor_app_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {

// The position of an entry is its row and its index in the panel's m_rows, so the tables and that
// array must keep the same length. QT_TRANSLATE_NOOP only marks a label for translation; the
// panel's constructor looks it up later, and the context there must stay "PkPrivacyPanel" or the
// lookup misses.
const PkPrivacyKeys kPkSystemPrivacyKeys = {{
    {"name_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Name")},
    {"description_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Description")},
    {"avatar_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Avatar")},
    {"banner_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Banner")},
    {"pronoun_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Pronouns")},
    {"member_list_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Member list")},
    {"group_list_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Group list")},
    {"front_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Current front")},
    {"front_history_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Front history")},
}};

// Some keys also stand in the system table. That is no clash, because each panel searches only its
// own table and puts its own prefix before the object names.
const PkPrivacyKeys kPkMemberPrivacyKeys = {{
    {"visibility", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Member visibility")},
    {"name_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Name")},
    {"description_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Description")},
    {"birthday_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Birthday")},
    {"pronoun_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Pronouns")},
    {"avatar_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Avatar")},
    {"banner_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Banner")},
    {"metadata_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Metadata (created date, msg count)")},
    {"proxy_privacy", QT_TRANSLATE_NOOP("PkPrivacyPanel", "Proxy tags")},
}};

// The order of the tests matters: null and empty values are caught before the general form, so
// they get a readable word. Nesting is opened one level deep only; deeper values stay JSON, so
// ["a", ["b"]] becomes: a, ["b"]. Text inside a list or map loses its quotes, and an empty text
// there stays empty rather than becoming "(empty)".
QString pkSystemConflictText(const Json& value) {
    const QString empty = QStringLiteral("(empty)");
    if (value.is_null()) return empty;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        return text.empty() ? empty : toQString(text);
    }
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    const auto plain = [](const Json& v) {
        return v.is_string() ? toQString(v.get<std::string>()) : toQString(v.dump());
    };
    if (value.is_array()) {
        if (value.empty()) return QStringLiteral("(none)");
        QStringList items;
        for (const Json& item : value) items << plain(item);
        return items.join(QStringLiteral(", "));
    }
    if (value.is_object()) {
        if (value.empty()) return empty;
        QStringList entries;
        for (const auto& [key, item] : value.items()) {
            entries << toQString(key) + QLatin1Char('=') + plain(item);
        }
        return entries.join(QStringLiteral(", "));
    }
    return toQString(value.dump());
}

// Counts the entries of the map whatever they hold, so a key set to "public" counts as overridden
// just like one set to "private". The singular has a text of its own so that it can be translated
// separately.
QString pkPrivacySummary(const graph::TextMap& privacy) {
    if (privacy.empty()) return QCoreApplication::translate("PkPrivacyPanel", "all defaults");
    const auto n = static_cast<qsizetype>(privacy.size());
    return n == 1 ? QCoreApplication::translate("PkPrivacyPanel", "1 field overridden")
                  : QCoreApplication::translate("PkPrivacyPanel", "%1 fields overridden").arg(n);
}

// `keys` is kept by reference, so the table must outlive the panel; the two derived panels pass
// tables that live as long as the program. The member functions use the widgets made here without
// null checks, so all of them must exist before setExpanded and showMap run at the end.
PkPrivacyPanel::PkPrivacyPanel(QString title, const PkPrivacyKeys& keys, const QString& names,
                               Setter set, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_keys(keys), m_set(std::move(set)) {
    setObjectName(names + QStringLiteral("Panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    // The whole header toggles: the icon, the title and the summary are drawn on the one button.
    m_header = new QPushButton(this);
    m_header->setObjectName(names + QStringLiteral("Header"));
    m_header->setFlat(true);
    m_header->setAccessibleName(m_title);
    m_header->setMinimumHeight(36);
    widgets::setButtonRole(m_header, widgets::ButtonRole::Text);
    auto* headRow = new QHBoxLayout(m_header);
    headRow->setContentsMargins(4, 4, 4, 4);
    headRow->setSpacing(8);
    m_expandIcon = new QLabel(m_header);
    m_expandIcon->setObjectName(names + QStringLiteral("ExpandIcon"));
    headRow->addWidget(m_expandIcon);
    m_titleLabel = new QLabel(m_title, m_header);
    m_titleLabel->setObjectName(names + QStringLiteral("Title"));
    headRow->addWidget(m_titleLabel, 1);
    m_summary = new QLabel(m_header);
    m_summary->setObjectName(names + QStringLiteral("Summary"));
    widgets::setTextRole(m_summary, widgets::TextColorRole::Secondary);
    headRow->addWidget(m_summary);
    // Labels lying on the button would otherwise take the mouse press themselves, and the header
    // would toggle only in the gaps between them.
    for (QLabel* part : {m_expandIcon, m_titleLabel, m_summary}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    column->addWidget(m_header);
    connect(m_header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_body = new QWidget(this);
    auto* rows = new QVBoxLayout(m_body);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(m_body);
    divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
    rows->addWidget(divider);
    const QString choices[] = {QStringLiteral("-"), tr("Public"), tr("Private")};
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const PkPrivacyKey& entry = m_keys[i];
        auto* row = new QHBoxLayout();
        const QString shown = QCoreApplication::translate("PkPrivacyPanel", entry.label);
        auto* label = new QLabel(shown, m_body);
        row->addWidget(label, 1);
        auto* group = new QButtonGroup(m_body);
        group->setExclusive(true);
        for (int s = 0; s < 3; ++s) {
            auto* segment = new QToolButton(m_body);
            // The arguments fill the literal before it is joined to `names`, so the prefix is not
            // searched for place markers. The "Private" segment of the first system row becomes
            // "pkSystemPrivacy_name_privacy_2".
            segment->setObjectName(
                names + QStringLiteral("_%1_%2")
                            .arg(QString::fromLatin1(entry.key.data(), qsizetype(entry.key.size())))
                            .arg(s));
            segment->setText(choices[s]);
            segment->setCheckable(true);
            segment->setAccessibleName(shown + QLatin1Char(' ') + choices[s]);
            segment->setMinimumWidth(64);
            group->addButton(segment, s);
            row->addWidget(segment);
        }
        const std::string key(entry.key);
        // The segment number is the choice: 0 gives no value, 1 gives false (public) and 2 gives
        // true (private). idClicked comes from clicks and not from setChecked, which is why
        // showMap can set the rows without calling the setter back. The handler reads m_set at the
        // time of the click, so a setter replaced later takes effect, and an empty one is skipped.
        connect(group, &QButtonGroup::idClicked, this, [this, key](int id) {
            if (m_set) m_set(key, id == 0 ? std::nullopt : std::optional<bool>(id == 2));
        });
        m_rows[i] = group;
        rows->addLayout(row);
    }
    column->addWidget(m_body);
    setExpanded(false);
    showMap({});
}

// Sets each row from the map: a key that is absent falls back to segment 0. With name_privacy
// "private" and front_privacy "public", those rows check segments 2 and 1, the other seven check
// 0, and the summary says "2 fields overridden". A key without a row changes no segment but is
// still counted in the summary.
void PkPrivacyPanel::showMap(const graph::TextMap& privacy) {
    for (size_t i = 0; i < m_keys.size(); ++i) {
        int choice = 0;
        for (const auto& [key, value] : privacy) {
            if (key == m_keys[i].key) choice = value == "private" ? 2 : 1;
        }
        m_rows[i]->button(choice)->setChecked(true);
    }
    m_summary->setText(pkPrivacySummary(privacy));
    m_header->setAccessibleDescription(m_summary->text());
}

void PkPrivacyPanel::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_body->setVisible(expanded);
    m_expandIcon->setPixmap(
        widgets::lookIcon(expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                          &shell::ThemeLook::textSecondary, 20)
            .pixmap(20, 20));
}

// Gives null for a key outside the panel's table and for an index without a segment, since the
// group then has no such button and the cast passes null on.
QToolButton* PkPrivacyPanel::segment(std::string_view key, int index) const {
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i].key == key) {
            return qobject_cast<QToolButton*>(m_rows[i]->button(index));
        }
    }
    return nullptr;
}

PkSystemPrivacyPanel::PkSystemPrivacyPanel(Setter set, QWidget* parent)
    : PkPrivacyPanel(tr("PLURALKIT SYSTEM PRIVACY"), kPkSystemPrivacyKeys,
                     QStringLiteral("pkSystemPrivacy"), std::move(set), parent) {}

PkMemberPrivacyPanel::PkMemberPrivacyPanel(Setter set, QWidget* parent)
    : PkPrivacyPanel(tr("PLURALKIT PRIVACY"), kPkMemberPrivacyKeys,
                     QStringLiteral("pkMemberPrivacy"), std::move(set), parent) {}

// The text is fixed at construction. Both callbacks are called without a check, so neither may be
// empty. The card doesn't close itself after a choice; its owner has to remove it.
PkSystemFieldConflictCard::PkSystemFieldConflictCard(const QString& valueText,
                                                     std::function<void()> keep,
                                                     std::function<void()> take, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("pkSystemConflictCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    auto* headLine = new QHBoxLayout();
    headLine->setSpacing(6);
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("pkSystemConflictIcon"));
    mark->setPixmap(
        widgets::lookIcon(widgets::IconKind::SyncProblem, &shell::ThemeLook::warning, 18)
            .pixmap(18, 18));
    mark->setAlignment(Qt::AlignTop);
    headLine->addWidget(mark);
    auto* head = new QLabel(tr("PluralKit has a different value"), this);
    head->setWordWrap(true);
    widgets::setTextRole(head, widgets::TextColorRole::Warning);
    headLine->addWidget(head, 1);
    column->addLayout(headLine);
    auto* shown = new QLabel(valueText, this);
    shown->setObjectName(QStringLiteral("pkSystemConflictValue"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    shown->setFont(mono);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown);
    auto* buttons = new QHBoxLayout();
    m_keep = new QPushButton(tr("Keep mine"), this);
    m_keep->setObjectName(QStringLiteral("pkSystemKeepMine"));
    m_take = new QPushButton(tr("Take from PluralKit"), this);
    m_take->setObjectName(QStringLiteral("pkSystemTake"));
    connect(m_keep, &QPushButton::clicked, this, [keep = std::move(keep)] { keep(); });
    connect(m_take, &QPushButton::clicked, this, [take = std::move(take)] { take(); });
    buttons->addWidget(m_keep);
    buttons->addWidget(m_take);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

}  // namespace tambrel::pluralkit::ui
