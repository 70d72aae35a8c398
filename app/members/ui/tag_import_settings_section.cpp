/*
 * Builds a card of five labelled switches and ties each one to a preference in both directions.
 * The constructor lays out the rows with default wording and no settings; the first show event
 * that finds a state container calls bind, which connects clicks to the preference setters and
 * watches the providers for the values to show. A click runs a setter inside a detached task,
 * which reports a refused save in a snack bar. Titles, switches and setters are matched by index
 * alone, so the constructor and bind must keep the same order.
 */
#include "members/ui/tag_import_settings_section.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <iterator>
#include <string>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/settings_actions.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::members::ui {

namespace {

QString autoCreateTitle(const Terminology& words) {
    return TagImportSettingsSection::tr("Auto-create %1 Tags").arg(toQString(words.memberSingular));
}

// The switch's setting applies at once; when the preferences refuse it, it lasts only until the
// app closes, and the person is told so where the switch is.
QCoro::Task<void> store(QPointer<TagImportSettingsSection> section, QCoro::Task<void> change) {
    // Only a refused save is handled here; an exception of another type leaves this coroutine and
    // goes on to the detached runner.
    try {
        co_await std::move(change);
        co_return;
    } catch (const shell::SettingNotSavedError& error) {
        logError("settings", std::string("tag setting change was not stored: ") + error.what());
    }
    // The section can be destroyed while the write is awaited. The QPointer is then null and the
    // failure is logged only.
    if (section) {
        widgets::showFailureSnackBar(
            section, TagImportSettingsSection::tr("Couldn't save this tag setting, so it applies "
                                                  "only until Tambrel closes. Switch it again to "
                                                  "retry."));
    }
}

}  // namespace

TagImportSettingsSection::TagImportSettingsSection(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tagImportSettingsSection"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // Index 0 is auto-create and 1 to 4 are the import sources. "Import SimplyPlural Tags" at
    // index 2 must therefore line up with sources[1] in bind.
    const QString titles[kSwitchCount] = {
        autoCreateTitle(Terminology::defaults()), tr("Import PluralKit Tags"),
        tr("Import SimplyPlural Tags"), tr("Import Florality Tags"), tr("Import Ampersand Tags")};
    for (size_t i = 0; i < kSwitchCount; ++i) {
        // The line goes in front of every row but the first, so five rows get four dividers.
        if (i > 0) {
            auto* line = new QFrame(this);
            widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
            column->addWidget(line);
        }
        auto* row = new QWidget(this);
        auto* rowLine = new QHBoxLayout(row);
        rowLine->setContentsMargins(16, 10, 16, 10);
        m_titles[i] = new QLabel(titles[i], row);
        m_titles[i]->setWordWrap(true);
        widgets::setTextRole(m_titles[i], widgets::TextColorRole::Primary);
        widgets::setTextStyle(m_titles[i], shell::TextRole::BodyLarge);
        rowLine->addWidget(m_titles[i], 1);
        m_switches[i] = new widgets::SwitchToggle(row);
        m_switches[i]->setObjectName(QStringLiteral("tagSwitch%1").arg(i));
        m_switches[i]->setAccessibleName(titles[i]);
        rowLine->addWidget(m_switches[i]);
        column->addWidget(row);
    }
}

// Show events come again whenever the section is hidden and shown, so m_bound keeps the
// connections and watches from being made twice. When no container is found the flag stays false
// and the next show tries again.
void TagImportSettingsSection::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (m_bound) return;
    if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
}

void TagImportSettingsSection::bind(state::Container& container) {
    m_bound = true;
    state::Container* target = &container;
    // Each switch sets its holder's state at once and stores it.
    auto bindSwitch = [this, target](widgets::SwitchToggle* toggle, auto change) {
        // The lambda keeps a raw pointer to the container, which must therefore live as long as
        // the switches can be clicked.
        connect(toggle, &widgets::SwitchToggle::clicked, this, [this, target, change](bool on) {
            startDetached(store(this, change(*target, on)), "settings", "tag setting change");
        });
    };
    bindSwitch(m_switches[0], shell::setAutoDefaultMemberTags);
    const shell::TagImportSource sources[] = {
        shell::TagImportSource::PluralKit, shell::TagImportSource::SimplyPlural,
        shell::TagImportSource::Florality, shell::TagImportSource::Ampersand};
    // Switch 0 is already bound, hence the shift by one: i = 0 ties PluralKit to switch 1 and i =
    // 3 ties Ampersand to switch 4.
    for (size_t i = 0; i < std::size(sources); ++i) {
        // The source is copied into the lambda because the local array is gone by the time a click
        // arrives.
        bindSwitch(m_switches[i + 1], [source = sources[i]](state::Container& c, bool on) {
            return shell::setImportTags(c, source, on);
        });
    }

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // The accessible name follows the title, so a screen reader speaks the same member word that
    // is on screen.
    binding->watch(terminologyProvider, [this](const Terminology& words) {
        m_titles[0]->setText(autoCreateTitle(words));
        m_switches[0]->setAccessibleName(autoCreateTitle(words));
    });
    binding->watch(autoDefaultMemberTagsProvider,
                   [this](const bool& on) { m_switches[0]->setChecked(on); });
    binding->watch(importTagsPluralkitProvider,
                   [this](const bool& on) { m_switches[1]->setChecked(on); });
    binding->watch(importTagsSimplyPluralProvider,
                   [this](const bool& on) { m_switches[2]->setChecked(on); });
    binding->watch(importTagsFloralityProvider,
                   [this](const bool& on) { m_switches[3]->setChecked(on); });
    binding->watch(importTagsAmpersandProvider,
                   [this](const bool& on) { m_switches[4]->setChecked(on); });
}

}  // namespace tambrel::members::ui
