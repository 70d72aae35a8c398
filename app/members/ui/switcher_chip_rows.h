#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPoint>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <vector>

#include "willow/willow_address.h"

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QMouseEvent;

namespace tambrel::state {
class Container;
}

namespace tambrel {
class SwitcherControllerNotifier;
}

namespace tambrel::members::ui {

// The identity chips above the switcher's list: "All", one chip per identity (most recently
// changed first; a globe for the active identity when it fans in online) and "Identity" to
// create one; with no identities only "Create identity". Tapping an identity makes it active and
// turns the identity filter on; "All" turns it off. A long press (or a right click) on an
// identity opens its menu. With an active identity, "Roster" opens the combined roster.
//
// Requires: `container` outlives the row. UI thread only.
class IdentityChipRow : public QWidget {
    Q_OBJECT
public:
    IdentityChipRow(state::Container& container, QWidget* parent = nullptr);

signals:
    // The roster was asked for: the switcher closes first.
    void rosterRequested();

private:
    void rebuild();

    state::Container& m_container;
    QHBoxLayout* m_row;
};

// The system kind chips: one per kind the developer settings let through, selected while its
// kind is in the switcher's kind filter. Tapping one toggles its kind and stores the filter.
class SystemKindFilterRow : public QWidget {
    Q_OBJECT
public:
    SystemKindFilterRow(state::Container& container, QWidget* parent = nullptr);

private:
    void rebuild();

    state::Container& m_container;
    QHBoxLayout* m_row;
};

// A lock and the number of credentials of a system, or a dimmed open lock without any.
class SystemLockBadge : public QWidget {
    Q_OBJECT
public:
    SystemLockBadge(state::Container& container, willow::WillowAddress address,
                    QWidget* parent = nullptr);
    [[nodiscard]] int credentialCount() const { return m_count; }

private:
    void showCount(int count);

    int m_count = -1;
    QLabel* m_icon;
    QLabel* m_text;
};

// The last row of the switcher: "Create new <system word>…", running `onCreate`.
class CreateSystemRow : public QWidget {
    Q_OBJECT
public:
    CreateSystemRow(const QString& systemWordLower, std::function<void()> onCreate,
                    QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onCreate;
};

// Asks "Name this identity" and creates an identity of that name, holding the active system
// when there is one; a blank name creates nothing. Requires: `container` outlives the task.
QCoro::Task<void> createIdentityFromPrompt(QWidget* context, state::Container& container);

// The menu of one identity at a global position: rename, delete, and unbinding each system.
QCoro::Task<void> showIdentityMenu(QWidget* context, state::Container& container, QPoint at,
                                   std::string identityId);

// Sets and stores the kind filter; true once it is stored. A failure to store it is logged and
// answered with false, never thrown: the filter applies either way.
QCoro::Task<bool> saveSwitcherKindFilter(SwitcherControllerNotifier& controller,
                                         std::vector<std::string> kinds);

}  // namespace tambrel::members::ui
