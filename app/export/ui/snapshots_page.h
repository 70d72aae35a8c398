#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "export/kept_documents.h"
#include "export/portable_document.h"
#include "graph/graph_node.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::exporting::ui {

// Picks one document file to open: its path, or none when the user cancelled. `extensions`
// without dots. The page uses its container's picker, so tests can give their own.
using PortableFilePicker = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, QString title, QStringList extensions)>;
extern const state::Provider<PortableFilePicker> portableFilePickerProvider;

// One row of the page: its source, title and subtitle, and a menu of its actions. A tap opens
// the row's document when the page offers that.
class SnapshotRow : public QWidget {
    Q_OBJECT
public:
    SnapshotRow(SnapshotListEntry entry, const QString& subtitle, QWidget* parent = nullptr);

    [[nodiscard]] const SnapshotListEntry& entry() const { return m_entry; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menuButton; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* subtitleLabel() const { return m_subtitle; }
    // The values of the menu's items, in order ("restore", "promote", "stage", ...).
    [[nodiscard]] QStringList menuValues() const;

signals:
    void actionChosen(const QString& value);
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SnapshotListEntry m_entry;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QToolButton* m_menuButton = nullptr;
};

// The home table's "Portable systems" view: the viewed system's device snapshots, kept
// documents and set-aside graph files, with their actions, "Snapshot now", the undo history and
// the PluralKit backup. It follows the system its container views and acts only on that one.
//
// One action runs at a time: while it runs the rows, menus and buttons are disabled and a bar
// shows, with what it is doing when it says (a restore does); a failure stays on the page until
// the next action starts. A restore writes the system in parts of a few milliseconds, through
// the history's queue: edits made meanwhile are kept and come after it. Messages go to the snack
// bar (and lastMessage()) only while the page is shown.
//
// Requires: the container outlives the page. UI thread only.
class SnapshotsPage : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotsPage(state::Container& container, QWidget* parent = nullptr);
    ~SnapshotsPage() override;

    enum class Status { Idle, Busy, Failed };
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] QString failureText() const { return m_failure; }
    [[nodiscard]] QString lastMessage() const { return m_lastMessage; }
    [[nodiscard]] const SnapshotPageRows& rows() const { return m_rows; }
    [[nodiscard]] std::vector<SnapshotRow*> rowWidgets() const;
    [[nodiscard]] QPushButton* snapshotNowButton() const { return m_snapshotNow; }
    [[nodiscard]] QPushButton* viewOwnButton() const { return m_viewOwn; }
    [[nodiscard]] QLabel* emptyOwnLabel() const { return m_noBackups; }
    [[nodiscard]] QProgressBar* busyBar() const { return m_busyBar; }
    // What the running action is doing, when it says (a restore does).
    [[nodiscard]] QLabel* busyLabel() const { return m_busyLabel; }
    // The container the page's lists read from (the page's own scope over the given one).
    [[nodiscard]] state::Container& scope() const { return *m_scope; }

    [[nodiscard]] QPushButton* openFileButton() const { return m_openFile; }
    [[nodiscard]] QPushButton* openUrlButton() const { return m_openUrl; }

    // The actions of the page and its rows.
    void takeSnapshotNow();
    void runRowAction(const SnapshotListEntry& entry, const QString& value);
    // Opening documents in the inspector: a row's, the viewed system's own, a picked file's and
    // a public URL's. Each keeps the page busy until the last inspector it opened is closed.
    void openSnapshot(const SnapshotListEntry& entry);
    void viewOwnPortableSystem();
    void openDocumentFile();
    void openPublicDocument();

signals:
    // After every change of the rows or the status.
    void refreshed();
    // After every action's end (status settled, message shown).
    void actionFinished();

private:
    using Action = std::function<QCoro::Task<void>()>;
    void rebuild();
    // Reads the kept documents of the store's system node on a worker when they changed, then
    // rebuilds; until then the rows show the last ones read.
    void unpackKeptDocuments(const std::shared_ptr<graph::InMemoryGraphStore>& store);
    void fillRows(QVBoxLayout* column, const std::vector<SnapshotListEntry>& entries);
    void applyStatus();
    void runPageAction(Action action, QString busyText = {});
    void showPageMessage(const QString& text);

    QCoro::Task<void> openDocumentInspector(PortableDocumentReader document, bool own);
    QCoro::Task<void> openEach(std::vector<PortableDocumentReader> documents);
    QCoro::Task<void> restoreSnapshot(SnapshotListEntry entry);
    QCoro::Task<void> keepAcrossDevices(SnapshotListEntry entry);
    QCoro::Task<void> stageSnapshot(SnapshotListEntry entry);
    QCoro::Task<void> saveSnapshotAsFile(SnapshotListEntry entry);
    QCoro::Task<void> renameSnapshot(SnapshotListEntry entry, std::string title);
    QCoro::Task<void> deleteSnapshot(SnapshotListEntry entry);
    void askRestore(const SnapshotListEntry& entry);
    void askRename(const SnapshotListEntry& entry);
    void askDelete(const SnapshotListEntry& entry);

    std::unique_ptr<state::Container> m_scope;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    SnapshotPageRows m_rows;
    std::vector<KeptDocument> m_kept;
    const graph::InMemoryGraphStore* m_keptStore = nullptr;
    std::optional<graph::PropertyMap> m_keptMap;    // the map m_kept was read from
    std::optional<graph::PropertyMap> m_unpacking;  // the map being read
    uint64_t m_keptGeneration = 0;
    Status m_status = Status::Idle;
    uint64_t m_token = 0;
    QString m_failure;
    QString m_lastMessage;
    bool m_asking = false;

    QString m_busyText;
    QProgressBar* m_busyBar = nullptr;
    QLabel* m_busyLabel = nullptr;
    QLabel* m_failureLabel = nullptr;
    QPushButton* m_snapshotNow = nullptr;
    QPushButton* m_viewOwn = nullptr;
    QPushButton* m_openFile = nullptr;
    QPushButton* m_openUrl = nullptr;
    QLabel* m_noBackups = nullptr;
    QWidget* m_ownRows = nullptr;
    QWidget* m_orphanSection = nullptr;
    QWidget* m_orphanRows = nullptr;
    QWidget* m_otherRows = nullptr;
};

// The page in the home table's "portable" container.
[[nodiscard]] QWidget* newSnapshotsPage(state::Container& container);

}  // namespace tambrel::exporting::ui
