/*
 * Lets a person edit privacy buckets: a page chooses a bucket and switches its categories, a
 * picker below chooses its members, and a row list builds widgets only for members near the view.
 * Provider values come in through the bindings of page and picker; edits leave through
 * writeThenShare, which stores them and then pushes to friends. The row list reads the picker's
 * own selection set, so code that changes the set must call showSelection or rebuild the rows.
 * Saves run detached and hold their widget by QPointer, since it may be gone when they end.
 */
#include "sharing/ui/privacy_buckets_page.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <string_view>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "history/edit_gate.h"
#include "images/ui/member_avatar.h"
#include "members/member_order.h"
#include "sharing/friends_controller.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/settings_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_page.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::sharing::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Both texts are untranslated source strings; the page passes them to tr when it builds its rows.
struct CategoryText {
    PrivacyBucket category;
    const char* title;
    const char* subtitle;
};

// The order here is the order of the rows on the page. The context named in each entry must stay
// the class that calls tr on it, or the translation is not found.
constexpr CategoryText kCategories[] = {
    {PrivacyBucket::profile,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Profile"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Your system name, avatar, pronouns and color.")},
    {PrivacyBucket::front,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Who is fronting"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Who is currently fronting, and recent front changes.")},
    {PrivacyBucket::member,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Members"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Only the members you have marked as friend-visible.")},
    {PrivacyBucket::space,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Shared spaces"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Spaces you have shared with this friend, and their messages.")},
};

QLabel* errorLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Danger);
    label->hide();
    return label;
}

// No text hides the label as well as emptying it, so a save can clear the message of the attempt
// before it.
void showError(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

EntryLookup entryLookupOf(state::Container* container) {
    // The registry is read at each call, not once here, so a lookup kept through a long write sees
    // the current one. The container must outlive the returned function. Without a registry the
    // answer is the same as for an unknown address.
    return [container](const willow::WillowAddress& address) {
        const std::shared_ptr<systems::SystemRegistry> registry =
            container->read(systems::systemRegistryProvider);
        return registry ? registry->entryFor(address) : std::nullopt;
    };
}

// Writes through the edit gate of the container's viewed system, then pushes sharing to friends.
// `written` runs once the write is stored, before the push.
QCoro::Task<void> writeThenShare(
    state::Container* container,
    std::function<QCoro::Task<bool>(systems::SyncScope, EntryLookup)> write,
    std::function<void()> written = {}) {
    // Refuses before any work starts when the viewed system cannot be edited.
    if (!container->read(history::containerWriterProvider).writable) {
        throw StateError(QCoreApplication::translate("tambrel::sharing::ui::PrivacyBucketsPage",
                                                     "Open an editable system of your own."));
    }
    EntryLookup entries = entryLookupOf(container);
    std::function<QCoro::Task<bool>(systems::SyncNotifier&, systems::SyncScope)> action =
        [write, entries](systems::SyncNotifier&, systems::SyncScope scope) {
            return write(std::move(scope), entries);
        };
    auto writing = history::writeGraph<bool>(*container, std::move(action));
    const std::optional<bool> stored = co_await std::move(writing);
    // An empty result is reported just like the failed check above. Only its presence is tested,
    // not the bool it holds.
    if (!stored) {
        throw StateError(QCoreApplication::translate("tambrel::sharing::ui::PrivacyBucketsPage",
                                                     "Open an editable system of your own."));
    }
    // Runs before the push because the two can end differently: if the push throws, the caller
    // sees a failure although the write is stored, and what it records here must reflect the
    // stored state.
    if (written) written();
    const std::shared_ptr<FriendsController> controller =
        container->read(friendsControllerProvider);
    auto sharing = controller->shareWithFriends();
    co_await std::move(sharing);
}

// Whether the member's buckets (as orderedBucketsOfMember reads them) hold `audienceId`, without
// a copy of the list for each of thousands of members.
bool inBucket(const graph::Member& member, const std::string& audienceId) {
    // A list, once present, decides alone: a member with an empty list is in no bucket even if
    // friendVisible is set. Without a list, friendVisible puts the member in the friends bucket
    // and in no other.
    if (member.privacyBucketIds) {
        const std::vector<std::string>& ids = *member.privacyBucketIds;
        return std::find(ids.begin(), ids.end(), audienceId) != ids.end();
    }
    return member.friendVisible && audienceId == kFriendsAudienceId;
}

QPushButton* textButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    widgets::setButtonRole(button, widgets::ButtonRole::Text);
    return button;
}

}  // namespace

// ---- The member rows --------------------------------------------------------------------------

namespace {

constexpr int kRowGap = 4;       // between two rows
constexpr int kRowsPerTurn = 4;  // rows made ahead of the view in one turn of the event loop

}  // namespace

// One member's row: the avatar, the name with "Archived · not shared" under an archived member's,
// and the switch. AudienceMemberRows makes it and gives it to one member after another.
class AudienceMemberRow : public QWidget {
public:
    AudienceMemberRow(const graph::Member& member, const AudienceMemberRows::Toggled& toggled,
                      QWidget* parent)
        : QWidget(parent), m_member(&member) {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(12);
        m_avatar = new images::ui::MemberAvatar(member, 44, false, this);
        line->addWidget(m_avatar);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        m_name = new QLabel(this);
        m_name->setObjectName(QStringLiteral("memberName"));
        texts->addWidget(m_name);
        m_archived =
            new QLabel(QCoreApplication::translate("tambrel::sharing::ui::AudienceMemberPicker",
                                                   "Archived · not shared"),
                       this);
        m_archived->setObjectName(QStringLiteral("memberArchived"));
        widgets::setTextRole(m_archived, widgets::TextColorRole::Secondary);
        texts->addWidget(m_archived);
        line->addLayout(texts, 1);
        m_toggle = new widgets::SwitchToggle(this);
        line->addWidget(m_toggle);
        // The id is read from m_member when the switch moves, not captured here, so this one
        // connection stays right as the row passes from member to member.
        connect(m_toggle, &widgets::SwitchToggle::toggled, this,
                [this, toggled](bool on) { toggled(m_member->id, on); });
        showTexts();
    }

    [[nodiscard]] const graph::Member* member() const { return m_member; }

    // Shows `member`; the avatar looks its picture up again only for a record it has not shown.
    void showMember(const graph::Member& member, bool on, bool enabled) {
        // Compares addresses, not ids: a reloaded list holds new records, so the same member in it
        // counts as new and its name and avatar are refreshed.
        if (&member != m_member) {
            m_member = &member;
            m_avatar->setMember(member);
            showTexts();
        }
        // Without the blocker, setting the switch would emit toggled and be taken for a person's
        // choice, changing the selection during a scroll.
        const QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(on);
        m_toggle->setEnabled(enabled);
    }

    [[nodiscard]] widgets::SwitchToggle* toggle() const { return m_toggle; }

private:
    void showTexts() {
        const QString id = qs(m_member->id);
        const QString name = qs(m_member->shownName());
        // The object names carry the member's id, so they have to be renewed with the texts each
        // time the row is reused.
        setObjectName(QStringLiteral("memberRow:") + id);
        m_name->setText(name);
        // Hiding this line makes the row of an unarchived member lower, which is why heightOf
        // keeps two heights.
        m_archived->setVisible(m_member->archived);
        m_toggle->setObjectName(QStringLiteral("memberToggle:") + id);
        m_toggle->setAccessibleName(
            QCoreApplication::translate("tambrel::sharing::ui::AudienceMemberPicker",
                                        "Share %1 in this bucket")
                .arg(name));
    }

    const graph::Member* m_member;  // in the list AudienceMemberRows holds
    images::ui::MemberAvatar* m_avatar;
    QLabel* m_name;
    QLabel* m_archived;
    widgets::SwitchToggle* m_toggle;
};

AudienceMemberRows::AudienceMemberRows(const std::set<std::string>& selection, Toggled toggled,
                                       QWidget* parent)
    : QWidget(parent), m_selection(selection), m_toggled(std::move(toggled)) {
    setObjectName(QStringLiteral("memberRows"));
    // The list sets its own height from the sum of its rows; no layout holds the rows, so none may
    // stretch or squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Tab from before the list lands here and goes on to the first switch, Shift+Tab from after
    // it to the last: the switches join the window's chain in the order they are made.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(0);
    m_fill = new QTimer(this);
    m_fill->setSingleShot(true);
    // An interval of 0 lets pending events be handled before the next few rows are made. Starting
    // the timer again while it waits only restarts it, so calls do not pile up.
    m_fill->setInterval(0);
    connect(m_fill, &QTimer::timeout, this, [this] { fillReach(); });
    // A new look can bring other fonts, so the measured heights and the tops built from them are
    // both out of date.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        forgetHeights();
        relayout();
    });
}

AudienceMemberRows::~AudienceMemberRows() = default;

void AudienceMemberRows::setMembers(std::shared_ptr<const graph::SharedMembers> list,
                                    std::vector<const graph::Member*> shown) {
    // The made rows go to the same members at their new places; the old list stays alive until
    // they have moved over, as the rows still point into it.
    std::map<std::string_view, AudienceMemberRow*, std::less<>> byId;
    // The keys are views of id strings inside the old list, one more reason why `previous` has to
    // live to the end of the function.
    for (const auto& [index, row] : m_made) byId.emplace(row->member()->id, row);
    const std::shared_ptr<const graph::SharedMembers> previous = std::move(m_list);
    m_list = std::move(list);
    m_members = std::move(shown);
    m_made.clear();
    // Stops as soon as each made row has found its member, which for a long list is often well
    // before the end. A row made at index 7 whose member now stands at 2 is entered again under 2,
    // and relayout moves it there.
    for (size_t i = 0; i < m_members.size() && !byId.empty(); ++i) {
        const auto found = byId.find(std::string_view(m_members[i]->id));
        if (found == byId.end()) continue;
        AudienceMemberRow* row = found->second;
        row->showMember(*m_members[i], m_selection.contains(m_members[i]->id), m_enabled);
        m_made.emplace(static_cast<int>(i), row);
        byId.erase(found);
    }
    // Rows whose member is no longer shown are kept for reuse, so narrowing and widening a search
    // does not build the widgets afresh.
    for (const auto& [id, row] : byId) {
        row->hide();
        m_spare.push_back(row);
    }
    relayout();
}

void AudienceMemberRows::showSelection() {
    // Only made rows need this; the others read the selection when makeRow gives them a member.
    for (const auto& [index, row] : m_made) {
        const QSignalBlocker quiet(row->toggle());
        row->toggle()->setChecked(m_selection.contains(row->member()->id));
    }
}

void AudienceMemberRows::setTogglesEnabled(bool enabled) {
    // Remembered for rows made later: one that scrolls into view during a save must come up
    // disabled too.
    m_enabled = enabled;
    for (const auto& [index, row] : m_made) row->toggle()->setEnabled(enabled);
}

// Call relayout afterwards, since m_tops still holds positions based on the old heights.
void AudienceMemberRows::forgetHeights() {
    m_heights[0].reset();
    m_heights[1].reset();
}

int AudienceMemberRows::heightOf(const graph::Member& member) {
    // One height for each kind, index 1 for archived members, so a list of thousands is measured
    // at most twice until the heights are forgotten.
    std::optional<int>& height = m_heights[member.archived ? 1 : 0];
    if (!height) {
        // A row is as high as its layout asks: measured once on a real row of the kind, since
        // the fonts of the look decide it.
        AudienceMemberRow* probe = nullptr;
        if (!m_spare.empty()) {
            // The probe stays in the spare list while it is measured, so makeRow can use it later
            // as a normal row.
            probe = m_spare.back();
            probe->showMember(member, false, m_enabled);
        } else {
            probe = new AudienceMemberRow(member, m_toggled, this);
            probe->hide();
            m_spare.push_back(probe);
        }
        // Applies the style and its fonts first; without this the size hint could come from the
        // default font.
        probe->ensurePolished();
        height = probe->sizeHint().height();
    }
    return *height;
}

void AudienceMemberRows::relayout() {
    // One entry more than there are members: the last holds the end, so the height of row i is the
    // next top less its own top and the gap. Three rows 48 high give tops 0, 52 and 104 and the
    // end 156.
    m_tops.assign(m_members.size() + 1, 0);
    int top = 0;
    for (size_t i = 0; i < m_members.size(); ++i) {
        m_tops[i] = top;
        top += heightOf(*m_members[i]) + kRowGap;
    }
    m_tops[m_members.size()] = top;
    // The gap after the last row is not part of the list: 156 becomes 152 in that example, and an
    // empty list gets 0 instead of -4. The tops must be complete by now, because a resize calls
    // placeRows, which reads them.
    setFixedHeight(m_members.empty() ? 0 : top - kRowGap);
    // Needed even after the line above: when the height stays the same no resize event comes, yet
    // the rows may have new places.
    placeRows();
}

void AudienceMemberRows::findScrollArea() {
    QAbstractScrollArea* area = nullptr;
    // Takes the nearest scroll area that has this list inside its viewport; one that contains it
    // in some other way does not scroll it.
    for (QWidget* w = parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget()) {
        auto* candidate = qobject_cast<QAbstractScrollArea*>(w);
        if (candidate != nullptr && candidate->viewport()->isAncestorOf(this)) area = candidate;
    }
    // The list can be shown many times in the same area; leaving here avoids a second connection
    // to its scroll bar.
    if (area == m_area) return;
    if (m_area) {
        m_area->viewport()->removeEventFilter(this);
        disconnect(m_area->verticalScrollBar(), nullptr, this, nullptr);
    }
    m_area = area;
    if (m_area) {
        m_area->viewport()->installEventFilter(this);
        connect(m_area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { placeRows(); });
    }
}

std::pair<int, int> AudienceMemberRows::rowsInView(bool withReach) const {
    // A hidden list has no rows in view, so placeRows then makes none and frees those that do not
    // hold the focus.
    if (!isVisible() || m_members.empty()) return {0, 0};
    // What the scroll area shows of the rows (or the window, outside one); the reach is half as
    // much again above and below, so that a step of the wheel mostly finds its rows made.
    QWidget* port = m_area ? m_area->viewport() : window();
    // The port's corner in the list's own coordinates: with the list scrolled up by 300, the
    // visible part starts at 300. With a view 600 high, the reach adds 300 on each side.
    const QRect seen = QRect(mapFrom(port, QPoint(0, 0)), port->size());
    const int reach = withReach ? seen.height() / 2 : 0;
    const int from = std::max(seen.top() - reach, 0);
    const int to = std::min(seen.bottom() + reach, height());
    // The list lies wholly above or below the range, so no row meets it.
    if (to < from) return {0, 0};
    // The rows whose span [top, next top) meets [from, to].
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end() - 1, from) - 1;
    // The result is a half-open range of indexes. With tops 0, 52 and 104, a view from 60 to 110
    // finds 104 as the first top past 60 and steps back to row 1; no top lies past 110, so the end
    // is 3 and rows 1 and 2 are in view.
    const auto last = std::upper_bound(m_tops.begin(), m_tops.end() - 1, to);
    return {static_cast<int>(std::max(first, m_tops.begin()) - m_tops.begin()),
            static_cast<int>(last - m_tops.begin())};
}

// Returns the row already made for the index, if there is one. The index must lie within the
// members and m_tops must be current, as the geometry is taken from it.
AudienceMemberRow* AudienceMemberRows::makeRow(int index) {
    if (const auto made = m_made.find(index); made != m_made.end()) return made->second;
    const graph::Member& member = *m_members[static_cast<size_t>(index)];
    AudienceMemberRow* row = nullptr;
    if (!m_spare.empty()) {
        row = m_spare.back();
        m_spare.pop_back();
    } else {
        row = new AudienceMemberRow(member, m_toggled, this);
    }
    // Called for a new row too, since its constructor sets neither the switch nor the enabled
    // state.
    row->showMember(member, m_selection.contains(member.id), m_enabled);
    // Placed before it is shown, so a reused row does not flash up at its former position.
    row->setGeometry(0, m_tops[index], width(), m_tops[index + 1] - m_tops[index] - kRowGap);
    row->show();
    m_made.emplace(index, row);
    return row;
}

void AudienceMemberRows::placeRows() {
    const auto [first, last] = rowsInView(true);
    // Rows out of reach go spare, but the one holding the focus stays where it is (also while
    // the window is not the active one).
    const QWidget* focus = window()->focusWidget();
    // Freeing comes before making, so the rows that just left the range can serve those that enter
    // it, and a steady scroll creates few widgets.
    for (auto it = m_made.begin(); it != m_made.end();) {
        const bool inReach = it->first >= first && it->first < last;
        if (inReach || (focus != nullptr && it->second->isAncestorOf(focus))) {
            ++it;
            continue;
        }
        it->second->hide();
        m_spare.push_back(it->second);
        it = m_made.erase(it);
    }
    // The rows in view at once; those within reach a few at a time, in later turns.
    const auto [shownFirst, shownLast] = rowsInView(false);
    for (int i = shownFirst; i < shownLast; ++i) makeRow(i);
    // Rows that were kept also need this, since the width or the tops may have changed since they
    // were placed.
    for (const auto& [index, row] : m_made) {
        row->setGeometry(0, m_tops[index], width(), m_tops[index + 1] - m_tops[index] - kRowGap);
    }
    // One missing row is enough to start the timer; fillReach finds the rest itself.
    for (int i = first; i < last; ++i) {
        if (!m_made.contains(i)) {
            m_fill->start();
            break;
        }
    }
}

void AudienceMemberRows::fillReach() {
    // Worked out again each turn, because the view may have scrolled since the timer was started.
    const auto [first, last] = rowsInView(true);
    int made = 0;
    for (int i = first; i < last; ++i) {
        if (m_made.contains(i)) continue;
        // Checked only when a further row is missing: ten missing rows take turns of 4, 4 and 2,
        // while exactly four take one turn and no restart.
        if (made == kRowsPerTurn) {
            m_fill->start();
            return;
        }
        makeRow(i);
        ++made;
    }
}

std::optional<int> AudienceMemberRows::focusedRow() const {
    const QWidget* focus = window()->focusWidget();
    if (focus == nullptr) return std::nullopt;
    // Searching the made rows is enough, as placeRows does not free the row with the focus even
    // when it is scrolled far away.
    for (const auto& [index, row] : m_made) {
        if (row->isAncestorOf(focus)) return index;
    }
    return std::nullopt;
}

void AudienceMemberRows::focusRow(int index, Qt::FocusReason reason) {
    AudienceMemberRow* row = makeRow(index);
    // Focus comes before the scroll: scrolling calls placeRows, which keeps a focused row but may
    // free an unfocused one outside the reach.
    row->toggle()->setFocus(reason);
    // As the scroll area does for a widget Tab reaches.
    if (auto* area = qobject_cast<QScrollArea*>(m_area.data())) {
        area->ensureWidgetVisible(row->toggle());
    }
    // If nothing scrolled, nobody else has called this yet; it frees the row that had the focus
    // before, if that is now out of reach.
    placeRows();
}

void AudienceMemberRows::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // With no row to pass it to, the focus stays on the list itself.
    if (m_members.empty()) return;
    if (event->reason() == Qt::BacktabFocusReason) {
        focusRow(count() - 1, Qt::BacktabFocusReason);
    } else {
        focusRow(0, event->reason());
    }
}

// Qt hands Tab on a switch up through its parents, so it arrives here. The default chain knows
// only the widgets that exist, in the order they were made; stepping by index instead goes from
// row 20 to row 21 even if that row has to be made first.
bool AudienceMemberRows::focusNextPrevChild(bool next) {
    const std::optional<int> from = focusedRow();
    if (!from) return QWidget::focusNextPrevChild(next);
    const int to = *from + (next ? 1 : -1);
    if (to >= 0 && to < count()) {
        focusRow(to, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Past either end: on to what comes after or before the list itself in the window's chain,
    // passing over the switches, which join the chain where they are made.
    QWidget* top = window();
    // Starts from the list's own place in the chain, not from the focused switch, and ends after a
    // full circle.
    for (QWidget* w = next ? nextInFocusChain() : previousInFocusChain(); w != nullptr && w != this;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (isAncestorOf(w) || w->window() != top) continue;
        // A widget that does not take Tab, hands its focus to another, or is hidden or disabled
        // cannot be the next stop.
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr ||
            !w->isVisibleTo(top) || !w->isEnabled()) {
            continue;
        }
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Scrolls only for a widget inside the area's content; one elsewhere in the window has no
        // position there.
        if (auto* area = qobject_cast<QScrollArea*>(m_area.data());
            area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(w)) {
            area->ensureWidgetVisible(w);
        }
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void AudienceMemberRows::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Either change can alter the size hint of a row, so the heights are measured again before the
    // rows are placed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        forgetHeights();
        relayout();
    }
}

void AudienceMemberRows::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Something above the list can grow or shrink, an error message for example, which shifts the
    // list in the view without moving the scroll bar.
    placeRows();
}

void AudienceMemberRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows();
}

void AudienceMemberRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done here and not in the constructor, since the list may be put into its scroll area later.
    // It must come before placeRows, which measures the view against the area found.
    findScrollArea();
    placeRows();
}

bool AudienceMemberRows::eventFilter(QObject* watched, QEvent* event) {
    // A taller viewport shows more rows without the list itself changing size, so its own
    // resizeEvent does not cover this. The event is only watched and goes on as usual.
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize) placeRows();
    return QWidget::eventFilter(watched, event);
}

// ---- The member picker ------------------------------------------------------------------------

AudienceMemberPicker::AudienceMemberPicker(PrivacyAudience audience, QWidget* parent)
    : QWidget(parent), m_audience(std::move(audience)) {
    setObjectName(QStringLiteral("audienceMemberPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("pickerHeading"));
    m_heading->setWordWrap(true);
    widgets::setTextStyle(m_heading, shell::TextRole::TitleSmall);
    column->addWidget(m_heading);
    m_status = new QLabel(tr("Loading members…"), this);
    m_status->setObjectName(QStringLiteral("pickerStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    // Holds what needs loaded members; it stays hidden, with the status text in its place, until
    // showMembers has data.
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    m_search = new QLineEdit(m_body);
    m_search->setObjectName(QStringLiteral("findMembers"));
    m_search->setPlaceholderText(tr("Find members"));
    m_search->setAccessibleName(tr("Find members"));
    m_search->setMinimumHeight(32);  // room for the search icon
    m_search->addAction(
        widgets::lookIcon(widgets::IconKind::Search, &shell::ThemeLook::textSecondary, 18),
        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
    body->addWidget(m_search);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_selectShown = textButton(tr("Select shown"), QStringLiteral("selectShown"), m_body);
    m_clearShown = textButton(tr("Clear shown"), QStringLiteral("clearShown"), m_body);
    m_save = new QPushButton(tr("Save member selection"), m_body);
    m_save->setObjectName(QStringLiteral("saveMemberSelection"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    buttons->addWidget(m_selectShown);
    buttons->addWidget(m_clearShown);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    body->addLayout(buttons);
    connect(m_selectShown, &QPushButton::clicked, this, [this] {
        for (const graph::Member* m : shownMembers()) {
            // Archived members are left out here, while clearing below removes them too. Both
            // buttons act only on members that match the search, so a choice hidden by it stays as
            // it was.
            if (!m->archived) m_selection.insert(m->id);
        }
        m_rows->showSelection();
        refresh();
    });
    connect(m_clearShown, &QPushButton::clicked, this, [this] {
        for (const graph::Member* m : shownMembers()) m_selection.erase(m->id);
        m_rows->showSelection();
        refresh();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { saveSelection(); });
    m_count = new QLabel(m_body);
    m_count->setObjectName(QStringLiteral("selectedCount"));
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    body->addWidget(m_count);
    m_error = errorLabel(QStringLiteral("pickerError"), m_body);
    body->addWidget(m_error);
    // The rows are given the selection set itself, not a snapshot. A switch changes the set
    // through the callback and already shows its new state, so only the count and the buttons need
    // a refresh.
    m_rows = new AudienceMemberRows(
        m_selection,
        [this](const std::string& id, bool on) {
            if (on) {
                m_selection.insert(id);
            } else {
                m_selection.erase(id);
            }
            refresh();
        },
        m_body);
    m_rows->hide();
    body->addWidget(m_rows);
    m_body->hide();
    column->addWidget(m_body);
    setAudienceName(m_audience.name);
}

void AudienceMemberPicker::setAudienceName(const std::string& name) {
    // Changes only the name, so a renamed bucket keeps its picker together with any selection not
    // yet saved.
    m_audience.name = name;
    m_heading->setText(tr("Members in %1").arg(qs(name)));
}

void AudienceMemberPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Covers a picker shown without an earlier call to bind; the first container to arrive stays.
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

void AudienceMemberPicker::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(
        members::membersProvider,
        [this](const state::AsyncValue<graph::SharedMembers>& value) { showMembers(value); });
}

void AudienceMemberPicker::showMembers(const state::AsyncValue<graph::SharedMembers>& value) {
    if (value.hasError()) {
        m_status->setText(tr("Members could not load: %1").arg(qs(shownReason(value.error()))));
        m_status->show();
        m_body->hide();
        return;
    }
    if (!value.hasData()) {
        // While a reload runs, the members already shown stay usable; the loading text is only for
        // the first time.
        if (!m_members) {
            m_status->setText(tr("Loading members…"));
            m_status->show();
        }
        return;
    }
    // The row list still holds its own share of the old list, so its pointers stay valid until
    // rebuildRows hands it the new one.
    m_members = value.sharedValue();
    // The cache is otherwise checked by size alone, so a list of equal length with one renamed
    // member would be searched under the old name.
    m_foldedNames.clear();
    // Only the first data sets the selection. Later updates, such as one caused by an edit
    // elsewhere, must not undo choices the person has not saved.
    if (!m_loaded) {
        m_loaded = true;
        for (const graph::Member& m : *m_members) {
            if (inBucket(m, m_audience.id)) m_selection.insert(m.id);
        }
        m_saved = m_selection;
    }
    m_status->hide();
    m_body->show();
    rebuildRows();
}

// The pointers lead into m_members and are valid only while that list is held, which is why
// rebuildRows passes the list along with them.
std::vector<const graph::Member*> AudienceMemberPicker::shownMembers() {
    std::vector<const graph::Member*> out;
    if (!m_members) return out;
    const QString query = m_search->text().toLower();
    // Names are lowered once for each list, not at each keystroke. Templates are included, since
    // the names are looked up by the index in m_members.
    if (!query.isEmpty() && m_foldedNames.size() != m_members->size()) {
        m_foldedNames.clear();
        m_foldedNames.reserve(m_members->size());
        for (const graph::Member& m : *m_members) {
            m_foldedNames.push_back(qs(m.shownName()).toLower());
        }
    }
    out.reserve(m_members->size());
    for (size_t i = 0; i < m_members->size(); ++i) {
        const graph::Member& m = (*m_members)[i];
        if (m.isTemplate) continue;
        if (!query.isEmpty() && !m_foldedNames[i].contains(query)) continue;
        out.push_back(&m);
    }
    return out;
}

void AudienceMemberPicker::rebuildRows() {
    std::vector<const graph::Member*> shown = shownMembers();
    m_rows->setVisible(!shown.empty());
    m_rows->setMembers(m_members, std::move(shown));
    refresh();
}

void AudienceMemberPicker::refresh() {
    // Counts the whole selection, so the number can exceed the rows that a search leaves visible.
    m_count->setText(tr("%1 selected").arg(m_selection.size()));
    m_save->setText(m_saving ? tr("Saving…") : tr("Save member selection"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_selectShown, m_clearShown, m_save}) {
        w->setEnabled(!m_saving);
    }
    m_rows->setTogglesEnabled(!m_saving);
}

void AudienceMemberPicker::saveSelection() {
    // A second click during a save is ignored, as is one before the members have loaded.
    if (m_container == nullptr || m_saving || !m_members) return;
    m_saving = true;
    showError(m_error, std::nullopt);
    refresh();
    std::map<std::string, std::vector<std::string>> lists;
    for (const graph::Member& m : *m_members) {
        // Only members whose choice changed are written: with a and b saved and b and c chosen, a
        // and c get new lists and b is left alone.
        if (m_saved.contains(m.id) == m_selection.contains(m.id)) continue;
        // Built from the member's present buckets, so membership in other buckets survives. The id
        // is removed before it is appended, so it cannot appear twice: "friends" with
        // "privacy_close" chosen becomes "friends", "privacy_close".
        std::vector<std::string> buckets = orderedBucketsOfMember(m);
        buckets.erase(std::remove(buckets.begin(), buckets.end(), m_audience.id), buckets.end());
        if (m_selection.contains(m.id)) buckets.push_back(m_audience.id);
        lists[m.id] = std::move(buckets);
    }
    // Captures nothing and takes what it needs as parameters: those are kept in the coroutine's
    // frame, while captures would belong to the lambda, which is gone once saveSelection returns.
    // An empty map is passed on as well, so pressing Save after a failed push pushes again.
    auto run = [](QPointer<AudienceMemberPicker> self, state::Container* container,
                  std::map<std::string, std::vector<std::string>> changed,
                  std::set<std::string> chosen, QString bucket) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto saving = writeThenShare(
                container,
                [changed](systems::SyncScope scope, EntryLookup entries) {
                    return writeMemberBuckets(std::move(scope), std::move(entries), changed);
                },
                [self, chosen] {
                    // Set once the write is stored, even if the push then fails, so the next save
                    // compares with what is really stored.
                    if (self) self->m_saved = chosen;
                });
            co_await std::move(saving);
        } catch (...) {
            failure = QString::fromStdString(shownReason(std::current_exception()));
        }
        // The picker can be destroyed during the wait, when another bucket is chosen for example;
        // the write is complete by then and there is nothing left to update.
        if (!self) co_return;
        self->m_saving = false;
        showError(self->m_error, failure);
        self->refresh();
        // A save that went through says so: the list looks the same before and after it.
        if (!failure) widgets::showAppSnackBar(self, tr("Saved who is in %1.").arg(bucket));
    };
    startDetached(run(QPointer<AudienceMemberPicker>(this), m_container, std::move(lists),
                      m_selection, qs(m_audience.name)),
                  "sharing", "save the members of a privacy bucket");
}

// ---- The page ---------------------------------------------------------------------------------

PrivacyBucketsPage::PrivacyBucketsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyBucketsPage"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = new QLabel(
        tr("Put friend systems in a bucket to give them its permissions. Choose which members "
           "belong to each bucket below or in their editors. A member can belong to several "
           "buckets."),
        content);
    intro->setObjectName(QStringLiteral("privacyBucketsIntro"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    m_status = new QLabel(tr("Loading privacy buckets…"), content);
    m_status->setObjectName(QStringLiteral("privacyBucketsStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_editor = new QWidget(content);
    auto* editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(10);
    auto* choiceLabel = new QLabel(tr("Privacy bucket"), m_editor);
    widgets::setTextRole(choiceLabel, widgets::TextColorRole::Secondary);
    editor->addWidget(choiceLabel);
    auto* choiceRow = new QHBoxLayout();
    m_choice = new QComboBox(m_editor);
    m_choice->setObjectName(QStringLiteral("privacyBucketChoice"));
    m_choice->setAccessibleName(tr("Privacy bucket"));
    choiceLabel->setBuddy(m_choice);
    choiceRow->addWidget(m_choice, 1);
    m_newBucket = textButton(tr("New bucket"), QStringLiteral("newPrivacyBucket"), m_editor);
    m_newBucket->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    choiceRow->addWidget(m_newBucket);
    editor->addLayout(choiceRow);
    // The activated signal comes only from a person's choice, so refilling the box does not change
    // the bucket.
    connect(m_choice, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(m_audiences.size())) return;
        // Keeps the id and not the index, so the choice holds when the list arrives in another
        // order or with new entries.
        m_selectedId = m_audiences[static_cast<size_t>(index)].id;
        applyEdited();
    });
    connect(m_newBucket, &QPushButton::clicked, this, [this] { createAudience(); });

    for (const CategoryText& c : kCategories) {
        auto* row = new QWidget(m_editor);
        row->setObjectName(QStringLiteral("categoryRow:") +
                           QLatin1String(nameOf(c.category).data()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new QLabel(tr(c.title), row);
        auto* subtitle = new QLabel(tr(c.subtitle), row);
        subtitle->setWordWrap(true);
        widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto* toggle = new widgets::SwitchToggle(row);
        toggle->setObjectName(QStringLiteral("categorySwitch:") +
                              QLatin1String(nameOf(c.category).data()));
        toggle->setAccessibleName(tr(c.title));
        line->addWidget(toggle);
        const PrivacyBucket category = c.category;
        // Listens to clicks, so the setChecked calls of applyEdited do not start a save.
        connect(toggle, &widgets::SwitchToggle::clicked, this, [this, category](bool on) {
            const PrivacyAudience* current = edited();
            if (current == nullptr || m_busy) return;
            // Edits a copy: m_audiences keeps the stored state until the provider delivers a new
            // one, and applyEdited can put the switch back if the save fails.
            PrivacyAudience changed = *current;
            if (on) {
                changed.categories.insert(category);
            } else {
                changed.categories.erase(category);
            }
            saveAudience(std::move(changed), std::nullopt);
        });
        m_switches.emplace_back(c.category, toggle);
        editor->addWidget(row);
    }
    m_error = errorLabel(QStringLiteral("privacyBucketsError"), m_editor);
    editor->addWidget(m_error);
    auto* divider = new QFrame(m_editor);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("pickerDivider"));
    editor->addWidget(divider);
    // A place of its own for the picker, which applyEdited replaces when another bucket is chosen.
    m_pickerSlot = new QVBoxLayout();
    m_pickerSlot->setContentsMargins(0, 0, 0, 0);
    editor->addLayout(m_pickerSlot);
    m_editor->hide();
    column->addWidget(m_editor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page =
        new widgets::SettingsPage(tr("PRIVACY BUCKETS"),
                                  {new widgets::SettingsHeader(tr("PERMISSION LISTS")),
                                   widgets::settingsInset(new widgets::SettingsCard({content}))},
                                  false, this);
    layout->addWidget(m_page);
}

void PrivacyBucketsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

void PrivacyBucketsPage::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(privacyAudiencesProvider,
                     [this](const state::AsyncValue<std::vector<PrivacyAudience>>& value) {
                         showAudiences(value);
                     });
}

void PrivacyBucketsPage::showAudiences(
    const state::AsyncValue<std::vector<PrivacyAudience>>& value) {
    if (value.hasError()) {
        m_status->setText(
            tr("Privacy buckets could not load: %1").arg(qs(shownReason(value.error()))));
        m_status->show();
        m_editor->hide();
        return;
    }
    // A reload leaves the editor as it is; the status text returns only if no bucket has been
    // loaded.
    if (!value.hasData()) {
        if (m_audiences.empty()) m_status->show();
        return;
    }
    m_audiences = value.value();
    m_status->hide();
    m_editor->show();
    applyEdited();
}

const PrivacyAudience* PrivacyBucketsPage::edited() const {
    for (const PrivacyAudience& a : m_audiences) {
        if (a.id == m_selectedId) return &a;
    }
    // Falls back to the first bucket when nothing is chosen yet or the chosen one is gone, without
    // changing m_selectedId. The pointer leads into m_audiences and is void once that is replaced.
    return m_audiences.empty() ? nullptr : &m_audiences.front();
}

void PrivacyBucketsPage::applyEdited() {
    const PrivacyAudience* current = edited();
    {
        const QSignalBlocker quiet(m_choice);
        m_choice->clear();
        for (const PrivacyAudience& a : m_audiences) m_choice->addItem(qs(a.name));
        if (current != nullptr) {
            // The distance from the start of the vector is the index, which works because edited
            // points into this same vector.
            m_choice->setCurrentIndex(static_cast<int>(current - m_audiences.data()));
        }
    }
    for (auto& [category, toggle] : m_switches) {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(current != nullptr && current->categories.contains(category));
    }
    if (current == nullptr) return;
    // The same bucket keeps its picker, and with it an unsaved selection, through each update from
    // the provider. A different bucket gets a new picker, and unsaved choices in the old one are
    // dropped.
    if (m_picker != nullptr && m_picker->audienceId() == current->id) {
        m_picker->setAudienceName(current->name);
    } else {
        if (m_picker != nullptr) {
            // Hidden at once because deleteLater waits for the event loop; until then both pickers
            // would be visible.
            m_picker->hide();
            m_picker->deleteLater();
        }
        m_picker = new AudienceMemberPicker(*current, m_editor);
        m_pickerSlot->addWidget(m_picker);
        if (m_container != nullptr) m_picker->bind(*m_container);
    }
    refreshEnabled();
}

// Leaves the picker alone: it disables its own controls while it saves members.
void PrivacyBucketsPage::refreshEnabled() {
    m_choice->setEnabled(!m_busy);
    m_newBucket->setEnabled(!m_busy);
    for (auto& [category, toggle] : m_switches) toggle->setEnabled(!m_busy);
}

void PrivacyBucketsPage::saveAudience(PrivacyAudience audience,
                                      std::optional<std::string> selectAfter) {
    if (m_container == nullptr) return;
    // Blocks the switches, the box and the new button until the save ends, so two saves of buckets
    // cannot overlap from this page.
    m_busy = true;
    showError(m_error, std::nullopt);
    refreshEnabled();
    // Parameters instead of captures for the same reason as in saveSelection: the coroutine
    // outlives this lambda.
    auto run = [](QPointer<PrivacyBucketsPage> self, state::Container* container,
                  PrivacyAudience saved,
                  std::optional<std::string> chosenAfter) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto saving =
                writeThenShare(container, [saved](systems::SyncScope scope, EntryLookup entries) {
                    return writeAudienceNode(std::move(scope), std::move(entries), saved);
                });
            co_await std::move(saving);
        } catch (...) {
            failure = QString::fromStdString(shownReason(std::current_exception()));
        }
        if (!self) co_return;
        self->m_busy = false;
        // Set after a failure too: if only the push failed, the new bucket is stored and should be
        // selected; if the write failed, no bucket has this id and edited falls back to the first.
        if (chosenAfter) self->m_selectedId = *chosenAfter;
        showError(self->m_error, failure);
        // The switches show what is stored: the new state once saved, the old one otherwise.
        self->applyEdited();
    };
    startDetached(run(QPointer<PrivacyBucketsPage>(this), m_container, std::move(audience),
                      std::move(selectAfter)),
                  "sharing", "save a privacy bucket");
}

void PrivacyBucketsPage::createAudience() {
    widgets::TextPromptDialog::Options options;
    options.objectName = QStringLiteral("newPrivacyBucketDialog");
    options.title = tr("New privacy bucket");
    options.fieldLabel = tr("Name");
    options.confirmLabel = tr("Create");
    options.offerClear = false;
    options.inputHints = Qt::ImhNone;
    options.maxLength = 80;
    options.check = [](const QString& text) {
        // Spaces alone do not count as a name, matching the trimmed text that is stored below.
        return text.trimmed().isEmpty() ? tr("Give the bucket a name first.") : QString();
    };
    auto* dialog = new widgets::TextPromptDialog(std::move(options), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PrivacyBucketsPage> self(this);
    connect(dialog, &QDialog::accepted, dialog, [self, dialog] {
        // The dialog may report after the page is gone, and an answer is needed to name the
        // bucket.
        if (!self || !dialog->answer()) return;
        // A new bucket starts with profile, front and members; shared spaces stay off until a
        // person switches them on.
        PrivacyAudience audience{
            newAudienceId(),
            dialog->answer()->trimmed().toStdString(),
            {PrivacyBucket::profile, PrivacyBucket::front, PrivacyBucket::member},
            {}};
        // Copied before the audience is moved from, since reading the id in the same call could
        // come after the move.
        const std::string id = audience.id;
        self->saveAudience(std::move(audience), id);
    });
    // Returns at once; the answer arrives through the accepted handler, so the dialog must live on
    // the heap and delete itself on closing.
    dialog->open();
}

void addPrivacyBucketScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/privacy-buckets", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new PrivacyBucketsPage();
    });
}

}  // namespace tambrel::sharing::ui
