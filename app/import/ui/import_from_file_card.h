#pragma once

// The import-from-file card of the onboarding systems stage: picks a file, asks whether it goes
// into the open system or becomes a new one, runs the import with its review, creates the new
// system from the pending identity once the file went through it, and tells the outcome (the
// completion callback, or a snack bar).

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/preferences/terminology.h"
#include "import/file_import.h"
#include "import/import_sections.h"
#include "import/import_state.h"
#include "systems/system_registry_entry.h"

class QLabel;

namespace tambrel::state {
class Container;
class Subscription;
}  // namespace tambrel::state

namespace tambrel::widgets {
class LabeledTapSurface;
class SmallSpinner;
}  // namespace tambrel::widgets

namespace tambrel::importing::ui {

// What the file is, as the review names it: "PluralKit export", "Ampersand backup", "portable
// document from Octocon".
[[nodiscard]] QString importSourceText(const ImportSource& source);
// A section's count in the user's words: "3 members", "12 switches", "1 note".
[[nodiscard]] QString importSectionCountText(const std::string& section, int64_t count,
                                             const ImportSource& source, const Terminology& words);
// The review's lead: what the file is and holds, the lists it holds that nothing brings in, and
// that nothing is imported until Apply.
[[nodiscard]] QString importReviewSubtitle(const ImportPayload& payload, const ImportSource& source,
                                           const Terminology& words);

// The spinner and the text of the running import state (only the spinner for the others).
class ImportProgressLabel : public QWidget {
    Q_OBJECT
public:
    explicit ImportProgressLabel(QWidget* parent = nullptr);
    void showState(const ImportState& state);
    [[nodiscard]] QString text() const;

private:
    widgets::SmallSpinner* m_spinner;
    QLabel* m_text;
};

class ImportFromFileCard : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Runs after an import that went through.
        std::function<void()> onImported;
        // A file was already imported in this flow.
        bool imported = false;
        // The system the flow is for; none: the registry's active one.
        std::optional<systems::WillowAddress> target;
        // Runs when the person declined a file handed to the program (Cancel on whether it goes
        // into the open system, or on what came after that question): nothing was imported, and
        // the visit opened for the file may close again.
        std::function<void()> onHandedInDeclined;
    };

    ImportFromFileCard(state::Container& container, Options options, QWidget* parent = nullptr);
    ~ImportFromFileCard() override;

    void setImported(bool imported);
    [[nodiscard]] bool importing() const { return m_importing; }
    // Whether the last file that went through was merged into a system already on the device
    // (rather than becoming a system of its own).
    [[nodiscard]] bool lastImportMerged() const { return m_lastImportMerged; }
    [[nodiscard]] ImportProgressLabel* progressLabel() const { return m_progress; }

    // Opens the file picker and imports the chosen file; nothing while an import runs.
    void pickImportFile();
    // The whole import of one file's bytes; nothing while another runs. `openSystem` is the
    // system that was open when the file was handed in (the visit may have closed it since):
    // the merge-or-new question names it, as it names the active system otherwise.
    QCoro::Task<void> importPickedFile(std::string bytes, QString fileName,
                                       std::optional<systems::WillowAddress> openSystem = {});
    // Reads the file at `path` on a worker and imports it; a file that cannot be opened or is
    // over 32 MB is said on the card instead.
    QCoro::Task<void> importPath(QString path,
                                 std::optional<systems::WillowAddress> openSystem = {});

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    state::Container& m_container;
    Options m_options;
    bool m_importing = false;
    bool m_lastImportMerged = false;
    // The import about to start is of the file handed in at creation.
    bool m_handedIn = false;
    // A handed-in file taken at creation, imported once the card is shown.
    std::optional<PendingFileImport> m_pending;
    widgets::LabeledTapSurface* m_surface;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_caption;
    ImportProgressLabel* m_progress;
    std::unique_ptr<state::Subscription> m_stateWatch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::importing::ui
