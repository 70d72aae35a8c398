/*
 * Shows one slot's pictures in a bottom sheet and runs the actions on them. Data goes one way:
 * reload() asks the slot state to list, its summaryChanged signal calls render(), and render()
 * picks a page of the stack and rebuilds the tiles that layoutTiles() places. The actions don't
 * edit tiles to show their result; they change the store in a detached coroutine and then reload.
 * Such a coroutine can outlast the sheet, so it holds a QPointer to it and tests that after each
 * wait.
 */
#include "images/ui/role_gallery.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "images/image_slot_reload.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/image_uploader.h"
#include "images/mossvane_tokens.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_tile.h"
#include "shell/friendly_error.h"
#include "widgets/bottom_sheet.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/look.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {

namespace {
constexpr double kTopRadius = 20;
// The gap in pixels between cells, used both across and down.
constexpr int kSpacing = 8;
}  // namespace

// The switch has no default, so a compiler can warn when a role is added without a title. A value
// outside the enum gets an empty title.
QString galleryTitle(ImageRole role) {
    switch (role) {
        case ImageRole::Avatar:
            return RoleGallery::tr("Avatar gallery");
        case ImageRole::Card:
            return RoleGallery::tr("Card gallery");
        case ImageRole::Banner:
            return RoleGallery::tr("Banner gallery");
        case ImageRole::Attachment:
            return RoleGallery::tr("Attachment gallery");
        case ImageRole::Mask:
            return RoleGallery::tr("Mask gallery");
    }
    return {};
}

// layoutTiles() divides a cell's width by this to get its height: a card cell 90 wide becomes 160
// high, a banner cell 320 wide becomes 180 high.
double roleCellAspect(ImageRole role) {
    switch (role) {
        case ImageRole::Card:
            return 0.5625;
        case ImageRole::Banner:
            return 1.7777777777777777;
        default:
            return 1.0;
    }
}

// Builds all pages of the stack but lists nothing yet; the first showEvent() does that. Until then
// the loading page is up.
RoleGallery::RoleGallery(state::Container& container, std::string ownerId, ImageRole role,
                         QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_container(container), m_role(role) {
    setObjectName(QStringLiteral("roleGallery"));
    // Lets the window show through outside the rounded top corners that paintEvent() draws.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    m_slot =
        new ImageSlotState(ImageSlotState::viewStoreOf(container), std::move(ownerId), role, this);
    // render() uses the stack and grid built further down. That holds because no listing is
    // started before the sheet is shown.
    connect(m_slot, &ImageSlotState::summaryChanged, this, [this] {
        render();
        emit reloaded();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* title = new QLabel(galleryTitle(role), this);
    title->setObjectName(QStringLiteral("galleryTitle"));
    title->setAccessibleDescription(tr("heading"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* hint = new QLabel(tr("Tap to set primary. Long-press for more actions."), this);
    hint->setObjectName(QStringLiteral("galleryHint"));
    hint->setWordWrap(true);
    widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
    column->addWidget(hint);

    m_stack = new QStackedWidget(this);
    const bool banner = role == ImageRole::Banner;
    // The second number matches columns(), so the placeholder has the same column count as the
    // grid that replaces it.
    m_loading = new widgets::SkeletonImageGrid(banner ? 3 : 9, banner ? 1 : 3, m_stack);
    m_loading->setObjectName(QStringLiteral("galleryLoading"));
    m_stack->addWidget(m_loading);
    m_empty = new QLabel(tr("No images yet. Pick one to start a gallery."), m_stack);
    m_empty->setObjectName(QStringLiteral("galleryEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    m_stack->addWidget(m_empty);
    m_failed = new QWidget(m_stack);
    m_failed->setObjectName(QStringLiteral("galleryFailed"));
    auto* failedColumn = new QVBoxLayout(m_failed);
    failedColumn->addStretch(1);
    auto* failedText = new QLabel(
        tr("The pictures couldn't be listed; nothing was changed. Try again."), m_failed);
    failedText->setObjectName(QStringLiteral("galleryFailedText"));
    failedText->setAlignment(Qt::AlignCenter);
    failedText->setWordWrap(true);
    widgets::setTextRole(failedText, widgets::TextColorRole::Danger);
    failedColumn->addWidget(failedText);
    auto* again = new QPushButton(tr("Try again"), m_failed);
    again->setObjectName(QStringLiteral("galleryTryAgain"));
    connect(again, &QPushButton::clicked, this, [this] { reload(); });
    failedColumn->addWidget(again, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    m_stack->addWidget(m_failed);
    m_scroller = new QScrollArea(m_stack);
    m_scroller->setFrameShape(QFrame::NoFrame);
    // layoutTiles() sets the grid's size by hand; a resizable scroll area would override it.
    m_scroller->setWidgetResizable(false);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setAttribute(Qt::WA_TranslucentBackground);
    m_scroller->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below takes ownership of it.
    m_grid = new QWidget();
    m_grid->setObjectName(QStringLiteral("galleryGrid"));
    m_scroller->setWidget(m_grid);
    // Has to come after setWidget(), which turns the widget's background filling on.
    m_grid->setAutoFillBackground(false);
    m_stack->addWidget(m_scroller);
    m_stack->setCurrentWidget(m_loading);
    column->addWidget(m_stack, 1);
}

// A retry may still be waiting when the sheet goes. It shares this flag and must not use its
// container pointer once the flag is false.
RoleGallery::~RoleGallery() { *m_alive = false; }

// Looks only at whether a summary is there; whether the listing failed is a separate question that
// render() puts to the slot state.
bool RoleGallery::isLoading() const { return !m_slot->summary().has_value(); }

void RoleGallery::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

// The height follows the parent's window: 900 high gives a sheet of 720. Without a parent it is
// 480.
void RoleGallery::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const int tall = window != nullptr ? int(window->height() * 0.8) : 480;
    setFixedHeight(tall);
    widgets::placeAsBottomSheet(*this, tall);
    // Only the first show starts a listing; a later one just places the sheet and tiles again.
    if (!m_started) {
        m_started = true;
        reload();
    }
    layoutTiles();
}

// The cell width comes from the viewport, so a new size means placing every tile again.
void RoleGallery::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutTiles();
}

// Returns before the listing is done. Its result arrives through summaryChanged, so callers must
// not expect new tiles right after this call.
void RoleGallery::reload() { startDetached(m_slot->reload(), "images", "gallery reload"); }

// Rebuilds the grid from the slot state. The old tiles go first, whichever page follows, so
// m_tiles never holds tiles of an earlier listing.
void RoleGallery::render() {
    for (PictureTile* tile : m_tiles) delete tile;
    m_tiles.clear();
    // Failure is tested before the summary, so a failed listing shows its message whatever summary
    // the state holds.
    if (m_slot->loadFailed()) {
        m_stack->setCurrentWidget(m_failed);
        return;
    }
    if (!m_slot->summary()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    const std::vector<ImageAsset>& assets = m_slot->assets();
    if (assets.empty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    QPointer<RoleGallery> self(this);
    for (const ImageAsset& asset : assets) {
        // The busy mark is read from m_busy and not from the old tile, so it survives a rebuild
        // while a retry runs.
        auto* tile = new PictureTile(asset, m_busy.count(asset.id) > 0, m_grid);
        // The asset is captured by value, since the slot's list may be replaced before the tap
        // comes.
        connect(tile, &PictureTile::tapped, this, [self, asset] {
            if (self) self->setPrimary(asset);
        });
        connect(tile, &PictureTile::longPressed, this, [self, asset] {
            if (self) self->openActions(asset);
        });
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        m_tiles.push_back(tile);
    }
    m_stack->setCurrentWidget(m_scroller);
    layoutTiles();
}

// Places the tiles row by row and fits the grid to them. With 316 pixels and three columns a cell
// is (316 - 16) / 3 = 100 wide, and a card cell 177.8 high. Tile 4 is then in row 1, column 1, at
// x 108 and y 185.
void RoleGallery::layoutTiles() {
    const int width = m_scroller->viewport()->width();
    // Before the first layout there may be no width; the next show or resize places the tiles.
    if (width <= 0) return;
    const int cols = columns();
    // Kept as a fraction and cut to whole pixels only per tile, so that rounding doesn't add up
    // over the columns and rows.
    const double cellWidth = (width - kSpacing * (cols - 1)) / double(cols);
    const double cellHeight = cellWidth / roleCellAspect(m_role);
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const int row = int(i) / cols;
        const int col = int(i) % cols;
        m_tiles[i]->setGeometry(int(col * (cellWidth + kSpacing)),
                                int(row * (cellHeight + kSpacing)), int(cellWidth),
                                int(cellHeight));
    }
    // Rounds up: four tiles in three columns give (4 + 2) / 3 = 2 rows. No tiles give 0 rows, and
    // the test below then keeps the height from becoming -8.
    const int rows = (int(m_tiles.size()) + cols - 1) / cols;
    m_grid->resize(width, rows > 0 ? int(rows * cellHeight + (rows - 1) * kSpacing) : 0);
}

// The entries depend on the picture's state; only the delete entry is there for every picture.
// Each callback holds its own copy of the asset and a guarded pointer, as the choice may come
// after the sheet has gone.
void RoleGallery::openActions(const ImageAsset& asset) {
    QPointer<RoleGallery> self(this);
    std::vector<PictureAction> actions;
    if (!asset.isPrimary) {
        actions.push_back({widgets::IconKind::StarOutline, tr("Set as primary"), QString(),
                           QStringLiteral("setPrimary"), [self, asset] {
                               if (self) self->setPrimary(asset);
                           }});
    }
    // Offered only while an upload is wanted and no remote address exists yet, so an uploaded
    // picture gets neither entry.
    if (asset.wantsRemoteUpload && !asset.remoteUrl) {
        actions.push_back({widgets::IconKind::CloudUpload, tr("Retry upload"),
                           asset.lastUploadError
                               ? tr("Last error: %1").arg(toQString(*asset.lastUploadError))
                               : QString(),
                           QStringLiteral("retryUpload"), [self, asset] {
                               if (self) self->retryUpload(asset);
                           }});
        actions.push_back({widgets::IconKind::CloudOff, tr("Dismiss upload"),
                           tr("Stop trying. Image stays on this device only."),
                           QStringLiteral("dismissUpload"), [self, asset] {
                               if (self) self->dismissUpload(asset);
                           }});
    }
    actions.push_back({widgets::IconKind::Delete, tr("Delete image"), QString(),
                       QStringLiteral("deleteImage"), [self, asset] {
                           if (self) self->deleteImage(asset);
                       }});
    showPictureActions(this, QStringLiteral("galleryActions"), QString(), QString(),
                       std::move(actions));
}

void RoleGallery::setPrimary(const ImageAsset& asset) {
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with the lambda when setPrimary() returns,
    // before the coroutine ends.
    auto run = [](QPointer<RoleGallery> self, ImageStorePtr store,
                  ImageAsset picture) -> QCoro::Task<void> {
        try {
            auto setting = store->setPrimary(picture.id, picture.ownerId, picture.role);
            co_await std::move(setting);
        } catch (const std::exception&) {
            // Deleted meanwhile, or the store could not be written: said, and shown as it is.
            if (self) {
                // current_exception() gives the error only inside the handler, so the sentence is
                // built here.
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "make this the primary picture")));
                self->reload();
            }
            // Passed on after the message, so the detached task still ends as failed.
            throw;
        }
        if (self) self->reload();
    };
    // The store is read from the container now, so the coroutine needs no container after its
    // wait.
    startDetached(run(QPointer<RoleGallery>(this), m_container.read(viewImageStoreProvider), asset),
                  "images", "gallery set primary");
}

// Marks the picture busy, tries the upload again and clears the mark once the attempt has ended,
// whether it worked or not.
void RoleGallery::retryUpload(const ImageAsset& asset) {
    m_busy.insert(asset.id);
    // No reload happens until the attempt ends, so the tile on screen is marked directly; m_busy
    // covers tiles built in the meantime.
    for (PictureTile* tile : m_tiles) {
        if (tile->asset().id == asset.id) tile->setBusy(true);
    }
    auto run = [](QPointer<RoleGallery> self, state::Container* container, ImageAsset picture,
                  std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        // Together these tell three endings apart: neither set is success, `failure` is an error
        // of the upload itself, `other` is any other standard exception.
        std::optional<std::string> failure;
        bool other = false;
        try {
            UploadRetryService service(
                container->read(viewImageStoreProvider), *container->read(preferenceStoreProvider),
                container->read(uploadSecureStorageProvider), uploaderFactoryOf(*container));
            auto retrying = service.retryUpload(picture);
            co_await std::move(retrying);
        } catch (const UploadException& e) {
            failure = e.message();
        } catch (const std::exception&) {
            // Not rethrown, unlike in the other actions, because the code below still has to clear
            // the busy mark.
            other = true;
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "retry this upload")));
            }
        }
        // The container is only promised to outlive the sheet, so this test must come before the
        // report that uses it.
        if (!*alive) co_return;
        // Called for a success too, with `failure` empty. Other errors are left out; their message
        // was shown in the handler.
        if (!other) reportImageUpload(*container, failure);
        if (!self) co_return;
        if (failure) {
            widgets::showFailureSnackBar(self, tr("Retry failed: %1").arg(toQString(*failure)));
        }
        // Erased before the reload, because render() takes the busy marks from this set.
        self->m_busy.erase(picture.id);
        self->reload();
    };
    startDetached(run(QPointer<RoleGallery>(this), &m_container, asset, m_alive), "images",
                  "gallery retry");
}

void RoleGallery::dismissUpload(const ImageAsset& asset) {
    auto run = [](QPointer<RoleGallery> self, state::Container* container,
                  ImageAsset picture) -> QCoro::Task<void> {
        try {
            // The container is read only here, before the first wait; afterwards the coroutine
            // touches just the guarded pointer. The last argument is empty where retryUpload()
            // passes an uploader factory.
            UploadRetryService service(container->read(viewImageStoreProvider),
                                       *container->read(preferenceStoreProvider),
                                       container->read(uploadSecureStorageProvider), {});
            auto dismissing = service.dismissUpload(picture);
            co_await std::move(dismissing);
        } catch (const std::exception&) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "dismiss this upload")));
            }
            throw;
        }
        if (self) self->reload();
    };
    startDetached(run(QPointer<RoleGallery>(this), &m_container, asset), "images",
                  "gallery dismiss");
}

// Asks first and deletes only on a yes. The text differs for the primary picture, since deleting
// it changes what the slot shows.
void RoleGallery::deleteImage(const ImageAsset& asset) {
    widgets::DeleteQuestion question;
    question.objectName = QStringLiteral("deleteImageDialog");
    question.title = tr("Delete image?");
    question.text = asset.isPrimary ? tr("This is the active pick. Deleting it will fall back to "
                                         "the URL or silhouette.")
                                    : tr("This image will be removed from this device.");
    question.cancelText = tr("Cancel");
    question.deleteText = tr("Delete");
    auto run = [](QPointer<RoleGallery> self, ImageStorePtr store, ImageAsset picture,
                  widgets::DeleteQuestion asked) -> QCoro::Task<void> {
        auto asking = widgets::askBeforeDelete(self, std::move(asked));
        const bool yes = co_await std::move(asking);
        // The sheet may have closed while the question was open; then nothing is deleted, even on
        // a yes.
        if (!yes || !self) co_return;
        try {
            auto deleting = store->deleteFromSlot(picture.id, picture.ownerId, picture.role);
            co_await std::move(deleting);
        } catch (const std::exception&) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "delete this image")));
            }
            throw;
        }
        if (self) self->reload();
    };
    startDetached(run(QPointer<RoleGallery>(this), m_container.read(viewImageStoreProvider), asset,
                      std::move(question)),
                  "images", "gallery delete");
}

// Returns at once, with the sheet still open. The pointer is good only until the sheet closes,
// because delete-on-close is set here and not in the constructor. A null `context` gives a sheet
// without a parent.
RoleGallery* openRoleGallery(QWidget* context, state::Container& container, std::string ownerId,
                             ImageRole role) {
    auto* gallery = new RoleGallery(container, std::move(ownerId), role,
                                    context != nullptr ? context->window() : nullptr);
    gallery->setAttribute(Qt::WA_DeleteOnClose);
    gallery->setModal(true);
    gallery->open();
    return gallery;
}

}  // namespace tambrel::images::ui
