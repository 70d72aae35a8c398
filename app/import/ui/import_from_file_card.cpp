#include "import/ui/import_from_file_card.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "import/file_import.h"
#include "import/import_document.h"
#include "import/import_sections.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/merge_or_new_dialog.h"
#include "online/lan_mirror.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "recovery/pending_identity.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

constexpr std::string_view kLogTag = "import";

// Every message of this card tells why an import did not happen: it stays until it is read.
void showSnack(const QWidget* over, const QString& message) {
    widgets::showFailureSnackBar(over, message);
}

QLabel* textLabel(QWidget* parent, shell::TextRole role, widgets::TextColorRole color) {
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(l, role);
    widgets::setTextRole(l, color);
    return l;
}

// The sections of a document going into an open system, reviewed on the shared sheet.
ImportReview reviewOver(QPointer<QWidget> host) {
    return [host](Json document) -> QCoro::Task<std::optional<Json>> {
        if (!host) co_return std::nullopt;
        const ImportPayload payload = countImportSections(document);
        pluralkit::ui::StagedReviewSummary summary;
        summary.counts = payload.counts;
        summary.startUnchecked =
            pluralkit::ui::SectionKeys(payload.marked.begin(), payload.marked.end());
        auto opening = pluralkit::ui::openPkMemberMatching(
            host, std::move(summary),
            QCoreApplication::translate("ImportFromFileCard",
                                        "Nothing is imported until you apply."),
            QCoreApplication::translate("ImportFromFileCard", "Review file import"));
        const std::optional<pluralkit::ui::StagedReviewResult> result = co_await std::move(opening);
        if (!result) co_return std::nullopt;
        SectionSet ticked(result->chosenSections.begin(), result->chosenSections.end());
        std::optional<Json> chosen = keepChosenSections(document, ticked);
        co_return chosen;
    };
}

}  // namespace

// ---- ImportProgressLabel -----------------------------------------------------------------------

ImportProgressLabel::ImportProgressLabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("importProgressLabel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_spinner = textLabel(this, shell::TextRole::TitleMedium, widgets::TextColorRole::Secondary);
    m_spinner->setText(QStringLiteral("⟳"));
    m_spinner->setAccessibleName(tr("Importing"));
    m_text = textLabel(this, shell::TextRole::BodySmall, widgets::TextColorRole::Secondary);
    m_text->setObjectName(QStringLiteral("importProgressText"));
    column->addWidget(m_spinner);
    column->addWidget(m_text);
}

void ImportProgressLabel::showState(const ImportState& state) {
    const std::optional<QString> text = importStateText(state);
    m_text->setText(text.value_or(QString()));
    m_text->setVisible(text.has_value());
}

QString ImportProgressLabel::text() const { return m_text->text(); }

// ---- ImportFromFileCard ------------------------------------------------------------------------

ImportFromFileCard::ImportFromFileCard(state::Container& container, Options options,
                                       QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("importFileCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame();
    box->setMinimumHeight(90);
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(box);
    m_title = textLabel(box, shell::TextRole::TitleSmall, widgets::TextColorRole::Primary);
    m_caption = textLabel(box, shell::TextRole::BodySmall, widgets::TextColorRole::Tertiary);
    m_progress = new ImportProgressLabel(box);
    column->addWidget(m_title);
    column->addWidget(m_caption);
    column->addWidget(m_progress);
    m_surface = new widgets::LabeledTapSurface(
        QString(), box, [this] { pickImportFile(); }, this);
    m_surface->setRadius(14);
    m_surface->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_surface);

    m_stateWatch = std::make_unique<state::Subscription>(m_container.listen(
        importNotifierProvider, [this](const ImportState& s) { m_progress->showState(s); }));
    refresh();

    // A file handed to the program: taken at once, imported once the card is shown.
    m_pendingPath = m_container.read(pendingFileImportProvider);
    if (m_pendingPath) m_container.notifier(pendingFileImportProvider).set(std::nullopt);
}

void ImportFromFileCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_pendingPath) return;
    const QString path = QString::fromStdString(*std::exchange(m_pendingPath, std::nullopt));
    QPointer<ImportFromFileCard> self(this);
    // After the first frame, and only while the card is still shown.
    QTimer::singleShot(0, this, [self, path] {
        if (!self || !self->isVisible()) return;
        startDetached(self->importPath(path), std::string(kLogTag), "handed-in file");
    });
}

ImportFromFileCard::~ImportFromFileCard() {
    m_alive.reset();
    if (m_importing) m_container.notifier(online::rawImportInFlightProvider).set(false);
}

void ImportFromFileCard::setImported(bool imported) {
    m_options.imported = imported;
    refresh();
}

void ImportFromFileCard::refresh() {
    m_progress->setVisible(m_importing);
    m_title->setVisible(!m_importing);
    m_caption->setVisible(!m_importing && !m_options.imported);
    if (m_importing) m_progress->showState(m_container.read(importNotifierProvider));
    if (m_options.imported) {
        m_title->setText(QStringLiteral("✓ ") + tr("File imported"));
        m_surface->setAccessibleName(tr("File imported"));
    } else {
        m_title->setText(QStringLiteral("⇪ ") + tr("Import from file"));
        m_caption->setText(tr("Any compatible format from any app"));
        m_surface->setAccessibleName(tr("Import from file"));
    }
}

void ImportFromFileCard::pickImportFile() {
    if (m_importing) return;
    auto* dialog = new QFileDialog(window(), tr("Import from file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(tr("System exports") +
                          QStringLiteral(" (*.tbr *.json *.zip *.txt *.ampdb *.ampar)"));
    QPointer<ImportFromFileCard> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (!self || path.isEmpty()) return;
        startDetached(self->importPath(path), std::string(kLogTag), "picked file");
    });
    dialog->open();
}

QCoro::Task<void> ImportFromFileCard::importPath(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showSnack(this, tr("File error - ") + file.errorString());
        co_return;
    }
    if (file.size() > static_cast<qint64>(kMaxImportBytes)) {
        showSnack(this, tr("The file exceeds 32 MB."));
        co_return;
    }
    const QByteArray bytes = file.readAll();
    auto importing = importPickedFile(std::string(bytes.constData(), size_t(bytes.size())),
                                      QFileInfo(path).fileName());
    co_await std::move(importing);
}

QCoro::Task<void> ImportFromFileCard::importPickedFile(std::string bytes, QString fileName) {
    if (m_importing) co_return;
    m_importing = true;
    refresh();
    state::Container& container = m_container;
    container.notifier(online::rawImportInFlightProvider).set(true);
    const std::weak_ptr<bool> alive = m_alive;
    QPointer<ImportFromFileCard> self(this);
    const auto mounted = [&] { return !alive.expired() && self; };

    std::exception_ptr failure;
    try {
        const auto registry = container.read(systems::systemRegistryProvider);
        const std::optional<systems::WillowAddress> target =
            m_options.target ? m_options.target : registry->activeAddress();
        const systems::StoreRef targetStore = target ? registry->storeFor(*target) : nullptr;
        const bool open =
            targetStore && (targetStore->systemNode().has_value() ||
                            !targetStore->nodesOfType(graph::NodeType::Member).empty());
        bool newSystem = !open;
        bool proceed = true;
        if (open) {
            const auto entry = registry->entryFor(*target);
            const QString name = entry && !entry->name.empty() ? QString::fromStdString(entry->name)
                                                               : tr("your system");
            auto asking = askMergeOrNewSystem(this, name);
            const std::optional<ImportPlacement> placement = co_await std::move(asking);
            if (!placement || !mounted()) {
                proceed = false;
            } else if (*placement == ImportPlacement::NewSystem) {
                newSystem = true;
            } else if (m_options.target) {
                registry->setActive(*m_options.target);
            }
        }
        FileImportRequest request;
        if (proceed && newSystem) {
            const std::optional<recovery::PendingIdentity> identity =
                container.read(recovery::pendingIdentityProvider);
            if (!identity) {
                if (mounted()) showSnack(this, tr("Pick an identity in onboarding stage 1 first."));
                proceed = false;
            } else {
                registry->setActive(std::nullopt);
                auto clearing =
                    container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
                (void)co_await std::move(clearing);
                auto setup = recovery::runIdentitySetup(
                    container, *identity,
                    systemNameFromFile(fileName.toStdString(), identity->label));
                request.createdAddress = co_await std::move(setup);
                request.newSystem = true;
            }
        }
        if (proceed) {
            request.review = reviewOver(QPointer<QWidget>(this));
            auto skipped = std::make_shared<ImportSkips>();
            request.onApplied = [skipped](const AppliedImport& applied) {
                *skipped = applied.skipped;
            };
            auto importing = importFileBytes(container, std::move(bytes), fileName.toStdString(),
                                             std::move(request));
            co_await std::move(importing);
            if (mounted()) {
                const ImportState outcome = container.read(importNotifierProvider);
                if (const auto* failed = std::get_if<FileImportFailed>(&outcome)) {
                    showSnack(this, QString::fromStdString(failed->message));
                } else if (!std::holds_alternative<ImportIdle>(outcome)) {
                    showImportSkips(this, *skipped);
                    if (m_options.onImported) m_options.onImported();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
        logError(kLogTag, "file import failed: " + errorMessage(failure));
    }
    container.notifier(online::rawImportInFlightProvider).set(false);
    if (!mounted()) co_return;
    if (failure) showSnack(this, QString::fromStdString(shownReason(failure)));
    m_importing = false;
    refresh();
}

}  // namespace tambrel::importing::ui
