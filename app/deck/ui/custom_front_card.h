#pragma once

// The card of a fronting custom front in the front strip: its name on the card's surface, in
// the custom front's colour (the theme's primary colour when it has none), round at chibi size
// and a bordered rounded box otherwise. Assistive tools read it as a button named after the
// custom front with its member count as the value. UI thread only.

#include <QtWidgets/QWidget>

#include "core/preferences/setting_enums.h"
#include "graph/front_event.h"

namespace tambrel::deck::ui {

// "custom front", then ", N member" or ", N members" when it has any.
[[nodiscard]] QString customFrontCardValue(const graph::CustomFront& cf);
// The card's aspect (width / height) at a size.
[[nodiscard]] double customFrontCardAspect(CardSize size);

class CustomFrontCard : public QWidget {
    Q_OBJECT
public:
    CustomFrontCard(graph::CustomFront customFront, CardSize size, QWidget* parent = nullptr);

    [[nodiscard]] const graph::CustomFront& customFront() const { return m_customFront; }
    [[nodiscard]] CardSize cardSize() const { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    graph::CustomFront m_customFront;
    CardSize m_size;
};

}  // namespace tambrel::deck::ui
