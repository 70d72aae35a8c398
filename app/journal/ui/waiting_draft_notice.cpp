/*
 * Tells a person about journal drafts that were left unsaved. A change of the registry version
 * runs check(), which waits until the active system has a store, looks up its draft keys and shows
 * a snack bar whose action routes to one of the drafts. m_told limits this to one look per system
 * for as long as the notice object lives, and that object belongs to the host widget.
 */
#include "journal/ui/waiting_draft_notice.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/ui/provider_binding.h"
#include "persistence/editor_draft_store.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {

namespace {

// The kind and the new entry's key the journal editor keeps its drafts under.
constexpr const char* kDraftKind = "journalEntry";
constexpr const char* kNewEntryKey = "new";

QString tr(const char* text) { return QCoreApplication::translate("WaitingJournalDraft", text); }

// What the notice says for `count` waiting drafts.
QString waitingText(size_t count) {
    if (count == 1) {
        return tr(
            "A journal entry you were writing last time was never saved; it is kept for "
            "you.");
    }
    return tr("%1 journal entries you were writing last time were never saved; they are kept "
              "for you.")
        .arg(count);
}

// Kept outside the class, like waitingText(): inside a QObject, tr would mean QObject::tr and look
// in another translation context.
QString openLabel() { return tr("OPEN"); }

// The systems told about in this session, kept by the host's binding.
class WaitingDraftNotice : public QObject {
public:
    WaitingDraftNotice(QWidget* host, state::Container& container)
        : QObject(host), m_host(host), m_container(container) {}

    void check() {
        std::shared_ptr<systems::SystemRegistry> registry;
        std::shared_ptr<persistence::EditorDraftStore> drafts;
        try {
            registry = m_container.read(systems::systemRegistryProvider);
            drafts = m_container.read(persistence::editorDraftStoreProvider);
        } catch (const std::exception& e) {
            // Nothing has been recorded as told yet, so the next version change tries again.
            log("JournalDrafts", std::string("no draft store to look in: ") + e.what());
            return;
        }
        if (!registry || !drafts || !m_host) return;
        const std::optional<willow::WillowAddress> active = registry->activeAddress();
        if (!active || !registry->hasStore(*active)) return;
        // Recorded before the drafts are looked up, so a system without drafts is done too, and a
        // draft begun later in the session brings no notice. The store test must stay above this,
        // or a system not yet open would be used up.
        if (!m_told.insert(active->key()).second) return;
        const std::vector<std::string> keys = drafts->keysOf(*active, kDraftKind);
        if (keys.empty()) return;
        // A new entry's draft first: it exists nowhere else.
        std::string open = keys.front();
        for (const std::string& key : keys) {
            if (key == kNewEntryKey) open = key;
        }
        // Keys "a1" and "new" lead to "/journal/new"; "a1" and "b2" lead to "/journal/a1". The
        // text counts both drafts, the action opens one.
        const std::string location =
            open == kNewEntryKey ? std::string("/journal/new") : "/journal/" + open;
        widgets::SnackBarHost* bars = widgets::SnackBarHost::of(m_host);
        if (bars == nullptr) return;
        widgets::SnackBarDef said;
        said.text = waitingText(keys.size());
        said.actionLabel = openLabel();
        QPointer<QWidget> host = m_host;
        // Holds a copy of the location and a guarded pointer, so a press after the host has gone
        // does nothing.
        said.onAction = [host, location] {
            if (!host) return;
            if (shell::Router* router = widgets::routerOf(host)) router->push(location);
        };
        bars->show(std::move(said));
    }

private:
    QPointer<QWidget> m_host;
    state::Container& m_container;
    std::set<std::string> m_told;
};

}  // namespace

void bindWaitingJournalDraftNotice(QWidget* host, state::Container& container) {
    QPointer<WaitingDraftNotice> notice = new WaitingDraftNotice(host, container);
    auto* binding = new tambrel::ui::ProviderBinding(host, container);
    // The value is ignored; the change itself is the sign to look again.
    binding->watch(systems::registryVersionProvider, [notice](const auto&) {
        if (notice) notice->check();
    });
}

}  // namespace tambrel::journal::ui
