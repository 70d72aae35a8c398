#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "widgets/editor_save_button.h"

class QLabel;
class QToolButton;

namespace tambrel::widgets {

// The top bar of every editor: a close button (which asks the page to close, so the
// unsaved-edits guard can step in), the title, the caller's actions and the save button.
class EditorAppBar : public QWidget {
    Q_OBJECT
public:
    EditorAppBar(const QString& title, SaveAction onSave, std::vector<QWidget*> actions = {},
                 QWidget* parent = nullptr);

    // Whether the editor has changes (the save button shows only then) and why saving is not
    // possible (empty: it is).
    void setHasChanges(bool hasChanges);
    void setUnavailableReason(const QString& reason);
    // What the close button and a saving tap do instead of leaving the page (an editor in a
    // sheet closes the sheet).
    void setCloseAction(std::function<void()> close);

    [[nodiscard]] EditorSaveButton* saveButton() const { return m_save; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QLabel* title() const { return m_title; }

private:
    QToolButton* m_close;
    QLabel* m_title;
    EditorSaveButton* m_save;
    std::function<void()> m_closeAction;
};

// The small heading above a group of fields: 11 pixels, weight 600, letter spacing 2, in the
// deep accent. Callers pass upper-case text.
[[nodiscard]] QLabel* sectionLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace tambrel::widgets
