#include "table/ui/home_table.h"

#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "systems/system_session.h"
#include "table/table_arrangement_storage.h"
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
                     std::function<void()> refresh, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_containers(std::move(containers)),
      m_refresh(std::move(refresh)) {
    setObjectName(QStringLiteral("homeTable"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_viewed = container.listen(
        systems::viewAddressProvider,
        [this](const std::optional<graph::SystemId>& system) { showSystem(system); },
        immediately());
}

HomeTable::~HomeTable() {
    m_viewed.cancel();
    delete m_workspace;
}

void HomeTable::showSystem(const std::optional<graph::SystemId>& system) {
    const std::string key = homeTableStorageKey(
        system ? std::optional<std::string>(system->address.key()) : std::nullopt);
    if (m_workspace && key == m_key) return;
    m_key = key;
    delete m_workspace;
    TableWorkspace::Options options;
    options.containers = m_containers ? m_containers(key) : std::vector<TableContainerView>{};
    options.storageKey = key;
    options.storage = std::make_shared<TableArrangementStorage>(
        preferenceArrangementStorage(*m_container.read(preferenceStoreProvider)));
    options.initialIndex = kHomeInitialIndex;
    options.acceptsOpenRequests = true;
    options.swipeEnabled = true;
    options.onRefresh = m_refresh;
    m_workspace = new TableWorkspace(m_container, m_clock, std::move(options));
    layout()->addWidget(m_workspace);
    if (isVisible()) m_workspace->setFocus(Qt::OtherFocusReason);
}

std::function<QWidget*(const std::string&, std::function<QWidget*()>)> viewFilterWrap(
    state::Container& container, std::string tableKey) {
    return [&container, tableKey](const std::string& id,
                                  std::function<QWidget*()> content) -> QWidget* {
        return new ViewFilterHost(container, viewFilterKey(tableKey, id),
                                  [content](state::Container&, ViewFilters&) { return content(); });
    };
}

}  // namespace tambrel::table::ui
