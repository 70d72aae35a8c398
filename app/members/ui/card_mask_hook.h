#pragma once

// The hook through which the deck's screens put the "Card mask" setting into the member editor:
// the setting previews the member as a card, and the cards are drawn by a room above this one.
// Without an installed builder the editor shows no mask setting.

#include <QtWidgets/QWidget>
#include <functional>

#include "core/state/state_container.h"
#include "graph/member.h"

namespace tambrel::members::ui {

// What the member editor gives the setting. The functions are the editor's and are called only
// while the editor lives (the setting is its child).
struct CardMaskHost {
    graph::CardMask current = graph::CardMask::None;
    // A mask was chosen; the editor records it and calls setCurrent() back.
    std::function<void(graph::CardMask)> onChanged;
    // The member as edited, for the preview.
    graph::Member member;
    // Makes the custom mask's picture field inside `parent` (owned by `parent`).
    std::function<QWidget*(QWidget* parent)> imageField;
    bool enabled = true;
};

// The setting as the editor sees it: told the current mask and the member after every change.
class CardMaskBlock : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setCurrent(graph::CardMask mask, graph::Member member) = 0;
};

using CardMaskBuilder = std::function<CardMaskBlock*(CardMaskHost host, QWidget* parent)>;
// Empty until the deck's screens install theirs.
extern const state::Provider<CardMaskBuilder> cardMaskBuilderProvider;

}  // namespace tambrel::members::ui
