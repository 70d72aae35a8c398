/*
 * Sets up the appearance page in two stages: headings with empty holder columns at construction,
 * live settings blocks once a state container can be reached. The static sections() hands the
 * headings and holders to the base constructor, after which the holders are looked up by object
 * name. showEvent() tries for a container until it has one, then creates the binding and calls
 * buildBlocks(), which fills the holders through their layouts.
 */
#include "shell/ui/appearance_settings_page.h"

#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/settings_actions.h"
#include "shell/ui/appearance_settings_section.h"
#include "shell/ui/markdown_flavor_section.h"
#include "shell/ui/terminology_editor_card.h"
#include "table/ui/table_layout_section.h"
#include "widgets/setting_change.h"
#include "widgets/settings_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_switch_card.h"

namespace tambrel::shell::ui {

namespace {

// The object name is how the constructor finds the holder again, and buildBlocks() relies on the
// layout made here.
QWidget* host(const char* name) {
    auto* holder = new QWidget();
    holder->setObjectName(QLatin1String(name));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(12);
    return holder;
}

}  // namespace

// The base is built before any member, so sections() has to be static; the lookups that follow
// need the holders to be in the page's tree already.
AppearanceDisplayPage::AppearanceDisplayPage(QWidget* parent)
    : SettingsPage(tr("APPEARANCE & DISPLAY"), sections(), false, parent),
      m_appearanceHost(findChild<QWidget*>(QStringLiteral("appearanceHost"))),
      m_terminologyHost(findChild<QWidget*>(QStringLiteral("terminologyHost"))),
      m_spacesHost(findChild<QWidget*>(QStringLiteral("spacesHost"))),
      m_markdownHost(findChild<QWidget*>(QStringLiteral("markdownHost"))) {
    setObjectName(QStringLiteral("appearanceDisplayPage"));
}

std::vector<QWidget*> AppearanceDisplayPage::sections() {
    return {new widgets::SettingsHeader(tr("ACCESSIBILITY & APPEARANCE")),
            host("appearanceHost"),
            new widgets::SettingsHeader(tr("TERMINOLOGY")),
            host("terminologyHost"),
            new widgets::SettingsHeader(tr("SPACES")),
            host("spacesHost"),
            new widgets::SettingsHeader(tr("MARKDOWN")),
            host("markdownHost")};
}

void AppearanceDisplayPage::showEvent(QShowEvent* event) {
    // The binding doubles as the mark that the blocks exist: a show without a container leaves it
    // null and the next show tries again, while later shows add no second set.
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            m_binding = new tambrel::ui::ProviderBinding(this, *container);
            buildBlocks();
        }
    }
    SettingsPage::showEvent(event);
}

void AppearanceDisplayPage::buildBlocks() {
    state::Container& container = m_binding->container();
    m_appearance = new AppearanceSettingsSection(container);
    m_appearanceHost->layout()->addWidget(m_appearance);
    auto* layout = new table::ui::TableLayoutSection(container);
    m_appearanceHost->layout()->addWidget(new widgets::SettingsCard({layout}));

    m_terminology = new TerminologyEditorCard(container);
    m_terminologyHost->layout()->addWidget(m_terminology);
    m_markdown = new MarkdownFlavorSection(container);
    m_markdownHost->layout()->addWidget(m_markdown);

    state::Container* target = &container;
    // The switch starts from the value read here; the watch below keeps it in step with changes
    // made elsewhere.
    m_proxyTags = new widgets::SettingsSwitchCard(
        tr("Use proxy tags to author messages"), container.read(proxyTagAuthoringProvider),
        [this, target](bool on) {
            widgets::startSettingChange(this, setProxyTagAuthoring(*target, on), "settings",
                                        "proxy tag authoring change");
        });
    m_proxyTags->setObjectName(QStringLiteral("proxyTagAuthoringSwitch"));
    m_spacesHost->layout()->addWidget(m_proxyTags);
    widgets::SettingsSwitchCard* card = m_proxyTags;
    m_binding->watch(proxyTagAuthoringProvider, [card](const bool& on) { card->setValue(on); });
}

}  // namespace tambrel::shell::ui
