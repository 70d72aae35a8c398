#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/system_address.h"
#include "systems/sync_notifier.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace tambrel::members::ui {

// "Resolve" a member's field conflicts: per field the member's own value and each source's
// incoming value with "Keep mine" and "Take", and the sweeps "Keep all mine" and "Take all from "
// a source; "All differences resolved." with "Done" once none is left. One action at a time.
// Deletes itself when closed.
//
// Requires: the scope's notifier outlives the sheet. UI thread only.
class FieldConflictResolverSheet : public QDialog {
    Q_OBJECT
public:
    // Each way of the glow, forth and back without end.
    static constexpr int kPulseMs = 1100;

    FieldConflictResolverSheet(systems::SyncScope scope, std::string memberId,
                               QWidget* parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* count() const { return m_count; }

    // The actions of the buttons.
    QCoro::Task<void> take(std::string field, std::string source);
    QCoro::Task<void> keep(std::string field, std::string source);
    QCoro::Task<void> takeAllFrom(std::string source);
    QCoro::Task<void> keepAllMine();

    void reload();

private:
    void start(std::function<QCoro::Task<void>()> action);
    [[nodiscard]] Json conflicts() const;
    // Field -> its sources, both in text order.
    [[nodiscard]] std::map<std::string, std::vector<std::string>> conflictSources() const;

    systems::SyncScope m_scope;
    std::string m_memberId;
    bool m_busy = false;
    QLabel* m_title;
    QLabel* m_count;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_column;
    QVariantAnimation* m_pulse = nullptr;
};

}  // namespace tambrel::members::ui
