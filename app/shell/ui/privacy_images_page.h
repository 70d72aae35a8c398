#pragma once

#include "widgets/settings_page.h"

namespace tambrel::widgets {
class SettingsLinkTile;
}

namespace tambrel::shell::ui {

// The card under "PRIVACY & IMAGES": links to "Image import defaults", "Media library" and
// "Image publishing", 12 apart.
class ImageSettingsLinks : public QWidget {
    Q_OBJECT
public:
    explicit ImageSettingsLinks(QWidget* parent = nullptr);
};

// "/settings/privacy": the image settings links, without the current-system card.
class PrivacyImagesPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit PrivacyImagesPage(QWidget* parent = nullptr);
};

}  // namespace tambrel::shell::ui
