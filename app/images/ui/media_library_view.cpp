#include "images/ui/media_library_view.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "core/async/on_worker.h"
#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "graph/store_records.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/image_uploader.h"
#include "images/mossvane_tokens.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/picture_action_sheet.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "systems/system_session.h"
#include "widgets/byte_size.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {

namespace {

constexpr int kThumb = 48;

struct ChipLook {
    widgets::IconKind icon;
    shell::Argb shell::ThemeLook::*color;
};

ChipLook chipLook(PictureStatusChip chip) {
    switch (chip) {
        case PictureStatusChip::Unused:
            return {widgets::IconKind::LinkOff, &shell::ThemeLook::textTertiary};
        case PictureStatusChip::Used:
            return {widgets::IconKind::Link, &shell::ThemeLook::textSecondary};
        case PictureStatusChip::OnDevices:
            return {widgets::IconKind::Devices, &shell::ThemeLook::textSecondary};
        case PictureStatusChip::Syncing:
            return {widgets::IconKind::Sync, &shell::ThemeLook::textTertiary};
        case PictureStatusChip::Published:
            return {widgets::IconKind::Globe, &shell::ThemeLook::textSecondary};
        case PictureStatusChip::PublishFailed:
            return {widgets::IconKind::CloudOff, &shell::ThemeLook::warning};
    }
    return {widgets::IconKind::Info, &shell::ThemeLook::textSecondary};
}

// A picture file scaled down for a thumbnail, read on a worker.
QImage readThumbnail(const QString& path, const QByteArray& bytes, int side) {
    QImage image;
    if (!path.isEmpty()) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
        image = reader.read();
    } else {
        image.loadFromData(bytes);
        if (!image.isNull()) {
            image =
                image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }
    }
    return image;
}

}  // namespace

QCoro::Task<std::vector<MediaLibraryEntry>> loadMediaLibrary(state::Container& container) {
    const ImageStorePtr store = container.read(viewImageStoreProvider);
    std::vector<ImageAsset> assets;
    if (store) {
        auto listing = store->listAssets();
        assets = co_await std::move(listing);
    }
    std::unordered_set<std::string> embedded;
    if (const systems::StoreRef graph = container.read(systems::viewStoreProvider)) {
        // Every text of the system is read: a large one takes longer than a frame.
        auto scan = [records = graph->records()] { return collectEmbeddedAssetIds(records); };
        auto scanning = onWorker<std::unordered_set<std::string>>(std::move(scan));
        embedded = co_await std::move(scanning);
    }
    auto waiting = container.future(members::membersProvider);
    const members::SharedMembers members = co_await std::move(waiting);
    std::map<std::string, std::string> names;
    for (const members::Member& member : members) names.emplace(member.id, member.name);
    co_return buildMediaLibraryEntries(std::move(assets), embedded, names);
}

QString usageText(PictureUsage usage) {
    switch (usage) {
        case PictureUsage::InUse:
            return MediaLibraryView::tr("In use");
        case PictureUsage::Embedded:
            return MediaLibraryView::tr("Embedded");
        case PictureUsage::None:
            break;
    }
    return {};
}

QString filterLabel(ImageLibraryFilter filter) {
    switch (filter) {
        case ImageLibraryFilter::All:
            return MediaLibraryView::tr("All");
        case ImageLibraryFilter::Unused:
            return MediaLibraryView::tr("Unused");
        case ImageLibraryFilter::NotSynced:
            return MediaLibraryView::tr("Not synced");
        case ImageLibraryFilter::Published:
            return MediaLibraryView::tr("Published");
    }
    return {};
}

QString emptyFilterText(ImageLibraryFilter filter) {
    switch (filter) {
        case ImageLibraryFilter::All:
            return MediaLibraryView::tr("Nothing here.");
        case ImageLibraryFilter::Unused:
            return MediaLibraryView::tr("Every picture is being used.");
        case ImageLibraryFilter::NotSynced:
            return MediaLibraryView::tr("Every picture has reached your other devices.");
        case ImageLibraryFilter::Published:
            return MediaLibraryView::tr("Nothing has been published.");
    }
    return {};
}

QString statusChipText(PictureStatusChip chip) {
    switch (chip) {
        case PictureStatusChip::Unused:
            return MediaLibraryView::tr("Unused");
        case PictureStatusChip::Used:
            return {};  // the usage's own text
        case PictureStatusChip::OnDevices:
            return MediaLibraryView::tr("On your devices");
        case PictureStatusChip::Syncing:
            return MediaLibraryView::tr("Syncing");
        case PictureStatusChip::Published:
            return MediaLibraryView::tr("Published");
        case PictureStatusChip::PublishFailed:
            return MediaLibraryView::tr("Publish failed");
    }
    return {};
}

QString pictureDetailLine(const ImageAsset& asset) {
    return QStringLiteral("%1 · %2×%3 · %4")
        .arg(toQString(std::string(nameOf(asset.role))))
        .arg(asset.width)
        .arg(asset.height)
        .arg(widgets::formatByteSize(asset.bytes));
}

QString summaryLine(const MediaLibrarySummary& summary) {
    return QStringLiteral("%1 %2 · %3")
        .arg(summary.count)
        .arg(summary.count == 1 ? MediaLibraryView::tr("picture")
                                : MediaLibraryView::tr("pictures"))
        .arg(widgets::formatByteSize(summary.bytes));
}

// ---- Model ------------------------------------------------------------------------------

void MediaLibraryModel::setEntries(std::vector<MediaLibraryEntry> entries,
                                   const std::set<std::string>& busy) {
    beginResetModel();
    m_entries = std::move(entries);
    m_busy = busy;
    endResetModel();
}

bool MediaLibraryModel::isBusy(int row) const {
    return row >= 0 && row < rowCount() && m_busy.count(m_entries[size_t(row)].asset.id) > 0;
}

int MediaLibraryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant MediaLibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const MediaLibraryEntry& e = m_entries[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case TitleRole:
            return toQString(e.title);
        case Qt::AccessibleTextRole:
            return toQString(e.title) + QStringLiteral(", ") + pictureDetailLine(e.asset);
        case DetailRole:
            return pictureDetailLine(e.asset);
        case ChipsRole: {
            QStringList texts;
            for (const PictureStatusChip chip : statusChips(e)) {
                texts << (chip == PictureStatusChip::Used ? usageText(e.usage)
                                                          : statusChipText(chip));
            }
            return texts;
        }
        case BusyRole:
            return isBusy(index.row());
        case IdRole:
            return toQString(e.asset.id);
        default:
            return {};
    }
}

// ---- Delegate ---------------------------------------------------------------------------

MediaLibraryDelegate::MediaLibraryDelegate(bool pickMode, Thumbnail thumbnail, QObject* parent)
    : QStyledItemDelegate(parent), m_pickMode(pickMode), m_thumbnail(std::move(thumbnail)) {}

QSize MediaLibraryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void MediaLibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(widgets::toQColor(look.border), 1));
    painter->setBrush(widgets::toQColor(look.surface));
    painter->drawRoundedRect(card, 10, 10);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(widgets::toQColor(look.accent), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(card.adjusted(1, 1, -1, -1), 9, 9);
    }

    const QRect inner = option.rect.adjusted(12, 10, -12, -10);
    // Thumbnail.
    const QRect thumb(inner.left(), inner.top(), kThumb, kThumb);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(thumb), 6, 6);
    const QPixmap* pixmap = m_thumbnail ? m_thumbnail(index.row()) : nullptr;
    if (pixmap != nullptr && !pixmap->isNull()) {
        painter->save();
        painter->setClipPath(clip);
        const QSize scaled = pixmap->size().scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(thumb.center() - QPoint(scaled.width() / 2, scaled.height() / 2),
                           scaled);
        painter->drawPixmap(target, *pixmap);
        painter->restore();
    } else {
        painter->fillPath(clip, widgets::toQColor(look.surfaceHigh));
        painter->drawPixmap(
            thumb.center() - QPoint(10, 10),
            widgets::iconPixmap(widgets::IconKind::Image, widgets::toQColor(look.textTertiary), 20,
                                painter->device()->devicePixelRatioF()));
    }

    // Trailing mark.
    const int trailing = 24;
    const QRect end(inner.right() - trailing + 1, inner.top() + (kThumb - trailing) / 2, trailing,
                    trailing);
    if (index.data(MediaLibraryModel::BusyRole).toBool()) {
        painter->setPen(QPen(widgets::toQColor(look.accent), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawArc(end.adjusted(5, 5, -5, -5), 90 * 16, 270 * 16);
    } else {
        painter->drawPixmap(
            end.topLeft(),
            widgets::iconPixmap(m_pickMode ? widgets::IconKind::Add : widgets::IconKind::MoreVert,
                                widgets::toQColor(look.textSecondary), trailing,
                                painter->device()->devicePixelRatioF()));
    }

    // Texts.
    const int textLeft = thumb.right() + 13;
    const int textWidth = end.left() - 8 - textLeft;
    QFont titleFont = option.font;
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(widgets::toQColor(look.textPrimary));
    // At most two lines: the first as much as fits, the second elided.
    const QString title = index.data(MediaLibraryModel::TitleRole).toString();
    QString first = title;
    QString second;
    if (titleMetrics.horizontalAdvance(title) > textWidth) {
        int cut = title.size();
        while (cut > 1 && titleMetrics.horizontalAdvance(title.left(cut)) > textWidth) --cut;
        const int blank = title.left(cut).lastIndexOf(QLatin1Char(' '));
        if (blank > 0) cut = blank + 1;
        first = title.left(cut).trimmed();
        second = titleMetrics.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, textWidth);
    }
    int y = inner.top();
    painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, first);
    y += titleMetrics.height();
    if (!second.isEmpty()) {
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, second);
        y += titleMetrics.height();
    }
    QFont small = option.font;
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.86));
    const QFontMetrics smallMetrics(small);
    painter->setFont(small);
    painter->setPen(widgets::toQColor(look.textSecondary));
    painter->drawText(QRect(textLeft, y, textWidth, smallMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(index.data(MediaLibraryModel::DetailRole).toString(),
                                              Qt::ElideRight, textWidth));
    y = std::max(y + smallMetrics.height() + 6, inner.top() + kThumb + 6);

    // Chips, in a line under the thumbnail and texts.
    const MediaLibraryModel* model = qobject_cast<const MediaLibraryModel*>(index.model());
    if (model == nullptr) {
        painter->restore();
        return;
    }
    const std::vector<PictureStatusChip> chips = statusChips(model->entry(index.row()));
    const QStringList texts = index.data(MediaLibraryModel::ChipsRole).toStringList();
    int x = inner.left();
    const int chipHeight = smallMetrics.height() + 6;
    for (size_t i = 0; i < chips.size() && i < size_t(texts.size()); ++i) {
        const ChipLook chipStyle = chipLook(chips[i]);
        const QColor color = widgets::toQColor(look.*(chipStyle.color));
        const int width = 6 + 14 + 4 + smallMetrics.horizontalAdvance(texts[int(i)]) + 8;
        if (x + width > inner.right()) break;
        const QRectF pill(x, y, width, chipHeight);
        painter->setPen(QPen(widgets::toQColor(look.border), 1));
        painter->setBrush(widgets::toQColor(look.surfaceHigh));
        painter->drawRoundedRect(pill, chipHeight / 2.0, chipHeight / 2.0);
        painter->drawPixmap(
            QPoint(x + 6, y + (chipHeight - 14) / 2),
            widgets::iconPixmap(chipStyle.icon, color, 14, painter->device()->devicePixelRatioF()));
        painter->setPen(color);
        painter->drawText(QRect(x + 24, y, width - 28, chipHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, texts[int(i)]);
        x += width + 6;
    }
    painter->restore();
}

// ---- View -------------------------------------------------------------------------------

MediaLibraryView::MediaLibraryView(PickCallback pick, QWidget* parent)
    : QWidget(parent), m_pick(std::move(pick)) {
    setObjectName(QStringLiteral("mediaLibraryView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_loading = new widgets::SkeletonTileList(4, false, false, m_stack);
    m_loading->setObjectName(QStringLiteral("mediaLibraryLoading"));
    m_stack->addWidget(m_loading);

    // A load that failed says so and offers another try (a later reload replaces it).
    m_failed = new QWidget(m_stack);
    m_failed->setObjectName(QStringLiteral("mediaLibraryLoadFailed"));
    {
        auto* column = new QVBoxLayout(m_failed);
        column->addStretch(1);
        m_failure = new QLabel(m_failed);
        m_failure->setObjectName(QStringLiteral("mediaLibraryFailureText"));
        m_failure->setAlignment(Qt::AlignCenter);
        m_failure->setWordWrap(true);
        widgets::setTextRole(m_failure, widgets::TextColorRole::Danger);
        column->addWidget(m_failure);
        m_tryAgain = new QPushButton(tr("Try again"), m_failed);
        m_tryAgain->setObjectName(QStringLiteral("mediaLibraryTryAgain"));
        widgets::setButtonRole(m_tryAgain, widgets::ButtonRole::Outlined);
        connect(m_tryAgain, &QPushButton::clicked, this, [this] {
            m_failureText.reset();
            render();
            reload();
        });
        column->addWidget(m_tryAgain, 0, Qt::AlignCenter);
        column->addStretch(2);
    }
    m_stack->addWidget(m_failed);

    m_noPictures = new QWidget(m_stack);
    m_noPictures->setObjectName(QStringLiteral("mediaLibraryNoPictures"));
    {
        auto* column = new QVBoxLayout(m_noPictures);
        column->addStretch(1);
        auto* icon = new QLabel(m_noPictures);
        icon->setPixmap(
            widgets::iconPixmap(widgets::IconKind::PhotoLibrary,
                                widgets::toQColor(widgets::currentThemeLook().textTertiary), 48));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* title = new QLabel(tr("No pictures yet."), m_noPictures);
        title->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(title, shell::TextRole::TitleMedium);
        column->addWidget(title);
        auto* hint =
            new QLabel(tr("Pictures you add to members, or embed in a description, collect here."),
                       m_noPictures);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
        column->addWidget(hint);
        column->addStretch(2);
    }
    m_stack->addWidget(m_noPictures);

    m_content = new QWidget(m_stack);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("mediaLibrarySummary"));
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 12, 16, 12);
    cardRow->setSpacing(12);
    auto* cardIcon = new QLabel(card);
    cardIcon->setPixmap(widgets::iconPixmap(widgets::IconKind::PhotoLibrary,
                                            widgets::toQColor(widgets::currentThemeLook().accent),
                                            28));
    cardRow->addWidget(cardIcon, 0, Qt::AlignTop);
    auto* cardTexts = new QVBoxLayout();
    cardTexts->setSpacing(2);
    m_summary = new QLabel(card);
    m_summary->setObjectName(QStringLiteral("mediaLibrarySummaryText"));
    widgets::setTextStyle(m_summary, shell::TextRole::TitleSmall);
    cardTexts->addWidget(m_summary);
    m_unused = new QLabel(card);
    m_unused->setObjectName(QStringLiteral("mediaLibraryUnusedText"));
    widgets::setTextRole(m_unused, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_unused, shell::TextRole::BodySmall);
    cardTexts->addWidget(m_unused);
    cardRow->addLayout(cardTexts, 1);
    column->addWidget(card);

    m_chipScroller = new QScrollArea(m_content);
    m_chipScroller->setObjectName(QStringLiteral("mediaLibraryChips"));
    m_chipScroller->setFrameShape(QFrame::NoFrame);
    m_chipScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_chipScroller->setWidgetResizable(true);
    m_chipScroller->setFixedHeight(52);
    m_chipRow = new QWidget(m_chipScroller);
    auto* chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    m_chipScroller->setWidget(m_chipRow);
    column->addWidget(m_chipScroller);

    m_model = new MediaLibraryModel(this);
    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("mediaLibraryList"));
    m_list->setAccessibleName(tr("Pictures"));
    m_list->setModel(m_model);
    m_list->setSpacing(4);  // 8 between rows: half of it around each
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setItemDelegate(new MediaLibraryDelegate(
        static_cast<bool>(m_pick),
        [this](int row) -> const QPixmap* {
            const QString id = toQString(m_model->entry(row).asset.id);
            const auto found = m_thumbnails.constFind(id);
            if (found != m_thumbnails.constEnd()) return &found.value();
            requestThumbnail(row);
            return nullptr;
        },
        m_list));
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { choose(index.row()); });
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { choose(index.row()); });
    column->addWidget(m_list, 1);
    m_emptyFilter = new QLabel(m_content);
    m_emptyFilter->setObjectName(QStringLiteral("mediaLibraryEmptyFilter"));
    m_emptyFilter->setAlignment(Qt::AlignCenter);
    m_emptyFilter->setWordWrap(true);
    widgets::setTextRole(m_emptyFilter, widgets::TextColorRole::Secondary);
    column->addWidget(m_emptyFilter, 1);
    m_emptyFilter->hide();
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_loading);
}

MediaLibraryView::~MediaLibraryView() {
    *m_alive = false;
    delete m_binding;
}

void MediaLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container != nullptr) return;
    if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
}

void MediaLibraryView::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { reload(); }, systems::viewStoreProvider,
                         members::membersProvider);
}

void MediaLibraryView::reload() {
    if (m_container == nullptr) return;
    const uint64_t mine = ++m_generation;
    auto run = [](QPointer<MediaLibraryView> self, state::Container* container,
                  uint64_t generation) -> QCoro::Task<void> {
        std::vector<MediaLibraryEntry> entries;
        try {
            auto loading = loadMediaLibrary(*container);
            entries = co_await std::move(loading);
        } catch (const std::exception&) {
            // The failure stays on screen, with another try, until a later load succeeds; the
            // cause is also logged.
            if (self && self->m_generation == generation) {
                self->m_entries.reset();
                self->m_failureText = tr("Couldn't load the pictures: %1")
                                          .arg(toQString(shownReason(std::current_exception())));
                self->render();
            }
            throw;
        }
        if (!self || self->m_generation != generation) co_return;
        self->apply(std::move(entries));
    };
    startDetached(run(QPointer<MediaLibraryView>(this), m_container, mine), "images",
                  "media library load");
}

void MediaLibraryView::apply(std::vector<MediaLibraryEntry> entries) {
    m_entries = std::move(entries);
    m_failureText.reset();
    // Pictures that changed may have new files: their thumbnails are read again.
    m_thumbnails.clear();
    m_thumbnailsAsked.clear();
    render();
    emit loaded();
}

QPushButton* MediaLibraryView::chip(ImageLibraryFilter filter) const {
    for (const auto& [f, button] : m_chips) {
        if (f == filter) return button;
    }
    return nullptr;
}

void MediaLibraryView::render() {
    if (!m_entries) {
        if (m_failureText) {
            m_failure->setText(*m_failureText);
            m_stack->setCurrentWidget(m_failed);
        } else {
            m_stack->setCurrentWidget(m_loading);
        }
        return;
    }
    if (m_entries->empty()) {
        m_stack->setCurrentWidget(m_noPictures);
        return;
    }
    m_stack->setCurrentWidget(m_content);
    const MediaLibrarySummary summary = summarize(*m_entries);
    m_summary->setText(summaryLine(summary));
    m_unused->setVisible(summary.unusedCount > 0);
    m_unused->setText(tr("%1 unused, %2")
                          .arg(summary.unusedCount)
                          .arg(widgets::formatByteSize(summary.unusedBytes)));

    const std::vector<ImageLibraryFilter> offered = offeredFilters(*m_entries);
    // A filter no longer offered falls back to All.
    if (std::find(offered.begin(), offered.end(), m_filter) == offered.end()) {
        m_filter = ImageLibraryFilter::All;
    }
    for (auto& [f, button] : m_chips) delete button;
    m_chips.clear();
    auto* chips = static_cast<QHBoxLayout*>(m_chipRow->layout());
    while (chips->count() > 0) delete chips->takeAt(0);
    for (const ImageLibraryFilter filter : offered) {
        auto* button = new QPushButton(filterLabel(filter), m_chipRow);
        button->setObjectName(QStringLiteral("mediaLibraryChip"));
        button->setCheckable(true);
        button->setChecked(filter == m_filter);
        button->setMinimumHeight(40);
        widgets::setButtonRole(button, filter == m_filter ? widgets::ButtonRole::Filled
                                                          : widgets::ButtonRole::Outlined);
        connect(button, &QPushButton::clicked, this, [this, filter] {
            m_filter = filter;
            render();
        });
        chips->addWidget(button);
        m_chips.emplace_back(filter, button);
    }
    chips->addStretch(1);
    m_chipScroller->setVisible(!offered.empty());

    std::vector<MediaLibraryEntry> shown;
    for (const MediaLibraryEntry& entry : *m_entries) {
        if (matchesFilter(entry, m_filter)) shown.push_back(entry);
    }
    m_list->setVisible(!shown.empty());
    m_emptyFilter->setVisible(shown.empty());
    m_emptyFilter->setText(emptyFilterText(m_filter));
    m_model->setEntries(std::move(shown), m_busy);
}

void MediaLibraryView::requestThumbnail(int row) {
    if (m_container == nullptr) return;
    const ImageAsset asset = m_model->entry(row).asset;
    if (!m_thumbnailsAsked.insert(asset.id).second) return;
    const int side = int(kThumb * devicePixelRatioF());
    auto run = [](QPointer<MediaLibraryView> self, state::Container* container, ImageAsset picture,
                  int px) -> QCoro::Task<void> {
        QString path = toQString(picture.localPath);
        QByteArray bytes;
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            path.clear();
            auto reading = container->future(viewImageAssetBytesProvider(picture.id));
            const std::optional<std::string> stored = co_await std::move(reading);
            if (!self || !stored) co_return;
            bytes = QByteArray(stored->data(), qsizetype(stored->size()));
        }
        const QImage image = co_await QtConcurrent::run(readThumbnail, path, bytes, px);
        if (!self || image.isNull()) co_return;
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(self->devicePixelRatioF());
        self->m_thumbnails.insert(toQString(picture.id), pixmap);
        self->m_list->viewport()->update();
    };
    startDetached(run(QPointer<MediaLibraryView>(this), m_container, asset, side), "images",
                  "media library thumbnail");
}

void MediaLibraryView::choose(int row) {
    if (row < 0 || row >= m_model->rowCount() || m_model->isBusy(row)) return;
    const MediaLibraryEntry entry = m_model->entry(row);
    if (m_pick) {
        m_pick(entry.asset);
        return;
    }
    openActions(entry);
}

void MediaLibraryView::openActions(const MediaLibraryEntry& entry) {
    QPointer<MediaLibraryView> self(this);
    std::vector<PictureAction> actions;
    const ImageAsset asset = entry.asset;
    if (!asset.wantsEncryptedSync) {
        actions.push_back({widgets::IconKind::Devices, tr("Send to your other devices"),
                           tr("Encrypted, on the next sync."), QStringLiteral("sendToDevices"),
                           [self, asset] {
                               if (self) self->setWantsSync(asset, true);
                           }});
    } else {
        actions.push_back({widgets::IconKind::Devices, tr("Stop sending to your other devices"),
                           tr("Stays on this device. Copies already synced are not removed."),
                           QStringLiteral("stopSendingToDevices"), [self, asset] {
                               if (self) self->setWantsSync(asset, false);
                           }});
    }
    if (asset.wantsRemoteUpload && !asset.remoteUrl) {
        actions.push_back({widgets::IconKind::CloudUpload, tr("Retry publishing"),
                           toQString(asset.lastUploadError.value_or("")),
                           QStringLiteral("retryPublishing"), [self, asset] {
                               if (self) self->retryPublishing(asset);
                           }});
    }
    actions.push_back({widgets::IconKind::Delete, tr("Delete"), QString(),
                       QStringLiteral("deletePicture"), [self, entry] {
                           if (self) self->deletePicture(entry);
                       }});
    showPictureActions(this, QStringLiteral("mediaLibrarySheet"), toQString(entry.title),
                       pictureDetailLine(asset), std::move(actions));
}

void MediaLibraryView::setWantsSync(const ImageAsset& asset, bool wants) {
    if (m_container == nullptr) return;
    auto run = [](QPointer<MediaLibraryView> self, ImageStorePtr store, std::string id,
                  bool on) -> QCoro::Task<void> {
        try {
            auto setting = store->setWantsEncryptedSync(id, on);
            co_await std::move(setting);
        } catch (const std::exception&) {
            if (self) {
                widgets::showFailureSnackBar(
                    self,
                    toQString(shell::friendlyErrorSentence(
                        std::current_exception(), on ? "send this picture to your other devices"
                                                     : "stop sending this picture")));
            }
            throw;
        }
        if (self) self->reload();
    };
    startDetached(run(QPointer<MediaLibraryView>(this), m_container->read(viewImageStoreProvider),
                      asset.id, wants),
                  "images", "picture sync choice");
}

void MediaLibraryView::retryPublishing(const ImageAsset& asset) {
    if (m_container == nullptr) return;
    m_busy.insert(asset.id);
    render();
    auto run = [](QPointer<MediaLibraryView> self, state::Container* container, ImageAsset picture,
                  std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        std::optional<std::string> failure;
        try {
            UploadRetryService service(
                container->read(viewImageStoreProvider), *container->read(preferenceStoreProvider),
                container->read(uploadSecureStorageProvider), uploaderFactoryOf(*container));
            auto retrying = service.retryUpload(picture);
            co_await std::move(retrying);
        } catch (const UploadException& e) {
            failure = e.message();
        } catch (const std::exception&) {
            if (*alive && self) {
                self->m_busy.erase(picture.id);
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "retry publishing this picture")));
                self->reload();
            }
            throw;
        }
        if (!*alive) co_return;
        reportImageUpload(*container, failure);
        if (!self) co_return;
        if (failure) {
            widgets::showFailureSnackBar(self, tr("Retry failed: %1").arg(toQString(*failure)));
        }
        self->m_busy.erase(picture.id);
        self->reload();
    };
    startDetached(run(QPointer<MediaLibraryView>(this), m_container, asset, m_alive), "images",
                  "media library retry");
}

void MediaLibraryView::deletePicture(const MediaLibraryEntry& entry) {
    if (m_container == nullptr) return;
    widgets::DeleteQuestion question;
    question.objectName = QStringLiteral("deletePictureDialog");
    question.title = tr("Delete this picture?");
    question.text =
        entry.usage == PictureUsage::None
            ? tr("Nothing points at it. Deleting removes it from this device, and from your "
                 "other devices next time they sync.")
            : tr("%1 — %2. Deleting it will leave that place without a picture.")
                  .arg(usageText(entry.usage), toQString(entry.title));
    question.cancelText = tr("Cancel");
    question.deleteText = tr("Delete");
    auto run = [](QPointer<MediaLibraryView> self, ImageStorePtr store, ImageAsset picture,
                  widgets::DeleteQuestion asked) -> QCoro::Task<void> {
        auto asking = widgets::askBeforeDelete(self, std::move(asked));
        const bool yes = co_await std::move(asking);
        if (!yes || !self) co_return;
        try {
            auto deleting = store->deleteFromSlot(picture.id, picture.ownerId, picture.role);
            co_await std::move(deleting);
        } catch (const std::exception&) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "delete this picture")));
            }
            throw;
        }
        if (self) self->reload();
    };
    startDetached(run(QPointer<MediaLibraryView>(this), m_container->read(viewImageStoreProvider),
                      entry.asset, std::move(question)),
                  "images", "media library delete");
}

}  // namespace tambrel::images::ui
