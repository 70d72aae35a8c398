/*
 * Shows a linked journal entry as a row on a card, and offers a dialog for picking an entry to
 * link. The row follows a provider for its entry id and redraws its title when that provider
 * changes. The dialog keeps its own copy of the entries and hands the chosen one, or nothing, to a
 * callback when it finishes.
 */
#include "journal/ui/journal_card_row.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_texts.h"
#include "shell/friendly_error.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::journal::ui {

TagTileJournal::TagTileJournal(state::Container& container, graph::CardRef ref,
                               std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_container(container), m_ref(std::move(ref)) {
    setObjectName(QStringLiteral("tagTileJournal"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 4, 4);
    auto* icon = new QLabel(this);
    icon->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Book, widgets::toQColor(widgets::currentThemeLook().textSecondary), 16));
    row->addWidget(icon);
    // The rest of the row, cut with an ellipsis.
    m_title = new widgets::ElidedLabel(QString(), 1, this);
    m_title->setObjectName(QStringLiteral("tagTileJournalTitle"));
    // Keeps a title that contains markup from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("tagTileJournalRemove"));
    m_remove->setToolTip(tr("Remove from deck"));
    m_remove->setAccessibleName(tr("Remove from deck"));
    m_remove->setAutoRaise(true);
    m_remove->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
    connect(m_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove) onRemove();
    });
    row->addWidget(m_remove);
    // Set up last, because refresh writes to m_title, which must exist by then. The binding is a
    // child of the row and goes with it.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, journalEntryByIdProvider(m_ref.id));
}

void TagTileJournal::refresh() {
    const auto value = m_container.read(journalEntryByIdProvider(m_ref.id));
    if (value.hasError()) {
        // Not a missing entry: the row says it could not be read, and the cause goes to the log.
        const QString text =
            toQString(shell::friendlyErrorSentence(value.error(), "read this entry"));
        // The label still holds what the last refresh showed, so repeated refreshes with the same
        // sentence log the cause once.
        if (m_title->text() != text) {
            log(LogLevel::Error, "journal", "card entry could not be read: " + value.errorText());
        }
        widgets::setTextRole(m_title, widgets::TextColorRole::Danger);
        m_title->setText(text);
        m_title->setToolTip(text);
        return;
    }
    // Takes back the danger colour that an earlier failed read may have left.
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    QString title;
    if (value.hasData() && value.value()) title = toQString(value.value()->title);
    // Covers an entry still loading, a missing entry and an empty title alike: the id j1 shows as
    // "(journal j1)" when untranslated.
    if (title.isEmpty()) title = tr("(journal ") + toQString(m_ref.id) + QLatin1Char(')');
    m_title->setText(title);
    m_title->setToolTip(title);
}

JournalEntryPicker::JournalEntryPicker(std::vector<JournalEntry> entries, QWidget* parent)
    : QDialog(parent), m_entries(std::move(entries)) {
    setObjectName(QStringLiteral("journalEntryPicker"));
    setWindowTitle(tr("Link a journal entry"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Link a journal entry"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    m_list = new QListWidget(this);
    for (const JournalEntry& e : m_entries) m_list->addItem(journalPickerLabel(e));
    column->addWidget(m_list, 1);
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(m_list->row(item)); });
}

// List rows are used as indexes into m_entries, so the list must keep the order in which the
// constructor filled it.
void JournalEntryPicker::choose(int row) {
    if (row < 0 || row >= static_cast<int>(m_entries.size())) return;
    // Set before accept(), which emits finished, where the callback reads the choice.
    m_chosen = m_entries[static_cast<size_t>(row)];
    accept();
}

JournalEntryPicker* showJournalEntryPicker(QWidget* over, std::vector<JournalEntry> entries,
                                           std::function<void(std::optional<JournalEntry>)> done) {
    auto* picker = new JournalEntryPicker(std::move(entries), over ? over->window() : nullptr);
    // The result code is ignored: a dialog dismissed without a pick has never set m_chosen.
    QObject::connect(picker, &QDialog::finished, picker, [picker, done = std::move(done)](int) {
        if (done) done(picker->chosen());
    });
    // Returns at once instead of waiting for the user. The dialog deletes itself on closing, so
    // the returned pointer must not be used after that.
    picker->open();
    return picker;
}

}  // namespace tambrel::journal::ui
