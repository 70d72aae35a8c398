#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "journal/journal_records.h"
#include "widgets/text_prompt_dialog.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::journal::ui {

// "New chat space": one name field; Create (or Enter) answers the name, Cancel none.
[[nodiscard]] widgets::TextPromptDialog::Options newChatSpacePrompt();

// One chat space of the list: its title ("Untitled space" when empty), the number of messages,
// and two lines of the newest one. A tap opens "/spaces/" + id.
class SpacePoolTile : public QFrame {
    Q_OBJECT
public:
    SpacePoolTile(state::Container& container, Space space, QWidget* parent = nullptr);
    [[nodiscard]] const Space& space() const { return m_space; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QLabel* previewLabel() const { return m_preview; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    state::Container& m_container;
    Space m_space;
    QLabel* m_title;
    QLabel* m_count;
    QLabel* m_preview;
};

// What a tile says of the newest message: its trimmed markdown ("Empty message" when blank),
// "📊 " and a poll's question, or "No messages yet".
[[nodiscard]] QString spacePreviewText(const std::vector<SpaceMessage>& messages);

// The home table's spaces section: "SPACES" with "New space", then the chat spaces of the viewed
// system that the subsystem scope lets through (members who wrote in a space count as its
// members), most recently updated first. "New space" asks for a name, creates the space through
// the edit gate and opens it.
//
// Requires: `container` outlives the view. UI thread only.
class SpacePool : public QWidget {
    Q_OBJECT
public:
    explicit SpacePool(state::Container& container, QWidget* parent = nullptr);
    ~SpacePool() override;

    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] widgets::TextPromptDialog* dialog() const { return m_dialog; }
    // "loading", "error", "empty", "scopeLoading", "spaces".
    [[nodiscard]] const char* state() const { return m_state; }
    // The new-space flow; the id of the space it opened, none when it made none.
    QCoro::Task<std::optional<std::string>> newSpace();

private:
    void rebuild();

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QToolButton* m_add;
    QVBoxLayout* m_bodyRows;
    QPointer<widgets::TextPromptDialog> m_dialog;
    const char* m_state = "loading";
};

}  // namespace tambrel::journal::ui
