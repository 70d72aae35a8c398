#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "images/image_asset.h"
#include "images/media_library.h"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::images::ui {

// Every picture of the viewed system's image store with its title and usage, newest first: the
// store's records, the "asset:" references of the viewed graph's live nodes and the names of the
// viewed system's members. Requires: the container outlives the task.
QCoro::Task<std::vector<MediaLibraryEntry>> loadMediaLibrary(state::Container& container);

// The screen texts of the library's pieces.
[[nodiscard]] QString usageText(PictureUsage usage);
[[nodiscard]] QString filterLabel(ImageLibraryFilter filter);
[[nodiscard]] QString emptyFilterText(ImageLibraryFilter filter);
[[nodiscard]] QString statusChipText(PictureStatusChip chip);
// "avatar · 512×512 · 121 KB".
[[nodiscard]] QString pictureDetailLine(const ImageAsset& asset);
// "3 pictures · 1.5 MB".
[[nodiscard]] QString summaryLine(const MediaLibrarySummary& summary);

// The rows of the library list: one entry each, with its busy flag. Plain values for the
// delegate that paints them.
class MediaLibraryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, DetailRole, ChipsRole, BusyRole, IdRole };
    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<MediaLibraryEntry> entries, const std::set<std::string>& busy);
    [[nodiscard]] const MediaLibraryEntry& entry(int row) const { return m_entries[size_t(row)]; }
    [[nodiscard]] bool isBusy(int row) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<MediaLibraryEntry> m_entries;
    std::set<std::string> m_busy;
};

// Paints one library row: the thumbnail, the title (two lines at most), the detail line, the
// status chips and at the end a progress ring (busy), a more mark (manage) or an add mark (pick).
class MediaLibraryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 96;
    using Thumbnail = std::function<const QPixmap*(int row)>;

    MediaLibraryDelegate(bool pickMode, Thumbnail thumbnail, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;

private:
    bool m_pickMode;
    Thumbnail m_thumbnail;
};

// The media library: a summary card, the filter chips and the list of the pictures that match
// the current filter. Without a pick callback a row opens its action sheet (send to the other
// devices or stop, retry publishing, delete); with one, choosing a row hands the picture over.
// A busy row (its publishing retry runs) cannot be chosen.
//
// Loads when first shown and again when the viewed graph or its members change and after each
// of its own actions; a load that a later one overtook is dropped. UI thread only.
class MediaLibraryView : public QWidget {
    Q_OBJECT
public:
    using PickCallback = std::function<void(const ImageAsset&)>;

    explicit MediaLibraryView(PickCallback pick = {}, QWidget* parent = nullptr);
    ~MediaLibraryView() override;

    // Binds to the container above it (done when first shown).
    void bind(state::Container& container);
    void reload();
    // Shows these entries as a completed load would (benchmarks and tests of the list itself).
    void showEntries(std::vector<MediaLibraryEntry> entries) { apply(std::move(entries)); }

    [[nodiscard]] bool isLoading() const { return !m_entries.has_value() && !m_failureText; }
    // What the last load's failure said, while it stands on screen.
    [[nodiscard]] const std::optional<QString>& failureText() const { return m_failureText; }
    [[nodiscard]] QPushButton* tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] ImageLibraryFilter filter() const { return m_filter; }
    [[nodiscard]] const std::optional<std::vector<MediaLibraryEntry>>& entries() const {
        return m_entries;
    }
    [[nodiscard]] QListView* list() const { return m_list; }
    [[nodiscard]] MediaLibraryModel* model() const { return m_model; }
    [[nodiscard]] QLabel* summaryText() const { return m_summary; }
    [[nodiscard]] QLabel* unusedText() const { return m_unused; }
    [[nodiscard]] QWidget* chipRow() const { return m_chipRow; }
    // The chip of a filter when it is offered, else null.
    [[nodiscard]] QPushButton* chip(ImageLibraryFilter filter) const;
    [[nodiscard]] QLabel* emptyFilterLabel() const { return m_emptyFilter; }
    [[nodiscard]] bool isBusy(const std::string& id) const { return m_busy.count(id) > 0; }
    [[nodiscard]] bool hasThumbnail(const std::string& id) const {
        return m_thumbnails.contains(QString::fromStdString(id));
    }

signals:
    // A load was applied.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply(std::vector<MediaLibraryEntry> entries);
    void render();
    void choose(int row);
    void openActions(const MediaLibraryEntry& entry);
    void setWantsSync(const ImageAsset& asset, bool wants);
    void retryPublishing(const ImageAsset& asset);
    void deletePicture(const MediaLibraryEntry& entry);
    void requestThumbnail(int row);

    PickCallback m_pick;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::optional<std::vector<MediaLibraryEntry>> m_entries;
    ImageLibraryFilter m_filter = ImageLibraryFilter::All;
    std::set<std::string> m_busy;
    uint64_t m_generation = 0;
    QHash<QString, QPixmap> m_thumbnails;
    std::set<std::string> m_thumbnailsAsked;

    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_failed;
    QLabel* m_failure;
    QPushButton* m_tryAgain;
    std::optional<QString> m_failureText;
    QWidget* m_noPictures;
    QWidget* m_content;
    QLabel* m_summary;
    QLabel* m_unused;
    QScrollArea* m_chipScroller;
    QWidget* m_chipRow;
    std::vector<std::pair<ImageLibraryFilter, QPushButton*>> m_chips;
    QListView* m_list;
    MediaLibraryModel* m_model;
    QLabel* m_emptyFilter;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::images::ui
