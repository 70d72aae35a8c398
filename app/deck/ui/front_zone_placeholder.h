#pragma once

#include "core/preferences/setting_enums.h"
#include "widgets/skeleton_view.h"

namespace tambrel::deck::ui {

// What stands in the front zone while who fronts is still being read: one quiet skeleton bar of
// the empty zone's height for the front card size, with no text and no drop target, so nothing on
// it can be taken for "nobody fronts" or for a fronting member. Announced as loading.
//
// UI thread only.
class FrontZonePlaceholder : public widgets::SkeletonView {
    Q_OBJECT
public:
    explicit FrontZonePlaceholder(QWidget* parent = nullptr);

    void setCardSize(CardSize size);
    [[nodiscard]] CardSize cardSize() const { return m_size; }
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    CardSize m_size = CardSize::Square;
};

}  // namespace tambrel::deck::ui
