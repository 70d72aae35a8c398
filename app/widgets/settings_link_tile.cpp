/*
 * Builds a clickable settings row and keeps its icons, texts and accessible texts in step. The row
 * widget is handed to a LabeledTapSurface that fills the frame and calls back into the tile, which
 * runs whatever tap action is stored at that moment. The text setters write both the visible label
 * and the surface, while the icons are painted from the current look at construction and again on
 * each look change.
 */
#include "widgets/settings_link_tile.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "shell/router.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

SettingsLinkTile::SettingsLinkTile(IconKind icon, const QString& title, std::function<void()> onTap,
                                   QWidget* parent)
    : QFrame(parent), m_icon(icon), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("settingsLinkTile"));
    setSurfaceRole(this, SurfaceRole::Card);

    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(13, 9, 9, 9);
    line->setSpacing(16);
    m_iconLabel = new QLabel(row);
    m_iconLabel->setFixedSize(24, 24);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title = new QLabel(title, row);
    m_title->setObjectName(QStringLiteral("settingsLinkTitle"));
    setTextRole(m_title, TextColorRole::Primary);
    setTextStyle(m_title, shell::TextRole::BodyLarge);
    m_subtitle = new QLabel(row);
    m_subtitle->setObjectName(QStringLiteral("settingsLinkSubtitle"));
    m_subtitle->setWordWrap(true);
    setTextRole(m_subtitle, TextColorRole::Tertiary);
    setTextStyle(m_subtitle, shell::TextRole::BodyMedium);
    // Hidden until setSubtitle gives it text, so a tile without a subtitle loses no height or
    // spacing to an empty label.
    m_subtitle->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_chevron = new QLabel(row);
    m_chevron->setFixedSize(20, 20);
    line->addWidget(m_iconLabel);
    line->addLayout(texts, 1);
    line->addWidget(m_chevron);

    m_surface = new LabeledTapSurface(
        title, row,
        [this] {
            // Reads m_onTap at tap time instead of holding a copy, so setTapAction still works
            // after construction. An empty action makes the tap do nothing.
            if (m_onTap) m_onTap();
        },
        this);
    m_surface->setRadius(10);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_surface);

    paintIcons();
    // Icons are pixmaps in the look's colours: they are drawn again when the look changes.
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { paintIcons(); });
}

SettingsLinkTile* SettingsLinkTile::toRoute(IconKind icon, const QString& title, std::string route,
                                            QWidget* parent) {
    auto* tile = new SettingsLinkTile(icon, title, nullptr, parent);
    // Set after construction because the lambda needs the tile's own pointer. The router is looked
    // up at each tap, since the tile may not sit on a page yet here; with no router found, the tap
    // does nothing.
    tile->setTapAction([tile, route = std::move(route)] {
        if (shell::Router* router = routerOf(tile)) router->push(route);
    });
    return tile;
}

void SettingsLinkTile::setTitle(const QString& title) {
    m_title->setText(title);
    m_surface->setAccessibleName(title);
}

void SettingsLinkTile::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    // An empty subtitle hides the label again, which closes the gap under the title.
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_surface->setHint(subtitle);
}

QString SettingsLinkTile::titleText() const { return m_title->text(); }

void SettingsLinkTile::paintIcons() {
    const shell::ThemeLook& look = currentThemeLook();
    const qreal dpr = devicePixelRatioF();
    m_iconLabel->setPixmap(iconPixmap(m_icon, toQColor(look.accent), 24, dpr));
    m_chevron->setPixmap(iconPixmap(IconKind::ChevronRight, toQColor(look.textTertiary), 20, dpr));
}

}  // namespace tambrel::widgets
