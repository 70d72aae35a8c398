/*
 * Shows a list of namespace ids as rows, each with a mark for the current system, the name the
 * system has on this device and a shortened id. The rows come from rebuild(), which the
 * constructor ties to the registry's version, so a registry change can turn "Not on this device"
 * into a name or back. Ids unknown to the registry can be removed one by one or together. Removal
 * is left to the action the owner supplies: pressing a button only calls it, and the list of ids
 * held here does not change.
 */
#include "online/ui/online_systems_list.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::online::ui {

namespace {

// For display only: matching, object names and removal use the full id, so two ids that share
// their first 8 characters look alike in the list.
constexpr size_t kShownIdLength = 8;

// The name of the system on this device whose namespace id is `id`.
std::optional<std::string> localName(const systems::SystemRegistry* registry,
                                     const std::string& id) {
    // Without a registry no id has a name, so every row reads as not on this device.
    if (registry == nullptr) return std::nullopt;
    for (const systems::SystemRegistryEntry& entry : registry->entries()) {
        // An exact text comparison: an id written in another letter case would count as not on
        // this device.
        if (entry.address.namespace_hex() == id) return entry.name;
    }
    return std::nullopt;
}

}  // namespace

OnlineSystemsList::OnlineSystemsList(state::Container& container, std::vector<std::string> ids,
                                     std::optional<willow::WillowAddress> current,
                                     RemoveAction onRemove, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_ids(std::move(ids)),
      m_current(std::move(current)),
      m_onRemove(std::move(onRemove)),
      m_rows(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("onlineSystemsList"));
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, systems::registryVersionProvider);
}

void OnlineSystemsList::setRemoveAction(RemoveAction onRemove) {
    // The click handlers read m_onRemove when pressed, so a new action reaches the existing
    // buttons without a rebuild. An empty action disables them.
    m_onRemove = std::move(onRemove);
    const bool enabled = static_cast<bool>(m_onRemove);
    for (QToolButton* button : m_removeButtons) button->setEnabled(enabled);
    if (m_removeAll != nullptr) m_removeAll->setEnabled(enabled);
}

void OnlineSystemsList::rebuild() {
    // Forgotten before the rows go, since setRemoveAction() walks these pointers and would
    // otherwise reach deleted buttons.
    m_removeButtons.clear();
    m_removeAll = nullptr;
    // takeAt() returns null once the layout is empty, which ends the loop. It hands over the
    // layout item, which must be deleted here apart from its widget.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so without this the old row would stay visible
            // among the new ones.
            w->hide();
            w->deleteLater();  // a button of the old rows may be the one being pressed
        }
        delete item;
    }
    const std::shared_ptr<systems::SystemRegistry> registry =
        m_container.read(systems::systemRegistryProvider);
    const std::string currentId = m_current ? m_current->namespace_hex() : std::string();
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const bool enabled = static_cast<bool>(m_onRemove);
    std::vector<std::string> missing;
    for (const std::string& id : m_ids) {
        // With no current system currentId is empty; the first test keeps an empty id from being
        // marked as current.
        const bool isCurrent = !currentId.empty() && id == currentId;
        const std::optional<std::string> name = localName(registry.get(), id);
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("onlineSystem:") + toQString(id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto* mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("currentMark"));
        mark->setPixmap(widgets::iconPixmap(
            isCurrent ? widgets::IconKind::RadioChecked : widgets::IconKind::RadioUnchecked,
            widgets::toQColor(look.textTertiary), 18, devicePixelRatioF()));
        mark->setAccessibleName(isCurrent ? tr("Current system") : QString());
        line->addWidget(mark);
        auto* title = new QLabel(name ? toQString(*name) : tr("Not on this device"), row);
        title->setObjectName(QStringLiteral("systemName"));
        widgets::setTextRole(
            title, name ? widgets::TextColorRole::Primary : widgets::TextColorRole::Tertiary);
        line->addWidget(title, 1);
        const std::string shown = id.size() > kShownIdLength ? id.substr(0, kShownIdLength) : id;
        auto* idLabel = new QLabel(toQString(shown), row);
        idLabel->setObjectName(QStringLiteral("systemId"));
        widgets::setTextRole(idLabel, widgets::TextColorRole::Tertiary);
        widgets::setTextStyle(idLabel, shell::TextRole::BodySmall, 11);
        line->addWidget(idLabel);
        // The current system gets no remove button even when the registry lacks it, and it is not
        // counted in `missing`. With ids A (on the device), B (current, absent), C and D (absent),
        // `missing` is C and D.
        if (!name && !isCurrent) {
            missing.push_back(id);
            auto* remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("removeOnlineSystem"));
            remove->setAutoRaise(true);
            remove->setIcon(
                widgets::icon(widgets::IconKind::Close, widgets::toQColor(look.textSecondary), 18));
            remove->setToolTip(tr("Remove from list"));
            remove->setAccessibleName(tr("Remove from list"));
            remove->setEnabled(enabled);
            // `id` is captured by copy, because the handler runs long after the loop's reference
            // is gone.
            connect(remove, &QToolButton::clicked, this, [this, id] {
                if (m_onRemove) m_onRemove({id});
            });
            m_removeButtons.push_back(remove);
            line->addWidget(remove);
        }
        m_rows->addWidget(row);
    }
    // A single missing system has its own row button, so the joint one appears from two on. It
    // sits in the same layout as the rows, so the next rebuild clears it with them.
    if (missing.size() >= 2) {
        m_removeAll = new QPushButton(
            tr("Remove all %1 not on this device").arg(static_cast<qsizetype>(missing.size())),
            this);
        m_removeAll->setObjectName(QStringLiteral("removeAllOnlineSystems"));
        widgets::setButtonRole(m_removeAll, widgets::ButtonRole::Text);
        m_removeAll->setEnabled(enabled);
        connect(m_removeAll, &QPushButton::clicked, this, [this, missing] {
            if (m_onRemove) m_onRemove(missing);
        });
        m_rows->addWidget(m_removeAll, 0, Qt::AlignLeft);
    }
}

}  // namespace tambrel::online::ui
