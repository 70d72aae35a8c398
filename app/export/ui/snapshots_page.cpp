/*
 * Shows the portable-systems page: this system's backups on the device, documents kept with the
 * system, recoverable graph files, and the means to open outside exports. Provider changes lead to
 * rebuild(), which merges those three sources into rows; a row's tap or menu choice comes back to
 * the page, which fetches the document text behind the entry and restores, keeps, stages, saves,
 * renames, deletes or opens it. Work goes through runPageAction(), which owns the busy and failed
 * status, while m_asking covers the time a question is open. The work is written as coroutines on
 * the UI thread that hand heavy reading and parsing to workers. The page may be destroyed during a
 * wait, so a QPointer is tested before the page or its scope is touched again.
 */
#include "export/ui/snapshots_page.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <coroutine>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/side_deck_store.h"
#include "export/gzip_codec.h"
#include "export/legacy_json_import.h"
#include "export/portable_export.h"
#include "export/snapshot_scheduler.h"
#include "export/snapshot_view_lists.h"
#include "export/ui/export_card.h"
#include "export/ui/portable_inspector.h"
#include "export/ui/undo_history_tile.h"
#include "fronts/ui/chip_flow_layout.h"
#include "graph/in_memory_graph_store.h"
#include "history/edit_gate.h"
#include "history/history_applier.h"
#include "history/history_entry.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "history/undo_recording.h"
#include "images/image_store_providers.h"
#include "import/import_archive.h"
#include "import/public_document_fetch.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/ui/pk_backup_snapshot_card.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_version.h"
#include "systems/snapshot_view_providers.h"
#include "systems/system_session.h"
#include "widgets/ask_text.h"
#include "widgets/byte_size.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/save_file_dialog.h"
#include "widgets/small_pieces.h"
#include "widgets/snack_bar.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::exporting::ui {

namespace {

// The page's failed status for a document that could not be fetched: the transport's own text
// names the address and the socket's state, so a person reads what it means for them instead.
QString documentFetchFailure(shell::FailureKind kind) {
    switch (kind) {
        case shell::FailureKind::Timeout:
            return QCoreApplication::translate(
                "SnapshotsPage",
                "Couldn't fetch the document: the server took too long to answer. Nothing was "
                "opened; try again in a moment.");
        case shell::FailureKind::Socket:
            return QCoreApplication::translate(
                "SnapshotsPage",
                "Couldn't fetch the document: no server answered at that address. Nothing was "
                "opened; check the address and your connection, then try again.");
        // Takes every kind other than a timeout or a socket failure, so a kind added later still
        // gets a sentence, though one that blames the server's answer.
        default:
            return QCoreApplication::translate(
                "SnapshotsPage",
                "Couldn't fetch the document: the server's answer could not be read. Nothing was "
                "opened; try again, or download the file and use Open file.");
    }
}

constexpr const char* kLogTag = "snapshots";
// Marks a row taken off the page that waits for its deletion.
constexpr const char* kRetiredRow = "tbRetiredRow";

QString quotedTitle(const std::string& title) {
    return QStringLiteral("\"%1\"").arg(toQString(title));
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextRole(label, widgets::TextColorRole::Accent);
    widgets::setTextStyle(label, shell::TextRole::LabelMedium);
    return label;
}

QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

QString sizeText(int64_t bytes) { return widgets::formatByteSize(bytes); }

// The text of a device snapshot file, or none when it is missing, with why it does not read
// when it does not. Reads and unpacks on any thread (a large system's file takes longer than a
// frame).
struct SnapshotText {
    std::optional<std::string> text;
    // Empty after a good read and also when there is no file, so `text` has to be looked at as
    // well to tell those two apart.
    std::string failure;
};

// Never throws: a missing file gives an empty result, and any error on the way (opening,
// unpacking, bad text) comes back as words in `failure`. The caller can thus run it on a worker
// and do the logging itself afterwards.
SnapshotText readSnapshotFile(const QString& path) {
    try {
        QFile file(path);
        if (!file.exists()) return {};
        if (!file.open(QIODevice::ReadOnly)) throw Error(file.errorString());
        const QByteArray bytes = file.readAll();
        std::string text = gunzipBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
        // Decoding replaces malformed bytes with U+FFFD, so encoding back gives the same bytes
        // only for well-formed text. A lone byte 0xFF, for example, comes back as the three bytes
        // EF BF BD, the comparison fails, and the file is reported as unreadable instead of
        // passing on altered text.
        const QString decoded = QString::fromUtf8(text);
        if (decoded.toUtf8().toStdString() != text) throw FormatError("malformed UTF-8");
        return {std::move(text), {}};
    } catch (...) {
        return {std::nullopt, errorMessage(std::current_exception())};
    }
}

// The same read on a worker; a file that does not read is logged and counts as missing.
QCoro::Task<std::optional<std::string>> readSnapshotText(const SnapshotStore& store,
                                                         const graph::WillowAddress& address,
                                                         std::string id) {
    // onWorker hands the text over without a copy (awaiting a QFuture copies its value).
    auto readFile = [path = store.fileFor(address, id)] { return readSnapshotFile(path); };
    // The path has been worked out by now, before the coroutine first suspends. `store` and
    // `address` are references that may not outlive the wait, so nothing after it may use them;
    // `id` is held by value for the log line.
    auto reading = onWorker<SnapshotText>(std::move(readFile));
    SnapshotText read = co_await std::move(reading);
    if (!read.failure.empty()) {
        log(LogLevel::Warning, kLogTag, "read failed for " + id + ": " + read.failure);
    }
    // A member of a local is not moved by itself on return; without the move the whole document
    // text would be copied.
    co_return std::move(read.text);
}

// Asks for a new name; none when cancelled.
QCoro::Task<std::optional<QString>> askForName(QWidget* over, QString current) {
    widgets::TextPromptDialog::Options options;
    options.objectName = QStringLiteral("renameSnapshot");
    options.title = QObject::tr("Rename snapshot");
    options.fieldLabel = QObject::tr("Name");
    options.initialText = std::move(current);
    options.confirmLabel = QObject::tr("Rename");
    // A snapshot always has a name.
    options.offerClear = false;
    options.inputHints = Qt::ImhNone;
    // The dialog is placed over the whole window rather than the widget that asked, and has no
    // parent when there is no such widget.
    auto asking = widgets::askText(std::move(options), over ? over->window() : nullptr);
    co_return co_await std::move(asking);
}

// Replaces the viewed system's kept documents whole, as one undoable step; false when the
// system takes no writes.
QCoro::Task<bool> writeKeptDocuments(state::Container* scope, std::vector<KeptDocument> list,
                                     std::string label) {
    const systems::StoreRef store = scope->read(systems::viewStoreProvider);
    const std::shared_ptr<const history::StoreMutator> mutator =
        scope->read(history::viewStoreMutatorProvider);
    // Each of these alone rules out a write: no system shown, no mutator, a read-only mutator, or
    // a container that may not write. All are tested before the list is turned into JSON, so a
    // refusal changes nothing.
    if (!store || !mutator || mutator->isReadOnly() ||
        !scope->read(history::containerWriterProvider).writable) {
        co_return false;
    }
    const std::optional<graph::GraphNode> node = systemNodeOf(*store);
    if (!node) co_return false;
    Json fields = Json::object();
    // The value is the complete list, so a document the caller left out is dropped. Callers start
    // from keptOfViewed() and change that list.
    fields[kPortableDocumentsKey] = keptDocumentsToJson(list);
    auto patching = mutator->patchNode(node->id, std::move(label), std::move(fields));
    const bool written = co_await std::move(patching);
    co_return written;
}

// Reads the list from the store itself and not from the page's m_kept, which lags behind while a
// worker unpacks. The callers write the whole list back, so starting from an outdated one would
// lose documents. With no system shown the list is empty.
std::vector<KeptDocument> keptOfViewed(state::Container* scope) {
    const systems::StoreRef store = scope->read(systems::viewStoreProvider);
    return store ? keptDocumentsOf(*store) : std::vector<KeptDocument>{};
}

// The portable document text behind a row; none when it cannot be found or read.
QCoro::Task<std::optional<std::string>> resolveDocumentText(state::Container* scope,
                                                            SnapshotListEntry entry) {
    const std::optional<graph::SystemId> viewed = scope->read(systems::viewAddressProvider);
    // Tested first, so that for a recoverable file neither `onThisDevice` nor the record's id and
    // digest decide where to look. Such a file holds a graph and no portable document: it is
    // loaded into a store of its own and exported from there to get the text the other two
    // branches simply read.
    if (entry.orphan) {
        if (!viewed) co_return std::nullopt;
        const Clock* clock = scope->read(systems::clockProvider);
        auto loading = persistence::loadOrphanedGraphFile(
            *scope->read(persistence::graphPersistenceProvider), *entry.orphan, viewed->address);
        const std::shared_ptr<graph::InMemoryGraphStore> store = co_await std::move(loading);
        if (!store) co_return std::nullopt;
        // No image store is passed here, unlike in viewOwnPortableSystem(), which hands over the
        // one of the viewed system.
        auto building = buildPortableExport(*store, nullptr, *clock);
        const PortableDocumentReader reader = co_await std::move(building);
        auto encoding = reader.encode();
        std::string text = co_await std::move(encoding);
        co_return text;
    }
    if (!entry.onThisDevice) {
        // keptOfViewed() returns a list of our own, so the matching text can be moved out without
        // touching the store. A kept document is recognised by the digest in its record, which
        // stays the same when the title changes.
        for (KeptDocument& doc : keptOfViewed(scope)) {
            if (doc.record.digest == entry.record.digest) co_return std::move(doc.text);
        }
        co_return std::nullopt;
    }
    if (!viewed) co_return std::nullopt;
    // Held in the coroutine's frame, so that the snapshot store stays alive while the file is
    // read.
    const std::shared_ptr<const SnapshotStore> snapshots = scope->read(systemSnapshotStoreProvider);
    auto reading = readSnapshotText(*snapshots, viewed->address, entry.record.id);
    std::optional<std::string> text = co_await std::move(reading);
    co_return text;
}

// The platform's open dialog for one file, opened without a nested loop.
QCoro::Task<std::optional<QString>> pickWithDialog(QWidget* context, QString title,
                                                   QStringList extensions) {
    // Shared between this coroutine and the signal handler, because the dialog deletes itself on
    // closing and the answer has to outlive it. A cancelled dialog never selects a file, so the
    // value stays empty and the caller gets none.
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    widgets::startFileDialogIn(*dialog);
    QStringList patterns;
    // Builds one filter out of the plain extensions: "tbr" and "json" become "Documents (*.tbr
    // *.json)".
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    dialog->setNameFilter(QObject::tr("Documents (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog->resize(860, 540);
    QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(),
                     [chosen](const QString& path) { *chosen = path; });
    // Returns at once; the coroutine then waits on DialogDone while the application's own event
    // loop keeps running.
    dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *chosen;
}

// Asks for a document's address; none when cancelled. The text comes back as typed. The dialog
// leaves room below its buttons, where a message of the page may show while it is open.
QCoro::Task<std::optional<QString>> askForUrl(QWidget* over) {
    widgets::TextPromptDialog::Options options;
    options.objectName = QStringLiteral("openPublicDocumentDialog");
    options.title = QObject::tr("Open public document");
    options.fieldLabel = QObject::tr("HTTPS JSON or ZIP URL");
    options.confirmLabel = QObject::tr("Open");
    options.offerClear = false;
    QPointer<widgets::TextPromptDialog> dialog = new widgets::TextPromptDialog(options, over);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumHeight(300);
    auto answer = std::make_shared<std::optional<QString>>();
    // The answer is copied out when the dialog finishes, since it may be deleted before the
    // coroutine goes on. The raw pointer is good inside the handler because the signal comes from
    // that very dialog.
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [raw = dialog.data(), answer] { *answer = raw->answer(); });
    dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *answer;
}

// Resumes once the router's page with `key` is gone (or the router is), from the event loop.
struct PageClosed {
    QPointer<shell::Router> router;
    uint64_t key = 0;
    // Looks for the key anywhere in the router's pages and not just on top, so a page covered by
    // another one still counts as open. A destroyed router counts as gone.
    [[nodiscard]] bool gone() const {
        if (!router) return true;
        const auto& pages = router->pages();
        return std::none_of(pages.begin(), pages.end(),
                            [this](const shell::Router::Page& p) { return p.key == key; });
    }
    // Without this a page that had already closed would be waited for until the router's next
    // change, or for good if none came.
    bool await_ready() const { return gone(); }
    void await_suspend(std::coroutine_handle<> h) const {
        // Two signals can end the wait, and resuming a coroutine twice is undefined behaviour.
        // Both handlers share this flag, and the first one to run sets it.
        auto resumed = std::make_shared<bool>(false);
        // Kept behind a pointer because `resume` is built before the connection exists, yet has to
        // be able to cut it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        auto resume = [h, resumed, connection] {
            if (*resumed) return;
            *resumed = true;
            QObject::disconnect(*connection);
            // The zero timer lets the router finish its signal first; resumed directly, the
            // coroutine could push or remove pages in the middle of the router's own change.
            QTimer::singleShot(0, [h] { h.resume(); });
        };
        *connection = QObject::connect(router.data(), &shell::Router::changed, router.data(),
                                       [self = *this, resume] {
                                           // The signal also comes for changes to other pages, so
                                           // the key is looked up each time and the wait goes on
                                           // while its page is still there.
                                           if (self.gone()) resume();
                                       });
        // Once the router is destroyed its `changed` signal never comes again, so this second
        // connection is what keeps the waiting coroutine from hanging.
        QObject::connect(router.data(), &QObject::destroyed, [resume] { resume(); });
    }
    void await_resume() const noexcept {}
};

// The documents of a file's or download's bytes, read on a worker.
QCoro::Task<std::vector<PortableDocumentReader>> readDocuments(std::string bytes) {
    // The bytes are moved into the job, which owns them for as long as the worker reads, whatever
    // becomes of the caller.
    auto reading = QtConcurrent::run(
        [bytes = std::move(bytes)] { return importing::readImportDocuments(bytes); });
    std::vector<PortableDocumentReader> documents = co_await std::move(reading);
    co_return documents;
}

}  // namespace

// openDocumentFile() gets its dialog from here and does not call pickWithDialog() directly, so a
// container that overrides this provider decides how a file is chosen.
const state::Provider<PortableFilePicker> portableFilePickerProvider{
    "portableFilePickerProvider",
    [](state::Ref&) { return PortableFilePicker(&pickWithDialog); },
    {.dependencies = state::dependsOn()}};

namespace {

// Tells apart why a text holds no graph to restore. Unreadable means it is not JSON, or its outer
// shape is wrong; NotTambrelFormat means it is a JSON object without our graph in it.
// restoreSnapshot() shows a different sentence for each.
enum class RestoreFailure { None, NotTambrelFormat, Unreadable };

// The sentence of a failure that a person may read.
QString reasonOf(const std::exception_ptr& failure) {
    // Rethrown in order to sort the failure by its type. The pointer must hold an exception:
    // rethrowing a null one is undefined behaviour.
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return shownReason(e);
    } catch (const std::bad_alloc&) {
        return QObject::tr("not enough memory");
    } catch (...) {
        return toQString(errorMessage(failure));
    }
}

// Brings the store to `records` in parts of a few milliseconds (the writes worked out on a
// worker), then records it as one step. Runs in the history's queue, so that no undo or redo
// interleaves with its writes; an edit made meanwhile keeps what it wrote and comes after the
// restore, its own entry above the restore's. A restore that fails part-way is still recorded,
// so that undo puts back what it wrote. UI thread only.
QCoro::Task<void> restoreAsOneStep(std::shared_ptr<history::HistoryStack> stack,
                                   systems::StoreRef store, graph::StoreRecords records,
                                   graph::WillowAddress address, std::string label,
                                   const Clock* clock) {
    // Taken before the first write. pushBefore() later uses it to place the restore under whatever
    // was pushed during the waits: with a count of 7 here and one edit made meanwhile, the count
    // is 8 by the end and the restore's entry goes below that edit's.
    const uint64_t since = stack->pushCount();
    // The state undo goes back to, so it has to be taken before any record is written.
    const history::StoreLists before = history::snapshotStoreLists(*store);
    const uint64_t versionBefore = store->version();
    std::exception_ptr failure;
    try {
        auto writing = history::restoreStoreInSteps(store, std::move(records));
        co_await std::move(writing);
    } catch (...) {
        // Held back and not passed on yet, because the writes made before the failure still have
        // to be recorded below.
        failure = std::current_exception();
    }
    // A restore that worked is always recorded. A failed one is recorded only if the store's
    // version moved: a failure before the first write leaves nothing to undo, and an entry for it
    // would be a step that does nothing.
    if (!failure || store->version() != versionBefore) {
        auto making = history::makeSnapshotEntry(
            address, before, history::snapshotStoreLists(*store), label, clock->nowMicros());
        history::HistoryEntryPtr made = co_await std::move(making);
        stack->pushBefore(std::move(made), since);
    }
    // Comes last, so that the caller hears of the failure with the undo entry already on the
    // stack.
    if (failure) std::rethrow_exception(failure);
}

// The graph object of one of our documents.
RestoreFailure graphOf(const std::string& text, Json& graph) {
    // Follows extensions, then com.tambrel.app, then graph, and sets `graph` only when it returns
    // None. The text `[]` and the text `{"extensions": []}` are Unreadable, while `{}` and
    // `{"extensions": {}}` are NotTambrelFormat, since another app's export may well look like
    // that.
    try {
        const Json document = parseJson(text);
        if (!document.is_object()) return RestoreFailure::Unreadable;
        const auto ext = document.find("extensions");
        if (ext == document.end()) return RestoreFailure::NotTambrelFormat;
        if (!ext->is_object()) return RestoreFailure::Unreadable;
        const auto app = ext->find("com.tambrel.app");
        if (app == ext->end() || !app->is_object()) return RestoreFailure::NotTambrelFormat;
        const auto found = app->find("graph");
        if (found == app->end() || !found->is_object()) return RestoreFailure::NotTambrelFormat;
        graph = *found;
        return RestoreFailure::None;
    } catch (const std::exception&) {
        return RestoreFailure::Unreadable;
    }
}

}  // namespace

// --- SnapshotRow ---------------------------------------------------------------------------

namespace {

constexpr int kMenuItemHeight = 48;

// The listed source of a record's app id; the last two sources have no app id and never match.
widgets::ImportSource rowSource(const std::optional<std::string>& appId) {
    // This test guards the `*appId` below: it relies on sourceAppLabelFor() finding no label for a
    // record without an app id.
    if (sourceAppLabelFor(appId)) {
        for (const widgets::ImportSource& source : widgets::importSources()) {
            if (source.key == *appId) return source;
        }
    }
    return {};
}

}  // namespace

// The entry is moved into m_entry, so the body must read m_entry and no longer the parameter. Row
// and menu are built once from it; a changed entry is shown by a new row, which fillRows() makes.
SnapshotRow::SnapshotRow(SnapshotListEntry entry, const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("snapshotRow"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    // The same mark as the source's chip under "EXTERNAL FILES", so that a row says where its
    // document came from; a document of no listed source gets the plain mark.
    auto* logo = new widgets::ImportSourceAvatar(rowSource(m_entry.record.appId), 24, this);
    logo->setObjectName(QStringLiteral("snapshotSourceMark"));
    row->addWidget(logo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    m_title = new QLabel(toQString(m_entry.record.title), this);
    m_title->setWordWrap(true);
    widgets::setTextStyle(m_title, shell::TextRole::TitleSmall);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    widgets::setTextRole(m_subtitle, widgets::TextColorRole::Secondary);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("snapshotActions"));
    m_menuButton->setToolTip(tr("Snapshot actions"));
    m_menuButton->setAccessibleName(tr("Snapshot actions"));
    m_menuButton->setAutoRaise(true);
    // A tool button with a menu draws a small arrow beside its icon; the three dots already say
    // that there is a menu, so the arrow gets no picture and no width.
    m_menuButton->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_menuButton->setIcon(
        widgets::lookIcon(widgets::IconKind::MoreVert, &shell::ThemeLook::textPrimary, 24));
    m_menuButton->setMinimumSize(40, 40);
    // Opens the menu as soon as the button is pressed; the button has no action of its own.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_menuButton);
    menu->setStyleSheet(
        QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }").arg(kMenuItemHeight));
    // One value serves as the action's object name, its data and the text of actionChosen, and
    // runRowAction() compares against the same words. The handler keeps the bare pointer, so
    // `value` has to be a string literal or something else that outlives the row.
    const auto add = [this, menu](const char* value, const QString& label) {
        QAction* action = menu->addAction(label);
        action->setObjectName(QString::fromLatin1(value));
        action->setData(QString::fromLatin1(value));
        connect(action, &QAction::triggered, this,
                [this, value] { emit actionChosen(QString::fromLatin1(value)); });
    };
    // What is offered depends on the entry, and runRowAction() tests the same conditions again
    // before it acts. A change to one of these lines needs the matching change there.
    if (isOwnFormat(m_entry.record)) add("restore", tr("Restore this system from it"));
    if (m_entry.onThisDevice) add("promote", tr("Keep across devices"));
    add("stage", tr("Add to side deck"));
    add("export", tr("Save as file…"));
    // A title is stored either in the system's kept list or in the device's snapshot index, and
    // renameSnapshot() writes to no other place, so a recoverable file is not offered a new name.
    if (!m_entry.orphan) add("rename", tr("Rename…"));
    add("delete", tr("Delete"));
    m_menuButton->setMenu(menu);
    row->addWidget(m_menuButton, 0, Qt::AlignVCenter);
}

// Gives the values in menu order, read back from the actions' data, so it shows what this row
// really offers.
QStringList SnapshotRow::menuValues() const {
    QStringList values;
    for (QAction* action : m_menuButton->menu()->actions()) values << action->data().toString();
    return values;
}

void SnapshotRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Counts as a tap only when the left button is let go inside the row, so a press can still be
    // called off by dragging away. The menu button handles its own mouse events, so a press there
    // does not reach this handler.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
    }
}

// --- SnapshotsPage --------------------------------------------------------------------------

SnapshotsPage::SnapshotsPage(state::Container& container, QWidget* parent)
    : QWidget(parent),
      m_scope(std::make_unique<state::Container>(
          container, std::vector<state::Override>{viewSnapshotsOverride()})) {
    // From here on providers are read through m_scope, which is built over the given container and
    // adds an override, and not through `container` itself.
    setObjectName(QStringLiteral("snapshotsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* heading = new QLabel(tr("Portable systems"), body);
    heading->setObjectName(QStringLiteral("portableSystemsHeading"));
    widgets::setTextStyle(heading, shell::TextRole::TitleLarge, -1, QFont::DemiBold);
    column->addWidget(heading);
    column->addWidget(bodyText(tr("This system's own backups, and any export you open or keep. "
                                  "Everything here follows the system this container is showing."),
                               body));
    m_busyBar = new QProgressBar(body);
    // Equal ends make the bar a moving one without a percentage, as the page never knows how far
    // an action has come.
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->setMaximumHeight(6);
    column->addWidget(m_busyBar);
    m_busyLabel = new QLabel(body);
    m_busyLabel->setObjectName(QStringLiteral("snapshotsBusyText"));
    m_busyLabel->setWordWrap(true);
    widgets::setTextRole(m_busyLabel, widgets::TextColorRole::Secondary);
    column->addWidget(m_busyLabel);
    m_failureLabel = new QLabel(body);
    m_failureLabel->setObjectName(QStringLiteral("snapshotsFailure"));
    m_failureLabel->setWordWrap(true);
    widgets::setTextRole(m_failureLabel, widgets::TextColorRole::Danger);
    column->addWidget(m_failureLabel);

    column->addWidget(sectionLabel(tr("THIS SYSTEM'S BACKUPS"), body));
    column->addWidget(bodyText(
        tr("Taken automatically every hour on this device and thinned as they age — hourly for a "
           "day, daily for a week, weekly for a month. Keep one across devices to carry it with "
           "your system."),
        body));
    auto* buttons = new QHBoxLayout;
    const QColor tint = widgets::toQColor(widgets::currentThemeLook().accent);
    m_snapshotNow = new QPushButton(widgets::icon(widgets::IconKind::CloudUpload, tint, 18),
                                    tr("Snapshot now"), body);
    m_snapshotNow->setObjectName(QStringLiteral("snapshotNowButton"));
    widgets::setButtonRole(m_snapshotNow, widgets::ButtonRole::Outlined);
    connect(m_snapshotNow, &QPushButton::clicked, this, &SnapshotsPage::takeSnapshotNow);
    m_viewOwn = new QPushButton(tr("View own portable system"), body);
    m_viewOwn->setObjectName(QStringLiteral("viewOwnPortableButton"));
    widgets::setButtonRole(m_viewOwn, widgets::ButtonRole::Outlined);
    connect(m_viewOwn, &QPushButton::clicked, this, &SnapshotsPage::viewOwnPortableSystem);
    buttons->addWidget(m_snapshotNow);
    buttons->addWidget(m_viewOwn);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_noBackups = bodyText(tr("No backups yet — the first one is taken within the hour."), body);
    m_noBackups->setObjectName(QStringLiteral("noBackupsLabel"));
    column->addWidget(m_noBackups);
    m_ownRows = new QWidget(body);
    m_ownRows->setObjectName(QStringLiteral("ownSnapshotRows"));
    // The layout installs itself on the widget. rebuild() casts each row host's layout back to
    // QVBoxLayout without a check, so all three hosts have to keep this type.
    new QVBoxLayout(m_ownRows);
    m_ownRows->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_ownRows);

    // Heading, explanation and rows share one widget so that rebuild() can hide them together when
    // there is nothing to recover.
    m_orphanSection = new QWidget(body);
    auto* orphanColumn = new QVBoxLayout(m_orphanSection);
    orphanColumn->setContentsMargins(0, 8, 0, 0);
    orphanColumn->addWidget(sectionLabel(tr("RECOVERABLE COPIES"), m_orphanSection));
    orphanColumn->addWidget(bodyText(
        tr("Graph files in this system's folder that Tambrel does not load — a copy set aside "
           "after a failed read, or one left behind by an older storage format. If this system "
           "is missing work, one of these may still have it. Open one to look before you "
           "restore."),
        m_orphanSection));
    m_orphanRows = new QWidget(m_orphanSection);
    m_orphanRows->setObjectName(QStringLiteral("orphanSnapshotRows"));
    new QVBoxLayout(m_orphanRows);
    m_orphanRows->layout()->setContentsMargins(0, 0, 0, 0);
    orphanColumn->addWidget(m_orphanRows);
    column->addWidget(m_orphanSection);

    column->addWidget(sectionLabel(tr("EXTERNAL FILES"), body));
    column->addWidget(bodyText(tr("Open another app's export as a read-only card table, without "
                                  "merging anything into your system."),
                               body));
    auto* sourceList = new QWidget(body);
    sourceList->setObjectName(QStringLiteral("portableSourceApps"));
    auto* sourceFlow = new fronts::ui::ChipFlowLayout(sourceList, 8);
    sourceFlow->setContentsMargins(0, 0, 0, 0);
    for (const widgets::ImportSource& source : widgets::importSources())
        sourceFlow->addWidget(new widgets::ImportSourceChip(source, sourceList));
    column->addWidget(sourceList);
    auto* openButtons = new QHBoxLayout;
    m_openFile =
        new QPushButton(widgets::icon(widgets::IconKind::File, tint, 18), tr("Open file"), body);
    m_openFile->setObjectName(QStringLiteral("openDocumentFileButton"));
    widgets::setButtonRole(m_openFile, widgets::ButtonRole::Outlined);
    connect(m_openFile, &QPushButton::clicked, this, &SnapshotsPage::openDocumentFile);
    m_openUrl =
        new QPushButton(widgets::icon(widgets::IconKind::Link, tint, 18), tr("Open URL"), body);
    m_openUrl->setObjectName(QStringLiteral("openPublicDocumentButton"));
    widgets::setButtonRole(m_openUrl, widgets::ButtonRole::Outlined);
    connect(m_openUrl, &QPushButton::clicked, this, &SnapshotsPage::openPublicDocument);
    openButtons->addWidget(m_openFile);
    openButtons->addWidget(m_openUrl);
    openButtons->addStretch(1);
    column->addLayout(openButtons);
    m_otherRows = new QWidget(body);
    m_otherRows->setObjectName(QStringLiteral("otherSnapshotRows"));
    new QVBoxLayout(m_otherRows);
    m_otherRows->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_otherRows);

    column->addWidget(sectionLabel(tr("ACTION HISTORY"), body));
    column->addWidget(new UndoHistoryTile(body));
    // The card heads itself, and takes no room (heading included) for an unlinked system.
    column->addWidget(new pluralkit::ui::PkBackupSnapshotCard(*m_scope, body));
    column->addStretch(1);

    // Comes last because rebuild() writes to the labels, buttons and row hosts made above. Nothing
    // else in the constructor fills the rows, so the binding is what brings them onto the page.
    m_binding = new tambrel::ui::ProviderBinding(this, *m_scope);
    m_binding->rebuildOn([this] { rebuild(); }, systems::viewStoreProvider,
                         systems::graphPersistenceVersionProvider, systems::viewSnapshotsProvider,
                         systems::viewOrphanedGraphsProvider);
}

SnapshotsPage::~SnapshotsPage() {
    // Everything shown watches the page's own scope: let it go before the scope does.
    delete m_binding;
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) delete widget;
    }
}

// Lists the rows in page order: own backups, recoverable files, then the others. Replaced rows
// remain children of their host until the event loop deletes them, so just after a rebuild of
// three rows a host can hold six; the mark leaves the three that are shown.
std::vector<SnapshotRow*> SnapshotsPage::rowWidgets() const {
    std::vector<SnapshotRow*> out;
    for (QWidget* host : {m_ownRows, m_orphanRows, m_otherRows}) {
        for (SnapshotRow* row : host->findChildren<SnapshotRow*>(Qt::FindDirectChildrenOnly)) {
            if (!row->property(kRetiredRow).toBool()) out.push_back(row);
        }
    }
    return out;
}

// Keeps m_kept in step with the documents stored on the system's node. m_keptMap is the property
// map that m_kept was read from, m_unpacking the one a worker is reading now, and m_keptGeneration
// the number of the newest request. rebuild() calls this and is called again when a worker has
// finished; that second pass finds its map in m_keptMap and stops, so the two do not go round in
// circles.
void SnapshotsPage::unpackKeptDocuments(const systems::StoreRef& store) {
    const std::optional<graph::GraphNode> node = store ? systemNodeOf(*store) : std::nullopt;
    if (store.get() != m_keptStore) {
        // Another system: its documents, never the last one's, once they are read.
        m_keptStore = store.get();
        m_kept.clear();
        m_keptMap.reset();
    }
    // No system, or one without a node, has no kept documents. Raising the generation makes a
    // worker that is still running deliver to nobody.
    if (!node) {
        m_kept.clear();
        m_keptMap.reset();
        m_unpacking.reset();
        ++m_keptGeneration;
        return;
    }
    // rebuild() also runs for changes that have nothing to do with kept documents. A map that has
    // been read, or is being read, starts no second worker.
    if ((m_keptMap && m_keptMap->sameMap(node->properties)) ||
        (m_unpacking && m_unpacking->sameMap(node->properties))) {
        return;
    }
    // Ten kept documents take a quarter of a second to unpack: never on the UI thread. The map
    // is frozen, and may be read from any thread.
    m_unpacking = node->properties;
    // Only the newest request may deliver. If request 4 is still running when the map changes and
    // request 5 starts, 4 later finds the number 5 and drops its result, whichever of the two ends
    // first.
    const uint64_t generation = ++m_keptGeneration;
    // The lambda captures nothing and takes all it needs as parameters. The lambda object is a
    // temporary that ends with this statement, whereas parameters taken by value live in the
    // coroutine's frame across the waits.
    startDetached(
        [](QPointer<SnapshotsPage> page, graph::PropertyMap props,
           uint64_t mine) -> QCoro::Task<void> {
            auto unpacking = QtConcurrent::run([props] {
                // A system that never kept a document has no such property, which reads as an
                // empty list.
                const Json* value = props.find(kPortableDocumentsKey);
                return value ? parseKeptDocuments(*value) : std::vector<KeptDocument>{};
            });
            std::vector<KeptDocument> kept = co_await std::move(unpacking);
            if (!page || page->m_keptGeneration != mine) co_return;
            // The list and the map it came from are set together, before rebuild(), so that the
            // rebuild neither shows the old list nor starts another worker.
            page->m_kept = std::move(kept);
            page->m_keptMap = std::move(props);
            page->m_unpacking.reset();
            page->rebuild();
        }(QPointer<SnapshotsPage>(this), node->properties, generation),
        kLogTag, "unpacking kept documents");
}

// Runs whenever one of the watched providers changes, and again once kept documents are unpacked.
// All rows are made anew from m_rows; nothing is patched in place.
void SnapshotsPage::rebuild() {
    const systems::StoreRef store = m_scope->read(systems::viewStoreProvider);
    const auto device = m_scope->read(systems::viewSnapshotsProvider);
    const auto orphans = m_scope->read(systems::viewOrphanedGraphsProvider);
    // Goes before the rows are built, because it empties m_kept when the view has moved to another
    // system. Done later, the previous system's documents would show up under the new one.
    unpackKeptDocuments(store);
    // A list without data yet counts as empty, so the page can be shown at once and fills up when
    // the provider delivers.
    m_rows = buildSnapshotPageRows(
        device.hasData() ? device.value() : std::vector<SnapshotRecord>{}, m_kept,
        orphans.hasData() ? orphans.value() : std::vector<persistence::OrphanedGraphRow>{});
    fillRows(static_cast<QVBoxLayout*>(m_ownRows->layout()), m_rows.own);
    fillRows(static_cast<QVBoxLayout*>(m_orphanRows->layout()), m_rows.orphans);
    fillRows(static_cast<QVBoxLayout*>(m_otherRows->layout()), m_rows.other);
    m_noBackups->setVisible(m_rows.own.empty());
    m_orphanSection->setVisible(!m_rows.orphans.empty());
    // Has to follow fillRows(): new rows come with their menus enabled, and this switches them off
    // again if an action is running.
    applyStatus();
    emit refreshed();
}

void SnapshotsPage::fillRows(QVBoxLayout* column, const std::vector<SnapshotListEntry>& entries) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: the row's own menu may be what is running now. Until then it is hidden and
            // no longer counts as a row.
            w->hide();
            w->setProperty(kRetiredRow, true);
            w->deleteLater();
        }
        // takeAt() hands the layout item over to us, while the widget still belongs to its parent.
        // The item can therefore go now although the widget waits for the event loop.
        delete item;
    }
    // Read once, so that all rows of one fill measure their age from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const SnapshotListEntry& entry : entries) {
        const QString subtitle =
            toQString(describeSnapshot(entry, now, toUtf8(sizeText(entry.record.sizeBytes))));
        auto* row = new SnapshotRow(entry, subtitle, column->parentWidget());
        // The handlers get the entry by reference from the row and copy it into whatever they
        // start, because a rebuild may retire the row long before that work ends. Capturing `row`
        // is fine, since the connection ends with its sender.
        connect(row, &SnapshotRow::actionChosen, this,
                [this, row](const QString& value) { runRowAction(row->entry(), value); });
        connect(row, &SnapshotRow::tapped, this, [this, row] { openSnapshot(row->entry()); });
        column->addWidget(row);
    }
}

// The one place that turns m_status and its texts into what is seen. Whoever changes m_status,
// m_busyText or m_failure has to call it afterwards.
void SnapshotsPage::applyStatus() {
    const bool busy = m_status == Status::Busy;
    m_busyBar->setVisible(busy);
    // Most actions give no text and show just the bar; restoring does give one, as it may take a
    // while.
    m_busyLabel->setVisible(busy && !m_busyText.isEmpty());
    m_busyLabel->setText(m_busyText);
    m_failureLabel->setVisible(m_status == Status::Failed);
    m_failureLabel->setText(m_failure);
    m_snapshotNow->setEnabled(!busy);
    // Also needs a system to export, which is why rebuild() has to call this when the viewed store
    // changes, even with the status unchanged.
    m_viewOwn->setEnabled(!busy && m_scope->read(systems::viewStoreProvider) != nullptr);
    m_openFile->setEnabled(!busy);
    m_openUrl->setEnabled(!busy);
    for (SnapshotRow* row : rowWidgets()) row->menuButton()->setEnabled(!busy);
}

void SnapshotsPage::showPageMessage(const QString& text) {
    // A page that is not visible shows nothing, and m_lastMessage keeps the last text that was
    // really put on screen.
    if (!isVisible()) return;
    m_lastMessage = text;
    widgets::showAppSnackBar(this, text);
}

// Runs one action and shows its course: busy at the start, then idle, or failed with the reason
// when the action throws. An action therefore reports a failure simply by throwing, and uses
// showPageMessage() for outcomes that are no failure. It does not test for Busy itself, so the
// methods that lead here do that beforehand. On a page that is not visible the action is not
// started at all.
void SnapshotsPage::runPageAction(Action action, QString busyText) {
    if (!isVisible()) return;
    // Numbers the run. Should a second one start while the first is still going, the first finds a
    // different number at its end and leaves the status to the second.
    const uint64_t token = ++m_token;
    m_status = Status::Busy;
    m_busyText = std::move(busyText);
    m_failure.clear();
    applyStatus();
    startDetached(
        [](QPointer<SnapshotsPage> page, uint64_t mine, Action work) -> QCoro::Task<void> {
            QString failure;
            bool failed = false;
            try {
                // An action is often a lambda that is itself a coroutine and reads its captures
                // through the lambda object. `work` sits in this frame until the wait is over,
                // which keeps those captures alive; calling a temporary here would leave them
                // dangling.
                auto running = work();
                co_await std::move(running);
            } catch (...) {
                failed = true;
                failure = toQString(shownReason(std::current_exception()));
            }
            // The action may have outlived the page or been overtaken by a later one; in both
            // cases its outcome has nowhere to go.
            if (!page || page->m_token != mine || page->m_status != Status::Busy) co_return;
            page->m_status = failed ? Status::Failed : Status::Idle;
            // Empty after a success, so an earlier failure's text does not linger.
            page->m_failure = failure;
            page->applyStatus();
            emit page->actionFinished();
        }(QPointer<SnapshotsPage>(this), token, std::move(action)),
        kLogTag, "page action");
}

void SnapshotsPage::takeSnapshotNow() {
    if (m_status == Status::Busy) return;
    runPageAction([this, page = QPointer<SnapshotsPage>(this),
                   scope = m_scope.get()]() -> QCoro::Task<void> {
        const std::optional<graph::SystemId> viewed = scope->read(systems::viewAddressProvider);
        if (!viewed) co_return;
        bool failed = false;
        bool notSaved = false;
        std::optional<SnapshotRecord> record;
        // The system's store has to be open for a snapshot to be taken. This failure leaves
        // `notSaved` false, so the message does not blame the disk, as it does when the scheduler
        // itself reports a failure.
        if (!scope->read(systems::systemRegistryProvider)->storeFor(viewed->address)) {
            failed = true;
        } else {
            const std::shared_ptr<SnapshotScheduler> scheduler =
                scope->read(snapshotSchedulerProvider);
            auto taking = scheduler->snapshotSystem(
                viewed->address, scope->read(systems::clockProvider)->nowMs(), true);
            const SnapshotOutcome outcome = co_await std::move(taking);
            failed = outcome.kind == SnapshotOutcome::Kind::Failed;
            notSaved = failed;
            record = outcome.record;
        }
        // `scope` is a bare pointer to a container the page owns, so this test covers the next
        // line as much as the messages.
        if (!page) co_return;
        scope->notifier(systems::snapshotVersionProvider).bump();
        // Four outcomes are told apart: a record means a snapshot was written; no record and no
        // failure means nothing had changed; a failure with `notSaved` came from the scheduler;
        // any other failure means the store was not open.
        if (record) {
            showPageMessage(tr("Snapshot taken — %1.").arg(sizeText(record->sizeBytes)));
        } else if (!failed) {
            showPageMessage(tr("Already backed up — nothing has changed since the last snapshot."));
        } else if (notSaved) {
            showPageMessage(
                tr("The snapshot could not be saved, so nothing was kept. Check that "
                   "the disk has room, then try again."));
        } else {
            showPageMessage(tr("Could not take a snapshot of this system."));
        }
    });
}

// `value` is one of the words given to the row's menu. The conditions repeat those of the menu,
// and an unknown or unfitting value does nothing. Restoring, renaming and deleting ask first and
// start their page action after the answer; the others start at once.
void SnapshotsPage::runRowAction(const SnapshotListEntry& entry, const QString& value) {
    if (m_status == Status::Busy || m_asking) return;
    if (value == QLatin1String("restore") && isOwnFormat(entry.record)) {
        askRestore(entry);
    } else if (value == QLatin1String("promote") && entry.onThisDevice) {
        runPageAction([this, entry] { return keepAcrossDevices(entry); });
    } else if (value == QLatin1String("stage")) {
        runPageAction([this, entry] { return stageSnapshot(entry); });
    } else if (value == QLatin1String("export")) {
        runPageAction([this, entry] { return saveSnapshotAsFile(entry); });
    } else if (value == QLatin1String("rename") && !entry.orphan) {
        askRename(entry);
    } else if (value == QLatin1String("delete")) {
        askDelete(entry);
    }
}

void SnapshotsPage::askRestore(const SnapshotListEntry& entry) {
    const std::optional<graph::SystemId> viewed = m_scope->read(systems::viewAddressProvider);
    // Looked at before asking, so that nobody confirms a restore that cannot happen.
    // restoreSnapshot() looks again, since things may change while the question is open.
    if (!m_scope->read(systems::viewStoreProvider) || !viewed ||
        !m_scope->read(history::containerWriterProvider).writable) {
        showPageMessage(tr("This system does not take writes."));
        return;
    }
    // Set before the dialog exists and cleared as soon as it is answered, so that a second row
    // action cannot open another question over it. The page is not busy during this time, which is
    // why the Busy test alone would not do.
    m_asking = true;
    startDetached(
        [](QPointer<SnapshotsPage> page, SnapshotListEntry row) -> QCoro::Task<void> {
            widgets::DeleteQuestion question{
                QStringLiteral("restoreSnapshotDialog"),
                tr("Restore %1?").arg(quotedTitle(row.record.title)),
                tr("This replaces everything in this system with the contents of the snapshot "
                   "saved %1. Anything added since is removed.\n\nIt is recorded as a single "
                   "action, so one undo puts the system back the way it is now.")
                    .arg(toQString(formatSavedTime(row.record, QDateTime::currentDateTime()))),
                tr("Cancel"), tr("Restore")};
            auto asking = widgets::askBeforeDelete(page, question);
            const bool yes = co_await std::move(asking);
            if (!page) co_return;
            page->m_asking = false;
            if (!yes) co_return;
            page->runPageAction([p = page.data(), row] { return p->restoreSnapshot(row); },
                                tr("Restoring %1… Edits you make meanwhile are kept.")
                                    .arg(quotedTitle(row.record.title)));
        }(QPointer<SnapshotsPage>(this), entry),
        kLogTag, "restore question");
}

// Goes through five stages: get the text, find the graph in it on a worker, import that into a
// fresh store, replace the system's records in the history's queue, and save. Up to the import, a
// closed page ends the work with nothing changed. Once the replacement is queued, it is carried
// through and saved even if the page goes away.
QCoro::Task<void> SnapshotsPage::restoreSnapshot(SnapshotListEntry entry) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    auto resolving = resolveDocumentText(scope, entry);
    std::optional<std::string> text = co_await std::move(resolving);
    if (!page) co_return;
    if (!text) {
        showPageMessage(tr("That snapshot's file is missing."));
        co_return;
    }
    // A large system's document takes seconds to parse: on a worker.
    auto parse = [document = std::move(*text)] {
        Json graph;
        const RestoreFailure failure = graphOf(document, graph);
        return std::pair<RestoreFailure, Json>(failure, std::move(graph));
    };
    auto parsing = onWorker<std::pair<RestoreFailure, Json>>(std::move(parse));
    auto [failure, graphObject] = co_await std::move(parsing);
    if (!page) co_return;
    if (failure == RestoreFailure::Unreadable) {
        showPageMessage(tr("That snapshot could not be read."));
        co_return;
    }
    if (failure == RestoreFailure::NotTambrelFormat) {
        showPageMessage(
            tr("That is another app's export, so there is no Tambrel system in it "
               "to restore. Open it and use Import instead."));
        co_return;
    }
    // Asked anew after the waits, because the right to write may have been lost since askRestore()
    // looked.
    const std::shared_ptr<const history::StoreMutator> mutator =
        scope->read(history::viewStoreMutatorProvider);
    const systems::StoreRef store = mutator ? mutator->store() : nullptr;
    if (!mutator || mutator->isReadOnly() || !store) {
        showPageMessage(tr("This system does not take writes."));
        co_return;
    }
    // The snapshot is imported into a fresh store first: the system's own store is replaced
    // only once the whole import has worked, so a failure part-way changes nothing.
    auto fresh = std::make_unique<graph::InMemoryGraphStore>();
    {
        // The inner block ends the importer, which works on `*fresh`, before `fresh` itself is
        // given away below.
        const std::shared_ptr<graph::DeviceIdentity> ids =
            scope->read(systems::deviceIdentityProvider);
        LegacyJsonImporter importer(*fresh, *ids, *scope->read(systems::clockProvider));
        // The importer gets a document with the graph at its top level, so the object found deep
        // inside the extension is wrapped again: `{"extensions": {"com.tambrel.app": {"graph":
        // G}}}` becomes `{"graph": G}`.
        Json document = Json::object();
        document["graph"] = std::move(graphObject);
        auto importing = importer.importDocument(std::move(document));
        (void)co_await std::move(importing);
    }
    if (!page) co_return;
    graph::StoreRecords records = fresh->records();
    // A large system's records take longer than a frame to free; the restore keeps its snapshot.
    releaseOnWorker(std::move(fresh));
    const std::string label = "Restore \"" + entry.record.title + "\"";
    const std::shared_ptr<history::HistoryStack> stack = mutator->historyStack();
    const Clock* clock = scope->read(systems::clockProvider);
    // The job may have to wait its turn in the queue. It holds what it needs by value, apart from
    // the clock, which is a plain pointer, and refers neither to the page nor to this coroutine's
    // locals.
    auto job = [stack, store, records, address = mutator->address(), label, clock]() {
        return restoreAsOneStep(stack, store, records, address, label, clock);
    };
    std::exception_ptr error;
    try {
        auto restoring = stack->runQueued(std::move(job));
        co_await std::move(restoring);
    } catch (...) {
        error = std::current_exception();
    }
    // The log gets the full description of the exception; the person gets the sentence from
    // reasonOf(), which runPageAction() then shows as the page's failure.
    if (error) {
        log(LogLevel::Error, kLogTag, "restore failed: " + describeException(error));
        throw Error(tr("Couldn't restore the snapshot: %1").arg(reasonOf(error)));
    }
    try {
        // The page is deliberately not tested before this: the store has already changed and has
        // to be saved whether or not the page is still there.
        auto saving = mutator->onChanged();
        co_await std::move(saving);
    } catch (...) {
        error = std::current_exception();
    }
    // Kept apart from the failure above because the restore did happen here and is on the undo
    // stack, so the message can promise that undo works.
    if (error) {
        log(LogLevel::Error, kLogTag, "save after restore failed: " + describeException(error));
        throw Error(tr("Restored, but the system could not be saved: %1. Undo puts it back.")
                        .arg(reasonOf(error)));
    }
    if (page) showPageMessage(tr("Restored. Undo puts it back."));
}

QCoro::Task<void> SnapshotsPage::keepAcrossDevices(SnapshotListEntry entry) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    if (!scope->read(history::containerWriterProvider).writable) {
        showPageMessage(tr("This system does not take writes."));
        co_return;
    }
    auto resolving = resolveDocumentText(scope, entry);
    std::optional<std::string> text = co_await std::move(resolving);
    if (!page) co_return;
    if (!text) {
        showPageMessage(tr("That snapshot's file is missing."));
        co_return;
    }
    // Read only now that the text has arrived. There is no wait between this and the patch in
    // writeKeptDocuments(), so a change made by someone else while the text was loading is not
    // overwritten by the whole-list write.
    std::vector<KeptDocument> list = keptOfViewed(scope);
    // Has to be worked out before the text is moved into the new document below. The comparison
    // goes by content, so the same snapshot under another title still counts as kept.
    const std::string digest = documentDigest(*text);
    if (std::any_of(list.begin(), list.end(),
                    [&](const KeptDocument& d) { return d.record.digest == digest; })) {
        showPageMessage(tr("This snapshot is already kept across your devices."));
        co_return;
    }
    // Title and saving time come from the entry, so the kept copy shows when the snapshot was
    // saved and not when it was kept.
    list.push_back(
        createKeptDocument(std::move(*text), entry.record.title, entry.record.savedAtMillis));
    auto writing = writeKeptDocuments(scope, std::move(list), "Update portable systems");
    const bool written = co_await std::move(writing);
    if (!page) co_return;
    showPageMessage(written ? tr("Kept. It will reach your other devices on the next sync.")
                            : tr("This system does not take writes."));
}

QCoro::Task<void> SnapshotsPage::stageSnapshot(SnapshotListEntry entry) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    auto resolving = resolveDocumentText(scope, entry);
    const std::optional<std::string> text = co_await std::move(resolving);
    if (!page) co_return;
    if (!text) {
        showPageMessage(tr("That snapshot's file is missing."));
        co_return;
    }
    // A text that is no JSON document reads as one that is no object: the parser's own words
    // (a byte offset) go to the log, not on screen.
    Json payload;
    try {
        payload = parseJson(*text);
    } catch (const FormatError& e) {
        log(LogLevel::Warning, kLogTag,
            std::string("staging a snapshot that does not parse: ") + e.what());
    }
    // Covers two cases: JSON that is no object, and a failed parse, which leaves `payload` at its
    // initial null.
    if (!payload.is_object()) {
        showPageMessage(tr("That snapshot could not be read."));
        co_return;
    }
    const std::optional<deck::SideDeckItem> added =
        scope->notifier(deck::sideDeckProvider)
            .addRecord(deck::SideDeckItemKind::Snapshot, entry.record.title, std::move(payload),
                       entry.record.title);
    // Opened in both cases, so that a snapshot that was already staged can be seen there too.
    scope->notifier(deck::sideDeckTrayOpenProvider).set(true);
    showPageMessage(
        added ? tr("Staged %1.").arg(quotedTitle(entry.record.title))
              : tr("%1 is already in the side deck.").arg(quotedTitle(entry.record.title)));
}

QCoro::Task<void> SnapshotsPage::saveSnapshotAsFile(SnapshotListEntry entry) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    auto resolving = resolveDocumentText(scope, entry);
    std::optional<std::string> text = co_await std::move(resolving);
    if (!page) co_return;
    if (!text) {
        showPageMessage(tr("That snapshot's file is missing."));
        co_return;
    }
    // The suggested name carries the saving time in milliseconds, so snapshots saved at different
    // times do not suggest the same file: 1700000000000 gives
    // `tambrel_snapshot_1700000000000.ferrywick.json`.
    const ExportPathChooser choose = scope->read(exportPathChooserProvider);
    auto choosing = choose(
        page, tr("Save snapshot"),
        QStringLiteral("tambrel_snapshot_%1.ferrywick.json").arg(entry.record.savedAtMillis));
    const std::optional<QString> path = co_await std::move(choosing);
    // None means the person cancelled, which is no failure. The page is not needed past this
    // point: path and text are in this frame, so the file is written even if the page has closed
    // meanwhile.
    if (!path) co_return;
    auto writing = writeBytesAtomically(*path, std::move(*text));
    co_await std::move(writing);
}

void SnapshotsPage::askRename(const SnapshotListEntry& entry) {
    m_asking = true;
    startDetached(
        [](QPointer<SnapshotsPage> page, SnapshotListEntry row) -> QCoro::Task<void> {
            auto asking = askForName(page, toQString(row.record.title));
            const std::optional<QString> answer = co_await std::move(asking);
            if (!page) co_return;
            page->m_asking = false;
            if (!answer) co_return;
            // Blanks at the ends are cut: "  Before the move " becomes "Before the move". A name
            // that is then empty, or the same as before, is treated like a cancel and starts no
            // write.
            const std::string title = toUtf8(answer->trimmed());
            if (title.empty() || title == row.record.title) co_return;
            page->runPageAction(
                [p = page.data(), row, title] { return p->renameSnapshot(row, title); });
        }(QPointer<SnapshotsPage>(this), entry),
        kLogTag, "rename question");
}

QCoro::Task<void> SnapshotsPage::renameSnapshot(SnapshotListEntry entry, std::string title) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    // A kept document has its title inside the system's own list, and is found by its digest. A
    // device snapshot has it in the index beside the files, and is found by its id. In both cases
    // the document's text stays as it is.
    if (!entry.onThisDevice) {
        std::vector<KeptDocument> list = keptOfViewed(scope);
        for (KeptDocument& doc : list) {
            if (doc.record.digest == entry.record.digest) doc.record.title = title;
        }
        auto writing = writeKeptDocuments(scope, std::move(list), "Update portable systems");
        const bool written = co_await std::move(writing);
        if (!written && page) page->showPageMessage(tr("This system does not take writes."));
        co_return;
    }
    const std::optional<graph::SystemId> viewed = scope->read(systems::viewAddressProvider);
    if (!viewed) co_return;
    const std::shared_ptr<const SnapshotStore> store = scope->read(systemSnapshotStoreProvider);
    auto listing = store->list(viewed->address);
    std::vector<SnapshotRecord> records = co_await std::move(listing);
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const SnapshotRecord& r) { return r.id == entry.record.id; });
    // The snapshot may have been thinned out or deleted since the row was drawn; then there is
    // nothing to rename, and the index is not written.
    if (it == records.end()) co_return;
    it->title = title;
    auto writing = store->writeIndex(viewed->address, std::move(records));
    co_await std::move(writing);
    // The index lies outside the graph, so the version is raised by hand to announce the change.
    // The page test comes first because `scope` belongs to the page.
    if (page) scope->notifier(systems::snapshotVersionProvider).bump();
}

void SnapshotsPage::askDelete(const SnapshotListEntry& entry) {
    m_asking = true;
    startDetached(
        [](QPointer<SnapshotsPage> page, SnapshotListEntry row) -> QCoro::Task<void> {
            // The wording follows what deleteSnapshot() will do, and tests in the same order. A
            // recoverable file comes first, as its text has to warn that the file itself is lost.
            const QString text =
                row.orphan ? tr("This permanently deletes the file. If it holds work that is "
                                "missing from your system, restore from it first — this "
                                "cannot be undone.")
                : !row.onThisDevice
                    ? tr("This removes the kept snapshot from this system. The original export "
                         "file on your device is untouched.")
                    : tr("This removes the snapshot from this device. Any copy you kept across "
                         "devices, and the original export file, are untouched.");
            widgets::DeleteQuestion question{QStringLiteral("deleteSnapshotDialog"),
                                             tr("Delete %1?").arg(quotedTitle(row.record.title)),
                                             text, tr("Cancel"), tr("Delete")};
            auto asking = widgets::askBeforeDelete(page, question);
            const bool yes = co_await std::move(asking);
            if (!page) co_return;
            page->m_asking = false;
            if (!yes) co_return;
            page->runPageAction([p = page.data(), row] { return p->deleteSnapshot(row); });
        }(QPointer<SnapshotsPage>(this), entry),
        kLogTag, "delete question");
}

QCoro::Task<void> SnapshotsPage::deleteSnapshot(SnapshotListEntry entry) {
    QPointer<SnapshotsPage> page(this);
    state::Container* scope = m_scope.get();
    // A recoverable file is in no index and no list, so removing the file is the whole job. One
    // that is already gone counts as deleted; one that cannot be removed throws, and the reason
    // shows as the page's failure.
    if (entry.orphan) {
        QFile file(entry.orphan->path);
        if (file.exists() && !file.remove()) {
            throw FileSystemError(tr("Could not delete the file: %1").arg(file.errorString()),
                                  entry.orphan->path);
        }
        scope->notifier(systems::snapshotVersionProvider).bump();
        co_return;
    }
    if (!entry.onThisDevice) {
        std::vector<KeptDocument> list = keptOfViewed(scope);
        // Removes every entry with this digest, so a document that got into the list twice goes
        // away completely. The rest of the list is written back whole.
        std::erase_if(
            list, [&](const KeptDocument& d) { return d.record.digest == entry.record.digest; });
        auto writing = writeKeptDocuments(scope, std::move(list), "Update portable systems");
        const bool written = co_await std::move(writing);
        if (!written && page) page->showPageMessage(tr("This system does not take writes."));
        co_return;
    }
    const std::optional<graph::SystemId> viewed = scope->read(systems::viewAddressProvider);
    if (!viewed) co_return;
    const std::shared_ptr<const SnapshotStore> store = scope->read(systemSnapshotStoreProvider);
    // The file goes first; then the index is read, stripped of this id and written back, so the
    // other records stay as they are. Stripping an id that is no longer listed does no harm.
    store->deleteSnapshot(viewed->address, entry.record.id);
    auto listing = store->list(viewed->address);
    std::vector<SnapshotRecord> records = co_await std::move(listing);
    std::erase_if(records, [&](const SnapshotRecord& r) { return r.id == entry.record.id; });
    auto writing = store->writeIndex(viewed->address, std::move(records));
    co_await std::move(writing);
    if (page) scope->notifier(systems::snapshotVersionProvider).bump();
}

// --- opening documents ---------------------------------------------------------------------

QCoro::Task<void> SnapshotsPage::openDocumentInspector(PortableDocumentReader document, bool own) {
    // Ends only when the inspector's page is gone, and not when it has opened. The action that
    // called stays busy for that long, and openEach() can show one document after another.
    if (!isVisible()) co_return;
    shell::Router* router = widgets::routerOf(this);
    if (!router) throw StateError(tr("The document inspector cannot open here."));
    PortableInspectorRequest request{std::move(document), own,
                                     m_scope->read(systems::viewAddressProvider)};
    router->push(kPortableReaderLocation, std::move(request));
    // Taken right after the push, while the new page is the current one. The key stands for this
    // one page, so another inspector at the same location is not mistaken for it.
    PageClosed closed{QPointer<shell::Router>(router), router->current().key};
    co_await closed;
}

QCoro::Task<void> SnapshotsPage::openEach(std::vector<PortableDocumentReader> documents) {
    QPointer<SnapshotsPage> page(this);
    for (PortableDocumentReader& document : documents) {
        // A page closed meanwhile opens no more of them.
        if (!page || !page->isVisible()) co_return;
        // Waits until this inspector has been closed before the next document gets its turn. The
        // list is a parameter taken by value, so the remaining documents stay alive during the
        // waits.
        auto opening = openDocumentInspector(std::move(document), false);
        co_await std::move(opening);
    }
}

void SnapshotsPage::openSnapshot(const SnapshotListEntry& entry) {
    if (m_status == Status::Busy || m_asking) return;
    // The text goes through the same reader as a file from outside, on a worker. Just the first
    // document found is opened, whereas openDocumentFile() and openPublicDocument() open each of
    // them in turn.
    runPageAction([this, entry]() -> QCoro::Task<void> {
        QPointer<SnapshotsPage> page(this);
        auto resolving = resolveDocumentText(m_scope.get(), entry);
        std::optional<std::string> text = co_await std::move(resolving);
        if (!page) co_return;
        if (!text) {
            showPageMessage(tr("That snapshot's file is missing."));
            co_return;
        }
        auto reading = readDocuments(std::move(*text));
        std::vector<PortableDocumentReader> documents = co_await std::move(reading);
        if (!page) co_return;
        if (documents.empty()) throw FormatError(tr("No supported system export in this archive."));
        auto opening = openDocumentInspector(std::move(documents.front()), false);
        co_await std::move(opening);
    });
}

void SnapshotsPage::viewOwnPortableSystem() {
    if (m_status == Status::Busy || m_asking) return;
    // Read before the action and carried along, so the export is made from the system that was
    // shown at the click, even if the view moves on during the work.
    const systems::StoreRef store = m_scope->read(systems::viewStoreProvider);
    if (!store) return;
    runPageAction([this, store]() -> QCoro::Task<void> {
        QPointer<SnapshotsPage> page(this);
        state::Container* scope = m_scope.get();
        // buildPortableExport() gets a bare pointer; this shared one in the coroutine's frame
        // keeps the image store alive until the export is built.
        const std::shared_ptr<images::ImageAssetStore> images =
            scope->read(images::viewImageStoreProvider);
        auto building =
            buildPortableExport(*store, images.get(), *scope->read(systems::clockProvider));
        PortableDocumentReader document = co_await std::move(building);
        if (!page) co_return;
        auto opening = openDocumentInspector(std::move(document), true);
        co_await std::move(opening);
    });
}

void SnapshotsPage::openDocumentFile() {
    if (m_status == Status::Busy || m_asking) return;
    runPageAction([this]() -> QCoro::Task<void> {
        QPointer<SnapshotsPage> page(this);
        // The page is already busy while the dialog is open, which blocks its other actions, so
        // unlike the questions this needs no m_asking. A cancelled dialog ends the action quietly.
        const PortableFilePicker pick = m_scope->read(portableFilePickerProvider);
        auto picking =
            pick(this, tr("Open file"),
                 {QStringLiteral("tbr"), QStringLiteral("json"), QStringLiteral("zip"),
                  QStringLiteral("txt"), QStringLiteral("ampdb"), QStringLiteral("ampar")});
        const std::optional<QString> path = co_await std::move(picking);
        if (!page || !path) co_return;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(tr("Could not open the file: %1").arg(file.errorString()), *path);
        }
        // Refused before it is read: nothing larger is ever held.
        if (file.size() > static_cast<qint64>(importing::kMaxPublicDocumentBytes)) {
            // The size is written out in words, so it has to be changed together with
            // kMaxPublicDocumentBytes.
            throw FormatError(tr("The file exceeds 32 MB."));
        }
        const QByteArray bytes = file.readAll();
        auto reading = readDocuments(std::string(bytes.constData(), size_t(bytes.size())));
        std::vector<PortableDocumentReader> documents = co_await std::move(reading);
        if (!page) co_return;
        auto opening = openEach(std::move(documents));
        co_await std::move(opening);
    });
}

void SnapshotsPage::openPublicDocument() {
    if (m_status == Status::Busy || m_asking) return;
    // The address is asked for before the page action starts, so no busy bar runs behind the
    // dialog; this flag holds off other row actions and openings until then.
    m_asking = true;
    startDetached(
        [](QPointer<SnapshotsPage> page) -> QCoro::Task<void> {
            auto asking = askForUrl(page);
            const std::optional<QString> answer = co_await std::move(asking);
            if (!page) co_return;
            page->m_asking = false;
            if (!answer || !page->isVisible()) co_return;
            page->runPageAction([p = page.data(), url = toUtf8(*answer)]() -> QCoro::Task<void> {
                QPointer<SnapshotsPage> self(p);
                state::Container* scope = p->m_scope.get();
                const importing::PublicDocumentHostCheck allowed =
                    scope->read(importing::publicDocumentHostCheckProvider);
                // One client for this one request, let go when it ends.
                std::unique_ptr<HttpClient> client = makeHttpClient(*scope);
                // Declared outside the `try`, so that only failures of the fetch are translated
                // below and an error while opening a document keeps its own text.
                std::vector<PortableDocumentReader> documents;
                try {
                    auto fetching = importing::fetchPublicDocument(*client, url, allowed);
                    documents = co_await std::move(fetching);
                } catch (const FormatError&) {
                    // The address, the answer's status, its size or its contents: already told
                    // in the document's own words.
                    throw;
                } catch (...) {
                    // Anything else comes from the transport. Its exact text goes to the log, and
                    // the page shows the sentence documentFetchFailure() has for that kind of
                    // failure.
                    const std::exception_ptr error = std::current_exception();
                    log(LogLevel::Warning, kLogTag,
                        "fetching a public document failed: " + errorMessage(error));
                    throw IoError(documentFetchFailure(shell::failureKindOf(error)));
                }
                // openEach() lasts until the last inspector is closed, so without this the client
                // would be held for as long as someone reads.
                client.reset();
                if (!self) co_return;
                auto opening = self->openEach(std::move(documents));
                co_await std::move(opening);
            });
        }(QPointer<SnapshotsPage>(this)),
        kLogTag, "public document question");
}

// The page is created without a parent, so the caller has to give it one or delete it.
QWidget* newSnapshotsPage(state::Container& container) { return new SnapshotsPage(container); }

}  // namespace tambrel::exporting::ui
