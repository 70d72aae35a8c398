#pragma once

#include <QtWidgets/QWidget>

#include <optional>

#include "shell/color.h"

namespace tambrel::widgets {

// A banner with the avatar laid over its lower left (20 from the edge, reaching 48 below it,
// clipped to a circle in a ring of the background colour), then the title and subtitle.
class BannerAvatarHeader : public QWidget {
    Q_OBJECT
public:
    BannerAvatarHeader(QWidget* banner, QWidget* avatar, const QString& title,
                       const QString& subtitle,
                       std::optional<shell::Argb> titleColor = std::nullopt,
                       QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_banner;
    QWidget* m_avatar;
    QWidget* m_ring;
};

}  // namespace tambrel::widgets
