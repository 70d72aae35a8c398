/*
 * Shows one companion bot instance's connect area and runs its browser sign-in. The constructor
 * chooses the face once, from the availability read at that time, and only the ready face gets
 * buttons. A click runs startLink, which marks the section busy and starts a detached task; the
 * steps that task reports and the section's own state changes both lead to refresh, which sets the
 * label and the cancel button. The task can outlive the card and the section, so it reaches both
 * through guarded pointers.
 */
#include "import/ui/companion_bot_link_card.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "companion_bot/ui/tallowquill_instance_card.h"
#include "core/async/task_helpers.h"
#include "core/text.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/integration_section.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {

TallowquillLinkCard::TallowquillLinkCard(IntegrationSection& section, QWidget* parent)
    : QWidget(parent), m_section(section) {
    setObjectName(QStringLiteral("tallowquillLinkCard"));
    const IntegrationSource source = section.source();
    const QString name = catalogueName(source);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("tallowquillLinkText"));
    m_text->setWordWrap(true);
    widgets::setTextStyle(m_text, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_text, widgets::TextColorRole::Secondary);
    column->addWidget(m_text);
    // Read once: a later change of the provider does not change the face of a card that already
    // exists.
    const CompanionBotLink link = section.container().read(companionBotLinkProvider);
    switch (companionBotAvailability(link, source)) {
        case CompanionBotAvailability::Ready:
            m_text->setText(tr("Sign in with %1 to keep its auto-proxy pointed at whoever you have "
                               "fronting here. Opens your browser; nothing to paste.")
                                .arg(name));
            m_link = new QPushButton(catalogueText(integrationCatalogue(source).actionLabel), this);
            m_link->setObjectName(QStringLiteral("integrationMainButton"));
            setSourceButtonLook(m_link, source);
            connect(m_link, &QPushButton::clicked, this, [this] { startLink(); });
            column->addWidget(m_link);
            // The cancel button exists only when the room supplies a way to cancel, so refresh has
            // to check m_cancel even on the ready face.
            if (link.cancelLink) {
                m_cancel = new QPushButton(tr("CANCEL SIGN-IN"), this);
                m_cancel->setObjectName(QStringLiteral("integrationCancelSignIn"));
                widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
                // The hook is copied into the connection, so the button keeps the one read at
                // construction, while startLink reads the provider again at each click.
                connect(m_cancel, &QPushButton::clicked, this,
                        [this, cancel = link.cancelLink] { cancel(m_section.source()); });
                column->addWidget(m_cancel);
            }
            connect(&section, &IntegrationSection::actionStateChanged, this, [this] { refresh(); });
            // Brings a new card in line with the section: an idle one hides the cancel button, and
            // one already busy disables the link button.
            refresh();
            break;
        case CompanionBotAvailability::UnsupportedPlatform:
            m_text->setText(
                tr("%1 linking is not available in the browser yet. Use the phone or desktop app.")
                    .arg(name));
            break;
        case CompanionBotAvailability::NotConfigured:
            m_text->setText(
                tr("This build was compiled without %1 credentials, so there is nothing "
                   "to link to yet.")
                    .arg(name));
            break;
    }
}

namespace {

// The message with its DASHBOARD action, which opens the instance's panel while the section is
// still shown; nothing when the screen has no message host.
void showLinkMessage(QPointer<IntegrationSection> section, const CompanionBotLinkOutcome& outcome) {
    if (!section) return;
    widgets::showAppSnackBar(
        section, TallowquillLinkCard::linkMessage(catalogueName(section->source()), outcome),
        TallowquillLinkCard::tr("DASHBOARD"), [section] {
            // The message can stay up after the section is gone, so the action checks the guarded
            // pointer again when it is pressed.
            if (section) section->openSectionDashboard();
        });
}

}  // namespace

// Counts of zero are left out. With the name Bot, 3 created, 2 matched and a sweep that linked 1
// by name, the untranslated text is "Linked to Bot. 3 brought in, 2 matched up, Bot: 1 linked by
// name." Whether the front is mirrored is mentioned only when there are no parts at all.
QString TallowquillLinkCard::linkMessage(const QString& name,
                                         const CompanionBotLinkOutcome& outcome) {
    QStringList parts;
    if (outcome.created > 0) parts << tr("%1 brought in").arg(outcome.created);
    if (outcome.matched > 0) parts << tr("%1 matched up").arg(outcome.matched);
    if (outcome.sweep) {
        // What the sweep did, in the words of the bot's own card, under the bot's name.
        const CompanionBotLinkOutcome::SweepCounts& sweep = *outcome.sweep;
        QStringList done;
        if (sweep.linkedByName > 0) done << tr("%n linked by name", nullptr, sweep.linkedByName);
        if (sweep.created > 0) done << tr("%n created", nullptr, sweep.created);
        if (sweep.needAnId > 0) done << tr("%n need an ID set by hand", nullptr, sweep.needAnId);
        if (sweep.notDone > 0) done << tr("%n could not be done", nullptr, sweep.notDone);
        // A sweep whose counts are all zero adds nothing, so it still ends in the "Nothing new"
        // sentence. Both arguments go into one arg call, which does not search the inserted name
        // for further place markers.
        if (!done.isEmpty()) parts << tr("%1: %2").arg(name, done.join(QStringLiteral(", ")));
    }
    if (!parts.isEmpty())
        return tr("Linked to %1. %2.").arg(name, parts.join(QStringLiteral(", ")));
    return outcome.mirrored
               ? tr("Linked to %1. Nothing new to bring in — your front is now mirrored there.")
                     .arg(name)
               : tr("Linked to %1. Nothing new to bring in.").arg(name);
}

void TallowquillLinkCard::refresh() {
    if (!m_link) return;
    const bool busy = m_section.busy();
    m_link->setEnabled(!busy);
    // Says what the link waits for now: the browser opening only until it has opened.
    QString label = catalogueText(integrationCatalogue(m_section.source()).actionLabel);
    if (busy) {
        // With no step heard yet, or from a room that tells none, the label stays at the browser
        // opening for the whole link.
        switch (m_step.value_or(CompanionBotLinkStep::OpeningBrowser)) {
            case CompanionBotLinkStep::OpeningBrowser:
                label = tr("OPENING BROWSER…");
                break;
            case CompanionBotLinkStep::WaitingForSignIn:
                label = tr("FINISH SIGNING IN IN YOUR BROWSER…");
                break;
            case CompanionBotLinkStep::BringingIn:
                label = tr("LINKING…");
                break;
        }
    }
    m_link->setText(label);
    if (m_cancel) m_cancel->setVisible(busy);
}

void TallowquillLinkCard::startLink() {
    // A second click while the section is busy must not start another link beside the first.
    if (m_section.busy()) return;
    const CompanionBotLink link = m_section.container().read(companionBotLinkProvider);
    if (!link.link) return;
    // Cleared before markBusy, so that a refresh during that call cannot show the last step of an
    // earlier link.
    m_step.reset();
    m_section.markBusy();
    QPointer<TallowquillLinkCard> self(this);
    CompanionBotLinkSteps steps = [self](CompanionBotLinkStep step) {
        // Steps may arrive after the card is deleted; they are then dropped.
        if (!self) return;
        self->m_step = step;
        self->refresh();
    };
    // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would stay in the lambda object, which is gone
    // when this statement ends and the link still runs.
    startDetached(
        [](QPointer<IntegrationSection> section, CompanionBotLink hooks, IntegrationSource source,
           CompanionBotLinkSteps heard) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto linking = hooks.linkWithSteps ? hooks.linkWithSteps(source, std::move(heard))
                                                   : hooks.link(source);
                const std::optional<CompanionBotLinkOutcome> outcome = co_await std::move(linking);
                // A cancelled sign-in ends quietly.
                if (section && outcome) {
                    // showLinkMessage checks the section again, so if reportImported leads to its
                    // deletion no message is shown.
                    section->reportImported();
                    showLinkMessage(section, *outcome);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (section && failure) section->markFailed(failure);
            // Reached after success, cancelling and failure alike, because the catch above lets no
            // exception past; without it a cancelled sign-in would leave the section busy and the
            // button disabled.
            if (section) section->markIdleIfBusy();
        }(QPointer<IntegrationSection>(&m_section), link, m_section.source(), std::move(steps)),
        "TallowquillLinkCard", "link");
}

}  // namespace tambrel::importing::ui
