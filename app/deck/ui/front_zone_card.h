#pragma once

// One card of the front strip: a fronting member's card (marked while a front change for it
// waits for confirmation) or a live custom front's card. An interactive card can also be
// carried (origin front), has a "More actions" button and a context menu, shows whether a
// carried card resting on it is about to fuse (pending) or will fuse on release (armed), and
// offers assistive tools "Move earlier", "Move later" and "Unfront". A card that is not
// interactive shows only the card itself.
//
// The strip marks the fuse states through the dynamic properties "frontArmed" and
// "frontPending"; the card follows them.
//
// Requires: `container` and `clock` outlive the card. UI thread only.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/preferences/setting_enums.h"
#include "deck/front_strip.h"
#include "widgets/card_drag_source.h"

class QVariantAnimation;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class StagedFrontBadge;
}

namespace tambrel::deck::ui {

class CardMoreButton;

struct FrontZoneCardOptions {
    CardSize size = CardSize::Square;
    bool interactive = true;
    // The staged change for the member (true: to front, false: off the front), if any.
    std::optional<bool> staged;
    // One place earlier (-1) or later (+1) in the strip.
    std::function<void(int delta)> move;
    widgets::DragSettings drag;
};

// The highlight border: accent at width 2 when armed, accent at 40 % at width 1.4 when pending,
// none otherwise.
struct FuseHighlight {
    double alpha = 0;  // of the accent colour
    double width = 0;
    bool operator==(const FuseHighlight&) const = default;
};
[[nodiscard]] FuseHighlight fuseHighlight(bool armed, bool pending);

class FrontZoneCard : public QWidget {
    Q_OBJECT
public:
    FrontZoneCard(state::Container& container, Clock& clock, FrontCardEntry entry,
                  FrontZoneCardOptions options, QWidget* parent = nullptr);

    [[nodiscard]] const FrontCardEntry& entry() const { return m_entry; }
    [[nodiscard]] bool isInteractive() const { return m_options.interactive; }
    // The member card or custom front card inside.
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] widgets::CardDragSource* dragSource() const { return m_source; }
    [[nodiscard]] CardMoreButton* moreButton() const { return m_more; }
    [[nodiscard]] widgets::StagedFrontBadge* stagedBadge() const { return m_badge; }
    [[nodiscard]] FuseHighlight highlight() const { return fuseHighlight(m_armed, m_pending); }
    // What a drag of this card carries.
    [[nodiscard]] widgets::Carried carried() const;

    // The assistive actions, in order (none on a card that is not interactive).
    [[nodiscard]] QStringList accessibilityActionLabels() const;
    bool triggerAccessibilityAction(const QString& label);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Action {
        QString label;
        std::function<void()> run;
    };
    [[nodiscard]] std::vector<Action> actions() const;
    void openMenu(std::optional<QPoint> global);
    void unfront();
    void followFuseState();

    state::Container& m_container;
    FrontCardEntry m_entry;
    FrontZoneCardOptions m_options;
    QWidget* m_content = nullptr;
    widgets::CardDragSource* m_source = nullptr;
    CardMoreButton* m_more = nullptr;
    widgets::StagedFrontBadge* m_badge = nullptr;
    QWidget* m_border = nullptr;
    QVariantAnimation* m_borderAnimation = nullptr;
    bool m_armed = false;
    bool m_pending = false;
};

}  // namespace tambrel::deck::ui
