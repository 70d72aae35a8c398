#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>

#include "core/state/state_container.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui
namespace tambrel::widgets {
class SmallSpinner;
}

namespace tambrel::tags::ui {

// The pull of the system's groups from PluralKit that the groups list offers: it runs the pull
// for the container and answers the sentence to show when it is done (empty: nothing to say).
// It may throw; the page shows the failure. The PluralKit screens install it; while none is
// installed the list offers no pull.
using PkGroupsPull = std::function<QCoro::Task<QString>(state::Container& container)>;
extern const state::Provider<PkGroupsPull> pkGroupsPullProvider;

// The groups list on "/groups": every group of the viewed system (a round avatar in its colour
// with its icon or initial, its label, its description on one line), a tap opening the group's
// editor; "New group" opens "/group/new" and "Pull from PluralKit" pulls the groups.
//
// Binds to its window's container on first show (or through bind()). UI thread only.
class GroupsPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupsPage(QWidget* parent = nullptr);
    ~GroupsPage() override;

    void bind(state::Container& container);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QToolButton* pullButton() const { return m_pull; }
    [[nodiscard]] QToolButton* newButton() const { return m_new; }
    [[nodiscard]] widgets::SmallSpinner* pullRing() const { return m_ring; }
    [[nodiscard]] QWidget* body() const { return m_body; }

    // What the pull button does: runs the installed pull, busy while it runs.
    QCoro::Task<void> pull();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refreshPull();

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    bool m_busy = false;
    QToolButton* m_pull = nullptr;
    widgets::SmallSpinner* m_ring = nullptr;
    QToolButton* m_new = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

// The first user-perceived character of `label` in upper case, or "?" for an empty label.
[[nodiscard]] QString groupInitial(const QString& label);

// Adds "/groups", "/group/new" and "/group/:id/edit" to `screens`.
void addGroupScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::tags::ui
