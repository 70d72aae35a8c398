#pragma once

// The panel the integrations hub opens below its tiles for one source: a header row, then the
// connected panel of a connected source or the area from which the source is connected, signed
// in to or imported, then the last failure. Every action on it goes through its action state
// (idle, busy, failed): nothing starts while busy, and every button and field is disabled then.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/shared_result.h"
#include "import/import_skips.h"
#include "import/integration_catalogue.h"
#include "systems/system_registry.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::importing::ui {

class SyncProgressLine;

// Whether the source counts as connected, from its providers (a value still loading counts as
// not connected): a stored token for PluralKit, Simply Plural and Florality; a signed-in
// companion bot; a recorded import for the file-only sources; never for PluralSpace.
[[nodiscard]] bool isSourceConnected(state::Container& container, IntegrationSource source);

// Picks one file for an import: its path, or none when the user cancelled. `extensions` without
// dots. Screens use the container's picker, so tests can give their own.
using IntegrationFilePicker = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, QString title, std::vector<std::string> extensions)>;
extern const state::Provider<IntegrationFilePicker> integrationFilePickerProvider;

class IntegrationSection : public QFrame {
    Q_OBJECT
public:
    struct Options {
        IntegrationSource source = IntegrationSource::PluralKit;
        // The system the actions apply to (the active one); none without an active system.
        std::optional<systems::WillowAddress> targetAddress;
        std::function<void()> onClose;
        std::function<void()> onImported;
    };

    IntegrationSection(state::Container& container, Options options, QWidget* parent = nullptr);
    ~IntegrationSection() override;

    [[nodiscard]] IntegrationSource source() const { return m_options.source; }
    [[nodiscard]] const std::optional<systems::WillowAddress>& targetAddress() const {
        return m_options.targetAddress;
    }
    [[nodiscard]] state::Container& container() const { return m_container; }

    // ---- Action state ---------------------------------------------------------------------------
    [[nodiscard]] const SectionActionState& actionState() const { return m_state; }
    [[nodiscard]] bool busy() const { return m_state.busy(); }
    void markBusy();
    void markIdleIfBusy();
    void markFailed(std::exception_ptr error);
    void markFailedText(const std::string& message);
    // Takes a failed state's line away (a newer failure shown elsewhere on the section replaces
    // it); nothing while idle or busy.
    void clearFailure();

    // PluralKit's sync direction: two-way when true.
    [[nodiscard]] bool twoWay() const { return m_twoWay; }
    void setTwoWay(bool twoWay);

    // The token field of the connect form (null for sources without one). Its text is the
    // section's token text, dropped with the section.
    [[nodiscard]] QLineEdit* tokenField() const { return m_tokenField; }
    void setTokenField(QLineEdit* field) { m_tokenField = field; }

    // The connect of the token form: runs the service's import through the sync notifier with
    // the trimmed token, waits until the notifier has settled (the review included), and on
    // success reads the token and last-sync providers again, reports the import and closes the
    // section. Nothing for a blank token or while busy.
    void startIntegrationImport();

    // Completes once the sync notifier is in none of its running states (at once when it is in
    // none already), or when the section goes away. The caller checks the section afterwards.
    [[nodiscard]] static QCoro::Task<void> awaitSyncSettled(QPointer<IntegrationSection> section);

    // An import of a file's bytes that answers the records it left out or changed.
    using FileImportRun = std::function<QCoro::Task<ImportSkips>(state::Container&, std::string)>;

    // Runs one of the file imports: picks the file, reads it and runs `import` with its bytes,
    // then reads the notifier's state: a failure goes to the failed line; a completed import is
    // reported, lists what it left out or changed over the page and closes the section.
    void runFileImport(std::vector<std::string> extensions, FileImportRun import);
    // The same for a JSON export: a .json file whose bytes must be UTF-8 (the decoder's failure
    // goes to the failed line and nothing is imported).
    void pickJsonFileAndImport(FileImportRun import);

    // The connected panel's actions. The sync button: a file-only source picks its next file,
    // the others run their sync; a failure or the sync notifier's failed outcome goes to the
    // failed line, any other outcome is reported and the section stays open. DISCONNECT removes
    // the source's connection and closes the section. Neither starts while busy.
    void syncIntegrationNow();
    void disconnectIntegration();
    // Opens the token recovery dialog when the source has a stored token now.
    void revealTokenForRecovery();
    // The companion-bot instance's panel of a companion-bot section; nothing for the others.
    void openSectionDashboard();

    // The header's row of icon buttons, before "Close" (for the actions of a connected source).
    [[nodiscard]] QHBoxLayout* headerActions() const { return m_headerActions; }
    // "Reveal token for recovery": shown while connected with a stored token, enabled while busy.
    [[nodiscard]] QToolButton* revealButton() const { return m_reveal; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* failureLabel() const { return m_failure; }
    // The connect area or connected panel shown now.
    [[nodiscard]] QWidget* body() const { return m_body; }
    [[nodiscard]] bool showsConnectedPanel() const { return m_connected; }
    // Reports an import or link that finished (the hub's callback).
    void reportImported();

signals:
    // The action state or the sync direction changed: every control redraws its enabled state.
    void actionStateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildBody();
    void showState();
    [[nodiscard]] QWidget* buildConnectArea();
    [[nodiscard]] QWidget* buildFileArea();
    [[nodiscard]] QWidget* buildPluralSpaceArea();
    // Marks the section busy and runs `action` detached; a failure it throws goes to the failed
    // line, and busy ends with it. The action checks the section it is given after each await.
    void runAction(const char* what,
                   std::function<QCoro::Task<void>(QPointer<IntegrationSection>)> action);
    void startFileImport(std::vector<std::string> extensions, FileImportRun import, bool jsonText);
    [[nodiscard]] QWidget* buildConnectedPanel();
    void readWritebackFlag();
    // A file-only source's picker extensions and import.
    struct FileImport {
        std::vector<std::string> extensions;
        FileImportRun run;
    };
    [[nodiscard]] FileImport fileImportFor(IntegrationSource source);

    state::Container& m_container;
    Options m_options;
    SectionActionState m_state;
    bool m_twoWay = true;
    bool m_connected = false;
    bool m_directionTouched = false;
    QLineEdit* m_tokenField = nullptr;
    QLabel* m_title;
    QHBoxLayout* m_headerActions;
    QToolButton* m_reveal;
    QToolButton* m_close;
    QVBoxLayout* m_bodySlot;
    QWidget* m_body = nullptr;
    QLabel* m_failure;
    std::shared_ptr<SharedResult<bool>> m_pendingSettle;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::importing::ui
