/*
 * Lists the other loaded systems a member can be copied into, runs one copy at a time and reports
 * how it ended. openCloneSheet builds the sheet only when cloneTargets finds somewhere to go. A
 * click then goes through chooseRow to runClone, which awaits the injected clone action or, by
 * default, cloneMemberFromCard. The rows and m_targets are rebuilt together on a registry change
 * and matched by index, so neither may change without the other. m_busy outlives such a rebuild
 * and keeps new rows disabled while a copy runs.
 */
#include "deck/ui/member_card_clone_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "members/member_mutations.h"
#include "shell/friendly_error.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kTopRadius = 16;

QColor lookColor(shell::Argb c) { return widgets::toQColor(c); }

// One other system: its colour disc, name, member count and the copy icon (a spinner stand-in
// while a copy runs).
class CloneTargetRow : public QAbstractButton {
public:
    CloneTargetRow(const systems::SystemRegistryEntry& entry, QWidget* parent)
        : QAbstractButton(parent), m_entry(entry) {
        // The name is painted by hand and never set as the button's text, so assistive technology
        // needs it given here.
        setAccessibleName(QString::fromStdString(entry.name));
        setMinimumHeight(44);
        setCursor(Qt::PointingHandCursor);
    }
    // Disabling the row stops it from emitting clicked; the repaint swaps the copy icon for the
    // arc.
    void setBusy(bool busy) {
        m_busy = busy;
        setEnabled(!busy);
        update();
    }

protected:
    // The disc fills x 0 to 24 and the text starts at 36. Taking 72 off the width leaves 36 free
    // on the right as well, so in a row 300 wide the text ends at 264 and the 18 wide icon starts
    // at 282.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& look = widgets::currentThemeLook();
        const QRectF r = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(m_entry.accentColor ? lookColor(*m_entry.accentColor) : QColor(Qt::gray));
        p.drawEllipse(QPointF(12, r.center().y()), 12, 12);
        QFont name = font();
        name.setPixelSize(13);
        p.setFont(name);
        p.setPen(lookColor(look.textPrimary));
        p.drawText(QRectF(36, r.center().y() - 16, r.width() - 72, 16),
                   Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(m_entry.name));
        QFont count = font();
        count.setPixelSize(11);
        p.setFont(count);
        p.setPen(lookColor(look.textSecondary));
        p.drawText(QRectF(36, r.center().y() + 1, r.width() - 72, 14), Qt::AlignLeft | Qt::AlignTop,
                   memberCountText(m_entry.memberCount));
        const QRectF end(r.right() - 18, r.center().y() - 9, 18, 18);
        if (m_busy) {
            p.setPen(QPen(lookColor(look.textTertiary), 2));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise:
            // from twelve o'clock through 270 degrees, leaving the upper left quarter open.
            p.drawArc(end.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
        } else {
            p.drawPixmap(end.topLeft(),
                         widgets::iconPixmap(widgets::IconKind::Copy, lookColor(look.textTertiary),
                                             18, devicePixelRatioF()));
        }
    }

private:
    systems::SystemRegistryEntry m_entry;
    bool m_busy = false;
};

}  // namespace

// Reads the registry afresh on each call and follows nothing. Errors from the reads pass to the
// caller; both callers here catch them and treat them as having no targets.
std::vector<systems::SystemRegistryEntry> cloneTargets(state::Container& container) {
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto active = container.read(systems::activeAddressProvider);
    std::vector<systems::SystemRegistryEntry> out;
    for (auto& e : registry->entries()) {
        if (!active || !(e.address == active->address)) out.push_back(std::move(e));
    }
    return out;
}

// The id and target are taken by value because the coroutine outlives the caller's arguments. The
// container is used only before the first suspension.
QCoro::Task<void> cloneMemberFromCard(state::Container& container, std::string memberId,
                                      systems::SystemRegistryEntry target) {
    auto service = container.notifier(systems::syncNotifierProvider).memberService();
    // Without an open system there is no source to copy from, so this fails before any copying
    // starts.
    if (!service->scope().address()) {
        throw StateError(QStringLiteral("no system is open to clone from"));
    }
    auto copying = members::copyMemberIntoSystemFromCard(std::move(service), std::move(memberId),
                                                         target.address);
    // An empty result becomes an exception, so callers have a single failure path to handle.
    const auto copied = co_await std::move(copying);
    if (!copied)
        throw StateError(QStringLiteral("the member could not be copied into that system"));
}

QString cloneSheetTitle(const graph::Member& member) {
    return CloneMemberSheet::tr("Clone") + QStringLiteral(" \"") +
           QString::fromStdString(member.shownName()) + QStringLiteral("\" ") +
           CloneMemberSheet::tr("to…");
}

// Only exactly 1 drops the "s", so an empty system reads "0 members".
QString memberCountText(int64_t count) {
    return QString::number(count) + CloneMemberSheet::tr(" member") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

CloneMemberSheet::CloneMemberSheet(graph::Member member, state::Container& container,
                                   CloneAction clone, QWidget* parent)
    : QDialog(parent),
      m_member(std::move(member)),
      m_container(container),
      m_clone(std::move(clone)),
      m_title(new QLabel(this)),
      m_list(new QWidget(this)) {
    if (!m_clone) {
        state::Container* c = &m_container;
        // This is a plain function that returns the task, so its capture is read before the copy
        // starts and the running task never refers back to the closure or the sheet.
        m_clone = [c](std::string id, systems::SystemRegistryEntry target) {
            return cloneMemberFromCard(*c, std::move(id), std::move(target));
        };
    }
    setWindowFlag(Qt::FramelessWindowHint);
    // The window itself must be see-through, or the areas outside the rounded corners drawn in
    // paintEvent would not show what lies behind.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(0);
    m_title->setText(cloneSheetTitle(m_member));
    m_title->setWordWrap(true);
    widgets::setTextStyle(m_title, shell::TextRole::TitleSmall, 14, 600);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    column->addWidget(m_title);
    column->addSpacing(6);
    auto* note = new QLabel(
        tr("This copies the member as a separate card. Edits to one won't affect the other."),
        this);
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodySmall, 12);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    column->addWidget(note);
    column->addSpacing(16);
    auto* rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);
    // A failed copy says why under the rows; the sheet stays open for another try.
    m_failure = new QLabel(this);
    // The label has no accessor; the object name is how findChild reaches it.
    m_failure->setObjectName(QStringLiteral("cloneFailure"));
    m_failure->setWordWrap(true);
    widgets::setTextStyle(m_failure, shell::TextRole::BodySmall, 12);
    widgets::setTextRole(m_failure, widgets::TextColorRole::Danger);
    m_failure->hide();
    column->addWidget(m_failure);
    column->addStretch(1);
    state::ListenOptions options;
    m_subscriptions.push_back(m_container.listen(
        systems::registryVersionProvider, [this](const auto&) { rebuildRows(); }, options));
    // Fills the sheet during construction, so rows() and emptyNote() can be used before it is
    // shown.
    rebuildRows();
}

QString CloneMemberSheet::title() const { return m_title->text(); }

// Replaces the rows or the empty note to match the registry. Old rows go through deleteLater
// because a rebuild can happen while a row is still emitting clicked, and deleting the sender
// there would crash. The note emits nothing that leads here, so it is deleted at once.
void CloneMemberSheet::rebuildRows() {
    auto* rows = static_cast<QVBoxLayout*>(m_list->layout());
    for (auto* row : m_rows) row->deleteLater();
    m_rows.clear();
    delete m_empty;
    m_empty = nullptr;
    try {
        m_targets = cloneTargets(m_container);
    } catch (const std::exception& e) {
        // An unreadable registry is shown like an empty one, with the note in place of rows.
        log(LogLevel::Warning, "card", std::string("system registry unavailable: ") + e.what());
        m_targets.clear();
    }
    if (m_targets.empty()) {
        m_empty = new QLabel(tr("No other systems loaded."), m_list);
        m_empty->setContentsMargins(0, 12, 0, 12);
        widgets::setTextStyle(m_empty, shell::TextRole::BodySmall, 13);
        widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
        rows->addWidget(m_empty);
        return;
    }
    for (size_t i = 0; i < m_targets.size(); ++i) {
        auto* row = new CloneTargetRow(m_targets[i], m_list);
        // The registry may change during a copy; rows made then must start out disabled too.
        row->setBusy(m_busy);
        // The row remembers its position rather than its entry, which is why m_targets must keep
        // the order the rows were made in.
        connect(row, &QAbstractButton::clicked, this, [this, i] { chooseRow(i); });
        rows->addWidget(row);
        m_rows.push_back(row);
    }
}

void CloneMemberSheet::setBusy(bool busy) {
    m_busy = busy;
    for (auto* row : m_rows) static_cast<CloneTargetRow*>(row)->setBusy(busy);
}

void CloneMemberSheet::chooseRow(size_t index) {
    // The busy check is needed besides the disabled buttons, since this method is public and can
    // be called without a click. The range check covers an index that no longer has a target.
    if (m_busy || index >= m_targets.size()) return;
    m_failure->hide();
    // Must come before the task starts: QCoro runs it at once up to its first suspension, so a
    // copy that ends immediately has already called setBusy(false) on return, and setting busy
    // afterwards would lock the sheet.
    setBusy(true);
    startDetached(runClone(m_targets[index]), "card", "clone to side-system");
}

// Takes its own copy of the target, so a rebuild of m_targets during the copy cannot change it.
// The sheet may be closed and deleted while the copy runs, so after the await no member may be
// touched until `self` has been checked.
QCoro::Task<void> CloneMemberSheet::runClone(systems::SystemRegistryEntry target) {
    QPointer<CloneMemberSheet> self(this);
    bool succeeded = false;
    std::exception_ptr failure;
    try {
        auto cloning = m_clone(m_member.id, std::move(target));
        co_await std::move(cloning);
        succeeded = true;
    } catch (const std::exception& e) {
        // Kept for later, because the message can be set only once the sheet is known to exist;
        // the log line needs no sheet and is written either way.
        failure = std::current_exception();
        log(LogLevel::Error, "card", std::string("clone to side-system failed: ") + e.what());
    }
    if (!self) co_return;
    setBusy(false);
    if (failure) {
        m_failure->setText(
            toQString(shell::friendlyErrorSentence(failure, "copy this member there")));
        m_failure->show();
    }
    // Emitted after the busy state is cleared, so listeners see an idle sheet, and before accept()
    // closes it.
    emit cloneFinished(succeeded);
    if (succeeded) accept();
}

void CloneMemberSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rounded at the top only: the sheet rests on the bottom edge.
    const QRectF r = rect();
    QPainterPath path;
    // The rectangle reaches 16 below the widget, so the clip cuts its lower corners off: in a
    // sheet 300 high they curve between 300 and 316, out of sight.
    path.addRoundedRect(r.adjusted(0, 0, 0, kTopRadius), kTopRadius, kTopRadius);
    p.setClipRect(r);
    p.fillPath(path, widgets::toQColor(widgets::currentThemeLook().surface));
}

void CloneMemberSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 200);
}

// Returns at once, without waiting for the user to choose. The sheet deletes itself on close, so a
// caller that keeps the pointer must expect it to dangle. Null means no target was found or the
// registry could not be read.
CloneMemberSheet* openCloneSheet(QWidget* context, state::Container& container,
                                 graph::Member member) {
    try {
        if (cloneTargets(container).empty()) return nullptr;
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "card", std::string("system registry unavailable: ") + e.what());
        return nullptr;
    }
    // The empty action selects the default copy.
    auto* sheet = new CloneMemberSheet(std::move(member), container, {}, context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->show();
    return sheet;
}

}  // namespace tambrel::deck::ui
