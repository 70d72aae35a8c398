/*
 * Shows one integration source as a framed panel and runs its connect, sync, file import and
 * disconnect. Stored tokens, import times or a bot sign-in decide whether rebuildBody puts up a
 * connect area or the connected panel. The actions run as detached coroutines that hold the
 * section by QPointer, since it can be deleted while they wait. m_state records busy and failed
 * for all of them, and showState passes each change on through actionStateChanged, which the
 * bodies follow. After an import the outcome is read from the sync notifier: a failure stays as a
 * sentence, a success is reported through onImported.
 */
#include "import/ui/integration_section.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QStringDecoder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "companion_bot/ui/tallowquill_instance_card.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "import/ampersand_system_import.h"
#include "import/import_document.h"
#include "import/import_sources.h"
#include "import/integration_status.h"
#include "import/integration_token_check.h"
#include "import/portable_system_import.h"
#include "import/service_clients.h"
#include "import/service_imports.h"
#include "import/ui/companion_bot_link_card.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/import_status_lines.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/sync_failed_sentence.h"
#include "import/ui/token_connect_form.h"
#include "import/ui/token_recovery_dialog.h"
#include "online/lan_mirror.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/pk_intro_card.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/save_file_dialog.h"
#include "widgets/small_spinner.h"

namespace tambrel::importing::ui {

namespace {

constexpr const char* kLogTag = "IntegrationSection";
using systems::SyncJobKind;

// How long ago the last sync was, in the app's language.
QString syncAgeWords(int64_t nowMs, int64_t thenMs) {
    const SyncAge age = syncAgeOf(nowMs, thenMs);
    const auto n = static_cast<qlonglong>(age.count);
    switch (age.unit) {
        case SyncAge::Unit::JustNow:
            return IntegrationSection::tr("just now");
        case SyncAge::Unit::Minutes:
            return IntegrationSection::tr("%1 min ago").arg(n);
        case SyncAge::Unit::Hours:
            return IntegrationSection::tr("%1h ago").arg(n);
        case SyncAge::Unit::Days:
            return IntegrationSection::tr("%1d ago").arg(n);
        // Weeks leave the switch for the return at the end, which gives the function a result on
        // every path.
        case SyncAge::Unit::Weeks:
            break;
    }
    return IntegrationSection::tr("%1w ago").arg(n);
}

// The provider's value when it has data; loading and failed values count as none.
template <typename T>
std::optional<T> loaded(state::Container& container, const state::AsyncProvider<T>& provider) {
    const state::AsyncValue<T> value = container.read(provider);
    if (!value.hasData()) return std::nullopt;
    return value.value();
}

// Three things have to hold: the provider has data, the data is a token, and the token is not
// empty. A cleared token stored as an empty text therefore counts as not connected.
bool hasToken(state::Container& container,
              const state::AsyncProvider<std::optional<std::string>>& provider) {
    const auto token = loaded(container, provider);
    return token && *token && !(*token)->empty();
}

// The default picker: the platform's file dialog, opened without a nested loop.
QCoro::Task<std::optional<QString>> pickWithDialog(QWidget* context, QString title,
                                                   std::vector<std::string> extensions) {
    QStringList patterns;
    // With the title "Import file" and the extensions ampdb and json the name filter below becomes
    // "Import file (*.ampdb *.json)".
    for (const std::string& e : extensions) patterns << QStringLiteral("*.") + toQString(e);
    // The result is shared between this coroutine and the dialog's two handlers, because the
    // dialog closes and deletes itself at a time of its own and neither side may rely on the other
    // to keep the result alive.
    auto chosen = std::make_shared<SharedResult<std::optional<QString>>>();
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    widgets::startFileDialogIn(*dialog);
    dialog->setNameFilter(title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                          QStringLiteral(")"));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) { chosen->resolve(path); });
    // A cancelled dialog sends no fileSelected, but with WA_DeleteOnClose it is destroyed, and so
    // is one whose parent window goes away. Answering here keeps the waiting coroutine from
    // hanging. After a choice this signal comes too, later than the path.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen->resolve(std::nullopt); });
    dialog->open();
    co_return co_await *chosen;
}

}  // namespace

// File imports read the picker from the container for each run, so an override decides which file
// an import gets without a dialog.
const state::Provider<IntegrationFilePicker> integrationFilePickerProvider{
    "integrationFilePickerProvider",
    [](state::Ref&) { return IntegrationFilePicker(&pickWithDialog); }};

// Token sources need a stored token, the two bot sources ask the link, and the file-only sources
// count as connected once an import time is recorded. A value still loading counts as not
// connected, so a section can begin with its connect area and change when the value arrives. The
// section's constructor binds to the providers read here; a source that brings a new provider
// needs it in both places.
bool isSourceConnected(state::Container& container, IntegrationSource source) {
    switch (source) {
        case IntegrationSource::SimplyPlural:
            return hasToken(container, spApiTokenProvider);
        case IntegrationSource::PluralKit:
            return hasToken(container, pluralkit::pkApiTokenProvider);
        case IntegrationSource::Florality:
            return hasToken(container, florApiTokenProvider);
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane: {
            const CompanionBotLink link = container.read(companionBotLinkProvider);
            // signedIn is a function that may be unset, and then neither bot source is connected.
            return link.signedIn && link.signedIn(source);
        }
        case IntegrationSource::PluralSpace:
            return false;
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        case IntegrationSource::Octocon: {
            // Two layers: the outer optional says that the value has loaded, the inner one that an
            // import has taken place.
            const auto time =
                loaded(container,
                       portableLastImportTimeProvider(std::string(importSourceInfo(source)->key)));
            return time && time->has_value();
        }
        case IntegrationSource::Ampersand: {
            const auto time = loaded(container, ampLastImportTimeProvider);
            return time && time->has_value();
        }
    }
    return false;
}

// Builds the frame that stays for the section's whole life: header, body slot and failure line.
// Only the widget in m_bodySlot is exchanged later. The title is left empty here, since
// rebuildBody words it by whether the source is connected.
IntegrationSection::IntegrationSection(state::Container& container, Options options,
                                       QWidget* parent)
    : QFrame(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("integrationSection"));
    setAccessibleName(catalogueName(m_options.source));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new IntegrationSourceLogo(m_options.source, 36, this));
    m_title =
        textLine(QString(), this, widgets::TextColorRole::Primary, shell::TextRole::TitleMedium);
    m_title->setObjectName(QStringLiteral("integrationSectionTitle"));
    header->addWidget(m_title, 1);
    m_headerActions = new QHBoxLayout();
    header->addLayout(m_headerActions);
    // Hidden at first; rebuildBody shows it while the source is connected and has a stored token
    // that can be revealed.
    m_reveal =
        new widgets::IconActionButton(tr("Reveal token for recovery"), widgets::IconKind::Key,
                                      [this] { revealTokenForRecovery(); });
    m_reveal->setObjectName(QStringLiteral("integrationRevealToken"));
    m_reveal->hide();
    m_headerActions->addWidget(m_reveal);
    // The click handler checks busy() itself, besides the button being disabled by showState, so a
    // running action keeps its section open.
    m_close = new widgets::IconActionButton(tr("Close"), widgets::IconKind::Close, [this] {
        if (!busy() && m_options.onClose) m_options.onClose();
    });
    m_close->setObjectName(QStringLiteral("integrationSectionClose"));
    header->addWidget(m_close);
    column->addLayout(header);

    m_bodySlot = new QVBoxLayout();
    m_bodySlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bodySlot);

    m_failure =
        textLine(QString(), this, widgets::TextColorRole::Danger, shell::TextRole::BodySmall);
    m_failure->setObjectName(QStringLiteral("integrationSectionFailure"));
    m_failure->hide();
    column->addWidget(m_failure);

    // Must come after the header, the body slot and the failure line, because rebuildBody and
    // showState write to m_reveal, m_title, m_bodySlot, m_failure and m_close. The list covers the
    // providers of all sources, so the section needs no binding of its own per source; a change
    // that does not concern this source ends in rebuildBody's early return.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuildBody(); }, pluralkit::pkApiTokenProvider, spApiTokenProvider,
                       florApiTokenProvider, ampLastImportTimeProvider,
                       portableLastImportTimeProvider("pluralstar"),
                       portableLastImportTimeProvider("tupperbox"),
                       portableLastImportTimeProvider("octocon"), companionBotLinkProvider);
    readWritebackFlag();
    showState();
}

IntegrationSection::~IntegrationSection() {
    *m_alive = false;
    // Wipes the typed token from the field before the child widgets are destroyed. They still
    // exist here, as a QWidget deletes its children in its own destructor, after this body has
    // run.
    if (m_tokenField) m_tokenField->clear();
    // A connect waiting for the notifier goes on, and then finds the section gone.
    if (m_pendingSettle) m_pendingSettle->resolve(false);
}

// Finds the write-back choice saved for the system that this section works on: the target address
// when one was given, else the active one. Without an address, a registry or a readable preference
// m_twoWay keeps its default, and the section works on.
void IntegrationSection::readWritebackFlag() {
    std::optional<systems::WillowAddress> address = m_options.targetAddress;
    if (!address) {
        try {
            address = m_container.read(systems::systemRegistryProvider)->activeAddress();
        } catch (const std::exception&) {
            // No registry in this container: nothing to read.
        }
    }
    if (!address) return;
    try {
        const auto stored = m_container.read(preferenceStoreProvider)
                                ->getString(pluralkit::kPkWritebackByAddressKey);
        const auto flags = pluralkit::parseWritebackFlagsByAddress(stored);
        // The preference holds the flags of several systems keyed by address, so a missing entry
        // means that no choice was saved for this one.
        if (const auto it = flags.find(address->key()); it != flags.end()) m_twoWay = it->second;
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kLogTag,
            std::string("the write-back flag is unreadable: ") + e.what());
    }
}

// The mark methods are the way to change m_state: each ends in showState, so the failure line, the
// close button and the body follow. Writing to m_state directly would leave buttons enabled or
// disabled from the state before.
void IntegrationSection::markBusy() {
    m_state.markBusy();
    showState();
}
void IntegrationSection::markIdleIfBusy() {
    m_state.markIdleIfBusy();
    showState();
}
// The full error goes to the log, while the section shows the sentence made for the user.
void IntegrationSection::markFailed(std::exception_ptr error) {
    log(LogLevel::Warning, kLogTag, "an action failed: " + errorMessage(error));
    m_state.markFailedText(actionFailedSentence(error).toStdString());
    showState();
}
void IntegrationSection::markFailedText(const std::string& message) {
    m_state.markFailedText(message);
    showState();
}

// Does nothing unless a failure is shown, so it cannot end the busy state of a running action.
void IntegrationSection::clearFailure() {
    if (!m_state.failed()) return;
    m_state = SectionActionState{};
    showState();
}

// Ignored while busy, because a running connect has already taken its copy of the choice and the
// switch would show something that the run does not do.
void IntegrationSection::setTwoWay(bool twoWay) {
    if (busy()) return;
    m_twoWay = twoWay;
    emit actionStateChanged();
}

// Puts m_state on the screen. The fixed parts are set here; the body, which may be any of several
// widgets, hears of it through the signal.
void IntegrationSection::showState() {
    m_failure->setText(toQString(m_state.message()));
    m_failure->setVisible(m_state.failed());
    m_close->setEnabled(!busy());
    emit actionStateChanged();
}

void IntegrationSection::reportImported() {
    if (m_options.onImported) m_options.onImported();
}

// Chooses between the two faces of the section. It runs on each change of a bound provider, but
// replaces the body only when there is none yet or when the connected state has flipped.
void IntegrationSection::rebuildBody() {
    const bool connected = isSourceConnected(m_container, m_options.source);
    // Stands before the early return because the stored token can change while the source stays
    // connected.
    m_reveal->setVisible(connected && sectionStoredToken(m_container, m_options.source));
    // The connect form keeps its token while the user types; only a change of face rebuilds.
    if (m_body != nullptr && connected == m_connected) return;
    m_connected = connected;
    const QString name = catalogueName(m_options.source);
    m_title->setText(connected ? name : tr("Connect %1").arg(name));
    // The token field belongs to the old body, so the pointer is dropped with it. Hiding takes the
    // old body off the screen at once, while deleteLater puts off the deletion, since the change
    // may have been set off by a widget inside that body whose handler is still running.
    if (m_body != nullptr) {
        m_tokenField = nullptr;
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = connected ? buildConnectedPanel() : buildConnectArea();
    m_bodySlot->addWidget(m_body);
    // The change of face can come in the middle of an action, as a connect refreshes the token
    // providers before it goes idle. The new body has to be told of the busy state it was born
    // into.
    showState();
}

// The body of a connected source: last sync time, what the source brought in, a dashboard button
// where there is one, progress, sync and disconnect. The panel owns its widgets and its binding,
// so replacing the body ends all of it.
QWidget* IntegrationSection::buildConnectedPanel() {
    const IntegrationSource source = m_options.source;
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("integrationConnectedPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The success line: never beside a failure, which the section's failed line says.
    auto* statusLine = new QWidget(panel);
    statusLine->setObjectName(QStringLiteral("integrationConnectedStatusRow"));
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    auto* check = new QLabel(statusLine);
    check->setPixmap(widgets::iconPixmap(widgets::IconKind::Check,
                                         widgets::toQColor(widgets::currentThemeLook().live), 16));
    statusRow->addWidget(check, 0, Qt::AlignTop);
    auto* status = textLine(QString(), statusLine, widgets::TextColorRole::Secondary);
    status->setObjectName(QStringLiteral("integrationConnectedStatus"));
    statusRow->addWidget(status, 1);
    column->addWidget(statusLine);
    // Gets the newest time through integrationLastTime and words it against the clock of the
    // container. Without a time the source is connected but has not synced.
    const auto showLastTime = [this, status, source] {
        const std::optional<int64_t> last = integrationLastTime(m_container, source);
        const Clock* clock = m_container.read(systems::clockProvider);
        status->setText(last ? tr("Last synced %1").arg(syncAgeWords(clock->nowMs(), *last))
                             : tr("Connected. No sync yet."));
    };
    // Parented to the panel and not to the section: the callback writes to the status label, which
    // is deleted with the panel.
    auto* binding = new tambrel::ui::ProviderBinding(panel, m_container);
    binding->rebuildOn(showLastTime, pluralkit::pkLastSyncTimeProvider, lastSyncTimeProvider,
                       florLastSyncTimeProvider, ampLastImportTimeProvider,
                       portableLastImportTimeProvider("pluralstar"),
                       portableLastImportTimeProvider("tupperbox"),
                       portableLastImportTimeProvider("octocon"), companionBotLinkProvider);

    if (source != IntegrationSource::TallowQuill && source != IntegrationSource::MossVane) {
        column->addWidget(new IntegrationDataSummary(m_container, source, panel));
    }
    // PluralKit's dashboard is its options sheet; the companion bot's is the instance's card.
    const bool companion =
        source == IntegrationSource::TallowQuill || source == IntegrationSource::MossVane;
    if (source == IntegrationSource::PluralKit || companion) {
        // The PluralKit options: the sync switches and modes, sync now and the member push.
        auto* dashboard =
            new QPushButton(tr("%1 DASHBOARD").arg(catalogueName(source).toUpper()), panel);
        dashboard->setObjectName(QStringLiteral("integrationDashboardButton"));
        dashboard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        dashboard->setMinimumHeight(44);
        widgets::setButtonRole(dashboard, widgets::ButtonRole::Outlined);
        connect(dashboard, &QPushButton::clicked, this, [this, companion] {
            if (companion) {
                openSectionDashboard();
                return;
            }
            pluralkit::ui::openPluralKitOptionsSheet(
                m_container, window(), [](state::Container& container, QWidget* parent) {
                    return new ServiceSyncStatusLine(container, parent);
                });
        });
        // Keeps the dashboard closed while an action runs, and is called once by hand so that the
        // button is right before the first signal.
        const auto follow = [this, dashboard] { dashboard->setEnabled(!busy()); };
        connect(this, &IntegrationSection::actionStateChanged, dashboard, follow);
        follow();
        column->addWidget(dashboard);
    }

    auto* progress = new SyncProgressLine(m_container, source, panel);
    column->addWidget(progress);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    auto* sync = new QPushButton(toQString(syncButtonLabel(source)), panel);
    sync->setObjectName(QStringLiteral("integrationSyncButton"));
    sync->setMinimumHeight(40);
    setSourceButtonLook(sync, source);
    // Drawn in the ink that setSourceButtonLook gives the label, so mark and text have the same
    // contrast on the fill.
    const QIcon syncMark = widgets::icon(widgets::IconKind::Sync, sourceButtonInk(source), 18);
    sync->setIconSize(QSize(18, 18));
    // While busy a small spinner turns at the button's start, in the sync mark's place.
    auto* inside = new QHBoxLayout(sync);
    inside->setContentsMargins(12, 0, 12, 0);
    auto* spinner = new widgets::SmallSpinner(16, sync);
    spinner->setObjectName(QStringLiteral("integrationSyncSpinner"));
    inside->addWidget(spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    connect(sync, &QPushButton::clicked, this, [this] { syncIntegrationNow(); });
    actions->addWidget(sync, 1);
    auto* disconnect = new QPushButton(tr("DISCONNECT"), panel);
    disconnect->setObjectName(QStringLiteral("integrationDisconnectButton"));
    disconnect->setMinimumHeight(40);
    widgets::setButtonRole(disconnect, widgets::ButtonRole::Danger);
    connect(disconnect, &QPushButton::clicked, this, [this] { disconnectIntegration(); });
    actions->addWidget(disconnect);
    column->addLayout(actions);
    // Derives the whole panel from m_state in one place. While busy the spinner and the progress
    // line show and both buttons are off; after a failure the status line gives way. The empty
    // icon makes room for the spinner, which sits at the same spot in the button's layout.
    const auto follow = [this, sync, syncMark, spinner, disconnect, progress, statusLine] {
        statusLine->setVisible(!m_state.failed());
        sync->setEnabled(!busy());
        sync->setIcon(busy() ? QIcon() : syncMark);
        spinner->setVisible(busy());
        disconnect->setEnabled(!busy());
        progress->setVisible(busy());
    };
    // The panel is the context object, so the connection ends with it. With the section as
    // context, the handler of a replaced panel would go on running with pointers to deleted
    // widgets.
    connect(this, &IntegrationSection::actionStateChanged, panel, follow);
    follow();
    return panel;
}

// Picks the widget for a source that is not connected: a token form, the bot's link card,
// PluralSpace's own area, or by default the file area. A source that falls to the default needs an
// import in fileImportFor.
QWidget* IntegrationSection::buildConnectArea() {
    switch (m_options.source) {
        case IntegrationSource::PluralKit:
        case IntegrationSource::Florality:
            return new TokenConnectForm(*this, this);
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane:
            return new TallowquillLinkCard(*this, this);
        case IntegrationSource::PluralSpace:
            return buildPluralSpaceArea();
        default:
            return buildFileArea();
    }
}

// The connect area of sources that come in through an export file. Headline and footnote differ by
// source, while the button, the spinner and the progress line are the same for all of them.
QWidget* IntegrationSection::buildFileArea() {
    const IntegrationSource source = m_options.source;
    const QString name = catalogueName(source);
    QString headline;
    QString footnote;
    FileImport fileImport = fileImportFor(source);
    if (source == IntegrationSource::SimplyPlural) {
        headline =
            tr("SimplyPlural's servers shut down, so token sign-in isn't available anymore. "
               "Import your data export file instead.");
    } else if (source == IntegrationSource::Ampersand) {
        headline =
            tr("Ampersand is offline-only, so there is no token to connect, import its "
               "backup file instead.");
        footnote =
            tr("Pick the file ending in .ampdb (it is plain JSON). Read-only, Tambrel never "
               "writes back to Ampersand. Member images in the backup are skipped on this "
               "path.");
    } else {
        // Octocon's own line already gives its one reason (its servers shut down): a second
        // reason beside it would contradict it.
        headline = source == IntegrationSource::Octocon
                       ? catalogueText(integrationCatalogue(source).instructions)
                       : tr("%1 has no public API, so there is no token to connect, import its "
                            "export file instead.")
                             .arg(name);
        const std::vector<std::string>& extensions = fileImport.extensions;
        // The sentence on images applies only where a ZIP can be picked: a source with zip among
        // its extensions gets it in front of the read-only note, another gets the note alone.
        if (std::find(extensions.begin(), extensions.end(), "zip") != extensions.end()) {
            footnote = tr("The ZIP keeps member images, the bare .json does not. ");
        }
        footnote += tr("Read-only, Tambrel never writes back to %1. To look before you merge, open "
                       "the same file in Portable systems.")
                        .arg(name);
    }

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("integrationFileArea"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* head = textLine(headline, area, widgets::TextColorRole::Primary);
    head->setObjectName(QStringLiteral("integrationFileHeadline"));
    column->addWidget(head);
    // Octocon's instructions already stand as the headline, so they are not written a second time.
    if (source != IntegrationSource::Octocon) {
        column->addWidget(textLine(catalogueText(integrationCatalogue(source).instructions), area,
                                   widgets::TextColorRole::Secondary, shell::TextRole::BodySmall));
    }
    auto* button = new QPushButton(catalogueText(integrationCatalogue(source).actionLabel), area);
    button->setObjectName(QStringLiteral("integrationMainButton"));
    setSourceButtonLook(button, source);
    const QIcon upload = widgets::icon(widgets::IconKind::CloudUpload, sourceButtonInk(source), 18);
    button->setIconSize(QSize(18, 18));
    // While busy a small spinner turns where the upload mark stands.
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(16, 0, 16, 0);
    auto* spinner = new widgets::SmallSpinner(16, button);
    spinner->setObjectName(QStringLiteral("integrationFileSpinner"));
    inside->addWidget(spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    // The handler keeps its own copy of the import and passes copies on, so the button works again
    // after a failed or cancelled attempt. Source and import are taken by value because the local
    // variables are gone by the time of the click.
    connect(button, &QPushButton::clicked, this, [this, source, fileImport] {
        // A Simply Plural export is JSON text; the other sources' files are read as bytes.
        if (source == IntegrationSource::SimplyPlural) {
            pickJsonFileAndImport(fileImport.run);
        } else {
            runFileImport(fileImport.extensions, fileImport.run);
        }
    });
    column->addWidget(button);
    auto* progress = new SyncProgressLine(m_container, source, area);
    column->addWidget(progress);
    if (!footnote.isEmpty()) {
        auto* note =
            textLine(footnote, area, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
        note->setObjectName(QStringLiteral("integrationFileFootnote"));
        column->addWidget(note);
    }
    const auto refresh = [this, button, progress, spinner, upload] {
        button->setEnabled(!busy());
        button->setIcon(busy() ? QIcon() : upload);
        spinner->setVisible(busy());
        progress->setVisible(busy());
    };
    connect(this, &IntegrationSection::actionStateChanged, area, refresh);
    refresh();
    return area;
}

// Gives the file extensions a source accepts together with the function that imports the bytes.
// The connect area and the connected panel's sync button both use it, so a first import and a
// repeated one take the same path.
IntegrationSection::FileImport IntegrationSection::fileImportFor(IntegrationSource source) {
    if (source == IntegrationSource::SimplyPlural) {
        return {{"json"}, [](state::Container& c, std::string bytes) {
                    // The avatars of the export are fetched afterwards when the client is here.
                    std::function<QCoro::Task<void>(systems::StoreRef)> backfill;
                    // Without a client for the avatars the backfill stays an empty function and
                    // the import is started with that. With one, it holds a pointer to the
                    // container, which therefore has to outlive the import.
                    if (auto fetch = c.read(serviceClientsProvider).spAvatarBackfill) {
                        backfill = [container = &c, fetch](systems::StoreRef store) {
                            return fetch(*container, std::move(store), {});
                        };
                    }
                    return importSimplyPluralExport(c, std::move(bytes), std::move(backfill));
                }};
    }
    if (source == IntegrationSource::Ampersand) {
        // All three extensions lead to the same importer; the extension only limits what the
        // dialog offers.
        return {{"ampdb", "ampar", "json"}, [](state::Container& c, std::string bytes) {
                    return importAmpersandBackup(c, std::move(bytes));
                }};
    }
    // The remaining sources are described by the portable source table, so a source that reaches
    // this line must have an entry there. The key is copied into the function, which tells the
    // shared importer whose format to expect.
    const PortableSourceInfo* info = importSourceInfo(source);
    const std::string key(info->key);
    return {std::vector<std::string>(info->extensions.begin(), info->extensions.end()),
            [key](state::Container& c, std::string bytes) {
                return importForeignExportFile(c, std::move(bytes), key);
            }};
}

// Frame for the section's actions: busy before the start, a thrown error shown as the section's
// failure, idle at the end. The action sits in a parameter of the coroutine because its own
// captures are read after its waits, and those live only as long as this function object does. The
// caller checks busy() first, since nothing here refuses a second action.
void IntegrationSection::runAction(
    const char* what, std::function<QCoro::Task<void>(QPointer<IntegrationSection>)> action) {
    markBusy();
    startDetached(
        [](QPointer<IntegrationSection> section,
           std::function<QCoro::Task<void>(QPointer<IntegrationSection>)> run)
            -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto running = run(section);
                co_await std::move(running);
            } catch (...) {
                failure = std::current_exception();
            }
            // The section is tested again for each call, as it may have been deleted during the
            // wait or by what the call before set off. An action that wrote its own failure text
            // returns normally and only passes the second line.
            if (section && failure) section->markFailed(failure);
            if (section) section->markIdleIfBusy();
        }(QPointer<IntegrationSection>(this), std::move(action)),
        kLogTag, what);
}

// Sources that live on files have no service to ask, so syncing them means picking a newer export.
// The others run their service sync for the target system and then read the outcome from the
// notifier.
void IntegrationSection::syncIntegrationNow() {
    const IntegrationSource source = m_options.source;
    if (source == IntegrationSource::Ampersand || isPortableSource(source)) {
        // Another backup of the same source; the picker guards against busy itself.
        FileImport next = fileImportFor(source);
        runFileImport(std::move(next.extensions), std::move(next.run));
        return;
    }
    if (busy()) return;
    runAction(
        "sync now",
        [container = &m_container, source, target = m_options.targetAddress](
            QPointer<IntegrationSection> section) -> QCoro::Task<void> {
            auto syncing = runIntegrationSync(*container, source, target);
            const ImportSkips skipped = co_await std::move(syncing);
            // The sync has run to its end even if the section is gone; only the report is dropped.
            if (!section) co_return;
            // A sync can fail without throwing, with the failure left in the notifier's state, so
            // a normal return is not yet a success.
            const systems::SyncJobState after = container->read(systems::syncNotifierProvider);
            if (after.kind == SyncJobKind::SyncFailed) {
                section->markFailedText(syncFailedSentence(after).toStdString());
            } else {
                section->reportImported();
                // onImported is the owner's code and may close the section, hence the new test
                // before the dialog uses it as its parent.
                if (section) showImportSkips(section, skipped);
            }
            // Makes the stored sync times be read again, which renews the "Last synced" line. It
            // goes through the container pointer, as the section may have been closed just above.
            for (const state::ProviderBase* p : std::initializer_list<const state::ProviderBase*>{
                     &pluralkit::pkLastSyncTimeProvider, &lastSyncTimeProvider,
                     &florLastSyncTimeProvider, &ampLastImportTimeProvider}) {
                container->invalidate(*p);
            }
        });
}

void IntegrationSection::disconnectIntegration() {
    if (busy()) return;
    runAction(
        "disconnect",
        [container = &m_container, source = m_options.source, target = m_options.targetAddress](
            QPointer<IntegrationSection> section) -> QCoro::Task<void> {
            // The namespace has to be written out: inside this class the plain name finds the
            // member function, which takes no arguments.
            auto removing = importing::disconnectIntegration(*container, source, target);
            co_await std::move(removing);
            // Closes the section only after a removal that did not throw; an error skips this line
            // and stays visible in the open section.
            if (section && section->m_options.onClose) section->m_options.onClose();
        });
}

void IntegrationSection::openSectionDashboard() {
    const IntegrationSource source = m_options.source;
    if (source != IntegrationSource::TallowQuill && source != IntegrationSource::MossVane) return;
    (void)companion_bot::ui::showTallowquillInstanceCard(
        m_container, window(), companion_bot::tallowquillInstanceConfig(source));
}

// The token is read at the moment of the tap and not kept in the section, so one removed since the
// button was shown opens nothing.
void IntegrationSection::revealTokenForRecovery() {
    const std::optional<std::string> token = sectionStoredToken(m_container, m_options.source);
    if (!token) return;
    openTokenRecoveryDialog(window(), m_options.source, toQString(*token),
                            *m_container.read(systems::clockProvider));
}

// PluralSpace is never reported as connected by isSourceConnected, so this area stays up after an
// import as well. It offers the developer page and a JSON file import side by side.
QWidget* IntegrationSection::buildPluralSpaceArea() {
    const IntegrationCatalogueEntry& entry = integrationCatalogue(IntegrationSource::PluralSpace);
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("pluralSpaceArea"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* chipRow = new QHBoxLayout();
    auto* chip = new QFrame(area);
    chip->setObjectName(QStringLiteral("pluralSpaceChip"));
    widgets::setSurfaceRole(chip, widgets::SurfaceRole::Raised);
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(10, 4, 10, 4);
    chipLayout->setSpacing(6);
    auto* clock = new QLabel(chip);
    clock->setPixmap(
        widgets::iconPixmap(widgets::IconKind::DateRange,
                            widgets::toQColor(widgets::currentThemeLook().textSecondary), 14));
    chipLayout->addWidget(clock);
    auto* chipText = textLine(tr("Developer API · Coming Soon"), chip,
                              widgets::TextColorRole::Secondary, shell::TextRole::LabelMedium);
    // textLine turns wrapping on, which would let the layout break the chip's short text into two
    // lines.
    chipText->setWordWrap(false);
    chipLayout->addWidget(chipText);
    chipRow->addWidget(chip);
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    column->addWidget(
        textLine(tr("We'll import members, fronts, journals, polls, thoughts, groups, fields, "
                    "relationships, wrapped and more the moment PluralSpace ships their API and/or "
                    "Developer integrations."),
                 area, widgets::TextColorRole::Secondary));
    auto* devPage = new QPushButton(tr("OPEN DEV PAGE"), area);
    devPage->setObjectName(QStringLiteral("pluralSpaceDevPage"));
    setSourceButtonLook(devPage, IntegrationSource::PluralSpace);
    const std::string page(entry.helpPage);
    connect(devPage, &QPushButton::clicked, this,
            [this, page] { openHelpPage(this, m_container, page); });
    column->addWidget(devPage);
    auto* orRow = new QHBoxLayout();
    orRow->setSpacing(8);
    // Makes one half of the divider; it is called twice because the line stands on both sides of
    // the word.
    const auto rule = [area] {
        auto* line = new QFrame(area);
        line->setFrameShape(QFrame::HLine);
        widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
        line->setFixedHeight(1);
        return line;
    };
    orRow->addWidget(rule(), 1);
    orRow->addWidget(
        textLine(tr("OR"), area, widgets::TextColorRole::Tertiary, shell::TextRole::LabelMedium));
    orRow->addWidget(rule(), 1);
    column->addLayout(orRow);
    auto* file = new QPushButton(tr("IMPORT EXPORT FILE (.JSON)"), area);
    file->setObjectName(QStringLiteral("integrationMainButton"));
    setSourceButtonLook(file, IntegrationSource::PluralSpace);
    connect(file, &QPushButton::clicked, this, [this] {
        pickJsonFileAndImport([](state::Container& c, std::string text) {
            return importPluralSpaceExport(c, std::move(text));
        });
    });
    column->addWidget(file);
    auto* progress = new SyncProgressLine(m_container, IntegrationSource::PluralSpace, area);
    column->addWidget(progress);
    // Both buttons follow the busy state, so the page cannot be opened and no second import
    // started while a file is read in.
    const auto refresh = [this, devPage, file, progress] {
        devPage->setEnabled(!busy());
        file->setEnabled(!busy());
        progress->setVisible(busy());
    };
    connect(this, &IntegrationSection::actionStateChanged, area, refresh);
    refresh();
    return area;
}

void IntegrationSection::runFileImport(std::vector<std::string> extensions, FileImportRun import) {
    startFileImport(std::move(extensions), std::move(import), false);
}

// The variant for exports that must be text: the bytes are checked to be UTF-8 before the import
// sees them.
void IntegrationSection::pickJsonFileAndImport(FileImportRun import) {
    startFileImport({"json"}, std::move(import), true);
}

// Common path of the file imports: pick, open, check the size, optionally check the encoding,
// import, report. Each check that fails writes its own sentence and returns, and runAction then
// takes the section out of the busy state. The container is captured as a pointer because it is
// still needed when the section is gone.
void IntegrationSection::startFileImport(std::vector<std::string> extensions, FileImportRun import,
                                         bool jsonText) {
    if (busy()) return;
    runAction(
        "file import",
        [container = &m_container, kinds = std::move(extensions), run = std::move(import),
         jsonText](QPointer<IntegrationSection> section) -> QCoro::Task<void> {
            const IntegrationFilePicker picker = container->read(integrationFilePickerProvider);
            auto picking = picker(section, tr("Import file"), kinds);
            const std::optional<QString> path = co_await std::move(picking);
            // A cancelled dialog is no failure and leaves no text behind. The section is tested as
            // well, because it may have been deleted while the dialog was open.
            if (!path || !section) co_return;
            const QString name = QFileInfo(*path).fileName();
            QFile file(*path);
            if (!file.open(QIODevice::ReadOnly)) {
                // The system's words for it name the path and its trouble: they go to the log.
                log(LogLevel::Warning, kLogTag,
                    "could not open the picked file: " + file.errorString().toStdString());
                section->markFailedText(tr("Couldn't open %1, so nothing was imported - check "
                                           "that the file is still there and try again.")
                                            .arg(name)
                                            .toStdString());
                co_return;
            }
            // Checked before readAll, so an oversized file is not loaded into memory. The sentence
            // spells the limit out and has to change together with kMaxImportBytes.
            if (file.size() > static_cast<qint64>(kMaxImportBytes)) {
                section->markFailedText(tr("The file exceeds 32 MB.").toStdString());
                co_return;
            }
            const QByteArray bytes = file.readAll();
            if (jsonText) {
                // Stateless makes the decoder report a character cut off at the end of the file as
                // an error instead of waiting for more bytes.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                // decode() only prepares the conversion; storing it in a QString carries it out.
                // Without this assignment hasError() would have nothing to report. The decoded
                // text itself is not used, since the import gets the original bytes.
                const QString decoded = utf8.decode(bytes);
                if (utf8.hasError()) {
                    section->markFailedText(tr("%1 is not UTF-8 text.").arg(name).toStdString());
                    co_return;
                }
            }
            ImportSkips skipped;
            // Caught here and not left to runAction, because only this place knows the file's name
            // for the sentence. An import that fails after the section was closed still reaches
            // the log.
            try {
                auto importing =
                    run(*container, std::string(bytes.constData(), size_t(bytes.size())));
                skipped = co_await std::move(importing);
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                log(LogLevel::Warning, kLogTag, "a file import failed: " + errorMessage(error));
                if (section) {
                    section->markFailedText(tr("Couldn't import %1: %2")
                                                .arg(name, fileImportFailedSentence(error))
                                                .toStdString());
                }
                co_return;
            }
            if (!section) co_return;
            // The import may also return normally and leave a failure in the notifier. Only a
            // completed job is reported and closes the section; with any other state the section
            // stays open and says nothing.
            const systems::SyncJobState after = container->read(systems::syncNotifierProvider);
            if (after.kind == SyncJobKind::SyncFailed) {
                // The import's own sentence, with the file it is about.
                section->markFailedText(tr("Couldn't import %1: %2")
                                            .arg(name, syncFailedSentence(after))
                                            .toStdString());
            } else if (after.kind == SyncJobKind::SyncCompleted) {
                section->reportImported();
                if (section) showImportSkips(section, skipped);
                // A finished file import is done with its section: the list of what it left
                // out, when there is one, stays over the page.
                if (section && section->m_options.onClose) section->m_options.onClose();
            }
        });
}

// Waits until the notifier's job is no longer running. It is static and takes a QPointer, since
// the section can be deleted during the wait. The subscription is a local variable, so listening
// stops when the coroutine ends.
QCoro::Task<void> IntegrationSection::awaitSyncSettled(QPointer<IntegrationSection> section) {
    if (!section) co_return;
    state::Container& container = section->m_container;
    // A job that has already ended may send no further state, and waiting for one could then last
    // until some later job.
    if (!systems::isSyncJobRunning(container.read(systems::syncNotifierProvider).kind)) co_return;
    auto settle = std::make_shared<SharedResult<bool>>();
    // Kept in the section so that its destructor can end the wait; otherwise the coroutine would
    // stay until the job settles.
    section->m_pendingSettle = settle;
    state::Subscription watch =
        container.listen(systems::syncNotifierProvider, [settle](const systems::SyncJobState& s) {
            if (!systems::isSyncJobRunning(s.kind)) settle->resolve(true);
        });
    (void)co_await *settle;
    // Clears only its own entry, because a later wait may have put its result there in the
    // meantime.
    if (section && section->m_pendingSettle == settle) section->m_pendingSettle.reset();
}

// Connects a token source: takes the trimmed token from the form, runs the first import and closes
// the section on success. It does not use runAction, as it also has to hold
// rawImportInFlightProvider for the whole run. An absent field, a blank token or a running action
// makes it do nothing.
void IntegrationSection::startIntegrationImport() {
    if (!m_tokenField) return;
    std::string token = m_tokenField->text().trimmed().toStdString();
    if (token.empty() || busy()) return;
    // A system stored here whose store is not loaded is loaded by the run.
    const auto registry = m_container.read(systems::systemRegistryProvider);
    // Refuses a target that is neither loaded nor stored unloaded, before anything is marked busy
    // or sent to a service.
    if (m_options.targetAddress && !registry->storeFor(*m_options.targetAddress) &&
        !registry->isUnloaded(*m_options.targetAddress)) {
        markFailedText(tr("Restore this system before connecting.").toStdString());
        return;
    }
    markBusy();
    // Set before the coroutine starts, so the flag covers the run from its first step.
    m_container.notifier(online::rawImportInFlightProvider).set(true);
    startDetached(
        [](QPointer<IntegrationSection> section, state::Container* container,
           IntegrationSource source, std::optional<systems::WillowAddress> target, bool twoWay,
           std::string secret) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                // A source without a token service or without its client throws inside the try, so
                // it is shown like every other failure of the run.
                const std::optional<TokenApi> api = tokenApiForSource(source);
                if (!api || !tokenClientAvailable(*container, *api)) {
                    throw IntegrationClientMissingError(integrationCatalogue(source).name);
                }
                ImportSkips skipped;
                // PluralKit has its own run, the only one that gets the import options, the target
                // and the two-way choice. Its branch leaves skipped empty, while the other
                // services return what they left out.
                if (source == IntegrationSource::PluralKit) {
                    auto running = pluralkit::pkSyncRun(*container, std::move(secret),
                                                        container->read(pkImportOptionsProvider),
                                                        target, twoWay);
                    co_await std::move(running);
                } else {
                    const ServiceClients clients = container->read(serviceClientsProvider);
                    if (!clients.pull) {
                        throw IntegrationClientMissingError(integrationCatalogue(source).name);
                    }
                    auto running = clients.pull(*container, source, std::move(secret));
                    skipped = co_await std::move(running);
                }
                // The pull may return while the notifier's job is still going on, and reading the
                // outcome before it settles would show a passing state.
                auto settling = awaitSyncSettled(section);
                co_await std::move(settling);
                if (section) {
                    const systems::SyncJobState after =
                        container->read(systems::syncNotifierProvider);
                    if (after.kind == SyncJobKind::SyncFailed) {
                        section->markFailedText(syncFailedSentence(after).toStdString());
                    } else if (after.kind != SyncJobKind::SyncIdle) {
                        // The run may have stored a token and a sync time. Invalidating makes
                        // their readers load them again, this section's own binding among them.
                        for (const state::ProviderBase* p :
                             std::initializer_list<const state::ProviderBase*>{
                                 &pluralkit::pkApiTokenProvider, &spApiTokenProvider,
                                 &florApiTokenProvider, &pluralkit::pkLastSyncTimeProvider,
                                 &lastSyncTimeProvider, &florLastSyncTimeProvider}) {
                            container->invalidate(*p);
                        }
                        section->reportImported();
                        // Reporting and closing are both the owner's code, so the section is
                        // tested before each step that follows one.
                        if (section) showImportSkips(section, skipped);
                        if (section && section->m_options.onClose) section->m_options.onClose();
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (section && failure) section->markFailed(failure);
            // Has to be reached on every path, with or without a section, or the flag would stay
            // set after the run. That is why errors are caught above and why the block contains no
            // early co_return.
            container->notifier(online::rawImportInFlightProvider).set(false);
            if (section) section->markIdleIfBusy();
        }(QPointer<IntegrationSection>(this), &m_container, m_options.source,
                               m_options.targetAddress, m_twoWay, std::move(token)),
        kLogTag, "connect");
}

void IntegrationSection::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The inset of 1 px keeps the border whole: the pen is 1.5 px wide and centred on the path, so
    // it reaches 0.75 px outwards.
    frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    // The plain surface inside: a tint of the source colour would take the small texts below
    // the readable contrast.
    painter.fillPath(frame, widgets::toQColor(widgets::currentThemeLook().surface));
    QColor border = sourceColor(m_options.source);
    border.setAlphaF(0.55);
    painter.setPen(QPen(border, 1.5));
    painter.drawPath(frame);
}

}  // namespace tambrel::importing::ui
