/*
 * Shows one member's tags as chips followed by an add button, and turns taps on them into graph
 * writes. The section reads the member's tag list from a provider and remakes the chips whenever
 * it changes; the first tag in that list is treated as the primary one. Chips know nothing of
 * storage: they call back into the section, which starts a detached coroutine that writes through
 * the history gate. The chips aren't altered by the write code itself, so a change becomes visible
 * through the provider. Because writes can outlast the widgets, callbacks and coroutines hold them
 * by QPointer.
 */
#include "tags/ui/member_tags_section.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/ui/chip_flow_layout.h"
#include "history/edit_gate.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "tags/tag_service.h"
#include "tags/tag_tree.h"
#include "tags/ui/tag_chip_metrics.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_picker_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {

namespace {

// Symbol "★" with label "Host" gives "★ Host"; with an empty label it gives "★" and no trailing
// space. Measuring, painting and the remove button's texts share this, so the measured width
// matches what is drawn.
QString chipText(const graph::TagRecord& tag) {
    QString text = toQString(tag.label);
    if (tag.symbol && !tag.symbol->empty()) {
        text = toQString(*tag.symbol) + (text.isEmpty() ? QString() : QStringLiteral(" ")) + text;
    }
    return text;
}

// "Set as primary?": answers on the event loop; `yes` runs for "Set Primary".
void askSetPrimary(QWidget* over, const QString& label, std::function<void()> yes) {
    auto* dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("setPrimaryTagDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A free function has no tr() of its own, so its strings are looked up in the chip class's
    // translation context.
    dialog->setWindowTitle(MemberTagChip::tr("Set as primary?"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(MemberTagChip::tr("Set as primary?"), dialog);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* text = new QLabel(
        MemberTagChip::tr("Make \"%1\" the primary tag for this member?").arg(label), dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(MemberTagChip::tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* set = new QPushButton(MemberTagChip::tr("Set Primary"), dialog);
    set->setObjectName(QStringLiteral("setPrimaryButton"));
    widgets::setButtonRole(set, widgets::ButtonRole::Filled);
    buttons->addWidget(cancel);
    buttons->addWidget(set);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(set, &QPushButton::clicked, dialog, [dialog, yes = std::move(yes)] {
        // Closing first is fine for `yes`: delete-on-close defers the deletion to the event loop,
        // so this lambda and what it holds are still alive on the next line.
        dialog->accept();
        yes();
    });
    dialog->open();
}

}  // namespace

// ---- MemberTagChip -------------------------------------------------------------------------

MemberTagChip::MemberTagChip(graph::TagRecord tag, bool primary, Clock& clock,
                             std::function<void()> onRemove, std::function<void()> onMakePrimary,
                             QWidget* parent)
    : QWidget(parent),
      m_tag(std::move(tag)),
      m_primary(primary),
      m_clock(clock),
      m_onRemove(std::move(onRemove)),
      m_onMakePrimary(std::move(onMakePrimary)) {
    // The object name differs for the primary chip, so it can be told apart by name. It is fixed
    // at construction; a change of primary comes with a new chip.
    setObjectName(primary ? QStringLiteral("memberTagChipPrimary")
                          : QStringLiteral("memberTagChip"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tagChipAccessibleName(m_tag) + (primary ? tr(", primary") : QString()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 2, 0);
    // The layout holds just the remove button, pushed to the right edge; the tag's text is painted
    // in the space left over.
    row->addStretch(1);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("memberTagRemove"));
    m_remove->setToolTip(tr("Remove %1").arg(chipText(m_tag)));
    m_remove->setAccessibleName(tr("Remove %1").arg(chipText(m_tag)));
    m_remove->setAutoRaise(true);
    const TagChipColors colors = tagChipColors(m_tag.color, widgets::currentThemeLook().isDark());
    m_remove->setIcon(widgets::icon(widgets::IconKind::Close, widgets::toQColor(colors.text), 14));
    m_remove->setIconSize(QSize(14, 14));
    // The button takes its own mouse events, so removing a tag doesn't also count as a tap that
    // opens its page.
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_onRemove) m_onRemove();
    });
    row->addWidget(m_remove);
}

// Measures in the same weight paintEvent() uses; a lighter one would come out too narrow and elide
// the text. A text 60 wide gives 14 + 60 + 6 + 30 = 110, and a font height of 17 gives max(34, 31)
// = 34.
QSize MemberTagChip::sizeHint() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const QFontMetrics fm(f);
    return QSize(14 + fm.horizontalAdvance(chipText(m_tag)) + 6 + 30,
                 std::max(34, fm.height() + 14));
}

void MemberTagChip::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const TagChipColors colors = tagChipColors(m_tag.color, look.isDark());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = m_primary ? 2.5 : 1;
    // A pen is centred on its path, so the box is inset by half the border. For the primary chip
    // that is 1.25 on each side, which keeps the 2.5 stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.setPen(QPen(widgets::toQColor(m_primary ? look.accent : colors.outline), border));
    p.setBrush(widgets::toQColor(colors.fill));
    p.drawRoundedRect(box, 8, 8);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(widgets::toQColor(colors.text));
    // Text may run from 14 to 2 short of the remove button. On a very narrow chip the difference
    // goes negative, and the max() calls turn it into zero width.
    const int right = m_remove->geometry().left() - 2;
    p.drawText(
        QRect(14, 0, std::max(0, right - 14), height()), Qt::AlignLeft | Qt::AlignVCenter,
        p.fontMetrics().elidedText(chipText(m_tag), Qt::ElideRight, std::max(0, right - 14)));
}

void MemberTagChip::mousePressEvent(QMouseEvent* event) {
    // The press time comes from the injected clock, the same one the release is compared against.
    if (event->button() == Qt::LeftButton) m_pressAt = m_clock.nowMs();
    QWidget::mousePressEvent(event);
}

void MemberTagChip::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and reset before anything else, so each press counts for one release; -1 marks that no
    // press is pending.
    const int64_t pressedAt = m_pressAt;
    m_pressAt = -1;
    // Releasing outside the chip cancels both the tap and the long press.
    if (event->button() != Qt::LeftButton || pressedAt < 0 || !rect().contains(event->pos())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The length is judged on release, with no timer running, so the question appears when the
    // button is let go. A hold of exactly kLongPressMs already counts as long.
    if (m_clock.nowMs() - pressedAt >= kLongPressMs) {
        askMakePrimary();
    } else {
        openTagPage(this, m_tag.id);
    }
}

void MemberTagChip::contextMenuEvent(QContextMenuEvent* event) {
    // Accepting keeps the event from travelling on to the parent widgets, which could open a menu
    // of their own.
    event->accept();
    askMakePrimary();
}

void MemberTagChip::askMakePrimary() {
    // A chip that is already primary has nothing to ask, so a long press or right click on it does
    // nothing.
    if (m_primary) return;
    // The answer comes later from the event loop, and a rebuild may have replaced this chip by
    // then.
    QPointer<MemberTagChip> self(this);
    askSetPrimary(this, toQString(m_tag.label), [self] {
        if (self && self->m_onMakePrimary) self->m_onMakePrimary();
    });
}

// ---- MemberTagsSection ---------------------------------------------------------------------

MemberTagsSection::MemberTagsSection(state::Container& container, std::string memberId,
                                     QWidget* parent)
    : QWidget(parent), m_container(container), m_memberId(std::move(memberId)) {
    setObjectName(QStringLiteral("memberTagsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("memberTagChips"));
    // The flow keeps one standing item, the add button, as its last; rebuild() depends on that.
    m_flow = new fronts::ui::ChipFlowLayout(m_box, 8);
    column->addWidget(m_box);
    m_add = new QPushButton(tr("Add"));
    m_add->setObjectName(QStringLiteral("memberAddTags"));
    m_add->setAccessibleName(tr("Add tag"));
    m_add->setIcon(widgets::icon(widgets::IconKind::Add,
                                 widgets::toQColor(widgets::currentThemeLook().accent), 16));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Outlined);
    connect(m_add, &QPushButton::clicked, this, [this] { openPicker(); });
    m_flow->addWidget(m_add);
    // Created after the flow and the add button because rebuild() uses both. The provider is
    // chosen by member id, so a section serves the same member for its whole life.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, memberTagsProvider(m_memberId));
}

// The list is a copy, but its pointers go stale with the next rebuild, which schedules the old
// chips for deletion.
std::vector<MemberTagChip*> MemberTagsSection::chips() const { return m_chips; }

void MemberTagsSection::rebuild() {
    // The add button stays; the chips before it are made again.
    while (m_flow->count() > 1) {
        QLayoutItem* item = m_flow->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden now and deleted later: the rebuild may be running inside a click on this very
            // chip, and deleting it here would destroy an object still handling its event.
            w->hide();
            w->deleteLater();
        }
        // Frees the layout's wrapper, which takeAt() handed over; the widget itself isn't deleted
        // by this.
        delete item;
    }
    m_chips.clear();
    const std::vector<graph::TagRecord> tags =
        m_container.read(memberTagsProvider(m_memberId)).tags;
    Clock& clock = *m_container.read(systems::clockProvider);
    QPointer<MemberTagsSection> self(this);
    std::vector<QWidget*> made;
    for (size_t i = 0; i < tags.size(); ++i) {
        // Each callback carries its own copy of the id, since the tag list is local to this method
        // and gone when a chip is clicked.
        const std::string tagId = tags[i].id;
        auto* chip = new MemberTagChip(
            tags[i], i == 0, clock,
            [self, tagId] {
                if (self) self->removeTag(tagId);
            },
            [self, tagId] {
                if (self) self->makePrimary(tagId);
            },
            m_box);
        m_chips.push_back(chip);
        made.push_back(chip);
    }
    // In tag order, before the add button.
    delete m_flow->takeAt(0);
    for (QWidget* chip : made) m_flow->addWidget(chip);
    m_flow->addWidget(m_add);
    // Children made after their parent is on screen stay hidden until shown, so the new chips are
    // shown explicitly.
    for (QWidget* chip : made) chip->show();
    // A different number of chips may wrap to another number of lines, so the parent layout is
    // told to ask for the size again.
    m_box->updateGeometry();
}

// Runs `change` with a tag service inside a gated graph write and returns before it is done.
// `what` names the work for startDetached(), and `failedAction` completes the sentence shown on
// failure.
void MemberTagsSection::write(std::function<QCoro::Task<void>(TagService&)> change,
                              std::string what, std::string failedAction) {
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // whereas captures would die with the closure when write() returns while the task is still
    // suspended.
    auto task = [](QPointer<MemberTagsSection> section, state::Container* box,
                   std::function<QCoro::Task<void>(TagService&)> run,
                   std::string action) -> QCoro::Task<void> {
        try {
            auto written = history::writeGraphOrDecline<bool>(
                *box,
                [run](systems::SyncNotifier& notifier,
                      systems::SyncScope scope) -> QCoro::Task<bool> {
                    // Lives in this coroutine's frame, so it outlasts the change that is awaited
                    // while using it.
                    TagService service = tagServiceFor(notifier, scope);
                    auto changing = run(service);
                    co_await std::move(changing);
                    // The gated write is asked for a bool, but `change` yields nothing, so a plain
                    // true is returned and nobody reads it.
                    co_return true;
                });
            co_await std::move(written);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Logged even when the section is gone; the snack bar needs a living section to appear
            // over.
            logError("tags", "Changing a member's tags failed: " + describeException(error));
            if (section) {
                widgets::showFailureSnackBar(
                    section, toQString(shell::friendlyErrorSentence(error, action)));
            }
        }
        // Sent after success and failure alike, so a listener learns that the attempt has ended,
        // not that the tags changed.
        if (section) emit section->tagChangeDone();
    };
    // The container is passed as a bare pointer and used even if the section is destroyed
    // meanwhile, so it must outlive the running write.
    startDetached(task(QPointer<MemberTagsSection>(this), &m_container, std::move(change),
                       std::move(failedAction)),
                  "tags", what);
}

void MemberTagsSection::removeTag(const std::string& tagId) {
    // Copied to a local because the change may run after the section is gone; using m_memberId in
    // the lambda would capture `this`. The tag id is copied too, as the reference points into a
    // chip's callback.
    const std::string member = m_memberId;
    write([member, tagId](TagService& service) { return service.unassignTag(member, tagId); },
          "remove a member's tag", "remove this tag");
}

void MemberTagsSection::makePrimary(const std::string& tagId) {
    const std::string member = m_memberId;
    // The returned task is awaited inside write(), which also keeps the service alive for it.
    write([member, tagId](TagService& service) { return service.setPrimaryTag(member, tagId); },
          "set a member's primary tag", "make this tag primary");
}

TagPickerSheet* MemberTagsSection::openPicker() {
    // Ids of the tags the member has at this moment, handed to the sheet; a set, so a repeated id
    // counts once.
    std::set<std::string> carried;
    for (const auto& tag : m_container.read(memberTagsProvider(m_memberId)).tags) {
        carried.insert(tag.id);
    }
    QPointer<MemberTagsSection> self(this);
    state::Container* container = &m_container;
    const std::string memberId = m_memberId;
    return showTagPickerSheet(
        this, m_container, std::move(carried),
        [self, container, memberId](std::optional<std::vector<graph::TagRecord>> chosen) {
            // A missing or empty choice writes nothing, and assignmentsDone isn't sent for it.
            if (!self || !chosen || chosen->empty()) return;
            std::vector<std::string> ids;
            for (const auto& tag : *chosen) ids.push_back(tag.id);
            // Takes everything as parameters for the same reason as in write(): the coroutine
            // outlives this callback.
            auto task = [](QPointer<MemberTagsSection> section, state::Container* box,
                           std::string member,
                           std::vector<std::string> tagIds) -> QCoro::Task<void> {
                try {
                    auto written = history::writeGraphOrDecline<bool>(
                        *box,
                        [member, tagIds](systems::SyncNotifier& notifier,
                                         systems::SyncScope scope) -> QCoro::Task<bool> {
                            TagService service = tagServiceFor(notifier, scope);
                            // All chosen tags go through one gated write, each awaited before the
                            // next, in the order chosen. If B of A, B, C throws, C isn't attempted
                            // and a single message covers the batch.
                            for (const std::string& tagId : tagIds) {
                                auto assigning = service.assignTag(member, tagId);
                                co_await std::move(assigning);
                            }
                            co_return true;
                        });
                    co_await std::move(written);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    logError("tags", "Assigning tags failed: " + describeException(error));
                    if (section) {
                        widgets::showFailureSnackBar(
                            section,
                            toQString(shell::friendlyErrorSentence(error, "add these tags")));
                    }
                }
                // Also sent when assigning failed, provided the section still exists.
                if (section) emit section->assignmentsDone();
            };
            startDetached(task(self, container, memberId, std::move(ids)), "tags",
                          "assign tags to a member");
        });
}

}  // namespace tambrel::tags::ui
