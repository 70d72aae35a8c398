#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <functional>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "online/sync_status.h"

class QLabel;

namespace tambrel::online::ui {

// The sheet the sync status button opens: how sync is doing overall, one row per provider that
// reports anything, and what the cloud backup does. Rebuilds as the registry changes, and every
// 20 s while open says its times again ("2m ago"), so that they never go stale while nothing is
// reported. Deletes itself when closed.
//
// Requires: the container (and its clock) outlive the sheet. UI thread only.
class SyncStatusSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int64_t kRetimeMs = 20'000;

    SyncStatusSheet(state::Container& container, QWidget* parent);
    ~SyncStatusSheet() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A line whose words depend on the time.
    struct TimedLine {
        QPointer<QLabel> label;
        std::function<QString(int64_t nowMs)> text;
    };

    void rebuild();
    void armRetime();
    void retime();

    state::Container& m_container;
    Clock& m_clock;
    QWidget* m_body = nullptr;
    std::vector<TimedLine> m_timed;
    Clock::TimerId m_retime = 0;
};

SyncStatusSheet* showSyncStatusSheet(QWidget* context, state::Container& container);

// The screens the sheet's rows open with their "Open", by provider; the rooms that own those
// screens install them at start-up (a provider without one has no "Open"). The context is the
// sheet.
using SyncRowOpener = std::function<void(state::Container& container, QWidget* context)>;
struct SyncRowOpeners {
    std::map<SyncProviderId, SyncRowOpener> byProvider;
};
extern const state::Provider<SyncRowOpeners> syncRowOpenersProvider;

// What the online account screens show beside the status: "Server copy" or "No server copy" for
// the active system (nothing when the registry knows nothing of it).
[[nodiscard]] QWidget* newServerCopyCard(state::Container& container, QWidget* parent = nullptr);
// The 11-point line that says where integration connections are kept.
[[nodiscard]] QWidget* newConnectionsStorageLine(bool syncedThroughOnline,
                                                 QWidget* parent = nullptr);

}  // namespace tambrel::online::ui
