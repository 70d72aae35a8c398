/*
 * Lets the user choose which sections to bring in from PluralKit and how each unclear PluralKit
 * member maps to a local one. The sheet owns the member plan, the chosen section keys, the
 * decisions and the manual picks; its cards only point into that state. A choice on a card goes to
 * the sheet's decide, which stores it and has the card rebuild itself from the stored state. The
 * coroutines at the end warm up the fonts, open the sheet, wait for it to close and return the
 * sections and decisions if it was accepted.
 */
#include "pluralkit/ui/staged_review_sheet.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "graph/color_hex.h"
#include "graph/member.h"
#include "images/ui/member_avatar.h"
#include "images/ui/review_pieces.h"
#include "persistence/yield_budget.h"
#include "pluralkit/ui/review_member_detail_page.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {
namespace {

// The listed keys, in the order the sheet shows them.
constexpr const char* kSectionOrder[] = {"members",      "system",       "frontHistory",
                                         "currentFront", "tags",         "customFields",
                                         "journal",      "customFronts", "notes"};

// Gives the free functions in this namespace a translation context, since they have no object
// whose tr they could use.
QString tr(const char* text) { return QCoreApplication::translate("StagedReviewSheet", text); }

// A negative count means that the number isn't known. It gives an empty text, and the sheet then
// shows the section's title alone.
QString dataCards(int64_t count) {
    if (count < 0) return {};
    if (count == 1) return tr("1 data card");
    return QString::number(count) + tr(" data cards");
}

// Why a local member is offered, in the app's language: the matcher's reasons and the user's own
// pick; anything else as it came.
QString matchReasonText(const std::string& reason) {
    if (reason == "same name") return tr("same name");
    if (reason == "one name contains the other") return tr("one name contains the other");
    if (reason == "shares a strong name token") return tr("shares a strong name token");
    if (reason == "shares multiple name tokens") return tr("shares multiple name tokens");
    if (reason == "manual pick") return tr("manual pick");
    return toQString(reason);
}

bool blank(const std::optional<std::string>& text) {
    return !text || QString::fromStdString(*text).trimmed().isEmpty();
}

// The local member a candidate stands for, as the shared avatar draws it: its stored picture in
// the viewed system's images first, then its picture address, then its initial on its colour.
graph::Member avatarMemberOf(const MemberCandidate& candidate) {
    // Copies just the fields the avatar needs; the result is no complete member and should not be
    // stored as one.
    graph::Member m;
    m.id = candidate.id;
    m.name = candidate.name;
    m.displayName = candidate.displayName;
    m.avatarUrl = candidate.avatarUrl;
    m.localAvatarPath = candidate.localAvatarPath;
    // Whether there is a colour is kept apart from the colour itself, because colorFromHex is
    // called, and its result stored, even when the candidate has none.
    m.hasColor = candidate.color.has_value();
    m.color = graph::colorFromHex(
        candidate.color ? std::optional<std::string_view>(*candidate.color) : std::nullopt);
    return m;
}

// "Link to local member": the plan's candidates, narrowed by the search text; a tap on one
// closes the picker with it. Deletes itself when closed.
class LocalMemberPicker : public QDialog {
public:
    // The candidates are copied into the picker, so it doesn't depend on the caller's list while
    // it is open. `picked` is called without a check and must not be empty.
    LocalMemberPicker(const std::vector<MemberCandidate>& candidates,
                      std::function<void(const MemberCandidate&)> picked, QWidget* parent)
        : QDialog(parent), m_candidates(candidates), m_picked(std::move(picked)) {
        setObjectName(QStringLiteral("localMemberPicker"));
        setWindowTitle(tr("Link to local member"));
        setAttribute(Qt::WA_DeleteOnClose);
        widgets::setSurfaceRole(this, widgets::SurfaceRole::Raised);
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(tr("Link to local member"), this);
        widgets::setTextStyle(title, shell::TextRole::TitleMedium);
        widgets::setTextRole(title, widgets::TextColorRole::Primary);
        layout->addWidget(title);
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("localMemberSearch"));
        m_search->setPlaceholderText(tr("Search by name or display name…"));
        m_search->addAction(
            widgets::lookIcon(widgets::IconKind::Search, &shell::ThemeLook::textSecondary, 18),
            QLineEdit::LeadingPosition);
        layout->addWidget(m_search);
        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("localMemberList"));
        layout->addWidget(m_list, 1);
        connect(m_search, &QLineEdit::textChanged, this, [this] { fill(); });
        connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            // The item carries the candidate's index in m_candidates, because the row number says
            // nothing once the list is filtered and sorted. With Cedar at 0 and Alder at 1, the
            // first row shows Alder and carries 1.
            const int index = item->data(Qt::UserRole).toInt();
            if (index < 0 || index >= static_cast<int>(m_candidates.size())) return;
            // The choice is copied before the dialog closes, so the callback works on a value of
            // its own. Closing only schedules the deletion of the picker for a later turn of the
            // event loop, so m_picked can still be called after accept().
            const MemberCandidate chosen = m_candidates[static_cast<size_t>(index)];
            accept();
            m_picked(chosen);
        });
        // The first fill has to wait until the search field and the list both exist, since it
        // reads one and writes the other.
        fill();
        widgets::applyThemeData(*this, widgets::currentThemeData());
    }
    [[nodiscard]] QListWidget* list() const { return m_list; }

private:
    // Starts over on each change of the search text. Clearing the list also destroys the row
    // widgets set on its items, so no pointer to a row may be kept across a call.
    void fill() {
        m_list->clear();
        for (const size_t i : localMemberLinkRows(m_candidates, m_search->text())) {
            const MemberCandidate& candidate = m_candidates[i];
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, static_cast<int>(i));
            item->setData(Qt::AccessibleTextRole, toQString(candidate.label()));
            QWidget* row = rowFor(candidate);
            // A list item doesn't take its height from the widget placed on it; without this hint
            // the rows would be cut to the height of a plain line.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }

    // The avatar (its picture, or the initial on the member's colour), the label and the
    // pronouns under it. Clicks pass through to the list, which picks the row.
    QWidget* rowFor(const MemberCandidate& candidate) {
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("localMemberRow"));
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        line->setSpacing(12);
        line->addWidget(new images::ui::MemberAvatar(avatarMemberOf(candidate), 36, false, row));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* label = new QLabel(toQString(candidate.label()), row);
        widgets::setTextRole(label, widgets::TextColorRole::Primary);
        texts->addWidget(label);
        if (!blank(candidate.pronouns)) {
            auto* pronouns = new QLabel(toQString(*candidate.pronouns), row);
            pronouns->setObjectName(QStringLiteral("localMemberPronouns"));
            widgets::setTextStyle(pronouns, shell::TextRole::BodySmall);
            widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
            texts->addWidget(pronouns);
        }
        line->addLayout(texts, 1);
        return row;
    }

    std::vector<MemberCandidate> m_candidates;
    std::function<void(const MemberCandidate&)> m_picked;
    QLineEdit* m_search;
    QListWidget* m_list;
};

}  // namespace

// Returns indices into `candidates`, not copies, so they hold only while that vector is unchanged.
// The search is split at whitespace and ignores case; a search without words keeps everyone. "al
// bi" finds "Alder Birch", because each word need only occur somewhere in the name.
std::vector<size_t> localMemberLinkRows(const std::vector<MemberCandidate>& candidates,
                                        const QString& search) {
    const QStringList words = search.trimmed().toLower().split(
        QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const auto holdsAll = [&words](const QString& field) {
        const QString lowered = field.toLower();
        for (const QString& word : words) {
            if (!lowered.contains(word)) return false;
        }
        return true;
    };
    std::vector<size_t> rows;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const MemberCandidate& c = candidates[i];
        // All words must be found in the same field. A member named "Alder" with the display name
        // "Birch" is found by either word, but not by "alder birch".
        if (words.isEmpty() || holdsAll(toQString(c.name)) ||
            (c.displayName && holdsAll(toQString(*c.displayName)))) {
            rows.push_back(i);
        }
    }
    // Sorts by the label the user sees. The comparison is case-sensitive, so "Birch" comes before
    // "alder", and members with equal labels keep the order of the plan.
    std::stable_sort(rows.begin(), rows.end(), [&candidates](size_t a, size_t b) {
        return candidates[a].label() < candidates[b].label();
    });
    return rows;
}

namespace {

// Marking the details as local is what gives the page its Select button.
ReviewMemberDetails detailsOf(const MemberCandidate& candidate) {
    ReviewMemberDetails d;
    d.local = true;
    d.label = candidate.label();
    d.pronouns = candidate.pronouns;
    d.description = candidate.desc;
    d.avatarUrl = candidate.avatarUrl;
    d.color = candidate.color;
    d.pkId = candidate.pkId;
    return d;
}

// A display name is followed by the plain name, as in "Ally (Alder)"; without one the name stands
// alone. An empty id becomes no id, matching the way the page's optional fields say that something
// is absent.
ReviewMemberDetails detailsOf(const PkMemberResolution& member) {
    ReviewMemberDetails d;
    d.local = false;
    d.label =
        !blank(member.displayName) ? *member.displayName + " (" + member.name + ")" : member.name;
    d.pronouns = member.pronouns;
    d.description = member.description;
    d.avatarUrl = member.avatarUrl;
    d.color = member.color;
    if (!member.pkId.empty()) d.pkId = member.pkId;
    return d;
}

// Opens the details over `parent`; `onSelect` runs when a local candidate is selected.
void openDetails(QWidget* parent, ReviewMemberDetails details, std::function<void()> onSelect) {
    // The page hangs on the window and takes its size, so it covers the sheet and not just the
    // card. open() returns at once; the answer arrives later through the accepted signal. That
    // connection uses `parent` as its context, so it ends with the card and the callback can't run
    // after the card is gone.
    auto* page = new ReviewMemberDetailPage(std::move(details), parent->window());
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(parent->window()->size());
    if (onSelect) QObject::connect(page, &QDialog::accepted, parent, std::move(onSelect));
    page->open();
}

}  // namespace

// ---- Member cards -----------------------------------------------------------------------------

PkMemberReviewCard::PkMemberReviewCard(StagedReviewSheet& sheet,
                                       const PkMemberResolution& resolution, QWidget* parent)
    : QWidget(parent),
      m_sheet(&sheet),
      m_resolution(&resolution),
      m_key(pkMemberKey(resolution.pkId, resolution.pkUuid)) {
    setObjectName(QStringLiteral("pkMemberCard_") + toQString(m_key));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Throws the whole body away and builds it again from the sheet's current decision and manual
// pick. The card holds no copy of the choice, so the link line and the marked row can't drift
// apart. Pointers to the card's buttons, labels or rows must be fetched again after each call.
void PkMemberReviewCard::rebuild() {
    // The old body may be the sender of the signal that asked for the rebuild.
    if (m_body) {
        // Deletion waits for the event loop, so the old body is hidden at once; otherwise both
        // bodies would show until then.
        m_body->hide();
        m_body->deleteLater();
    }
    // The rows belong to the old body and go with it; keeping the pointers would leave them
    // dangling.
    m_rows.clear();
    const PkMemberResolution& member = *m_resolution;
    auto* body = new QFrame(this);
    m_body = body;
    widgets::setSurfaceRole(body, widgets::SurfaceRole::Card);
    auto* layout = new QVBoxLayout(body);
    layout->setSpacing(8);

    // Header: avatar, title with the "PK" badge, pronouns, arrow; a tap opens the details.
    auto* header = new QPushButton(body);
    header->setObjectName(QStringLiteral("pkMemberHeader"));
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    header->setMinimumHeight(52);
    widgets::setButtonRole(header, widgets::ButtonRole::Text);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 4, 4, 4);
    headerRow->addWidget(new images::ui::MemberAvatarCircle(
        member.name, member.avatarUrl.value_or(""), member.color.value_or(""), 40, header));
    auto* texts = new QVBoxLayout();
    auto* titleRow = new QHBoxLayout();
    const QString title = !blank(member.displayName)
                              ? toQString(*member.displayName) + QStringLiteral(" (") +
                                    toQString(member.name) + QStringLiteral(")")
                              : toQString(member.name);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("pkMemberTitle"));
    widgets::setTextStyle(titleLabel, shell::TextRole::TitleSmall);
    widgets::setTextRole(titleLabel, widgets::TextColorRole::Primary);
    // The title lies on top of the header button and would otherwise swallow the taps meant for
    // it. The other labels on the header are treated the same way.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(titleLabel);
    auto* badge = new QLabel(tr("PK"), header);
    badge->setObjectName(QStringLiteral("pkMemberBadge"));
    widgets::setTextStyle(badge, shell::TextRole::LabelSmall);
    widgets::setTextRole(badge, widgets::TextColorRole::Secondary);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(badge);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    if (!blank(member.pronouns)) {
        auto* pronouns = new QLabel(toQString(*member.pronouns), header);
        QFont italic = pronouns->font();
        widgets::setTextStyle(pronouns, shell::TextRole::BodySmall);
        italic = pronouns->font();
        italic.setItalic(true);
        pronouns->setFont(italic);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
        pronouns->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(pronouns);
    }
    headerRow->addLayout(texts, 1);
    auto* arrow = new QLabel(QStringLiteral("›"), header);
    widgets::setTextRole(arrow, widgets::TextColorRole::Tertiary);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(arrow);
    connect(header, &QPushButton::clicked, this,
            [this] { openDetails(this, detailsOf(*m_resolution), nullptr); });
    m_header = header;
    layout->addWidget(header);

    m_link = new QLabel(tr("Link to:  ") + m_sheet->decisionLabel(m_key), body);
    m_link->setObjectName(QStringLiteral("pkMemberLink"));
    m_link->setWordWrap(true);
    widgets::setTextStyle(m_link, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_link, widgets::TextColorRole::Secondary);
    layout->addWidget(m_link);

    const auto decisionIt = m_sheet->decisions().find(m_key);
    // The id of the member linked now, if there is one. After "Create new" or "Skip" the decision
    // names no local member, so none of the rows is marked.
    const std::optional<std::string> chosenId =
        decisionIt == m_sheet->decisions().end() ? std::nullopt : decisionIt->second.localMemberId;
    // Adds one choice for a local member. When the id isn't among the plan's candidates the row is
    // still made, with its label but without a record to draw.
    auto addRow = [&](const std::string& id, const std::string& label, const std::string& reason) {
        const MemberCandidate* local = m_sheet->candidate(id);
        std::optional<images::ui::PkReviewRecord> record;
        if (local) {
            record = images::ui::PkReviewRecord{local->name, "", local->avatarUrl.value_or(""),
                                                local->color.value_or(""), avatarMemberOf(*local)};
        }
        StagedReviewSheet* sheet = m_sheet;
        const std::string key = m_key;
        // Captures its values by copy, because it outlives this call, and it leads to a rebuild
        // that replaces the row it was called from.
        auto select = [sheet, key, id] {
            PkMemberDecision d;
            d.key = key;
            d.action = PkMemberResolutionAction::LinkExisting;
            d.localMemberId = id;
            sheet->decide(key, d);
        };
        // Looks the member up again at the time of the tap and holds no pointer into the sheet's
        // data. The manual pick may have been replaced since the row was made, so its id is
        // compared with the row's; if they differ, nothing opens. Selecting on the details page
        // does the same as selecting the row.
        auto open = [this, sheet, id, select] {
            const MemberCandidate* found = sheet->candidate(id);
            if (!found) found = sheet->manualPick(m_key);
            if (!found || found->id != id) return;
            openDetails(this, detailsOf(*found), select);
        };
        auto* row =
            new images::ui::PkReviewChoiceRow(toQString(label), record, chosenId && *chosenId == id,
                                              matchReasonText(reason), select, open, body);
        row->setObjectName(QStringLiteral("pkChoice_") + toQString(id));
        m_rows.push_back(row);
        layout->addWidget(row);
    };
    for (const auto& match : member.matches) addRow(match.localMemberId, match.label, match.reason);
    if (const MemberCandidate* pick = m_sheet->manualPick(m_key)) {
        // The pick is shown only if the matcher didn't already offer the same member. With matches
        // a and b, picking b adds nothing, while picking c adds a third row. The pick stays listed
        // after the user chooses another row, because a decision doesn't clear it.
        const bool listed = std::any_of(member.matches.begin(), member.matches.end(),
                                        [&](const auto& m) { return m.localMemberId == pick->id; });
        if (!listed) addRow(pick->id, pick->label(), "manual pick");
    }

    auto* buttons = new QHBoxLayout();
    m_search = new QPushButton(tr("Search local"), body);
    m_search->setObjectName(QStringLiteral("pkMemberSearch"));
    m_create = new QPushButton(tr("Create new"), body);
    m_create->setObjectName(QStringLiteral("pkMemberCreate"));
    m_skip = new QPushButton(tr("Skip"), body);
    m_skip->setObjectName(QStringLiteral("pkMemberSkip"));
    for (QPushButton* b : {m_search, m_create, m_skip}) {
        widgets::setButtonRole(b, widgets::ButtonRole::Text);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    StagedReviewSheet* sheet = m_sheet;
    const std::string key = m_key;
    connect(m_search, &QPushButton::clicked, this, [this, sheet, key] {
        // The picker is a separate dialog whose answer comes later, so the callback checks that
        // the sheet still exists before using it.
        QPointer<StagedReviewSheet> alive(sheet);
        auto* picker = new LocalMemberPicker(
            sheet->plan().candidates,
            [alive, key](const MemberCandidate& chosen) {
                if (!alive) return;
                // The pick must be stored before the decision: decide rebuilds the card at once,
                // and that rebuild reads the pick to add its row. In the other order the row would
                // be missing until the next rebuild.
                alive->setManualPick(key, chosen);
                PkMemberDecision d;
                d.key = key;
                d.action = PkMemberResolutionAction::LinkExisting;
                d.localMemberId = chosen.id;
                alive->decide(key, d);
            },
            window());
        // Takes the full width and 85 per cent of the height: a window 800 high gives a picker of
        // 680.
        picker->resize(window()->width(), window()->height() * 85 / 100);
        picker->open();
    });
    // Neither this handler nor the one for Skip sets a local member id, so the rebuilt card shows
    // the decision in its link line alone.
    connect(m_create, &QPushButton::clicked, this, [sheet, key] {
        sheet->decide(key, PkMemberDecision{key, PkMemberResolutionAction::CreateLocal, {}});
    });
    connect(m_skip, &QPushButton::clicked, this, [sheet, key] {
        sheet->decide(key, PkMemberDecision{key, PkMemberResolutionAction::Skip, {}});
    });
    m_layout->addWidget(body);
    // The sheet applies its theme once, at the end of its constructor. A body built by a later
    // choice would miss it, so each new body gets the theme here.
    widgets::applyThemeData(*body, widgets::currentThemeData());
}

// Gives the title and the line beside it for a section, or nothing for a key it doesn't know,
// which makes the sheet leave that section out. "tags" with 3 gives "Tags" and "3 data cards".
// Members always get a second line, since they can't be left out: 12 gives "12 incoming - always
// included." and a negative count gives "Always included."
std::optional<std::pair<QString, QString>> stagedSectionTexts(const std::string& key, int64_t count,
                                                              const Terminology& words) {
    if (key == "members") {
        const QString sub =
            count < 0 ? tr("Always") + tr(" included.")
                      : QString::number(count) + tr(" incoming - always") + tr(" included.");
        return std::pair{toQString(words.memberWord(true)), sub};
    }
    QString title;
    if (key == "system") {
        title = tr("System profile");
    } else if (key == "frontHistory") {
        title = toQString(words.frontWord()) + tr(" history");
    } else if (key == "currentFront") {
        title = tr("Current ") + toQString(words.frontWordLower());
    } else if (key == "tags") {
        title = tr("Tags");
    } else if (key == "customFields") {
        title = tr("Custom fields");
    } else if (key == "journal") {
        title = tr("Journals & spaces");
    } else if (key == "customFronts") {
        // The records are custom fronts (the name the editor and the cards give them); the
        // front word's plural names those who front ("fronters").
        title = tr("Custom fronts");
    } else if (key == "notes") {
        title = tr("Notes");
    } else {
        return std::nullopt;
    }
    return std::pair{title, dataCards(count)};
}

namespace {

// "Alder", "Alder and Birch", "Alder, Birch and Cedar".
QString namesInOneLine(const std::vector<std::string>& names) {
    QStringList all;
    for (const std::string& name : names) all << toQString(name);
    // Covers no names and one name, so that takeLast below has a name to take and at least one
    // remains for the first half.
    if (all.size() <= 1) return all.join(QString());
    const QString last = all.takeLast();
    return tr("%1 and %2").arg(all.join(QStringLiteral(", ")), last);
}

}  // namespace

// Says what taking a section does to the front data already here. The result is empty for other
// sections, and also when nothing local is affected, so the sheet adds a line only where there is
// something to tell.
QString stagedSectionConsequence(const std::string& key, const PkFrontReplacement& fronts,
                                 const Terminology& words) {
    const QString front = toQString(words.frontWordLower());
    if (key == "frontHistory" && fronts.localPeriods > 0) {
        // The pull keeps the periods here and adds PluralKit's beside them.
        if (fronts.incomingPeriods == 0 && !fronts.incomingAtLeast) {
            return tr("PluralKit has no %1 history: the %2 %1 periods here stay as they are.")
                .arg(front)
                .arg(fronts.localPeriods);
        }
        const QString incoming = fronts.incomingAtLeast
                                     ? tr("%1 or more").arg(fronts.incomingPeriods)
                                     : QString::number(fronts.incomingPeriods);
        // With 10 incoming periods as a lower bound, 4 local ones and the word "front" this reads
        // "Adds 10 or more front periods from PluralKit; the 4 here stay."
        return tr("Adds %1 %2 periods from PluralKit; the %3 here stay.")
            .arg(incoming, front)
            .arg(fronts.localPeriods);
    }
    if (key == "currentFront" && !fronts.localFronters.empty()) {
        const QString who = namesInOneLine(fronts.localFronters);
        // Both texts are filled by a single arg call, which replaces the markers in one pass.
        // Filling in the names first and the word afterwards would also replace a "%2" that
        // happened to stand in a member's name.
        return fronts.incomingCurrentFront
                   ? tr("Ends %1's %2 and takes PluralKit's current one.").arg(who, front)
                   : tr("Ends %1's %2. PluralKit has no current %2.").arg(who, front);
    }
    return {};
}

// For a review without member matching. The empty plan yields no cards, so the sheet shows the
// line saying that no members need review.
StagedReviewSheet::StagedReviewSheet(StagedReviewSummary summary, const QString& subtitle,
                                     const QString& title, const Terminology& words,
                                     QWidget* parent)
    : StagedReviewSheet(PkMemberResolutionPlan{}, std::move(summary), subtitle, title, words,
                        parent) {}

// The decisions are computed from m_plan, because `plan` has been moved from by then; m_plan must
// therefore stay declared before m_decisions in the class. Every member starts with the decision
// that defaultPkMemberDecisions gives, so applying without touching a card is valid.
StagedReviewSheet::StagedReviewSheet(PkMemberResolutionPlan plan, StagedReviewSummary summary,
                                     const QString& subtitle, const QString& title,
                                     const Terminology& words, QWidget* parent)
    : QDialog(parent),
      m_plan(std::move(plan)),
      m_words(words),
      m_decisions(defaultPkMemberDecisions(m_plan)) {
    setObjectName(QStringLiteral("stagedReviewSheet"));
    setWindowTitle(title);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(12);

    auto* bar = new QHBoxLayout();
    m_close = new QPushButton(this);
    m_close->setIcon(widgets::icon(widgets::IconKind::Close,
                                   widgets::toQColor(widgets::currentThemeLook().textPrimary), 20));
    m_close->setMinimumSize(44, 44);
    m_close->setObjectName(QStringLiteral("stagedReviewClose"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setToolTip(tr("Close"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Text);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_close);
    auto* heading = new QLabel(title, this);
    heading->setWordWrap(true);
    widgets::setTextStyle(heading, shell::TextRole::TitleLarge);
    widgets::setTextRole(heading, widgets::TextColorRole::Primary);
    bar->addWidget(heading, 1);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("stagedReviewApply"));
    widgets::setButtonRole(m_apply, widgets::ButtonRole::Filled);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(m_apply);
    layout->addLayout(bar);

    auto* note = new QLabel(subtitle, this);
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodyMedium);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    layout->addWidget(note);

    auto* card = new QFrame(this);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* rows = new QVBoxLayout(card);
    auto* cardTitle = new QLabel(tr("WHAT TO BRING IN"), card);
    widgets::setTextStyle(cardTitle, shell::TextRole::LabelSmall);
    widgets::setTextRole(cardTitle, widgets::TextColorRole::Tertiary);
    rows->addWidget(cardTitle);
    // The order comes from this list and not from the summary: counts given as tags, system show
    // as system, tags. A section missing from the summary gets no row, and a key that isn't listed
    // here is neither shown nor chosen.
    for (const char* key : kSectionOrder) {
        const auto found = std::find_if(summary.counts.begin(), summary.counts.end(),
                                        [&](const auto& c) { return c.first == key; });
        if (found == summary.counts.end()) continue;
        auto texts = stagedSectionTexts(key, found->second, words);
        if (!texts) continue;
        // A caller that counts records rather than data cards says what they are.
        if (const auto own = summary.countTexts.find(key); own != summary.countTexts.end()) {
            texts->second = found->first == "members"
                                ? toQString(own->second) + tr(" - always") + tr(" included.")
                                : toQString(own->second);
        }
        const bool members = found->first == "members";
        // The member section is chosen even if the summary asks for it to start unchecked.
        const bool checked = members || !summary.startUnchecked.contains(found->first);
        // The starting choice is recorded by hand, because the toggled signal is connected only
        // after the box has been set. Without this line a section left untouched would show as
        // checked but be missing from the result.
        if (checked) m_chosen.insert(found->first);
        // "&" would mark a shortcut letter on a check box: "Journals & spaces" is meant as said.
        const QString label = texts->second.isEmpty()
                                  ? texts->first
                                  : texts->first + QStringLiteral(" — ") + texts->second;
        auto* row =
            new QCheckBox(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), card);
        row->setObjectName(QStringLiteral("stagedSection_") + QString::fromStdString(key));
        widgets::setTextStyle(row, shell::TextRole::BodyMedium);
        widgets::setTextRole(row, widgets::TextColorRole::Primary);
        row->setChecked(checked);
        // The member box is locked, so its key can't be taken out of m_chosen by the handler
        // below.
        row->setEnabled(!members);
        const std::string sectionKey = found->first;
        connect(row, &QCheckBox::toggled, this, [this, sectionKey](bool on) {
            if (on) {
                m_chosen.insert(sectionKey);
            } else {
                m_chosen.erase(sectionKey);
            }
        });
        m_rows.emplace(sectionKey, row);
        rows->addWidget(row);
        if (summary.fronts) {
            const QString said = stagedSectionConsequence(sectionKey, *summary.fronts, words);
            if (!said.isEmpty()) {
                auto* consequence = new QLabel(said, card);
                consequence->setObjectName(QStringLiteral("stagedConsequence_") +
                                           QString::fromStdString(sectionKey));
                consequence->setWordWrap(true);
                consequence->setContentsMargins(28, 0, 0, 4);
                widgets::setTextStyle(consequence, shell::TextRole::BodySmall);
                widgets::setTextRole(consequence, widgets::TextColorRole::Secondary);
                rows->addWidget(consequence);
            }
        }
    }
    // The sections and the member cards scroll together: a large system has many cards.
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("stagedReviewScroll"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(area);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(12);
    card->setParent(content);
    contentLayout->addWidget(card);
    // The cards read the decisions and the plan through the sheet while it is still being
    // constructed. That works because those fields were initialised before the constructor's body
    // began.
    buildMemberCards(contentLayout);
    contentLayout->addStretch(1);
    area->setWidget(content);
    layout->addWidget(area, 1);
    // A window of its own: it takes the look itself rather than from the screen below.
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

// Makes cards only for members that pkMemberNeedsReview picks out. The others get no card and keep
// their default decision, which is still part of the result.
void StagedReviewSheet::buildMemberCards(QVBoxLayout* layout) {
    std::vector<const PkMemberResolution*> needing;
    for (const auto& r : m_plan.resolutions) {
        // Points into the plan rather than copying, because the cards keep these addresses for as
        // long as they live.
        if (pkMemberNeedsReview(r)) needing.push_back(&r);
    }
    std::stable_sort(needing.begin(), needing.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    if (needing.empty()) {
        m_noMembers = new QLabel(
            tr("No ambiguous ") + toQString(m_words.memberWordLower(true)) + tr(" need review."),
            this);
        m_noMembers->setObjectName(QStringLiteral("stagedReviewNoMembers"));
        m_noMembers->setWordWrap(true);
        widgets::setTextStyle(m_noMembers, shell::TextRole::BodyMedium);
        widgets::setTextRole(m_noMembers, widgets::TextColorRole::Secondary);
        layout->addWidget(m_noMembers);
        return;
    }
    for (const auto* r : needing) {
        auto* card = new PkMemberReviewCard(*this, *r, this);
        m_cards.push_back(card);
        layout->addWidget(card);
    }
}

// Gives null for a member without a card, which is normal for members that need no review.
PkMemberReviewCard* StagedReviewSheet::memberCard(const std::string& key) const {
    for (auto* card : m_cards) {
        if (card->key() == key) return card;
    }
    return nullptr;
}

// Replaces any earlier decision for the member, then refreshes its card. Storing comes first
// because the rebuild reads the decision back. A member without a card has its decision stored all
// the same.
void StagedReviewSheet::decide(const std::string& key, PkMemberDecision decision) {
    m_decisions[key] = std::move(decision);
    if (auto* card = memberCard(key)) card->rebuild();
}

// The pointer leads into the sheet's own map, and a later pick for the same member overwrites what
// it points to, so use it at once and don't keep it.
const MemberCandidate* StagedReviewSheet::manualPick(const std::string& key) const {
    const auto it = m_manualPicks.find(key);
    return it == m_manualPicks.end() ? nullptr : &it->second;
}

// Remembers one pick for each PluralKit member and does nothing else: it neither links the member
// nor refreshes the card. The caller has to follow it with decide.
void StagedReviewSheet::setManualPick(const std::string& key, MemberCandidate candidate) {
    m_manualPicks[key] = std::move(candidate);
}

// Searches only the plan's candidates; null means that the id isn't among them, and callers then
// try the manual pick.
const MemberCandidate* StagedReviewSheet::candidate(const std::string& id) const {
    for (const auto& c : m_plan.candidates) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Turns the stored decision into the text of the card's link line. Exact and chosen links read
// alike, since both name a local member.
QString StagedReviewSheet::decisionLabel(const std::string& key) const {
    const auto it = m_decisions.find(key);
    if (it == m_decisions.end()) return tr("None");
    const PkMemberDecision& d = it->second;
    switch (d.action) {
        case PkMemberResolutionAction::LinkExact:
        case PkMemberResolutionAction::LinkExisting: {
            if (!d.localMemberId || d.localMemberId->empty()) return tr("None");
            if (const MemberCandidate* c = candidate(*d.localMemberId))
                return toQString(c->label());
            // The manual pick may be older than the decision, so it names the member only if its
            // id is the one decided on. Otherwise its label would be shown for somebody else.
            if (const MemberCandidate* p = manualPick(key); p && p->id == *d.localMemberId) {
                return toQString(p->label());
            }
            return tr("Unknown local member");
        }
        case PkMemberResolutionAction::CreateLocal:
            return tr("Create new local member");
        case PkMemberResolutionAction::Skip:
            return tr("Skip this PK member");
    }
    return tr("None");
}

// Gives null for a section that got no row, so callers must check before using the box.
QCheckBox* StagedReviewSheet::sectionRow(const std::string& key) const {
    const auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second;
}

QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(QWidget* context,
                                                                    StagedReviewSummary summary,
                                                                    QString subtitle,
                                                                    QString title) {
    // This overload is no coroutine itself. It hands its arguments on by move, and the coroutine
    // it returns keeps them in its own frame.
    return openPkMemberMatching(context, PkMemberResolutionPlan{}, std::move(summary),
                                std::move(subtitle), std::move(title));
}

namespace {

// The text roles the sheet and its member cards set.
constexpr shell::TextRole kSheetTextRoles[] = {
    shell::TextRole::TitleLarge, shell::TextRole::BodyMedium, shell::TextRole::LabelSmall,
    shell::TextRole::BodySmall, shell::TextRole::TitleSmall};

// Lays out a line in each font.
void layOutLineIn(const std::vector<QFont>& fonts, const QString& line) {
    // The measurement is thrown away; the call is made for its side effect of having Qt load the
    // font and lay out text with it.
    for (const QFont& font : fonts) (void)QFontMetrics(font).boundingRect(line);
}

// Lays out a line in each of the sheet's fonts: first on a worker, which reads the system's list
// of fonts when this process has not yet (the font list is shared; each thread keeps fonts of its
// own), then here, giving the event loop a turn whenever the budget is used and before the sheet
// is built.
QCoro::Task<void> loadSheetFonts() {
    std::vector<QFont> fonts;
    for (const shell::TextRole role : kSheetTextRoles) {
        // The theme is read here, before any work moves to the other thread, and the worker is
        // given only finished fonts.
        fonts.push_back(widgets::fontFor(widgets::currentThemeData().text.style(role)));
    }
    const QString line = tr("Review PluralKit sync");
    QFuture<void> listing = QtConcurrent::run(layOutLineIn, fonts, line);
    co_await std::move(listing);
    persistence::YieldBudget budget;
    for (const QFont& font : fonts) {
        // One font at a time, so that the budget can be checked between them; passing the whole
        // list would hold the event loop until the last font was done.
        layOutLineIn({font}, line);
        if (budget.exhausted()) {
            auto yield = budget.yieldNow();
            co_await std::move(yield);
        }
    }
    // Yields once more even if the budget has time left, so that building the sheet starts in a
    // turn of its own.
    auto yield = budget.yieldNow();
    co_await std::move(yield);
}

}  // namespace

// Takes its arguments by value because the coroutine pauses while the fonts load, and a reference
// to something of the caller's might not last that long. It resumes its caller once the sheet is
// open, not once the user has answered. The result is null if there is no context widget or it is
// destroyed during loading.
QCoro::Task<StagedReviewSheet*> openStagedReviewSheet(QWidget* context, PkMemberResolutionPlan plan,
                                                      StagedReviewSummary summary, QString subtitle,
                                                      QString title) {
    QPointer<QWidget> host(context);
    if (!host) co_return nullptr;
    auto loading = loadSheetFonts();
    co_await std::move(loading);
    // The widget may have been destroyed during the wait, so it is checked again before its window
    // and container are used.
    if (!host) co_return nullptr;
    // Without a container the sheet uses the default wording.
    Terminology words;
    if (state::Container* container = tambrel::ui::containerOf(host.data())) {
        words = container->read(terminologyProvider);
    }
    QWidget* window = host->window();
    auto* sheet =
        new StagedReviewSheet(std::move(plan), std::move(summary), subtitle, title, words, window);
    // The sheet deletes itself after closing, so a caller must guard its pointer and read any
    // answer before that happens.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (window) sheet->resize(window->size());
    sheet->open();
    co_return sheet;
}

QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(QWidget* context,
                                                                    PkMemberResolutionPlan plan,
                                                                    StagedReviewSummary summary,
                                                                    QString subtitle,
                                                                    QString title) {
    QPointer<QWidget> host(context);
    auto opening = openStagedReviewSheet(context, std::move(plan), std::move(summary),
                                         std::move(subtitle), std::move(title));
    // Held in a guarded pointer, since the sheet deletes itself and nobody here owns it.
    QPointer<StagedReviewSheet> sheet = co_await std::move(opening);
    if (!sheet) co_return std::nullopt;
    // Connected as the opening resumes here, before the event loop turns again.
    auto chosen = std::make_shared<std::optional<StagedReviewResult>>();
    QObject::connect(sheet.data(), &QDialog::accepted, sheet.data(), [chosen, s = sheet.data()] {
        *chosen = StagedReviewResult{s->chosenSections(), s->decisions()};
    });
    // A named awaiter: g++ 12 destroys temporaries inside a co_await expression twice.
    widgets::DialogDone done{QPointer<QDialog>(sheet.data())};
    co_await done;
    // If the widget that asked is gone, the answer is dropped even when the user accepted, so the
    // caller doesn't go on to act for a screen that no longer exists.
    if (!host) co_return std::nullopt;
    std::optional<StagedReviewResult> out = *chosen;
    co_return out;
}

}  // namespace tambrel::pluralkit::ui
