#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "companion_bot/tallowquill_alter.h"
#include "companion_bot/tallowquill_alter_conflicts.h"
#include "companion_bot/tallowquill_providers.h"
#include "history/store_mutator.h"
#include "members/ui/companion_alter_sections.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::companion_bot::ui {

// How far the section got with reading the alter its id names.
enum class AlterRead { Reading, Failed, Missing, Found };

// The header badge: "READ-ONLY", none while reading, "NOT LINKED", "MISSING", "BY NAME" or
// "LINKED", the first that holds.
[[nodiscard]] QString alterSectionBadge(bool canWrite, bool hasAlterId, AlterRead read,
                                        bool byName);
// The header's status line; `error` is the bot's message of a failed read (empty: the general
// sentence), `shownName` the alter's display name or username.
[[nodiscard]] QString alterSectionStatus(const QString& label, const std::optional<std::string>& id,
                                         AlterRead read, const QString& error,
                                         const QString& shownName, int differing);
// "Created 2024-03-05 14:07:09 · 3 messages · last —" in local time.
[[nodiscard]] QString alterStatisticsLine(const TallowquillAlter& alter);
// The form's view of an alter as read.
[[nodiscard]] members::LoadedAlter loadedAlterOf(const TallowquillAlter& alter);

// One companion-bot instance's section of the member editor: the alter id (filled once from the
// stored member), whether that alter could be read, creating it, its own settings and its
// differences from the member's shared fields with "Take". Everything but creating an alter and
// recording the differences waits for the editor's save.
//
// Requires: `container` (the editor's) and the host's functions outlive the section (it is the
// editor's child). UI thread.
class TallowquillAlterSection : public QFrame {
    Q_OBJECT
public:
    TallowquillAlterSection(state::Container& container,
                            std::shared_ptr<const members::ui::CompanionSectionHost> host,
                            EditableTallowquillInstance entry, QWidget* parent = nullptr);
    ~TallowquillAlterSection() override;

    // Follows the form and the editor's shared fields.
    void refresh();
    [[nodiscard]] TallowquillInstanceId instance() const { return m_entry.instance.id; }
    [[nodiscard]] QLineEdit* alterIdField() const { return m_alterId; }
    [[nodiscard]] QString badgeText() const;
    [[nodiscard]] QString statusText() const;
    // Creates the alter on the instance and links the form to it (the "Create on" button).
    QCoro::Task<void> createAlter();

private:
    struct ReadEntry {
        AlterRead state = AlterRead::Reading;
        std::optional<TallowquillAlter> alter;
        QString error;
    };
    [[nodiscard]] QString label() const;
    [[nodiscard]] members::TallowquillAlterForm& form() const;
    void fillAlterId();
    // The writer of the system being edited; none without one.
    [[nodiscard]] std::optional<history::StoreMutator> editedSystemWriter() const;
    // Records a matched alter id on the member of the edited system and saves it.
    QCoro::Task<void> linkMatched(std::string alterId);
    // The alter id in effect is the one alter answering to the member's names.
    [[nodiscard]] bool isMatchedByName() const;
    void startRead(const std::string& id);
    QCoro::Task<void> read(std::string id);
    void recordConflictsOnce(const TallowquillAlter& alter);
    QCoro::Task<void> record(AlterFieldConflicts conflicts);
    void rebuildContent(const std::string& key, const ReadEntry* entry);
    void buildCreateBlock(QVBoxLayout* column);
    void buildAlterBlocks(QVBoxLayout* column, const TallowquillAlter& alter);
    void rebuildNameRows();
    void refreshAlterBlocks(const TallowquillAlter& alter, const Json& values);

    state::Container& m_container;
    std::shared_ptr<const members::ui::CompanionSectionHost> m_host;
    EditableTallowquillInstance m_entry;
    std::map<std::string, ReadEntry> m_reads;
    bool m_filled = false;
    bool m_creating = false;
    std::optional<std::string> m_lastRecorded;
    std::string m_contentKey;
    QLabel* m_badge = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_body = nullptr;
    QLineEdit* m_alterId = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_help = nullptr;
    QLabel* m_memberLink = nullptr;
    QWidget* m_content = nullptr;
    // The pieces of the content block that follow every change.
    QWidget* m_conflicts = nullptr;
    QLabel* m_createText = nullptr;
    QLabel* m_createMark = nullptr;
    QPushButton* m_createButton = nullptr;
    QWidget* m_createSpinner = nullptr;
    QLineEdit* m_username = nullptr;
    QLabel* m_usernameError = nullptr;
    QLabel* m_usernameFallback = nullptr;
    QLabel* m_usernameCurrently = nullptr;
    QLabel* m_descriptionCounter = nullptr;
    QLabel* m_noteCounter = nullptr;
    QWidget* m_nameRows = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The sections of every signed-in instance, in the order of the editable instances.
class TallowquillAlterSections : public members::ui::CompanionSectionsBlock {
    Q_OBJECT
public:
    TallowquillAlterSections(state::Container& container, members::ui::CompanionSectionHost host,
                             QWidget* parent = nullptr);
    void refresh() override;
    [[nodiscard]] std::vector<TallowquillAlterSection*> sections() const;

private:
    void show(const std::vector<EditableTallowquillInstance>& entries);

    state::Container& m_container;
    std::shared_ptr<const members::ui::CompanionSectionHost> m_host;
    std::vector<EditableTallowquillInstance> m_entries;
    std::map<TallowquillInstanceId, TallowquillAlterSection*> m_sections;
};

// Installs the sections into the member editor.
[[nodiscard]] state::Override companionAlterSectionsOverride();

}  // namespace tambrel::companion_bot::ui
