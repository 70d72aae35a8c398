#pragma once

// The member editor's PluralKit member id: the text (monospace, the border in the error colour
// while it cannot be an id), a copy button, VERIFY (looks the member up on PluralKit and puts its
// compact id in the field), UNLINK, and the lines that say the text is invalid, that another
// local member is already linked to that id, and what the last check found.
//
// The field only edits the text; the member editor's save writes it. An outcome that arrives
// after the text changed, or after the field left the screen, is dropped.
//
// Requires: the container outlives the field. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/state/state_container.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tambrel::widgets {
class SmallSpinner;
}

namespace tambrel::pluralkit::ui {

class PkMemberIdField : public QWidget {
    Q_OBJECT
public:
    enum class Check { Idle, Verifying, Result };

    // `memberId`: the member being edited (none before its first save), never its own
    // duplicate. `onChanged` gets the text after every change the field makes to it.
    using ChangeCallback = std::function<void(const QString& text)>;
    PkMemberIdField(state::Container& container, const QString& text,
                    std::optional<std::string> memberId, ChangeCallback onChanged,
                    QWidget* parent = nullptr);

    [[nodiscard]] QString text() const;
    // A text change the user made (the change callback runs).
    void setText(const QString& text);
    // The text the member now holds (after a save): shown without the change callback.
    void showSavedText(const QString& text);

    // VERIFY; does nothing while a check runs.
    QCoro::Task<void> verify();
    // Copies the trimmed text and says "Copied"; an empty text does nothing.
    void copy();
    // Empties the text and forgets the check and the duplicate.
    void unlink();

    [[nodiscard]] Check check() const { return m_check; }
    [[nodiscard]] const std::optional<std::string>& duplicate() const { return m_duplicate; }
    [[nodiscard]] QLineEdit* lineEdit() const { return m_edit; }
    [[nodiscard]] QToolButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPushButton* verifyButton() const { return m_verify; }
    [[nodiscard]] QPushButton* unlinkButton() const { return m_unlink; }
    [[nodiscard]] QLabel* invalidLine() const { return m_invalid; }
    [[nodiscard]] QLabel* duplicateLine() const { return m_duplicateLine; }
    [[nodiscard]] QLabel* resultLine() const { return m_result; }

private:
    void textEdited();
    void resolveDuplicate();
    QCoro::Task<void> resolveDuplicateOf(QString text, uint64_t ask);
    void setResult(const QString& message, bool isError);
    void setIdle();
    void refresh();

    state::Container& m_container;
    std::optional<std::string> m_memberId;
    void changed();

    ChangeCallback m_onChanged;
    QLineEdit* m_edit;
    QToolButton* m_copy;
    QPushButton* m_verify;
    widgets::SmallSpinner* m_spinner;
    QPushButton* m_unlink;
    QLabel* m_invalid;
    QLabel* m_duplicateLine;
    QLabel* m_result;
    Check m_check = Check::Idle;
    bool m_resultIsError = false;
    std::optional<std::string> m_duplicate;
    uint64_t m_duplicateAsk = 0;  // the latest check of the text for a duplicate link
};

}  // namespace tambrel::pluralkit::ui
