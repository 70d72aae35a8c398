#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/debouncer.h"
#include "core/json.h"
#include "willow/willow_address.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tambrel {
class Clock;
}
namespace tambrel::persistence {
class EditorDraftStore;
}

namespace tambrel::widgets {

// How long typing must pause before the draft is written.
inline constexpr int64_t kDraftWriteDelayMs = 800;

// What the keeper asks of its editor.
struct EditorDraftFields {
    // The fields that differ from the saved record, as the editor reads them now; an empty
    // object when nothing is unsaved.
    std::function<Json()> unsaved;
    // Fills the editor's fields from a draft's fields (they stay unsaved).
    std::function<void(const Json&)> restore;
};

// Keeps a draft of an editor's unsaved fields in the draft store while the person types, so a
// process that dies does not take them along, and offers a kept draft back when the editor for
// the same record opens again. The editor calls changed() on every edit (the write waits until
// typing pauses for kDraftWriteDelayMs on the clock's timer), and removed() once a save or an
// explicit discard makes the draft moot.
//
// The offer is offerBar(), a row the editor places in its layout: one sentence with "Restore"
// and "Discard". Until it is answered no draft is written, so the kept one is never overwritten
// by new typing. A draft that cannot be kept or opened is said once in the snack bar.
//
// A child of the editor's widget; `clock` outlives it. A null store keeps nothing. UI thread.
class EditorDraftKeeper : public QObject {
    Q_OBJECT
public:
    EditorDraftKeeper(std::shared_ptr<persistence::EditorDraftStore> store, Clock& clock,
                      willow::WillowAddress system, std::string kind, std::string key,
                      EditorDraftFields fields, QWidget* editor);
    ~EditorDraftKeeper() override;

    [[nodiscard]] QWidget* offerBar() const { return m_offer; }
    [[nodiscard]] QPushButton* restoreButton() const { return m_restore; }
    [[nodiscard]] QPushButton* discardButton() const { return m_discard; }
    [[nodiscard]] bool offering() const { return m_state == State::Offering; }
    // Whether a read, write or removal asked of the store has not been answered yet.
    [[nodiscard]] bool waitingForStore() const { return m_inFlight > 0; }

    // Looks for a kept draft and offers it. Call once the editor's fields are filled.
    void start();
    void changed();
    // The record is saved or its edits discarded: the draft goes.
    void removed();
    // The record got its id with its first save: later drafts are kept under it.
    void setKey(std::string key);

signals:
    // The store answered a read, a write or a removal, and none is waiting now.
    void settled();

private:
    enum class State { Idle, Looking, Offering, Blocked };
    void look();
    void write();
    void answerOffer(bool restore);
    void tellOnce(const QString& sentence);

    std::shared_ptr<persistence::EditorDraftStore> m_store;
    willow::WillowAddress m_system;
    std::string m_kind;
    std::string m_key;
    EditorDraftFields m_fields;
    QPointer<QWidget> m_editor;
    Debouncer m_debouncer;
    State m_state = State::Idle;
    bool m_changedWhileHeld = false;
    bool m_told = false;
    int m_inFlight = 0;
    std::optional<Json> m_offered;
    QWidget* m_offer = nullptr;
    QLabel* m_offerText = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_discard = nullptr;
};

}  // namespace tambrel::widgets
