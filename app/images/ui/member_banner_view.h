#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

namespace tambrel::state {
class Container;
}

namespace tambrel::images {
class ImageSlotState;
}

namespace tambrel::images::ui {

class RemoteImageView;

// An owner's banner behind a page header: the primary banner picture stored on this device for
// the owner, else the picture at the owner's banner link, drawn to cover the widget. Nothing is
// drawn while there is neither (or the link's picture cannot be had): `hasPicture` says which,
// so the header paints its own backdrop only without a banner. Follows the viewed image store.
//
// Requires: the container outlives the view. UI thread only.
class MemberBannerView : public QWidget {
    Q_OBJECT
public:
    MemberBannerView(state::Container& container, std::string ownerId,
                     std::optional<std::string> bannerUrl, QWidget* parent = nullptr);

    [[nodiscard]] bool hasPicture() const;
    // Whether the stored picture (not the link's) is shown.
    [[nodiscard]] bool showsStoredPicture() const { return !m_stored.isNull(); }

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    state::Container& m_container;
    std::optional<std::string> m_url;
    ImageSlotState* m_slot;
    QPixmap m_stored;
    std::string m_storedPath;
    RemoteImageView* m_remote = nullptr;
};

}  // namespace tambrel::images::ui
