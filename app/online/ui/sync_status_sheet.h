#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <map>

#include "core/state/state_container.h"
#include "online/sync_status.h"

namespace tambrel::online::ui {

// The sheet the sync status button opens: how sync is doing overall, one row per provider that
// reports anything, and what the cloud backup does. Rebuilds as the registry changes. Deletes
// itself when closed.
class SyncStatusSheet : public QDialog {
    Q_OBJECT
public:
    SyncStatusSheet(state::Container& container, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    state::Container& m_container;
    QWidget* m_body = nullptr;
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
