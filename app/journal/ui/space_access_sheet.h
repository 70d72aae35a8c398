#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <map>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "journal/journal_records.h"
#include "journal/space_access.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace tambrel::journal::ui {

// Whether the system the container views may be changed here: the container writes, and the
// system it writes to is one this device edits.
[[nodiscard]] bool viewedSystemEditable(state::Container& container);

// "Space access": the visibility of one space of the user's own system, the privacy buckets it
// is shown to, the friends invited, the knocks waiting and the friends approved. Save writes the
// space node and then republishes what the system shares; once both went through it closes and
// the window's snack bar says "Space access saved.". A failed write says "Couldn't save space
// access — " and why; a failed republish (the fields are saved) says "Saved permissions may
// still need to reach friends: " and why, and the sheet stays open to save again. While friends
// and buckets cannot be reached on this device, or cannot be read, the sheet says so instead of
// empty lists. Buckets and friends are the active system's: on a panel of another system the
// sheet lists none, says why, and its save republishes nothing.
// Modal; deletes itself when closed.
//
// Requires: `container` outlives the sheet. UI thread only.
class SpaceAccessSheet : public QDialog {
    Q_OBJECT
public:
    SpaceAccessSheet(state::Container& container, Space space, QWidget* parent = nullptr);

    [[nodiscard]] const SpaceAccessDraft& draft() const { return m_draft; }
    [[nodiscard]] bool isSaving() const { return m_saving; }
    [[nodiscard]] QRadioButton* radio(SpaceVisibility visibility) const;
    [[nodiscard]] QLabel* messageLabel() const { return m_message; }
    [[nodiscard]] QLabel* unavailableNotice() const { return m_unavailable; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    // The sections shown now ("spaceAccessBuckets", "spaceAccessInvites", "spaceAccessKnocks",
    // "spaceAccessApproved"), each a widget with that object name.
    [[nodiscard]] QWidget* section(const char* name) const;

    // Save, as the button runs it: true when the sheet closed.
    QCoro::Task<bool> save();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    [[nodiscard]] QWidget* heading(const QString& text, const char* name);

    state::Container& m_container;
    Space m_space;
    SpaceAccessDraft m_draft;
    bool m_otherSystem;
    std::shared_ptr<SpaceSharing> m_sharing;
    bool m_saving = false;
    std::optional<QString> m_failure;
    std::map<SpaceVisibility, QRadioButton*> m_radios;
    QVBoxLayout* m_sections;
    QLabel* m_unavailable;
    QLabel* m_message;
    QPushButton* m_save;
    QPushButton* m_cancel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::journal::ui
