/*
 * Draws the card that imports a file into a system and runs the import behind it. A tap opens a
 * file dialog, while a file handed to the program is taken from its provider at creation and
 * started on the first show. Both go through importPath, which reads the bytes on a worker, and on
 * to importPickedFile. That coroutine settles the target system, asks whether to merge or make a
 * new one, and gives importFileBytes callbacks for creating, duplicates and review. Progress and
 * outcome come back through importNotifierProvider. The card can be destroyed during any wait, so
 * its existence has to be checked again after each one.
 */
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

#include "core/async/on_worker.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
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
#include "widgets/save_file_dialog.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

constexpr std::string_view kLogTag = "import";

// Every message of this card tells why an import did not happen: it stays until it is read.
void showSnack(const QWidget* over, const QString& message) {
    widgets::showFailureSnackBar(over, message);
}

// What reading a picked file gave: its bytes, or why they were not read.
struct PickedFile {
    // Stays empty when openError or tooLarge is set, so those two have to be looked at first.
    std::string bytes;
    std::optional<QString> openError;  // the system's reason the file could not be opened
    bool tooLarge = false;
};

// Runs on a worker: touches nothing but the file.
PickedFile readPickedFile(const QString& path) {
    PickedFile out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.openError = file.errorString();
        return out;
    }
    // The size is checked before reading, so an oversized file is never pulled into memory. A file
    // of exactly kMaxImportBytes is still read.
    if (file.size() > static_cast<qint64>(kMaxImportBytes)) {
        out.tooLarge = true;
        return out;
    }
    const QByteArray bytes = file.readAll();
    out.bytes.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return out;
}

QLabel* textLabel(QWidget* parent, shell::TextRole role, widgets::TextColorRole color) {
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(l, role);
    widgets::setTextRole(l, color);
    return l;
}

// The free functions here have no tr() of their own, so the translation context is named by hand.
// Without a matching translation, Qt gives back the source text.
QString translated(const char* text) {
    return QCoreApplication::translate("ImportFromFileCard", text);
}

// "1 note" or "3 notes".
QString counted(int64_t count, const char* one, const char* many) {
    // The text for one holds its number already, and the other takes it through %1. Zero counts as
    // many: counted(0, "1 note", "%1 notes") gives "0 notes".
    return count == 1 ? translated(one) : translated(many).arg(count);
}

}  // namespace

// Gives a noun phrase without an article, because callers set it into sentences such as "This %1
// holds %2." and "Review %1".
QString importSourceText(const ImportSource& source) {
    switch (source.kind) {
        case ImportSourceKind::TambrelExport:
            return translated("Tambrel export");
        case ImportSourceKind::PluralKitExport:
            return translated("PluralKit export");
        case ImportSourceKind::SimplyPluralExport:
            return translated("Simply Plural export");
        case ImportSourceKind::SimplyPluralShaped:
            return translated("file laid out like a Simply Plural export");
        case ImportSourceKind::ForeignExport:
            // The producer's id is compared here, not its display name, which serves only for the
            // general wording below.
            if (source.producerId == "ampersand") return translated("Ampersand backup");
            return translated("%1 export").arg(QString::fromStdString(source.producer));
        case ImportSourceKind::PortableDocument:
            if (source.producer.empty()) return translated("portable document");
            return translated("portable document from %1")
                .arg(QString::fromStdString(source.producer));
    }
    // Reached only when kind holds a value outside the cases above. The switch has no default, so
    // compilers can warn when a new kind is left out.
    return translated("file");
}

// The same section is worded by where the file came from: a front history of 3 reads "3 switches"
// for a PluralKit export and "3 entries" for other sources. The review subtitle and the sheet's
// rows both use this function, so their wording agrees.
QString importSectionCountText(const std::string& section, int64_t count,
                               const ImportSource& source, const Terminology& words) {
    const bool pluralKit = source.kind == ImportSourceKind::PluralKitExport;
    const bool spShaped = source.kind == ImportSourceKind::SimplyPluralExport ||
                          source.kind == ImportSourceKind::SimplyPluralShaped;
    const bool ours = source.kind == ImportSourceKind::TambrelExport;
    if (section == kSectionMembers) {
        // The flag asks for the plural word, so 0 members takes the plural as 2 does, and only 1
        // takes the singular.
        return QString::number(count) + QLatin1Char(' ') +
               QString::fromStdString(words.memberWordLower(count != 1));
    }
    if (section == kSectionFrontHistory) {
        return pluralKit ? counted(count, "1 switch", "%1 switches")
                         : counted(count, "1 entry", "%1 entries");
    }
    if (section == kSectionTags) {
        return ours ? counted(count, "1 tag", "%1 tags") : counted(count, "1 group", "%1 groups");
    }
    if (section == kSectionCustomFields) return counted(count, "1 field", "%1 fields");
    // A custom front is a record, not a fronter: the app's one name for it, as its row's title.
    if (section == kSectionCustomFronts) {
        return counted(count, "1 custom front", "%1 custom fronts");
    }
    if (section == kSectionNotes) return counted(count, "1 note", "%1 notes");
    if (section == kSectionJournal) {
        if (spShaped) return counted(count, "1 chat message", "%1 chat messages");
        if (ours)
            return counted(count, "1 journal entry or space", "%1 journal entries and spaces");
        return counted(count, "1 note", "%1 notes");
    }
    // A section with no wording of its own still shows its count, as a bare number.
    return QString::number(count);
}

// Sections are named in the order of payload.counts. A PluralKit export with one custom field and
// three notes, held in that order, begins "This PluralKit export holds 1 field, 3 notes."
QString importReviewSubtitle(const ImportPayload& payload, const ImportSource& source,
                             const Terminology& words) {
    QStringList held;
    for (const auto& [section, count] : payload.counts) {
        held << importSectionCountText(section, count, source, words);
    }
    QString text = translated("This %1 holds %2.")
                       .arg(importSourceText(source), held.join(QStringLiteral(", ")));
    // This sentence is added only when something is left out. Each kind appears under its raw key
    // with its count, such as "polls (4)" for a key "polls" counted 4 times.
    if (!payload.notImported.empty()) {
        QStringList left;
        for (const auto& [key, count] : payload.notImported) {
            left << QStringLiteral("%1 (%2)").arg(QString::fromStdString(key)).arg(count);
        }
        text += QLatin1Char(' ') +
                translated(
                    "Tambrel has no place for %1 yet: those records are listed as left "
                    "out once the import is done.")
                    .arg(left.join(QStringLiteral(", ")));
    }
    return text + QLatin1Char(' ') + translated("Nothing is imported until you apply.");
}

namespace {

// The sections of a document going into an open system, reviewed on the shared sheet.
ImportReview reviewOver(QPointer<QWidget> host) {
    // The document is taken by value, so it lives in the coroutine while the sheet is open and can
    // still be filtered afterwards. The captured host belongs to the closure instead, and is read
    // only before the wait.
    return [host](Json document) -> QCoro::Task<std::optional<Json>> {
        // With the widget gone there is nobody to ask, which gives the same answer as closing the
        // sheet: no document.
        if (!host) co_return std::nullopt;
        const ImportPayload payload = countImportSections(document);
        const ImportSource source = importSourceOf(document);
        Terminology words;
        // Without a container over the host, the words stay those of a default Terminology.
        if (state::Container* container = tambrel::ui::containerOf(host)) {
            words = container->read(terminologyProvider);
        }
        pluralkit::ui::StagedReviewSummary summary;
        summary.counts = payload.counts;
        // Sections the count marked begin unticked, so they come in only if the person ticks them.
        summary.startUnchecked =
            pluralkit::ui::SectionKeys(payload.marked.begin(), payload.marked.end());
        for (const auto& [section, count] : payload.counts) {
            summary.countTexts[section] =
                importSectionCountText(section, count, source, words).toStdString();
        }
        auto opening = pluralkit::ui::openPkMemberMatching(
            host, std::move(summary), importReviewSubtitle(payload, source, words),
            translated("Review %1").arg(importSourceText(source)));
        const std::optional<pluralkit::ui::StagedReviewResult> result = co_await std::move(opening);
        // No result means the review was left without applying. That is different from a result
        // with no section ticked, which still goes on to keepChosenSections.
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
    m_spinner = new widgets::SmallSpinner(18, this);
    m_spinner->setAccessibleName(tr("Importing"));
    m_text = textLabel(this, shell::TextRole::BodySmall, widgets::TextColorRole::Secondary);
    m_text->setObjectName(QStringLiteral("importProgressText"));
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(m_text);
}

void ImportProgressLabel::showState(const ImportState& state) {
    // Some states have no text. The line is then hidden and leaves no gap, while the spinner stays
    // as it is.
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
    m_icon = new QLabel(box);
    m_icon->setObjectName(QStringLiteral("importFileCardIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    m_title = textLabel(box, shell::TextRole::TitleSmall, widgets::TextColorRole::Primary);
    m_title->setObjectName(QStringLiteral("importFileCardTitle"));
    m_caption = textLabel(box, shell::TextRole::BodySmall, widgets::TextColorRole::Tertiary);
    m_progress = new ImportProgressLabel(box);
    column->addWidget(m_title);
    column->addWidget(m_caption);
    column->addWidget(m_progress);
    // The whole box is the button. It stays tappable during an import, and pickImportFile itself
    // turns such taps away.
    m_surface = new widgets::LabeledTapSurface(
        QString(), box, [this] { pickImportFile(); }, this);
    m_surface->setRadius(14);
    m_surface->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_surface);

    // The listener uses this and m_progress. As a member, the subscription is destroyed before the
    // QWidget base destructor deletes the child label.
    m_stateWatch = std::make_unique<state::Subscription>(m_container.listen(
        importNotifierProvider, [this](const ImportState& s) { m_progress->showState(s); }));
    // The mark is a picture in the look's accent: a new look draws it again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refresh(); });
    // Needs all the child widgets made above, since it sets their texts and visibility.
    refresh();

    // A file handed to the program: taken at once, imported once the card is shown.
    m_pending = m_container.read(pendingFileImportProvider);
    // Emptied here so that another card created later does not find the same file and import it a
    // second time.
    if (m_pending) m_container.notifier(pendingFileImportProvider).set(std::nullopt);
}

void ImportFromFileCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_pending) return;
    // Emptying m_pending before the import is queued means that hiding and showing the card again
    // does not start the file twice.
    const PendingFileImport pending = *std::exchange(m_pending, std::nullopt);
    QPointer<ImportFromFileCard> self(this);
    // After the first frame, and only while the card is still shown.
    QTimer::singleShot(0, this, [self, pending] {
        if (!self || !self->isVisible()) return;
        self->m_handedIn = true;
        startDetached(self->importPath(QString::fromStdString(pending.path), pending.openSystem),
                      std::string(kLogTag), "handed-in file");
    });
}

ImportFromFileCard::~ImportFromFileCard() {
    // Goes first so that mounted() in a running import says no from here on. The QPointer beside
    // it is cleared only later, in the base class destructors.
    m_alive.reset();
    // m_importing is true only while this card's own import has the flag raised, so a card that
    // started nothing leaves the flag alone.
    if (m_importing) m_container.notifier(online::rawImportInFlightProvider).set(false);
}

void ImportFromFileCard::setImported(bool imported) {
    m_options.imported = imported;
    refresh();
}

void ImportFromFileCard::refresh() {
    // The card has three faces: the progress label alone while importing, a check mark and title
    // once imported, and otherwise the upload icon, title and caption. Importing wins over
    // imported.
    m_progress->setVisible(m_importing);
    m_icon->setVisible(!m_importing);
    m_title->setVisible(!m_importing);
    m_caption->setVisible(!m_importing && !m_options.imported);
    // Brings the label up to the present state, rather than leaving it with an old text until the
    // next change is reported.
    if (m_importing) m_progress->showState(m_container.read(importNotifierProvider));
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    // Drawn for the label's own pixel ratio, so the mark stays sharp on scaled screens.
    m_icon->setPixmap(widgets::iconPixmap(
        m_options.imported ? widgets::IconKind::Check : widgets::IconKind::CloudUpload, accent, 28,
        m_icon->devicePixelRatioF()));
    if (m_options.imported) {
        m_title->setText(tr("File imported"));
        m_surface->setAccessibleName(tr("File imported"));
    } else {
        m_title->setText(tr("Import from file"));
        m_caption->setText(tr("Any compatible format from any app"));
        m_surface->setAccessibleName(tr("Import from file"));
    }
}

void ImportFromFileCard::pickImportFile() {
    // An import already running keeps the card to itself; no second dialog opens.
    if (m_importing) return;
    auto* dialog = new QFileDialog(window(), tr("Import from file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    widgets::startFileDialogIn(*dialog);
    dialog->setNameFilter(tr("System exports") +
                          QStringLiteral(" (*.tbr *.json *.zip *.txt *.ampdb *.ampar)"));
    QPointer<ImportFromFileCard> self(this);
    // The dialog belongs to the window and can outlive the card, so this is the connection's
    // context and Qt drops the connection with it. Cancelling the dialog emits no fileSelected,
    // and nothing starts.
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (!self || path.isEmpty()) return;
        startDetached(self->importPath(path), std::string(kLogTag), "picked file");
    });
    // Returns at once without a nested event loop. The dialog therefore lives on the heap and
    // deletes itself when closed.
    dialog->open();
}

QCoro::Task<void> ImportFromFileCard::importPath(QString path,
                                                 std::optional<systems::WillowAddress> openSystem) {
    // Set just before for the file handed in at creation; taken at once, so that no later
    // import of this card inherits it.
    const bool handedIn = std::exchange(m_handedIn, false);
    QPointer<ImportFromFileCard> self(this);
    // Up to 32 MB from a disk that may be slow: read on a worker, so the window keeps drawing.
    auto read = [path] { return readPickedFile(path); };
    auto reading = onWorker<PickedFile>(std::move(read));
    PickedFile file = co_await std::move(reading);
    // The card may have gone while the worker read. No member may be used before this check.
    if (!self) co_return;
    const QString fileName = QFileInfo(path).fileName();
    if (file.openError) {
        logError(std::string(kLogTag),
                 "could not open a picked file: " + file.openError->toStdString());
        showSnack(this, tr("Could not open “%1”: %2").arg(fileName, *file.openError));
        co_return;
    }
    if (file.tooLarge) {
        showSnack(this, tr("The file exceeds 32 MB."));
        co_return;
    }
    // Passed on through the member again. The task starts running when it is called, so
    // importPickedFile takes the flag before anything else can; a co_await between these two lines
    // would break that.
    m_handedIn = handedIn;
    auto importing = importPickedFile(std::move(file.bytes), fileName, std::move(openSystem));
    co_await std::move(importing);
}

QCoro::Task<void> ImportFromFileCard::importPickedFile(
    std::string bytes, QString fileName, std::optional<systems::WillowAddress> openSystem) {
    // Taken before the m_importing check, so a call that is turned away does not leave the flag
    // set for a later import.
    const bool handedIn = std::exchange(m_handedIn, false);
    // Check and set happen with no wait between them, so of two files read at the same time only
    // the first to arrive is imported. The second is dropped without a message.
    if (m_importing) co_return;
    m_importing = true;
    refresh();
    // Held as a local because the import can go on after the card is destroyed, when m_container
    // may no longer be read. The container itself has to outlive the import.
    state::Container& container = m_container;
    container.notifier(online::rawImportInFlightProvider).set(true);
    const std::weak_ptr<bool> alive = m_alive;
    QPointer<ImportFromFileCard> self(this);
    // Its answer holds only until the next co_await, so it is asked anew after each wait.
    const auto mounted = [&] { return !alive.expired() && self; };

    // A failure is kept here instead of being shown in the handler, so success and failure share
    // the same clean-up after the try block.
    std::exception_ptr failure;
    // A handed-in file the person said no to, once asked whether it goes into the open system.
    bool declined = false;
    try {
        const auto registry = container.read(systems::systemRegistryProvider);
        // A target fixed in the options comes first, then the system asked for by the caller, then
        // the active one. If openSystem names a store the registry no longer has, the choice falls
        // to the active address.
        std::optional<systems::WillowAddress> target = m_options.target;
        if (!target)
            target = openSystem && registry->hasStore(*openSystem) ? openSystem
                                                                   : registry->activeAddress();
        // A target stored here whose store is not loaded is loaded first: whether it holds
        // anything decides between importing into it and making a new system.
        if (target && registry->isUnloaded(*target)) {
            auto loading = registry->loadStore(*target);
            (void)co_await std::move(loading);
        }
        // The open system's store is looked at, not held: once the import takes its place it goes
        // to a worker to be freed, which a hold kept here would leave to this thread.
        const bool open = [&] {
            // A store with neither a system node nor a member counts as empty, and the file then
            // makes a new system without the merge question. One member is enough to have it
            // asked, even with no system node.
            const systems::StoreRef targetStore = target ? registry->storeFor(*target) : nullptr;
            return targetStore && (targetStore->systemNode().has_value() ||
                                   !targetStore->nodesOfType(graph::NodeType::Member).empty());
        }();
        bool newSystem = !open;
        bool proceed = true;
        if (open && !mounted()) {
            proceed = false;  // the card went while the target loaded
        } else if (open) {
            const auto entry = registry->entryFor(*target);
            const QString name = entry && !entry->name.empty() ? QString::fromStdString(entry->name)
                                                               : tr("your system");
            auto asking = askMergeOrNewSystem(this, name);
            const std::optional<ImportPlacement> placement = co_await std::move(asking);
            // Two cases end here: the question was closed without an answer, or the card went
            // while it was open. Only the first counts as the person declining.
            if (!placement || !mounted()) {
                proceed = false;
                declined = handedIn && !placement;
            } else if (*placement == ImportPlacement::NewSystem) {
                newSystem = true;
            } else if (registry->activeAddress() != target) {
                // Merging first switches to the target when another system is active. The request
                // built below is not given the target's address.
                registry->setActive(*target);
            }
        }
        FileImportRequest request;
        if (proceed && newSystem) {
            const std::optional<recovery::PendingIdentity> identity =
                container.read(recovery::pendingIdentityProvider);
            // A new system needs an identity already chosen. Without one the import stops before
            // the file's contents are examined.
            if (!identity) {
                if (mounted()) showSnack(this, tr("Pick an identity in onboarding stage 1 first."));
                proceed = false;
            } else {
                request.newSystem = true;
                // Made only once the file was read, reviewed and imported: a refused or
                // cancelled file leaves no system, folder or key behind, and the open system
                // stays open until then.
                request.createSystem =
                    [&container, chosen = *identity,
                     name = systemNameFromFile(fileName.toStdString(), identity->label)]()
                    -> QCoro::Task<systems::WillowAddress> {
                    // The order matters: the open system is let go, then the legacy store is
                    // cleared and waited for, and only then does the setup of the new system
                    // begin.
                    container.read(systems::systemRegistryProvider)->setActive(std::nullopt);
                    auto clearing =
                        container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
                    (void)co_await std::move(clearing);
                    auto setup = recovery::runIdentitySetup(container, chosen, name);
                    co_return co_await std::move(setup);
                };
            }
        }
        if (proceed) {
            // Whether the file goes into a system that was already here.
            auto merged = std::make_shared<bool>(!newSystem);
            // The callback is moved into the import, so its answer comes back through the shared
            // bool. An import that began as a new system has merged false; choosing
            // MergeIntoExisting turns it true, and the result is recorded as Merged.
            request.askDuplicate =
                [self,
                 merged](std::string existing) -> QCoro::Task<std::optional<DuplicatePlacement>> {
                // No answer can be had without the card, so this reports the same as a question
                // closed unanswered.
                if (!self) co_return std::nullopt;
                const QString name =
                    existing.empty() ? tr("your system") : QString::fromStdString(existing);
                auto asking = askMergeOrCopyDuplicate(self, name);
                const std::optional<DuplicatePlacement> answer = co_await std::move(asking);
                if (answer == DuplicatePlacement::MergeIntoExisting) *merged = true;
                co_return answer;
            };
            request.review = reviewOver(QPointer<QWidget>(this));
            auto skipped = std::make_shared<ImportSkips>();
            // Fills the shared list when the import is applied. If that does not happen, the list
            // stays empty.
            request.onApplied = [skipped](const AppliedImport& applied) {
                *skipped = applied.skipped;
            };
            auto importing = importFileBytes(container, std::move(bytes), fileName.toStdString(),
                                             std::move(request));
            co_await std::move(importing);
            // Kept with the system for the systems settings, whether or not this card is still
            // there.
            const ImportState outcome = container.read(importNotifierProvider);
            LastFileImport last;
            last.fileName = fileName.toStdString();
            if (const auto* failed = std::get_if<FileImportFailed>(&outcome)) {
                last.outcome = LastFileImport::Outcome::Failed;
                last.failure = failed->message;
            } else {
                last.outcome =
                    *merged ? LastFileImport::Outcome::Merged : LastFileImport::Outcome::NewSystem;
                last.skipped = *skipped;
            }
            // A cancelled import keeps no record, so it does not replace what was noted about an
            // earlier one. The saving runs detached, and the card does not wait for it.
            if (!std::holds_alternative<ImportIdle>(outcome)) {
                startDetached(keepLastFileImport(container, std::move(last)), std::string(kLogTag),
                              "keep how the import went");
            } else {
                // Cancelled on a later question (the review, the duplicate): nothing came in.
                declined = handedIn && open;
            }
            if (mounted()) {
                if (const auto* failed = std::get_if<FileImportFailed>(&outcome)) {
                    showSnack(this, failureText(*failed));
                } else if (!std::holds_alternative<ImportIdle>(outcome)) {
                    // Set before onImported is called, so the callback can already rely on it.
                    m_lastImportMerged = *merged;
                    showImportSkips(this, *skipped);
                    // Runs while m_importing is still true, so a setImported made from here
                    // becomes visible only with the refresh at the end. The callback may also
                    // remove the card, which is why mounted() is asked again below.
                    if (m_options.onImported) m_options.onImported();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
        logError(kLogTag, "file import failed: " + errorMessage(failure));
    }
    // Lowered before the mounted() check, through the local reference, so the flag does not stay
    // raised when the card is gone.
    container.notifier(online::rawImportInFlightProvider).set(false);
    if (!mounted()) co_return;
    if (failure) showSnack(this, QString::fromStdString(shownReason(failure)));
    // Cleared on success, failure and cancellation alike, so the card can be tapped again.
    m_importing = false;
    refresh();
    // Called last, since the callback may take the card away and nothing here touches it
    // afterwards. It runs for a handed-in file that was cancelled although a filled system was
    // there to take it; a file picked in the dialog does not trigger it, nor does a thrown error.
    if (declined && !failure && m_options.onHandedInDeclined) m_options.onHandedInDeclined();
}

}  // namespace tambrel::importing::ui
