#pragma once

// One-line views of a running import and of an integration's service import: what the step is
// doing, that it finished, or why it failed with the action that clears the failure.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "import/import_state.h"
#include "systems/sync_notifier.h"

class QLabel;
class QPushButton;

namespace tambrel::state {
class Container;
class Subscription;
}  // namespace tambrel::state

namespace tambrel::importing::ui {

// The text of a sync job state, none for the states the line leaves empty. `memberWordPlural` is
// the user's member word, plural and lower-case, for a progress report without its own label.
[[nodiscard]] std::optional<QString> serviceSyncText(const systems::SyncJobState& state,
                                                     const QString& memberWordPlural);

// Follows the ImportNotifier: the running step's text, "Import complete!", or the failure in the
// danger colour with "Retry", which sets the import back to idle. Hidden (no room taken) while
// the import is idle.
class ImportStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit ImportStatusLine(state::Container& container, QWidget* parent = nullptr);
    ~ImportStatusLine() override;

    [[nodiscard]] QString text() const;
    [[nodiscard]] QPushButton* retryButton() const { return m_retry; }

private:
    void show(const ImportState& state);

    state::Container& m_container;
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_retry;
    std::unique_ptr<state::Subscription> m_watch;
};

// Follows the SyncNotifier's job state the same way: a failure with "Dismiss" (back to idle),
// "Sync complete!", or the running step. Empty (but in place) for every other state.
class ServiceSyncStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit ServiceSyncStatusLine(state::Container& container, QWidget* parent = nullptr);
    ~ServiceSyncStatusLine() override;

    [[nodiscard]] QString text() const;
    [[nodiscard]] QPushButton* dismissButton() const { return m_dismiss; }
    // While this holds when a sync fails, the failure is left to the place that says it already
    // (an integration section running the action), so that it is not said twice.
    void setFailureShownElsewhere(std::function<bool()> shownElsewhere) {
        m_shownElsewhere = std::move(shownElsewhere);
    }

private:
    void show(const systems::SyncJobState& state);

    state::Container& m_container;
    std::function<bool()> m_shownElsewhere;
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_dismiss;
    std::unique_ptr<state::Subscription> m_watch;
};

}  // namespace tambrel::importing::ui
