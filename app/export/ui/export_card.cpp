/*
 * Builds the export card and runs the export as a detached coroutine that can outlive it.
 * ExportCardState holds what is going on, and refresh() copies it onto the widgets after each
 * change. A run marks itself started, builds the archive in memory, asks for a path, writes the
 * file and marks itself finished. The coroutine reaches the card through a QPointer that it checks
 * before touching the card's state, while services come from the container, which has to outlive
 * the run as well.
 */
#include "export/ui/export_card.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/save_file_dialog.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::exporting::ui {

namespace {

constexpr const char* kLogTag = "ExportCard";
// QProgressBar counts in whole numbers, so a fraction is scaled to thousandths: 0.25 becomes 250.
constexpr int kBarSteps = 1000;

QCoro::Task<std::optional<QString>> chooseWithDialog(QWidget* context, QString title,
                                                     QString suggestedName) {
    return widgets::chooseSaveFile(context, std::move(title), std::move(suggestedName));
}

}  // namespace

const state::Provider<ExportPathChooser> exportPathChooserProvider{
    "exportPathChooserProvider",
    [](state::Ref&) { return ExportPathChooser(&chooseWithDialog); },
    // A panel or page may give its own (tests do), in any scope.
    {.dependencies = state::dependsOn()}};

ExportCard::ExportCard(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("exportCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_intro = new QLabel(this);
    m_intro->setObjectName(QStringLiteral("exportIntro"));
    m_intro->setWordWrap(true);
    widgets::setTextStyle(m_intro, shell::TextRole::BodySmall, 11);
    widgets::setTextRole(m_intro, widgets::TextColorRole::Secondary);
    column->addWidget(m_intro);
    // The intro text is set only in this watch, so the label follows the chosen terminology.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(terminologyProvider, [this](const Terminology& words) {
        m_intro->setText(tr("Export your %1 data as a portable .tbr.zip backup.")
                             .arg(toQString(words.systemWordLower())));
    });

    m_images = new widgets::SettingsSwitchCard(
        tr("Include images"), m_state.includeImages(),
        [this](bool include) {
            // The state is changed first and refresh() then writes it back to the switch, so the
            // state stays the one source of the setting.
            m_state.setIncludeImages(include);
            refresh();
        },
        this);
    m_images->setObjectName(QStringLiteral("exportIncludeImages"));
    column->addWidget(m_images);

    m_progressArea = new QWidget(this);
    auto* progress = new QVBoxLayout(m_progressArea);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    m_bar = new QProgressBar(m_progressArea);
    m_bar->setObjectName(QStringLiteral("exportProgressBar"));
    m_bar->setFixedHeight(6);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(tr("Export progress"));
    progress->addWidget(m_bar);
    m_stage = new QLabel(m_progressArea);
    m_stage->setObjectName(QStringLiteral("exportStageLabel"));
    widgets::setTextStyle(m_stage, shell::TextRole::BodySmall);
    widgets::setTextRole(m_stage, widgets::TextColorRole::Secondary);
    progress->addWidget(m_stage);
    column->addWidget(m_progressArea);

    m_export = new QPushButton(tr("EXPORT"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setIcon(
        widgets::lookIcon(widgets::IconKind::FolderZip, &shell::ThemeLook::textPrimary, 18));
    m_export->setMinimumHeight(40);
    widgets::setButtonRole(m_export, widgets::ButtonRole::Outlined);
    connect(m_export, &QPushButton::clicked, this, [this] { runExport(); });
    column->addWidget(m_export);
    // Comes last because refresh() touches the switch, the bar, the label and the button, which
    // must all exist by then. It also hides the progress area of an idle card.
    refresh();
}

ExportCard::~ExportCard() { *m_alive = false; }

// Copies the whole state onto the widgets, so callers change m_state first and then call this.
void ExportCard::refresh() {
    const bool busy = m_state.busy();
    m_images->setValue(m_state.includeImages());
    m_images->setEnabled(!busy);
    m_export->setEnabled(!busy);
    m_progressArea->setVisible(busy);
    const std::optional<ExportProgress>& progress = m_state.progress();
    // This test has to be true for an empty progress, because the other branch dereferences it. A
    // range of 0 to 0 makes Qt draw a bar without a known end.
    if (exportProgressIndeterminate(progress)) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(static_cast<int>(exportProgressFraction(*progress) * kBarSteps));
    }
    m_stage->setText(toQString(exportStageLabel(progress)));
    // Emitted after the widgets are updated, so a listener that reads the label or the bar sees
    // the new values.
    emit stateChanged();
}

void ExportCard::runExport() {
    // The button is disabled during a run, but this method is public and can be called directly.
    if (m_state.busy()) return;
    // Marked before the coroutine starts, so that a second call already finds the card busy.
    m_state.markExportStarted();
    refresh();
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine frame, whereas captures would die with the temporary lambda at the first
    // suspension. The images setting is therefore the one in force when the run began.
    startDetached(
        [](QPointer<ExportCard> card, state::Container* container,
           bool includeImages) -> QCoro::Task<void> {
            // Told only while the card is still there; a removed card drops its messages.
            const auto tell = [&card](const QString& text) {
                if (card) widgets::showAppSnackBar(card, text);
            };
            try {
                const systems::StoreRef store = container->read(systems::activeStoreProvider);
                const auto address = container->read(systems::activeAddressProvider);
                // Without an active system the run ends here, before the archive is built or the
                // save dialog is asked for.
                if (!store || !address) {
                    tell(tr("No data to export"));
                } else {
                    const Json block = buildPreferencesBlock(
                        *container->read(preferenceStoreProvider), address->address.key(),
                        container->read(themeProfilesAccessProvider));
                    const Clock& clock = *container->read(systems::clockProvider);
                    // Lives in the coroutine frame, so it is still there while the build is
                    // awaited below.
                    AppArchiveExporter exporter(
                        *store, container->read(images::activeImageStoreProvider), clock);
                    const std::shared_ptr<images::RemoteImageCache> cache =
                        container->read(images::avatarCacheManagerProvider);
                    // The cache is optional; without one, cachedAvatar is left as it was
                    // constructed.
                    if (cache) exporter.cachedAvatar = cachedAvatarFrom(*cache);
                    exporter.downloadAvatar = avatarDownloadThrough(
                        std::shared_ptr<HttpClient>(makeHttpClient(*container)));
                    // Whole milliseconds, rounded down: 5000999 microseconds give 5000. Read
                    // before the build, so the suggested file name carries the time the export
                    // began, not the time the dialog opened.
                    const int64_t nowMs = clock.nowMicros() / 1000;
                    auto building = exporter.buildExportArchive(
                        block, includeImages,
                        [card](const ExportProgress& report) {
                            // Reports keep coming after the card is removed; they are dropped and
                            // the build goes on.
                            if (!card) return;
                            card->m_state.reportProgress(report);
                            card->refresh();
                        },
                        container->read(systems::webImportedAvatarsProvider));
                    std::string bytes = co_await std::move(building);
                    // An empty result counts as a failure and goes to the handler below, so no
                    // dialog opens for it.
                    if (bytes.empty()) throw Error("Could not create the backup archive");
                    // Asked only once the bytes are ready. The function stays in a local during
                    // the await because a chooser that is itself a coroutine lambda reads its
                    // captures from this object. The context it gets is null if the card has gone.
                    const ExportPathChooser choose = container->read(exportPathChooserProvider);
                    auto choosing = choose(card, tr("Save Tambrel export"),
                                           toQString(suggestedExportFileName(nowMs)));
                    const std::optional<QString> path = co_await std::move(choosing);
                    // No path means that the dialog was dismissed, which is told as a cancellation
                    // and not as an error.
                    if (!path) {
                        tell(tr("Export canceled"));
                    } else {
                        // Whole or not at all: a temporary beside the target, then renamed.
                        auto writing = writeBytesAtomically(*path, std::move(bytes));
                        co_await std::move(writing);
                        tell(tr("Exported!"));
                    }
                }
            } catch (...) {
                // Failures of the build, the dialog and the write all end here. Nothing is
                // rethrown, so the step after the handler runs for them too.
                const std::exception_ptr error = std::current_exception();
                log(LogLevel::Error, kLogTag, "Export error: " + errorMessage(error) + "\n");
                if (card) {
                    widgets::showFailureSnackBar(card,
                                                 toQString(shell::friendlyErrorSentence(
                                                     error, tr("export your data").toStdString())));
                }
            }
            // Reached on success, cancellation and failure alike. Without it the card would stay
            // busy and its button disabled.
            if (card) {
                card->m_state.markExportFinished();
                card->refresh();
            }
        }(QPointer<ExportCard>(this), &m_container, m_state.includeImages()),
        kLogTag, "export");
}

}  // namespace tambrel::exporting::ui
