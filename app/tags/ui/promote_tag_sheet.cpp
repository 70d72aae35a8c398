/*
 * Lists the tags that are not subsystems yet and turns the chosen one into a subsystem. Two inputs
 * lead to rebuild(): the all-tags provider, which fills m_all, and the search field. A row tap and
 * the new-tag editor both end in promote(), which writes through setSubsystem() and closes the
 * sheet on success. promote() is a coroutine that can outlive the sheet, so after its await it
 * reaches the sheet through a QPointer. demoteSubsystem() uses the same write with the flag
 * cleared and needs no sheet.
 */
#include "tags/ui/promote_tag_sheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/tag_providers.h"
#include "history/edit_gate.h"
#include "shell/friendly_error.h"
#include "tags/tag_service.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_search_field.h"
#include "tags/ui/tag_sheet_parts.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {

namespace {

constexpr double kTopRadius = 16;

// Sets the tag's subsystem flag through the edit gate of the container.
QCoro::Task<void> setSubsystem(state::Container& container, std::string tagId, bool subsystem) {
    // The lambda captures the id and the flag by value, so the edit does not refer back to this
    // function's parameters.
    auto written = history::writeGraphOrDecline<bool>(
        container,
        [tagId, subsystem](systems::SyncNotifier& notifier,
                           systems::SyncScope scope) -> QCoro::Task<bool> {
            TagService service = tagServiceFor(notifier, scope);
            TagUpdate update;
            // Fills in the one field to change; the rest of the update keeps its default values.
            update.subsystem = subsystem;
            auto updating = service.updateTag(tagId, std::move(update));
            co_await std::move(updating);
            co_return true;
        });
    // The bool result is dropped. A write that throws passes its exception on to whoever awaits
    // this task.
    co_await std::move(written);
}

}  // namespace

std::vector<graph::TagRecord> promotableTags(const std::vector<graph::TagRecord>& all,
                                             const QString& query) {
    // A blank query becomes an empty needle, which lets every tag that is not a subsystem through.
    // "  Wo " becomes "wo" and matches "Two".
    const QString needle = query.trimmed().toLower();
    std::vector<graph::TagRecord> out;
    for (const auto& t : all) {
        if (t.subsystem) continue;
        if (!needle.isEmpty() && !toQString(t.label).toLower().contains(needle)) continue;
        out.push_back(t);
    }
    return out;
}

PromoteTagSheet::PromoteTagSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_container(container) {
    setObjectName(QStringLiteral("promoteTagSheet"));
    // The sheet paints its own rounded top, so the corners outside that shape have to show what
    // lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    // The list height follows the height of the parent's window; without a parent, 800 stands in
    // for it.
    const QWidget* host = parent ? parent->window() : nullptr;
    const TagListSheetParts parts = buildTagListSheet(
        *this, tr("PROMOTE A TAG TO SUBSYSTEM"),
        tr("Selecting a tag scopes the deck, front, journals, and spaces to it, its descendant "
           "tags, and the members on any of them."),
        QStringLiteral("promoteTagList"),
        tagSheetListHeight(host ? host->height() : 800, 220, 0.45));
    m_search = parts.search;
    m_list = parts.list;
    m_rows = parts.rows;
    m_empty = new QLabel(m_list);
    m_empty->setObjectName(QStringLiteral("promoteTagEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    m_create = newCreateTagButton(this);
    connect(m_create, &QPushButton::clicked, this, [this] {
        // The editor may report its new tag after this sheet has gone, so the callback holds a
        // guarded pointer and does nothing once it is null.
        QPointer<PromoteTagSheet> self(this);
        openNewTagEditor(parentWidget() ? parentWidget() : this, m_container, m_search->text(),
                         [self](const std::string& id) {
                             if (self) startDetached(self->promote(id), "tags", "promote a tag");
                         });
    });
    parts.column->addWidget(m_create, 0, Qt::AlignLeft);
    connect(m_search, &TagSearchField::textChanged, this, [this] { rebuild(); });
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(fronts::allTagsProvider,
                   [this](const state::AsyncValue<std::vector<graph::TagRecord>>& value) {
                       // A value without data counts as no tags, so the list is emptied instead of
                       // keeping old rows.
                       m_all = value.hasData() ? value.value() : std::vector<graph::TagRecord>{};
                       rebuild();
                   });
}

void PromoteTagSheet::rebuild() {
    while (m_rows->count() > 0) {
        QLayoutItem* item = m_rows->takeAt(0);
        // takeAt() hands over the layout item but not its widget, so both are deleted here.
        // m_empty is spared because it is made once and reused; the stretch item has no widget.
        if (item->widget() && item->widget() != m_empty) delete item->widget();
        delete item;
    }
    // Filtering with an empty query gives the total for the counter. With 5 tags of which 2 are
    // subsystems, and a search that matches one, the field is told 1 and 3.
    const std::vector<graph::TagRecord> candidates = promotableTags(m_all, {});
    const std::vector<graph::TagRecord> shown = promotableTags(m_all, m_search->text());
    m_search->setCounts(shown.size(), candidates.size());
    for (const auto& t : shown) {
        const std::string id = t.id;
        // The tap keeps its own copy of the id, since `shown` is gone once this method returns.
        auto* row = new TagTapRow(
            [this, id] { startDetached(promote(id), "tags", "promote a tag"); }, true, m_list);
        row->setObjectName(QStringLiteral("promoteTagRow:") + toQString(id));
        row->setAccessibleName(tagChipAccessibleName(t));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        auto* chip = new TagChip(t, false, 260.0 - 40, {}, row);
        // Lets clicks on the chip fall through to the row, which holds the action.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(chip);
        line->addStretch(1);
        m_rows->addWidget(row);
    }
    if (shown.empty()) {
        // An empty list has three causes, each with its own text: there are no tags at all, all of
        // them are subsystems already, or the search matches none.
        if (m_all.empty()) {
            m_empty->setText(
                tr("No tags yet. Make one with \u201CNew tag\u201D to scope the deck "
                   "to the members on it."));
        } else {
            m_empty->setText(candidates.empty() ? tr("Every tag is already a subsystem.")
                                                : tr("No tags match."));
        }
        m_rows->addWidget(m_empty);
    }
    // The label remains a child of m_list even when it is not in the layout, so it must be hidden
    // or it would show over the rows.
    m_empty->setVisible(shown.empty());
    m_rows->addStretch(1);
}

std::vector<std::string> PromoteTagSheet::rowIds() const {
    std::vector<std::string> out;
    const QString prefix = QStringLiteral("promoteTagRow:");
    for (int i = 0; i < m_rows->count(); ++i) {
        // Ids are read back from the object names set in rebuild(). The stretch has no widget and
        // the empty text lacks the prefix, so both are passed over.
        QWidget* w = m_rows->itemAt(i)->widget();
        if (w && w->objectName().startsWith(prefix)) {
            out.push_back(toUtf8(w->objectName().mid(prefix.size())));
        }
    }
    return out;
}

QWidget* PromoteTagSheet::row(const std::string& id) const {
    return m_list->findChild<QWidget*>(QStringLiteral("promoteTagRow:") + toQString(id));
}

QCoro::Task<void> PromoteTagSheet::promote(std::string tagId) {
    // Drops a second tap while the first write is still running.
    if (m_busy) co_return;
    m_busy = true;
    QPointer<PromoteTagSheet> self(this);
    bool promoted = true;
    try {
        auto setting = setSubsystem(m_container, tagId, true);
        co_await std::move(setting);
    } catch (...) {
        promoted = false;
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Promoting a tag failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(
                this, toQString(shell::friendlyErrorSentence(error, "promote this tag")));
        }
    }
    // The sheet may have been deleted during the await. Touching m_busy or calling accept() would
    // then use freed memory.
    if (!self) co_return;
    m_busy = false;
    // A failed promotion keeps the sheet open, so the user can try again.
    if (promoted) accept();
}

void PromoteTagSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void PromoteTagSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
    m_search->edit()->setFocus();
}

PromoteTagSheet* openPromoteTagSheet(QWidget* context, state::Container& container) {
    auto* sheet = new PromoteTagSheet(container, context);
    // The sheet deletes itself once closed, so a caller that keeps the returned pointer needs a
    // guarded one. open() returns at once, without waiting for the user's choice.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
    return sheet;
}

// Shows no message on failure, unlike promote(); the exception reaches the awaiting caller.
QCoro::Task<void> demoteSubsystem(state::Container& container, std::string tagId) {
    auto setting = setSubsystem(container, std::move(tagId), false);
    co_await std::move(setting);
}

}  // namespace tambrel::tags::ui
