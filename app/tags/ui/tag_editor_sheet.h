#pragma once

// The tag editor: one tag's label, symbol, description, colour and parent, and deleting it;
// the parent picker its "Category" field opens.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/tag_record.h"
#include "widgets/editor_bottom_sheet.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::tags::ui {

class TagChip;
class TagSearchField;

// The preset colours of the editor, in order.
[[nodiscard]] const std::vector<QString>& tagPresetColors();

// What the preview shows: the symbol when set, then the label when it is set or the symbol is
// not; "tag" when both are empty.
[[nodiscard]] QString tagPreviewText(const QString& label, const QString& symbol);

// The ids a tag may not be nested under: none for a new tag; else the tag and its whole subtree
// by "parentId" (a parent cycle ends where it meets a tag already found).
[[nodiscard]] std::set<std::string> excludedParentIds(const std::optional<std::string>& tagId,
                                                      const std::vector<graph::TagRecord>& all);

// The "Category" field: the chosen parent's symbol and label, or "None (root)"; a tap opens the
// parent picker, whose choice reaches `onChanged`.
class TagParentField : public QWidget {
    Q_OBJECT
public:
    TagParentField(state::Container& container, std::optional<std::string> tagId,
                   std::optional<std::string> parentId,
                   std::function<void(std::optional<std::string>)> onChanged,
                   QWidget* parent = nullptr);

    void setParentId(std::optional<std::string> parentId);
    [[nodiscard]] QString shownText() const;
    // Opens the parent picker (what a tap does).
    class TagParentPickerSheet* openPicker();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    state::Container& m_container;
    std::optional<std::string> m_tagId;
    std::optional<std::string> m_parentId;
    std::function<void(std::optional<std::string>)> m_onChanged;
    std::vector<graph::TagRecord> m_all;
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
};

// The sheet "CATEGORY": "None (root)" and every tag the edited one may be nested under, narrowed
// by a search; a tap reports the choice (none for the root) and closes it.
class TagParentPickerSheet : public QDialog {
    Q_OBJECT
public:
    TagParentPickerSheet(state::Container& container, std::optional<std::string> tagId,
                         std::optional<std::string> parentId,
                         std::function<void(std::optional<std::string>)> onChanged,
                         QWidget* parent = nullptr);

    [[nodiscard]] TagSearchField* searchField() const { return m_search; }
    // The row ids in order: "" stands for "None (root)".
    [[nodiscard]] std::vector<std::string> rowIds() const;
    [[nodiscard]] QWidget* row(const std::string& id) const;
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    void choose(const std::optional<std::string>& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::optional<std::string> m_tagId;
    std::optional<std::string> m_parentId;
    std::function<void(std::optional<std::string>)> m_onChanged;
    std::vector<graph::TagRecord> m_all;
    TagSearchField* m_search = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
};

// The editor of one tag (none: a new one) in a bottom sheet. Saving writes through the edit
// gate of the container; a failed save keeps the sheet open with its sentence. Closing with
// unsaved changes asks to save, discard or stay.
class TagEditorSheet : public widgets::EditorBottomSheet {
    Q_OBJECT
public:
    TagEditorSheet(state::Container& container, std::optional<graph::TagRecord> tag,
                   QWidget* parent = nullptr);

    [[nodiscard]] bool hasChanges() const override;
    // Saves the fields; answers whether it did.
    QCoro::Task<bool> save() override;
    // Deletes the edited tag after the question (tests call it with the answer given).
    QCoro::Task<bool> deleteTag();
    // Makes (or finds) the PluralKit group that matches the edited tag, saving the tag first
    // when it has changes; the block then shows the group or the sentence of what went wrong.
    QCoro::Task<void> createPkGroup();

    [[nodiscard]] QLineEdit* labelField() const { return m_label; }
    [[nodiscard]] QLineEdit* symbolField() const { return m_symbol; }
    [[nodiscard]] QPlainTextEdit* descriptionField() const { return m_description; }
    [[nodiscard]] QLineEdit* colorField() const { return m_color; }
    [[nodiscard]] TagParentField* parentField() const { return m_parentField; }
    [[nodiscard]] QLabel* previewLabel() const { return m_preview; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }          // hidden without an error
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }  // null for a new tag
    // The matching PluralKit group block: shown for an existing tag while the active system has
    // a PluralKit token and write-back on. Before success its button, after it a box with "OPEN".
    [[nodiscard]] QWidget* pkGroupBlock() const { return m_pkBlock; }  // null for a new tag
    [[nodiscard]] QPushButton* pkGroupButton() const { return m_pkCreate; }
    [[nodiscard]] QPushButton* pkGroupOpenButton() const { return m_pkOpen; }
    [[nodiscard]] const std::optional<std::string>& linkedGroupId() const { return m_linkedGroup; }
    [[nodiscard]] std::vector<QPushButton*> presetButtons() const { return m_presets; }
    [[nodiscard]] std::optional<std::string> parentId() const { return m_parent; }
    // The id of the tag this sheet made, once a save of a new tag went through.
    [[nodiscard]] const std::optional<std::string>& createdTagId() const { return m_createdId; }
    void setParentId(std::optional<std::string> parentId);
    // Replaces the delete question (tests answer without one).
    void setDeleteConfirm(std::function<QCoro::Task<bool>(QWidget*)> confirm) {
        m_confirmDelete = std::move(confirm);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Saved {
        QString label, symbol, color, description;
        std::optional<std::string> parent;
    };
    void refresh();
    void setError(const QString& text);
    void pickColor();
    void confirmAndDelete();
    void buildPkGroupBlock(QVBoxLayout* column, QWidget* content);
    void refreshPkGroupBlock();

    state::Container& m_container;
    std::optional<graph::TagRecord> m_record;
    std::optional<std::string> m_createdId;
    std::optional<std::string> m_parent;
    Saved m_saved;
    bool m_busy = false;
    std::function<QCoro::Task<bool>(QWidget*)> m_confirmDelete;
    QLabel* m_preview = nullptr;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_symbol = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QPushButton* m_swatch = nullptr;
    QLineEdit* m_color = nullptr;
    std::vector<QPushButton*> m_presets;
    TagParentField* m_parentField = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_delete = nullptr;
    bool m_pkConfigured = false;
    bool m_pkBusy = false;
    std::optional<std::string> m_linkedGroup;
    QWidget* m_pkBlock = nullptr;
    QPushButton* m_pkCreate = nullptr;
    QWidget* m_pkSpinner = nullptr;
    QWidget* m_pkDone = nullptr;
    QPushButton* m_pkOpen = nullptr;
};

// Opens the editor of `tag` (none: a new tag) over `context`'s window.
TagEditorSheet* openTagEditor(QWidget* context, state::Container& container,
                              std::optional<graph::TagRecord> tag = std::nullopt);

// Opens the editor of a new tag over `context`'s window, its label field holding `label`, for a
// sheet that picks tags: `created` gets the new tag's id when the sheet closes after saving it.
TagEditorSheet* openNewTagEditor(QWidget* context, state::Container& container,
                                 const QString& label,
                                 std::function<void(const std::string& tagId)> created);

// The text button "New tag" that the sheets which pick a tag offer beside their list.
[[nodiscard]] QPushButton* newCreateTagButton(QWidget* parent);

}  // namespace tambrel::tags::ui
