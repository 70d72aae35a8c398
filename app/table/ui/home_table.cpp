/*
 * Keeps one table workspace in step with the viewed system. The subscription made at the end of
 * the constructor calls showSystem() at once and on each change; that works out the storage key,
 * retires the workspace on show and either calls makeWorkspace() or, while hidden, leaves a mark
 * for showEvent(). m_key holds the wanted key even while no workspace exists. The tour's callbacks
 * reach whichever workspace is current through a QPointer to the table, so they do nothing once it
 * is gone.
 */
#include "table/ui/home_table.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>
#include <utility>

#include "core/preferences/preference_notifier.h"
#include "systems/system_session.h"
#include "table/table_arrangement_storage.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_tour_host.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"

namespace tambrel::table::ui {

namespace {

// The container opened on a first start: the member deck, after the front.
constexpr int kHomeInitialIndex = 1;

state::ListenOptions immediately() {
    state::ListenOptions options;
    options.fireImmediately = true;
    return options;
}

}  // namespace

HomeTable::HomeTable(state::Container& container, Clock& clock, Containers containers,
                     std::function<void()> refresh, QWidget* parent, bool guidedTour)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_containers(std::move(containers)),
      m_refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("homeTable"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const TableScreenHooks* hooks = guidedTour ? tableScreenHooksOf(this) : nullptr;
    if (hooks && hooks->tourFrame) {
        QPointer<HomeTable> self(this);
        TableTourHost host;
        host.prepareStep = [self](std::optional<std::string> scene) -> QCoro::Task<void> {
            if (!self || !self->m_workspace) co_return;
            // Nothing of the table is touched after the co_await, as it may be gone when the task
            // resumes.
            QCoro::Task<void> showing = self->m_workspace->state().showSourceForTour(scene);
            co_await std::move(showing);
        };
        host.tourEnded = [self] {
            if (self && self->m_workspace) self->m_workspace->state().restoreArrangementAfterTour();
        };
        m_tourFrame = hooks->tourFrame(container, clock, std::move(host));
    }
    if (m_tourFrame) layout->addWidget(m_tourFrame);
    // Last in the constructor, because the immediate call runs showSystem(), which needs the
    // layout and the tour frame.
    m_viewed = container.listen(
        systems::viewAddressProvider,
        [this](const std::optional<graph::SystemId>& system) { showSystem(system); },
        immediately());
}

HomeTable::~HomeTable() {
    // Cancelled first so that no change of system builds a workspace during teardown; the
    // workspace is then deleted while the members it was made from still exist, not later by the
    // QWidget destructor.
    m_viewed.cancel();
    delete m_workspace;
}

void HomeTable::showSystem(const std::optional<graph::SystemId>& system) {
    const std::string key = homeTableStorageKey(
        system ? std::optional<std::string>(system->address.key()) : std::nullopt);
    if ((m_workspace || m_workspaceDue) && key == m_key) return;
    m_key = key;
    TableWorkspace* replaced = std::exchange(m_workspace, nullptr);
    if (replaced) {
        // Taken out of the layout but still a child, so it is deleted with the table if that goes
        // first.
        replaced->parentWidget()->layout()->removeWidget(replaced);
        replaced->retire();
    }
    // On the first call there is neither a replaced workspace nor a mark, so the first one is
    // built even though the table is not visible yet.
    if (!isVisible() && (replaced || m_workspaceDue)) {
        m_workspaceDue = true;
        return;
    }
    makeWorkspace();
    // Last among the children, so that a look-up of the table's pieces by type meets the new
    // workspace's before the old one's while that is still being taken down.
    if (replaced) replaced->raise();
}

void HomeTable::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_workspaceDue) return;
    m_workspaceDue = false;
    makeWorkspace();
}

void HomeTable::makeWorkspace() {
    const std::string& key = m_key;
    TableWorkspace::Options options;
    options.containers = m_containers ? m_containers(key) : std::vector<TableContainerView>{};
    options.storageKey = key;
    options.storage = std::make_shared<TableArrangementStorage>(
        preferenceArrangementStorage(*m_container.read(preferenceStoreProvider)));
    options.initialIndex = kHomeInitialIndex;
    options.acceptsOpenRequests = true;
    options.swipeEnabled = true;
    options.onRefresh = m_refresh;
    // Made in its place, so that it finds the screens' hooks from its first build.
    QWidget* place = m_tourFrame && m_tourFrame->layout() ? m_tourFrame : this;
    m_workspace = new TableWorkspace(m_container, m_clock, std::move(options), place);
    place->layout()->addWidget(m_workspace);
    if (isVisible()) m_workspace->setFocus(Qt::OtherFocusReason);
    emit workspaceChanged();
}

}  // namespace tambrel::table::ui
