/*
 * Turns a click into a picture reference in a plain text field. The click starts a coroutine that
 * loads the image store, lists its pictures, then opens a sheet to choose one or goes straight to
 * importing a file. The sheet's answer is read while it closes. The button can be destroyed while
 * the coroutine waits, so a guarded pointer is checked after each wait before members are used.
 * One flag keeps flows from overlapping, and another drives the visible busy state.
 */
#include "images/ui/embed_image_button.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "images/image_store_providers.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/media_library_view.h"
#include "richtext/ui/markdown_source.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {

QString embeddedPictureReference(const std::string& assetId) {
    return QStringLiteral("![](asset:") + toQString(assetId) + QLatin1Char(')');
}

// ---- Sheet
// ---------------------------------------------------------------------------------------

EmbedPictureSheet::EmbedPictureSheet(state::Container& container, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("embedPictureSheet"));
    setModal(true);
    // The sheet is deleted soon after it closes, so its choice has to be read while finished is
    // being emitted.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Embed a picture"));
    auto* column = new QVBoxLayout(this);
    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("Embed a picture"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    head->addWidget(title, 1);
    m_addNew = new QPushButton(tr("Add new"), this);
    m_addNew->setObjectName(QStringLiteral("embedAddNewButton"));
    m_addNew->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    widgets::setButtonRole(m_addNew, widgets::ButtonRole::Text);
    head->addWidget(m_addNew);
    column->addLayout(head);
    m_library = new MediaLibraryView(
        [this](const ImageAsset& picture) {
            // Set before accept(), since accept() emits finished and the embed flow copies the
            // choice in that handler.
            m_choice = EmbedPictureChoice{picture};
            accept();
        },
        this);
    m_library->bind(container);
    column->addWidget(m_library, 1);
    connect(m_addNew, &QPushButton::clicked, this, [this] {
        // An engaged choice without a picture means "Add new". Closing the sheet in another way
        // leaves m_choice empty, which the flow takes as a cancel.
        m_choice = EmbedPictureChoice{};
        accept();
    });
    // Over a window of 600 by 600 the sheet asks for 600 by 480. Without a parent the size is left
    // to Qt.
    if (parent != nullptr) {
        resize(parent->window()->width(), static_cast<int>(parent->window()->height() * 0.8));
    }
}

// ---- Button
// --------------------------------------------------------------------------------------

EmbedImageButton::EmbedImageButton(QPlainTextEdit* field, std::string ownerKind,
                                   std::string ownerId, EmbedFilePicker picker, QWidget* parent)
    : QToolButton(parent),
      m_field(field),
      m_ownerKind(std::move(ownerKind)),
      m_ownerId(std::move(ownerId)),
      m_picker(std::move(picker)) {
    setObjectName(QStringLiteral("embedImageButton"));
    setToolTip(tr("Embed image"));
    setAccessibleName(tr("Embed image"));
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    setIcon(widgets::lookIcon(widgets::IconKind::Image, &shell::ThemeLook::textSecondary, 18));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_spinner = new widgets::SmallSpinner(18, this);
    m_spinner->hide();
    row->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(this, &QToolButton::clicked, this,
            [this] { startDetached(embed(), "images", "embed image"); });
}

EmbedImageButton::~EmbedImageButton() = default;

// The icon is cleared while busy because the spinner sits in the middle of the button and would be
// drawn over it. The icon put back must match the one set in the constructor.
void EmbedImageButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    setIcon(
        busy ? QIcon()
             : widgets::lookIcon(widgets::IconKind::Image, &shell::ThemeLook::textSecondary, 18));
}

QCoro::Task<void> EmbedImageButton::embed() {
    // m_running spans the whole flow, including the time the store loads and the sheet is open,
    // when the button is still enabled. m_busy is set only for the import.
    if (m_busy || m_running) co_return;
    QPointer<EmbedImageButton> self(this);
    state::Container* container = tambrel::ui::containerOf(this);
    const ImageStorePtr store =
        container != nullptr ? container->read(viewImageStoreProvider) : nullptr;
    if (container == nullptr || !store) {
        widgets::showFailureSnackBar(
            this, tr("Image embed failed: ") + tr("no image store is open for this system."));
        co_return;
    }
    m_running = true;
    // The text and selection are read at the moment of insertion, not at the click, so whatever
    // the field holds after a long import is kept and the current caret decides the place.
    const auto insert = [self](const std::string& assetId) {
        if (!self) return;
        const auto [anchor, position] = richtext::ui::fieldSelection(self->m_field);
        richtext::ui::applySourceEdit(
            self->m_field,
            richtext::ui::insertAtCursor(self->m_field->toPlainText(), anchor, position,
                                         embeddedPictureReference(assetId)));
    };
    try {
        auto loading = store->load();  // the list answers only once the store is loaded
        (void)co_await std::move(loading);
        if (!self) co_return;
        auto listing = store->listAssets();
        const std::vector<ImageAsset> pictures = co_await std::move(listing);
        if (!self) co_return;
        bool addNew = pictures.empty();
        if (!addNew) {
            m_sheet = new EmbedPictureSheet(*container, window());
            m_sheet->open();
            emit sheetOpened();
            widgets::DialogDone done{QPointer<QDialog>(m_sheet.data())};
            const QPointer<EmbedPictureSheet> sheet = m_sheet;
            // Lives in the coroutine frame and is filled by reference from the handler below,
            // which is why that handler is disconnected once the wait ends.
            std::optional<EmbedPictureChoice> choice;
            // The choice is read as the sheet finishes, before it deletes itself.
            const QMetaObject::Connection reading =
                QObject::connect(m_sheet, &QDialog::finished, this, [&choice, sheet](int) {
                    if (sheet) choice = sheet->choice();
                });
            co_await done;
            QObject::disconnect(reading);
            if (!self) co_return;
            if (!choice) {
                // Cleared before finished is emitted, so a slot of that signal can start the next
                // flow at once. The import has not begun here, so there is no busy state to undo.
                m_running = false;
                emit finished();
                co_return;
            }
            if (choice->picture) {
                insert(choice->picture->id);
                m_running = false;
                emit finished();
                co_return;
            }
            addNew = true;
        }
        setBusy(true);
        // The owner id goes before the owner kind, the reverse of this class's constructor. Both
        // are strings, so swapping them would still compile.
        auto importing = pickAndImportPicture(*container, this, m_picker, store, m_ownerId,
                                              m_ownerKind, ImageRole::Banner);
        const std::optional<ImageImportResult> imported = co_await std::move(importing);
        if (!self) co_return;
        // An empty result inserts nothing. With a result, the reference goes in even when an error
        // is set, because that error concerns the upload and not the local picture.
        if (imported) {
            insert(imported->asset.id);
            if (imported->error) {
                // The reason alone: the failure's own text names its kind and the host's status.
                widgets::showFailureSnackBar(this, tr("Embedded locally. Remote upload failed: ") +
                                                       toQString(imported->error->message()));
            } else if (!imported->asset.wantsEncryptedSync && !imported->asset.remoteUrl) {
                widgets::showAppSnackBar(
                    this, tr("Embedded on this device only. Turn on encrypted image sync in "
                             "Settings → Privacy & Images to have it follow the text."));
            }
        }
    } catch (const Error& error) {
        // The application's own failures carry a reason written for the person.
        logError("images", std::string("embed image: ") + error.what());
        if (self) widgets::showFailureSnackBar(this, tr("Image embed failed: ") + error.reason());
    } catch (const std::exception& error) {
        // Anything else speaks the library's language: it goes to the log, not the screen.
        logError("images", std::string("embed image: ") + error.what());
        if (self) {
            widgets::showFailureSnackBar(
                this, tr("Image embed failed: something went wrong, so nothing was added to the "
                         "text. Try again."));
        }
    }
    // Shared ending for a finished import, an import without a result and a caught failure. A
    // failure before the import also lands here, where setBusy(false) merely repeats the idle
    // state. The signal comes last, and no member is touched after it.
    if (self) {
        setBusy(false);
        m_running = false;
        emit finished();
    }
}

}  // namespace tambrel::images::ui
