#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>

#include "shell/unsaved_edits.h"
#include "widgets/editor_save_button.h"

namespace tambrel::shell {
class Router;
}

namespace tambrel::widgets {

// Wraps an editor screen and stops the user from leaving it with unsaved changes: while
// `hasChanges` answers true its page refuses to close, and a refused close asks "Save your
// changes before leaving?". Save runs the editor's save action and leaves only when it answers
// true (a save that throws stays, without a message: the editor reports its own failures);
// Discard runs `onDiscard` (when given) and leaves; Cancel stays. The guard never saves anything
// itself.
//
// The guard attaches to the page it is shown on; on no page it guards nothing.
class UnsavedEditsGuard : public QWidget {
    Q_OBJECT
public:
    UnsavedEditsGuard(std::function<bool()> hasChanges, SaveAction onSave, QWidget* child,
                      std::function<void()> onDiscard = {}, QWidget* parent = nullptr);
    ~UnsavedEditsGuard() override;

    void setKeyboardStyle(KeyboardNavStyle style) { m_style = style; }

    // What happens after a refused close; public so tests can drive it with a chosen answer.
    QCoro::Task<void> resolve(shell::UnsavedEditsChoice choice);

    [[nodiscard]] bool hasUnsavedChanges() const { return m_hasChanges && m_hasChanges(); }
    // Before the whole window closes: asks as a refused close does and answers whether the
    // window may go (saved, or discarded); it never navigates. True at once without changes;
    // false while the question is already open.
    QCoro::Task<bool> confirmLeaving();

    // Replaces the dialog (tests answer without one).
    void setAsker(std::function<QCoro::Task<shell::UnsavedEditsChoice>(QWidget*)> asker) {
        m_asker = std::move(asker);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void attach();
    QCoro::Task<void> onRefused();

    std::function<bool()> m_hasChanges;
    SaveAction m_onSave;
    std::function<void()> m_onDiscard;
    std::function<QCoro::Task<shell::UnsavedEditsChoice>(QWidget*)> m_asker;
    KeyboardNavStyle m_style = KeyboardNavStyle::Off;
    QPointer<shell::Router> m_router;
    uint64_t m_pageKey = 0;
    bool m_asking = false;
};

}  // namespace tambrel::widgets
