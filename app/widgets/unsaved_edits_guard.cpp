/*
 * Stands between an editor and the router: on being shown it registers a pop guard for its page,
 * and a refused close starts a question whose answer is carried out by resolve(). confirmLeaving()
 * asks the same question for a closing window but returns the verdict instead of navigating. Both
 * paths share m_asking, so only one question is open at a time. The guard can be destroyed during
 * a wait, so the coroutines hold a QPointer to it and check it before touching members again.
 */
#include "widgets/unsaved_edits_guard.h"

#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "shell/router.h"
#include "widgets/navigation.h"
#include "widgets/unsaved_edits_dialog.h"

namespace tambrel::widgets {

UnsavedEditsGuard::UnsavedEditsGuard(std::function<bool()> hasChanges, SaveAction onSave,
                                     QWidget* child, std::function<void()> onDiscard,
                                     QWidget* parent)
    : QWidget(parent),
      m_hasChanges(std::move(hasChanges)),
      m_onSave(std::move(onSave)),
      m_onDiscard(std::move(onDiscard)) {
    setObjectName(QStringLiteral("unsavedEditsGuard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    // The style is read when the question is asked, so setKeyboardStyle works after construction
    // too.
    m_asker = [this](QWidget* context) { return askUnsavedEdits(context, m_style); };
}

UnsavedEditsGuard::~UnsavedEditsGuard() {
    // m_router is null if the guard never found a page or the router has already gone; otherwise
    // the page must stop asking a guard that no longer exists.
    if (m_router) m_router->setPopGuard(m_pageKey, std::nullopt);
}

void UnsavedEditsGuard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Attaching waits for the first show, when the widget has its place in a page. If no page is
    // found m_router stays null and the next show tries again.
    if (!m_router) attach();
}

void UnsavedEditsGuard::attach() {
    const auto page = pageOf(this);
    if (!page) return;
    m_router = page->router;
    m_pageKey = page->key;
    QPointer<UnsavedEditsGuard> self(this);
    // The router keeps these functions, so they hold a QPointer and not `this`. The first answers
    // whether the page may close, and says yes once the guard is gone; the second starts the
    // question detached, as the router's call cannot wait for it.
    m_router->setPopGuard(
        m_pageKey,
        shell::PopGuard{[self] { return !self || !self->m_hasChanges || !self->m_hasChanges(); },
                 [self] {
                     if (self) startDetached(self->onRefused(), "editor", "unsaved-edits guard");
                 }});
}

QCoro::Task<void> UnsavedEditsGuard::onRefused() {
    // The changes may have been undone since the close was refused: then leave it to the next
    // back action.
    if (m_asking || !m_hasChanges || !m_hasChanges()) co_return;
    m_asking = true;
    QPointer<UnsavedEditsGuard> self(this);
    QCoro::Task<shell::UnsavedEditsChoice> asking = m_asker(this);
    const shell::UnsavedEditsChoice choice = co_await std::move(asking);
    if (!self) co_return;
    // Cleared before resolve(), which may close the page and take this guard with it.
    m_asking = false;
    QCoro::Task<void> resolving = resolve(choice);
    co_await std::move(resolving);
}

QCoro::Task<bool> UnsavedEditsGuard::confirmLeaving() {
    if (!hasUnsavedChanges()) co_return true;
    if (m_asking) co_return false;
    m_asking = true;
    QPointer<UnsavedEditsGuard> self(this);
    QCoro::Task<shell::UnsavedEditsChoice> asking = m_asker(this);
    const shell::UnsavedEditsChoice choice = co_await std::move(asking);
    if (!self) co_return true;  // the editor went meanwhile: nothing of it is left to keep
    m_asking = false;
    switch (choice) {
        case shell::UnsavedEditsChoice::Save: {
            // Without a save action nothing can be saved, so the window stays.
            if (!m_onSave) co_return false;
            try {
                QCoro::Task<bool> saving = m_onSave();
                const bool saved = co_await std::move(saving);
                // Reads just a local after the wait, so the result holds even if the guard went
                // during the save.
                co_return saved;
            } catch (...) {
                // The editor reports its own failures; the window stays.
                co_return false;
            }
        }
        case shell::UnsavedEditsChoice::Discard:
            if (m_onDiscard) m_onDiscard();
            co_return true;
        case shell::UnsavedEditsChoice::Cancel:
            co_return false;
    }
    co_return false;
}

QCoro::Task<void> UnsavedEditsGuard::resolve(shell::UnsavedEditsChoice choice) {
    QPointer<UnsavedEditsGuard> self(this);
    switch (choice) {
        case shell::UnsavedEditsChoice::Save: {
            bool saved = false;
            if (!m_onSave) co_return;
            try {
                QCoro::Task<bool> saving = m_onSave();
                saved = co_await std::move(saving);
            } catch (...) {
                co_return;
            }
            // The save may have outlived the guard; navigation needs both a true result and a
            // living widget.
            if (saved && self) popOrGoHome(this);
            co_return;
        }
        case shell::UnsavedEditsChoice::Discard:
            if (m_onDiscard) m_onDiscard();
            // Checked again because onDiscard is the editor's own code and may have removed the
            // guard.
            if (self) popOrGoHome(this);
            co_return;
        case shell::UnsavedEditsChoice::Cancel:
            co_return;
    }
}

}  // namespace tambrel::widgets
