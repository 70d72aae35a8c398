#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <string>

#include "widgets/icons.h"

class QLabel;

namespace tambrel::widgets {

class LabeledTapSurface;

// One link of a settings page: an outlined surface holding a row of the icon (accent), the
// title (body style, textPrimary) and a chevron (textTertiary). A click, or Enter or Space while
// it has the focus, runs the tap action. Optionally a subtitle under the title.
//
// The tap action may navigate away; it must not delete the tile itself synchronously.
class SettingsLinkTile : public QFrame {
    Q_OBJECT
public:
    SettingsLinkTile(IconKind icon, const QString& title, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    // A tile whose tap pushes `route` through the router of the page it sits on.
    [[nodiscard]] static SettingsLinkTile* toRoute(IconKind icon, const QString& title,
                                                   std::string route, QWidget* parent = nullptr);

    // Replaces the tap action (for a tile made before the page whose action it runs).
    void setTapAction(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] LabeledTapSurface* tapSurface() const { return m_surface; }

private:
    void paintIcons();

    IconKind m_icon;
    std::function<void()> m_onTap;
    QLabel* m_iconLabel;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_chevron;
    LabeledTapSurface* m_surface;
};

}  // namespace tambrel::widgets
