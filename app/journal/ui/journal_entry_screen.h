#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/member_list.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::richtext::ui {
class MentionNames;
class RichTextView;
}  // namespace tambrel::richtext::ui
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class EditorAppBar;
class EditorDraftKeeper;
class MemberMentionField;
class UnsavedEditsGuard;
}  // namespace tambrel::widgets

namespace tambrel::journal::ui {

// The fields as last loaded or saved: what the screen compares against for changes.
struct JournalEditorSnapshot {
    QString title;
    QString content;
    QDateTime date;
    std::vector<std::string> tagIds;
    std::vector<std::string> memberIds;
    bool operator==(const JournalEditorSnapshot&) const = default;
};

// The one screen where a journal entry is written and read: "/journal/new" (edit mode, empty)
// and "/journal/:id" (preview mode, the stored entry). Title, date and time, linked members and
// tags (in the order linked), and the markdown content with "@" mentions and, for a saved
// entry, "Embed image". Saves go through the edit gate to the viewed system, each one undoable
// step; a failed save keeps everything typed and can be tried again. Leaving with changes asks
// first. An id that names no entry shows "Entry not found".
//
// Finds its container on first show (or is bound). UI thread only.
class JournalEntryScreen : public QWidget {
    Q_OBJECT
public:
    explicit JournalEntryScreen(std::optional<std::string> entryId, QWidget* parent = nullptr);
    ~JournalEntryScreen() override;

    void bind(state::Container& container);

    [[nodiscard]] bool hasChanges() const;
    [[nodiscard]] bool isPreview() const { return m_preview; }
    void setPreview(bool preview);
    [[nodiscard]] bool isLoaded() const { return m_baseline.has_value(); }
    [[nodiscard]] bool isNotFound() const { return m_notFound != nullptr; }
    [[nodiscard]] JournalEditorSnapshot snapshot() const;
    [[nodiscard]] const std::optional<std::string>& createdId() const { return m_createdId; }

    // The save of the save button and the leaving guard: true when written.
    QCoro::Task<bool> save();
    // Asks, deletes and leaves (only for an opened entry).
    QCoro::Task<void> deleteEntry();

    // What the pickers answer, applied as the user's choice.
    void applyPickedDay(const QDate& day);
    void applyPickedTime(const QTime& time);
    void addMembers(const std::vector<std::string>& ids);
    void removeMember(const std::string& id);
    void addTags(const std::vector<std::string>& ids);
    void removeTag(const std::string& id);

    [[nodiscard]] widgets::EditorAppBar* bar() const { return m_bar; }
    [[nodiscard]] QLineEdit* titleField() const { return m_title; }
    [[nodiscard]] QPlainTextEdit* contentField() const { return m_content; }
    [[nodiscard]] widgets::MemberMentionField* mentionField() const { return m_mentions; }
    [[nodiscard]] QPushButton* dateChip() const { return m_dateChip; }
    [[nodiscard]] QPushButton* timeChip() const { return m_timeChip; }
    [[nodiscard]] QToolButton* editPill() const { return m_editPill; }
    [[nodiscard]] QToolButton* previewPill() const { return m_previewPill; }
    [[nodiscard]] QToolButton* deleteButton() const { return m_delete; }
    [[nodiscard]] richtext::ui::RichTextView* previewView() const { return m_previewView; }
    [[nodiscard]] QLabel* previewNotice() const { return m_previewNotice; }
    [[nodiscard]] widgets::UnsavedEditsGuard* guard() const { return m_guard; }
    // The keeper of the unsaved fields' draft, once bound to a system; else null.
    [[nodiscard]] widgets::EditorDraftKeeper* draftKeeper() const { return m_draft; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Load { NotLoaded, Ready, Saving };
    void build();
    void showNotFound();
    void onEntry();
    void refresh();
    void refreshChips();
    void refreshPreview();
    void pickDay();
    void pickTime();
    void pickMembers();
    void pickTags();
    // The fields that differ from the baseline, and the inverse that fills them from a draft.
    [[nodiscard]] Json unsavedDraftFields() const;
    void restoreDraftFields(const Json& fields);
    void startDraftKeeper();

    std::optional<std::string> m_id;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    Load m_load = Load::NotLoaded;
    std::optional<JournalEditorSnapshot> m_baseline;
    std::optional<std::string> m_createdId;
    bool m_preview = false;
    QDateTime m_date;
    std::vector<std::string> m_tagIds;
    std::vector<std::string> m_memberIds;

    widgets::UnsavedEditsGuard* m_guard = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_notFound = nullptr;
    widgets::EditorAppBar* m_bar = nullptr;
    QLineEdit* m_title = nullptr;
    QPushButton* m_dateChip = nullptr;
    QPushButton* m_timeChip = nullptr;
    QToolButton* m_editPill = nullptr;
    QToolButton* m_previewPill = nullptr;
    QToolButton* m_delete = nullptr;
    QWidget* m_memberChips = nullptr;
    QWidget* m_tagChips = nullptr;
    QWidget* m_embed = nullptr;
    QPlainTextEdit* m_content = nullptr;
    widgets::MemberMentionField* m_mentions = nullptr;
    richtext::ui::MentionNames* m_mentionNames = nullptr;
    QWidget* m_previewBox = nullptr;
    richtext::ui::RichTextView* m_previewView = nullptr;
    // The members the content field names its mentions with.
    graph::SharedMembers m_previewMembers;
    QLabel* m_previewNotice = nullptr;
    QLabel* m_readError = nullptr;
    widgets::EditorDraftKeeper* m_draft = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::journal::ui
