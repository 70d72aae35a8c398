/*
 * Builds the settings card that switches Discord publishing on or off, previews what would be
 * shared and reports how publishing went. The constructor creates the widgets once; rebuild then
 * fills them from the providers whenever one of those changes. Input goes the other way: the
 * switch writes the enabled provider and the retry button flushes the presence, and the resulting
 * provider changes update the card. Both actions finish in coroutines that may outlive the card,
 * so they hold it through a QPointer.
 */
#include "services/ui/discord_presence_settings_card.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "services/discord/discord_presence.h"
#include "services/ui/discord_activity_preview.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "services/ui/wrapped_label.h"
#include "widgets/look.h"
#include "widgets/settings_switch_card.h"
#include "widgets/switch_toggle.h"

namespace tambrel::services::ui {

DiscordPresenceSettingsCard::DiscordPresenceSettingsCard(state::Container& container,
                                                         QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("discordPresenceSettingsCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    m_title = newWrappedLabel(this, widgets::TextColorRole::Primary, shell::TextRole::TitleMedium);
    m_title->setObjectName(QStringLiteral("discordPresenceTitle"));
    column->addWidget(m_title);
    auto* explanation =
        newWrappedLabel(this, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    explanation->setText(tr("Publishes whoever is currently fronting to your Discord profile, "
                            "and updates it when you switch."));
    column->addWidget(explanation);

    // The loader is read once and kept by the preview; its provider is not among those that
    // trigger rebuild, so a later change would not reach this card.
    m_preview = new DiscordActivityPreview(container.read(previewPictureLoaderProvider), this);
    column->addWidget(m_preview);

    // The empty title and the off state are placeholders that rebuild replaces with the current
    // wording and the stored value.
    m_switch = new widgets::SettingsSwitchCard(QString(), false, [this](bool on) { toggle(on); },
                                               this);
    m_switch->setObjectName(QStringLiteral("discordPresenceSwitch"));
    column->addWidget(m_switch);
    m_saveError = newWrappedLabel(this, widgets::TextColorRole::Danger, shell::TextRole::BodySmall);
    m_saveError->setObjectName(QStringLiteral("discordPresenceSaveError"));
    m_saveError->setText(tr("Couldn't save this setting — the preferences file refused it. "
                            "It applies until Tambrel restarts."));
    // Only toggle shows or hides this message. Since rebuild leaves it alone, it survives a change
    // of fronters and stays until the switch is used again.
    m_saveError->hide();
    column->addWidget(m_saveError);

    // The status text and the retry button share one widget, so rebuild can hide both in a single
    // call while publishing is off.
    m_statusRow = new QWidget(this);
    auto* statusLine = new QHBoxLayout(m_statusRow);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(8);
    m_status = newWrappedLabel(m_statusRow, widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium);
    m_status->setObjectName(QStringLiteral("discordPresenceStatus"));
    statusLine->addWidget(m_status, 1);
    m_tryAgain = new QPushButton(tr("Try again"), m_statusRow);
    m_tryAgain->setObjectName(QStringLiteral("discordPresenceTryAgain"));
    m_tryAgain->setIcon(
        widgets::lookIcon(widgets::IconKind::Restart, &shell::ThemeLook::accent, 18));
    widgets::setButtonRole(m_tryAgain, widgets::ButtonRole::Text);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { tryAgain(); });
    statusLine->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    column->addWidget(m_statusRow);

    auto* note = new QFrame(this);
    note->setObjectName(QStringLiteral("discordPresenceNote"));
    widgets::setSurfaceRole(note, widgets::SurfaceRole::Raised);
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->setContentsMargins(12, 10, 12, 10);
    auto* noteText = newWrappedLabel(note, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    noteText->setText(tr("Turning this on shares the names of whoever is fronting and the leading "
                         "fronter\u2019s profile picture. Anyone who can see your Discord profile "
                         "can see them."));
    noteLayout->addWidget(noteText);
    column->addWidget(note);
    // Taller than its rows (a page that stretches it): the room goes below them.
    column->addStretch(1);

    // Registered after the widgets exist, because rebuild uses them without null checks. The list
    // names each provider that rebuild reads; one read there but left out here would leave the
    // card showing old values when it changes.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, discordPresenceEnabledProvider,
                       discordPresenceStatusProvider, terminologyProvider,
                       fronts::currentFrontersProvider, fronts::liveCustomFrontsProvider,
                       systems::systemProvider);
}

// Works out the whole card from the providers' current values, so it does not matter which of them
// changed. Running it often costs little for pictures already loaded, as the preview skips an
// unchanged address.
void DiscordPresenceSettingsCard::rebuild() {
    const Terminology& terms = m_container.read(terminologyProvider);
    // The term is put in lower case because it lands inside a sentence: "Front" gives "Show front
    // on Discord".
    const QString front =
        toQString(Terminology::word(terms.frontSingular, TerminologyCase::Lower));
    m_title->setText(tr("Show %1 on Discord").arg(front));
    m_switch->titleLabel()->setText(tr("Publish %1").arg(front));
    // The toggle is a separate widget from its title label, so it gets the same words for screen
    // readers.
    m_switch->toggle()->setAccessibleName(tr("Publish %1").arg(front));

    const auto fronters = m_container.read(fronts::currentFrontersProvider);
    const auto custom = m_container.read(fronts::liveCustomFrontsProvider);
    // Both lists are needed. With only one loaded, the preview could say there is no activity
    // although a fronter is still missing from the data. The value() calls below also rely on this
    // check.
    const bool ready = fronters.hasData() && custom.hasData();
    FrontPresence presence;
    if (ready) {
        // Stays empty if reading the system throws. The preview is still ready then, only without
        // the system's name and picture, because the fronters alone are enough for a presence.
        std::optional<graph::SystemProfile> system;
        try {
            system = m_container.read(systems::systemProvider);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "DiscordPresence", std::string("system unreadable: ") + e.what());
        }
        presence = buildFrontPresence(custom.value(), fronters.value(),
                                      system ? system->avatarUrl : std::nullopt,
                                      system ? std::optional<std::string>(system->name)
                                             : std::nullopt);
    }
    // When not ready, the presence passed is an empty one, and the preview ignores it.
    m_preview->setContent(presence, ready);

    const bool on = m_container.read(discordPresenceEnabledProvider);
    m_switch->setValue(on);
    m_statusRow->setVisible(on);
    const auto report = m_container.read(discordPresenceStatusProvider);
    bool retry = false;
    // No report yet means there is no outcome to judge, so the text says waiting and retry stays
    // false.
    if (!report) {
        m_status->setText(tr("Waiting for Discord…"));
    } else {
        // There is no default case: a status added to the enum without a case here would keep the
        // previous text and hide the retry button.
        switch (report->outcome.status) {
            case DiscordPresenceStatus::Published:
                m_status->setText(tr("Discord accepted your activity"));
                break;
            case DiscordPresenceStatus::Cleared:
                m_status->setText(tr("No activity to share"));
                break;
            // Retrying is offered for this outcome and for Failed. Published and Cleared are both
            // finished results, so the button stays hidden for them.
            case DiscordPresenceStatus::Unavailable:
                m_status->setText(tr("Open Discord to share your activity"));
                retry = true;
                break;
            case DiscordPresenceStatus::Failed:
                m_status->setText(tr("Activity could not be shared. Try reconnecting Discord."));
                retry = true;
                break;
        }
    }
    m_tryAgain->setVisible(retry);
}

void DiscordPresenceSettingsCard::toggle(bool on) {
    // Removes the message of an earlier attempt, so that one shown afterwards belongs to a write
    // that was refused.
    m_saveError->hide();
    // Passed to the coroutine as a parameter, not captured. Parameters are copied into the
    // coroutine's frame, while captures live in the temporary lambda, which is gone by the time
    // the coroutine resumes.
    QPointer<DiscordPresenceSettingsCard> self(this);
    // Fire and forget: the state changes at once; only a refused write comes back here.
    [](QPointer<DiscordPresenceSettingsCard> card, bool value) -> QCoro::Task<void> {
        // Starts as false so that an exception counts as a refused write and shows the same
        // message.
        bool stored = false;
        try {
            // The card is used here without a check because this part runs before the first
            // suspension, while toggle is still on the stack. After the await the card may have
            // been destroyed, hence the test before the message is shown.
            auto storing = card->m_container.notifier(discordPresenceEnabledProvider).set(value);
            stored = co_await std::move(storing);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "DiscordPresence",
                std::string("storing the switch failed: ") + e.what());
        }
        if (card && !stored) card->m_saveError->show();
    }(self, on);
}

void DiscordPresenceSettingsCard::tryAgain() {
    const auto run = flushDiscordPresence(m_container);
    // No run means there is nothing to wait for, so the button stays enabled.
    if (!run) return;
    // Blocks further clicks until the run completes. A rebuild in the meantime changes only the
    // button's visibility, not its enabled state, so it cannot lift this early.
    m_tryAgain->setEnabled(false);
    // The completion is taken by value so that it lives in the coroutine's frame for the whole
    // wait, after the local run is gone.
    [](QPointer<DiscordPresenceSettingsCard> card, PublishCompletion completion) -> QCoro::Task<void> {
        auto waiting = completion.wait();
        co_await std::move(waiting);
        if (card) card->m_tryAgain->setEnabled(true);
    }(QPointer<DiscordPresenceSettingsCard>(this), *run);
}

}  // namespace tambrel::services::ui
