#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <functional>
#include <optional>

#include "widgets/icons.h"

namespace tambrel::widgets {

// The front timeline's round tool button (zoom, "Now", full screen): 34 x 34 on the surface
// colour at 85 % with an outline, the icon at 18 in the given colour or the default text colour.
// Its tooltip and accessible name are the label; a click runs the action.
class TimelineToolButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 34;
    static constexpr int kIconSize = 18;

    TimelineToolButton(IconKind icon, const QString& label, std::function<void()> action,
                       std::optional<QColor> iconColor = std::nullopt, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return QSize(kSize, kSize); }
    // The colour the icon is drawn in now.
    [[nodiscard]] QColor iconColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    IconKind m_icon;
    std::optional<QColor> m_iconColor;
};

}  // namespace tambrel::widgets
