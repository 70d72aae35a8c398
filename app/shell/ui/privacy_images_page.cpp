/*
 * Turns a fixed table of image settings into a column of link tiles, and wraps that column in a
 * settings page. The page constructor creates the links widget and passes it, inset, to the base
 * page below a header.
 */
#include "shell/ui/privacy_images_page.h"

#include <QtWidgets/QVBoxLayout>

#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"

namespace tambrel::shell::ui {

namespace {

struct ImageLink {
    widgets::IconKind icon;
    const char* title;
    const char* route;
};

// QT_TRANSLATE_NOOP only marks a title for extraction; the lookup happens in tr() when the tiles
// are built. The context string must stay equal to the qualified class name, or tr() finds no
// translation and shows the English text.
constexpr ImageLink kImageLinks[] = {
    {widgets::IconKind::Image,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::ImageSettingsLinks", "Image import defaults"),
     "/settings/image-defaults"},
    {widgets::IconKind::PhotoLibrary,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::ImageSettingsLinks", "Media library"),
     "/settings/media-library"},
    {widgets::IconKind::CloudUpload,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::ImageSettingsLinks", "Image publishing"),
     "/settings/image-publishing"},
};

}  // namespace

ImageSettingsLinks::ImageSettingsLinks(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageSettingsLinks"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const ImageLink& link : kImageLinks) {
        auto* tile =
            widgets::SettingsLinkTile::toRoute(link.icon, tr(link.title), link.route, this);
        // The route makes each name distinct, for example "settingsLink:/settings/media-library".
        tile->setObjectName(QStringLiteral("settingsLink:") + QLatin1String(link.route));
        column->addWidget(tile);
    }
}

PrivacyImagesPage::PrivacyImagesPage(QWidget* parent)
    : SettingsPage(tr("PRIVACY & IMAGES"),
                   {new widgets::SettingsHeader(tr("PRIVACY & IMAGES")),
                    widgets::settingsInset(new ImageSettingsLinks())},
                   false, parent) {
    setObjectName(QStringLiteral("privacyImagesPage"));
}

}  // namespace tambrel::shell::ui
