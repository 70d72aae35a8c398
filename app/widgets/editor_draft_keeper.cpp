/*
 * Keeps a copy of an editor's unsaved fields in a store and offers it back when the editor is
 * opened again. start() looks for an earlier draft; until that is settled, changes are only noted,
 * so the old draft is not overwritten. In the Idle state each change starts a debounced write, and
 * removed() deletes the copy once the edits are saved or dropped. Store calls run as detached
 * coroutines that check whether the keeper still exists before touching it, and settled() is
 * emitted when the last one ends.
 */
#include "widgets/editor_draft_keeper.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/secure_storage/secure_storage.h"
#include "persistence/editor_draft_store.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::widgets {

namespace {

constexpr std::string_view kLogScope = "editorDrafts";

// Rethrowing is the way to get at the exception behind an exception_ptr; one not derived from
// std::exception has no text to give.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Why a copy could not be kept, when the keyring is the cause: a locked or missing keyring holds
// back every draft (and every save) until the person deals with it, which is what they must know.
enum class KeyringCause { None, Locked, Missing };

// Sorts by exception type. Everything else gives None, for which write() still tells the person,
// in general words.
KeyringCause keyringCauseOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KeyringLockedError&) {
        return KeyringCause::Locked;
    } catch (const SecureStorageUnavailableError&) {
        return KeyringCause::Missing;
    } catch (...) {
        return KeyringCause::None;
    }
}

}  // namespace

// The keeper and the offer bar are both children of the editor and go with it. The bar stays
// hidden until look() finds a draft.
EditorDraftKeeper::EditorDraftKeeper(std::shared_ptr<persistence::EditorDraftStore> store,
                                     Clock& clock, willow::WillowAddress system, std::string kind,
                                     std::string key, EditorDraftFields fields, QWidget* editor)
    : QObject(editor),
      m_store(std::move(store)),
      m_system(std::move(system)),
      m_kind(std::move(kind)),
      m_key(std::move(key)),
      m_fields(std::move(fields)),
      m_editor(editor),
      m_debouncer(clock, kDraftWriteDelayMs, [this] { write(); }) {
    m_offer = new QWidget(editor);
    m_offer->setObjectName(QStringLiteral("draftOffer"));
    setSurfaceRole(m_offer, SurfaceRole::Raised);
    m_offer->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_offer);
    row->setContentsMargins(16, 8, 16, 8);
    m_offerText = new QLabel(tr("Edits made here last time were never saved."), m_offer);
    m_offerText->setObjectName(QStringLiteral("draftOfferText"));
    m_offerText->setWordWrap(true);
    row->addWidget(m_offerText, 1);
    m_discard = new QPushButton(tr("Discard"), m_offer);
    m_discard->setObjectName(QStringLiteral("draftDiscard"));
    setButtonRole(m_discard, ButtonRole::Text);
    row->addWidget(m_discard);
    m_restore = new QPushButton(tr("Restore"), m_offer);
    m_restore->setObjectName(QStringLiteral("draftRestore"));
    setButtonRole(m_restore, ButtonRole::Filled);
    row->addWidget(m_restore);
    m_offer->hide();
    connect(m_restore, &QPushButton::clicked, this, [this] { answerOffer(true); });
    connect(m_discard, &QPushButton::clicked, this, [this] { answerOffer(false); });
}

EditorDraftKeeper::~EditorDraftKeeper() = default;

// Does nothing without a store, or when a look or an offer is already under way.
void EditorDraftKeeper::start() {
    if (!m_store || m_state != State::Idle) return;
    m_state = State::Looking;
    // Counted here and not in look(), so that settled() cannot be emitted between this call and
    // the queued one.
    ++m_inFlight;
    // From the next turn of the event loop: by then the editor sits in its page, where its
    // answers (the offer, a failure's sentence) are seen.
    QMetaObject::invokeMethod(this, &EditorDraftKeeper::look, Qt::QueuedConnection);
}

void EditorDraftKeeper::look() {
    QPointer<EditorDraftKeeper> self(this);
    // The lambda captures nothing and gets everything as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The shared pointer also keeps the store alive until the read ends.
    startDetached(
        [](QPointer<EditorDraftKeeper> keeper, std::shared_ptr<persistence::EditorDraftStore> store,
           willow::WillowAddress system, std::string kind, std::string key) -> QCoro::Task<void> {
            std::optional<Json> draft;
            std::exception_ptr failure;
            try {
                auto reading = store->get(std::move(system), std::move(kind), std::move(key));
                draft = co_await std::move(reading);
            } catch (...) {
                failure = std::current_exception();
            }
            // Logged before the check below, so a failure is recorded even when the editor has
            // been closed meanwhile.
            if (failure) logError(kLogScope, "draft could not be read: " + describe(failure));
            if (!keeper) co_return;
            if (keeper->m_state != State::Looking) {
                // Saved or discarded while the draft was looked for: it is gone already.
            } else if (failure) {
                // What was kept stays as it is: nothing is written over it from this editor.
                keeper->m_state = State::Blocked;
                keeper->tellOnce(
                    tr("Couldn't open the unsaved edits kept from last time, so they were left "
                       "as they are; unlock the keyring and open this editor again to get them "
                       "back."));
            } else if (draft && draft->is_object() && !draft->empty()) {
                keeper->m_offered = std::move(draft);
                keeper->m_state = State::Offering;
                keeper->m_offer->show();
            } else {
                // Nothing usable was found; an empty object counts as no draft. Changes made
                // during the look were only noted, so their write is started now.
                keeper->m_state = State::Idle;
                if (keeper->m_changedWhileHeld) keeper->m_debouncer.trigger();
                keeper->m_changedWhileHeld = false;
            }
            // Operations can overlap: with a read and a write running the count goes 2, 1, 0, and
            // the signal comes once, at 0.
            if (--keeper->m_inFlight == 0) emit keeper->settled();
        }(self, m_store, m_system, m_kind, m_key),
        std::string(kLogScope), "draft read");
}

// Outside Idle the change is remembered and not written: look() or answerOffer() picks it up when
// the wait is over.
void EditorDraftKeeper::changed() {
    if (!m_store) return;
    if (m_state == State::Idle) {
        m_debouncer.trigger();
    } else {
        m_changedWhileHeld = true;
    }
}

// Called by the debouncer. The state is checked again because it may have left Idle between the
// trigger and now.
void EditorDraftKeeper::write() {
    if (!m_store || m_state != State::Idle || !m_fields.unsaved) return;
    Json unsaved = m_fields.unsaved();
    // If the person types something and then undoes it, unsaved() gives an empty object; the
    // stored copy is then removed, so no pointless offer appears next time.
    const bool nothingUnsaved = !unsaved.is_object() || unsaved.empty();
    ++m_inFlight;
    QPointer<EditorDraftKeeper> self(this);
    // The fields were read above, before any suspension, so the copy shows the editor as it is
    // now. The write owns its data and can finish after the keeper is gone.
    startDetached(
        [](QPointer<EditorDraftKeeper> keeper, std::shared_ptr<persistence::EditorDraftStore> store,
           willow::WillowAddress system, std::string kind, std::string key, Json fields,
           bool nothing) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                if (nothing) {
                    auto removing =
                        store->remove(std::move(system), std::move(kind), std::move(key));
                    co_await std::move(removing);
                } else {
                    auto putting = store->put(std::move(system), std::move(kind), std::move(key),
                                              std::move(fields));
                    co_await std::move(putting);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) logError(kLogScope, "draft could not be kept: " + describe(failure));
            if (!keeper) co_return;
            if (failure) {
                switch (keyringCauseOf(failure)) {
                    case KeyringCause::Locked:
                        keeper->tellOnce(
                            tr("Couldn't keep a copy of your unsaved edits on this device because "
                               "the system keyring is locked; they are still here in the editor. "
                               "Unlock the keyring, then save them to keep them."));
                        break;
                    case KeyringCause::Missing:
                        keeper->tellOnce(
                            tr("Couldn't keep a copy of your unsaved edits on this device because "
                               "no system keyring is running; they are still here in the editor. "
                               "Start your desktop's keyring, then save them to keep them."));
                        break;
                    case KeyringCause::None:
                        keeper->tellOnce(
                            tr("Couldn't keep a copy of your unsaved edits on this device; they "
                               "are still here in the editor, so save them to keep them."));
                        break;
                }
            }
            if (--keeper->m_inFlight == 0) emit keeper->settled();
        }(self, m_store, m_system, m_kind, m_key, std::move(unsaved), nothingUnsaved),
        std::string(kLogScope), "draft write");
}

// Called when the edits were saved or discarded, also from answerOffer().
void EditorDraftKeeper::removed() {
    // Comes first, and even without a store: a write still waiting would otherwise put the draft
    // back after its removal.
    m_debouncer.cancel();
    m_changedWhileHeld = false;
    if (!m_store) return;
    if (m_state == State::Offering) {
        m_offer->hide();
        m_offered.reset();
    }
    // A draft that could not be opened is not the one these edits made: it stays.
    if (m_state == State::Blocked) return;
    // If a look is still running, this makes it drop its result, since it acts only while the
    // state is Looking.
    m_state = State::Idle;
    ++m_inFlight;
    QPointer<EditorDraftKeeper> self(this);
    startDetached(
        [](QPointer<EditorDraftKeeper> keeper, std::shared_ptr<persistence::EditorDraftStore> store,
           willow::WillowAddress system, std::string kind, std::string key) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto removing = store->remove(std::move(system), std::move(kind), std::move(key));
                co_await std::move(removing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) logError(kLogScope, "draft could not be removed: " + describe(failure));
            if (!keeper) co_return;
            if (failure) {
                keeper->tellOnce(
                    tr("Couldn't remove the copy of these edits kept on this device; the record "
                       "itself is as you left it, and the copy will be offered again next time."));
            }
            if (--keeper->m_inFlight == 0) emit keeper->settled();
        }(self, m_store, m_system, m_kind, m_key),
        std::string(kLogScope), "draft removal");
}

// Later reads, writes and removals use the new key. Those already running carry their own copy of
// the old one, and a draft stored under the old key is not moved.
void EditorDraftKeeper::setKey(std::string key) {
    if (key == m_key) return;
    m_key = std::move(key);
}

void EditorDraftKeeper::answerOffer(bool restore) {
    if (m_state != State::Offering) return;
    std::optional<Json> offered = std::move(m_offered);
    // An optional that was moved from still counts as holding a value, so it is emptied
    // explicitly.
    m_offered.reset();
    m_offer->hide();
    // Set before the fields are restored: changed() starts a write only in Idle and would
    // otherwise just note the change.
    m_state = State::Idle;
    // Read before removed() runs, which clears the flag and cancels the debouncer; for the same
    // reason the trigger below has to come after it.
    const bool typed = m_changedWhileHeld;
    m_changedWhileHeld = false;
    if (!restore) {
        removed();
        // What was typed while the offer waited is kept from now on.
        if (typed) m_debouncer.trigger();
        return;
    }
    // Filling the fields reports each as changed: the restored fields are kept again as the
    // draft once the editor settles.
    if (offered && m_fields.restore) m_fields.restore(*offered);
    // Triggered here as well, so the draft is written again even if filling the fields reported no
    // change.
    m_debouncer.trigger();
}

// Shows at most one message for the keeper's whole life. If the read fails and tells the person, a
// later failed write or removal is only logged.
void EditorDraftKeeper::tellOnce(const QString& sentence) {
    if (m_told || !m_editor) return;
    m_told = true;
    showFailureSnackBar(m_editor, sentence);
}

}  // namespace tambrel::widgets
