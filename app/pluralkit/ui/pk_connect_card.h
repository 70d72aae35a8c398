#pragma once

// The PluralKit connect of a screen that has no integrations panel (the onboarding systems
// stage): the token field, the sync direction and "CONNECT PLURALKIT". Connecting runs the pull
// through the sync notifier; when the pull waits for its review the card opens the review sheet
// and, after Apply, runs the apply (closing the sheet cancels the pull). The token is shown only
// as dots and never logged; the card keeps it only while it is in the field.

#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "core/state/state_container.h"
#include "systems/sync_notifier.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tambrel::pluralkit::ui {

class StagedReviewSheet;

class PkConnectCard : public QFrame {
    Q_OBJECT
public:
    struct Options {
        // Runs once an apply has completed.
        std::function<void()> onConnected;
    };

    PkConnectCard(state::Container& container, Options options, QWidget* parent = nullptr);
    ~PkConnectCard() override;

    [[nodiscard]] QLineEdit* tokenField() const { return m_token; }
    [[nodiscard]] QRadioButton* twoWayOption() const { return m_twoWay; }
    [[nodiscard]] QRadioButton* readOnlyOption() const { return m_readOnly; }
    [[nodiscard]] QPushButton* connectButton() const { return m_connect; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    // From the press until the pull was applied, failed or cancelled.
    [[nodiscard]] bool busy() const { return m_busy; }
    // The open review sheet, or null.
    [[nodiscard]] StagedReviewSheet* reviewSheet() const;

private:
    void startConnect();
    void onSyncState(const systems::SyncJobState& state);
    void openReview(const systems::SyncJobState& state);
    void setBusy(bool busy);

    state::Container* m_container;
    Options m_options;
    QLineEdit* m_token;
    QRadioButton* m_twoWay;
    QRadioButton* m_readOnly;
    QPushButton* m_connect;
    QLabel* m_status;
    bool m_busy = false;
    bool m_reviewing = false;
    int64_t m_reviewedSerial = -1;
    std::optional<state::Subscription> m_subscription;
};

}  // namespace tambrel::pluralkit::ui
