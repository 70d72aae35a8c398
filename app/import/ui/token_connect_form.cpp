/*
 * Builds the connect area for one integration source and keeps it in step with the section behind
 * it. The constructor creates the widgets the source calls for and wires each user action to the
 * section, the session or the container's clients. Answers come back through the section's
 * actionStateChanged signal, and for PluralKit through the sync notifier too, and both end in
 * refresh(). refresh() works out what is enabled, shown and checked from the current state, so the
 * handlers leave the busy look to it.
 */
#include "import/ui/token_connect_form.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "import/integration_token_check.h"
#include "import/service_clients.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/integration_section.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "systems/sync_notifier.h"
#include "widgets/look.h"
#include "widgets/look_radio.h"
#include "widgets/small_spinner.h"

namespace tambrel::importing::ui {

namespace {

// The label belongs to `parent`. Its colour comes from the role, so one helper serves hints,
// warnings and the failure line, which starts with an empty text and is filled later.
QLabel* note(const QString& text, QWidget* parent, widgets::TextColorRole role) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    widgets::setTextRole(label, role);
    return label;
}

}  // namespace

// The order matters at the end: refresh() uses the token field, the check, help and connect
// buttons, the spinner and the progress line without a null test, and the header gives these no
// initial value. The widgets made for one source only start as null there, and refresh() tests
// them first.
TokenConnectForm::TokenConnectForm(IntegrationSection& section, QWidget* parent)
    : QWidget(parent), m_section(section) {
    setObjectName(QStringLiteral("tokenConnectForm"));
    const IntegrationSource source = section.source();
    const IntegrationCatalogueEntry& entry = integrationCatalogue(source);
    // A source with no token API falls back to PluralKit's, so the check button below has an API
    // to be built with.
    const TokenApi api = tokenApiForSource(source).value_or(TokenApi::PluralKit);
    // Asked once and kept: refresh() goes by this stored answer and does not ask the container
    // again.
    m_clientAvailable = tokenClientAvailable(section.container(), api);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* fieldRow = new QHBoxLayout();
    m_token = new QLineEdit(this);
    m_token->setObjectName(QStringLiteral("integrationTokenField"));
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setPlaceholderText(catalogueText(entry.tokenHint));
    m_token->setAccessibleName(tr("%1 token").arg(catalogueName(source)));
    m_token->setMinimumHeight(44);
    // Return does the same as a click on the connect button. While an import runs refresh()
    // disables the field, so Return cannot start a second one from here.
    connect(m_token, &QLineEdit::returnPressed, this,
            [this] { m_section.startIntegrationImport(); });
    // The section is handed the field itself, because startIntegrationImport() is called without
    // the token.
    section.setTokenField(m_token);
    // Made before the check button, whose callback writes to it. While hidden it takes no room in
    // the column.
    m_checkFailure = note(QString(), this, widgets::TextColorRole::Danger);
    m_checkFailure->setObjectName(QStringLiteral("tokenCheckFailure"));
    m_checkFailure->hide();
    // The callback gets an empty text when there is no failure to show: the line is then emptied
    // and hidden, and the section's own failure is left alone. A text that is not empty clears the
    // section's failure and shows this line instead.
    m_check = new TokenCheckButton(
        section.container(), api, m_token,
        [this](const QString& failure) {
            // One failure line at a time: the newer one replaces the section's older one.
            if (!failure.isEmpty()) m_section.clearFailure();
            m_checkFailure->setText(failure);
            m_checkFailure->setVisible(!failure.isEmpty());
        },
        this);
    fieldRow->addWidget(m_token, 1);
    fieldRow->addWidget(m_check);
    column->addLayout(fieldRow);
    column->addWidget(m_checkFailure);

    auto* helpRow = new QHBoxLayout();
    helpRow->addWidget(
        note(catalogueText(entry.instructions), this, widgets::TextColorRole::Secondary), 1);
    m_help = new QPushButton(tr("GET TOKEN"), this);
    m_help->setObjectName(QStringLiteral("integrationGetToken"));
    widgets::setButtonRole(m_help, widgets::ButtonRole::Text);
    // The page is captured as a value of its own, so a click does not go back to the catalogue
    // entry.
    connect(m_help, &QPushButton::clicked, this,
            [this, page = entry.helpPage] { openHelpPage(this, m_section.container(), page); });
    helpRow->addWidget(m_help);
    column->addLayout(helpRow);

    if (source == IntegrationSource::Florality) {
        column->addWidget(note(tr("Read-only. Tambrel never writes back to Florality."), this,
                               widgets::TextColorRole::Secondary));
    }
    // This note only explains the state. What turns the token field, the check and the connect
    // button off is m_clientAvailable in refresh(); the help button and Florality's file import do
    // not depend on it.
    if (!m_clientAvailable) {
        auto* missing =
            note(tr("%1 is not available in this build yet.").arg(toQString(entry.name)), this,
                 widgets::TextColorRole::Warning);
        missing->setObjectName(QStringLiteral("integrationClientMissing"));
        column->addWidget(missing);
    }
    if (source == IntegrationSource::PluralKit) {
        column->addWidget(note(tr("Sync direction"), this, widgets::TextColorRole::Secondary));
        auto* directions = new QHBoxLayout();
        m_twoWay = widgets::lookRadioButton(tr("Two-way"), this);
        m_twoWay->setObjectName(QStringLiteral("integrationTwoWay"));
        m_readOnly = widgets::lookRadioButton(tr("Read-only"), this);
        m_readOnly->setObjectName(QStringLiteral("integrationReadOnly"));
        // The group makes the two options exclude each other: checking one unchecks the other.
        auto* group = new QButtonGroup(this);
        group->addButton(m_twoWay);
        group->addButton(m_readOnly);
        for (QRadioButton* option : {m_twoWay, m_readOnly}) {
            widgets::setTextRole(option, widgets::TextColorRole::Primary);
            option->setMinimumHeight(36);
            directions->addWidget(option);
        }
        directions->addStretch(1);
        // `clicked` is used and not `toggled`, because refresh() calls setChecked(), which emits
        // `toggled` but not `clicked`. Showing the section's direction therefore does not write it
        // back to the section.
        connect(m_twoWay, &QRadioButton::clicked, this, [this] { m_section.setTwoWay(true); });
        connect(m_readOnly, &QRadioButton::clicked, this, [this] { m_section.setTwoWay(false); });
        column->addLayout(directions);
    }

    m_connect = new QPushButton(catalogueText(entry.actionLabel), this);
    m_connect->setObjectName(QStringLiteral("integrationMainButton"));
    setSourceButtonLook(m_connect, source);
    // A layout inside the button centres the spinner where the label stands; refresh() blanks the
    // label while the spinner shows.
    auto* inside = new QHBoxLayout(m_connect);
    inside->setContentsMargins(0, 0, 0, 0);
    m_spinner = new widgets::SmallSpinner(18, m_connect);
    inside->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_connect, &QPushButton::clicked, this, [this] { m_section.startIntegrationImport(); });
    column->addWidget(m_connect);
    m_progress = new SyncProgressLine(section.container(), source, this);
    column->addWidget(m_progress);
    if (source == IntegrationSource::PluralKit) {
        m_cancel = new QPushButton(tr("CANCEL"), this);
        m_cancel->setObjectName(QStringLiteral("integrationCancelConnect"));
        widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
        m_cancel->setMinimumHeight(40);
        // The click only asks the session to stop the pull. The form changes when the notifier or
        // the section next brings it to refresh().
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            m_section.container().read(pluralkit::pkSyncSessionProvider)->cancelPull();
        });
        column->addWidget(m_cancel, 0, Qt::AlignHCenter);
        // The review has its own cancel: this one is for the wait before it.
        QPointer<TokenConnectForm> self(this);
        // The cancel button depends on the kind of the sync job, which refresh() reads from the
        // notifier, so a change of job has to trigger it as well as the section's signal. The
        // guarded pointer turns null once the form is gone, and the callback then does nothing.
        m_watch = std::make_unique<state::Subscription>(section.container().listen(
            systems::syncNotifierProvider, [self](const systems::SyncJobState&) {
                if (self) self->refresh();
            }));
    }

    if (source == IntegrationSource::Florality) {
        auto* divider = new QHBoxLayout();
        // Draws line, "OR", line: the word is added after the first pass only, and the equal
        // stretch of both lines keeps it in the middle.
        for (int i = 0; i < 2; ++i) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
            divider->addWidget(line, 1);
            if (i == 0) divider->addWidget(note(tr("OR"), this, widgets::TextColorRole::Secondary));
        }
        column->addLayout(divider);
        m_exportFile = new QPushButton(tr("IMPORT EXPORT FILE (.JSON)"), this);
        m_exportFile->setObjectName(QStringLiteral("integrationExportFile"));
        widgets::setButtonRole(m_exportFile, widgets::ButtonRole::Outlined);
        m_exportFile->setMinimumHeight(44);
        connect(m_exportFile, &QPushButton::clicked, this, [this] {
            // The clients are read at the click, not when the form is built. The test for an empty
            // importer repeats the one in refresh(), since the clients may differ from those it
            // last saw.
            const ServiceClients clients = m_section.container().read(serviceClientsProvider);
            if (!clients.importFloralityExport) return;
            m_section.pickJsonFileAndImport(clients.importFloralityExport);
        });
        column->addWidget(m_exportFile);
        column->addWidget(note(tr("Florality Settings → Data → Export. Use this when API keys "
                                  "aren't available. Avatars can't be fetched and are skipped on "
                                  "this path."),
                               this, widgets::TextColorRole::Secondary));
    }
    // The signal reports later changes only, so the direct call after it sets the first state.
    connect(&section, &IntegrationSection::actionStateChanged, this, [this] { refresh(); });
    refresh();
}

// Derives the whole look from the current state and keeps no memory of the last call, so it may
// run at any time and any number of times.
void TokenConnectForm::refresh() {
    const bool busy = m_section.busy();
    // Example: with no client and nothing running, `usable` is false and `busy` is false, so the
    // field, the check and the connect button are off while the help button still works.
    const bool usable = m_clientAvailable && !busy;
    m_token->setEnabled(usable);
    m_check->setEnabled(usable);
    m_help->setEnabled(!busy);
    m_connect->setEnabled(usable);
    m_connect->setText(busy ? QString()
                            : catalogueText(integrationCatalogue(m_section.source()).actionLabel));
    // The visible text is empty while busy, so the accessible name carries the action's label at
    // all times; without it a screen reader would find a button with no name.
    m_connect->setAccessibleName(
        catalogueText(integrationCatalogue(m_section.source()).actionLabel));
    m_spinner->setVisible(busy);
    m_progress->setVisible(busy);
    // The section's failure line speaks for the last attempt: an older check's line goes.
    if (busy || m_section.actionState().failed()) {
        m_checkFailure->clear();
        m_checkFailure->hide();
    }
    if (m_cancel) {
        // All three must hold: the section is busy, the session has a pull running, and the job is
        // not yet waiting for its review. When the kind turns to SyncAwaitingReview the button
        // goes, even though the section may still be busy.
        m_cancel->setVisible(
            busy && m_section.container().read(pluralkit::pkSyncSessionProvider)->pullRunning() &&
            m_section.container().read(systems::syncNotifierProvider).kind !=
                systems::SyncJobKind::SyncAwaitingReview);
    }
    if (m_twoWay) {
        m_twoWay->setChecked(m_section.twoWay());
        m_readOnly->setChecked(!m_section.twoWay());
        m_twoWay->setEnabled(!busy);
        m_readOnly->setEnabled(!busy);
    }
    if (m_exportFile) {
        // Depends on the file importer and not on m_clientAvailable: without a token client the
        // export file can still be imported.
        m_exportFile->setEnabled(
            !busy && static_cast<bool>(
                         m_section.container().read(serviceClientsProvider).importFloralityExport));
    }
}

}  // namespace tambrel::importing::ui
