#pragma once

// The card of a fronting custom front: its face for the card size (compact, row or large, see
// custom_front_faces.h) in a box of the surface colour, round at chibi size and a bordered
// rounded box otherwise, in the custom front's colour (the theme's primary colour when it has
// none or an invalid one). The face borrows the representative member's picture, which the card
// follows through the container above it once shown. Assistive tools read it as a button named
// after the custom front with its member count as the value; a tap opens it, a long press or a
// right click offers its actions. UI thread only.

#include <QtCore/QPoint>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "graph/front_event.h"
#include "graph/member.h"
#include "widgets/icons.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

class CardMenu;
class CustomFrontFace;

// "custom front", then ", N member" or ", N members" when it has any.
[[nodiscard]] QString customFrontCardValue(const graph::CustomFront& cf);
// The card's colour: the custom front's colour when it is a valid hex text, else `fallback`.
[[nodiscard]] QColor customFrontCardColor(const graph::CustomFront& cf, const QColor& fallback);

class CustomFrontCard : public QWidget {
    Q_OBJECT
public:
    using Actions = std::vector<std::pair<QString, std::function<void()>>>;

    CustomFrontCard(graph::CustomFront customFront, CardSize size, QWidget* parent = nullptr);

    [[nodiscard]] const graph::CustomFront& customFront() const { return m_customFront; }
    [[nodiscard]] CardSize cardSize() const { return m_size; }
    [[nodiscard]] CustomFrontFace* face() const { return m_face; }

    // The host's accessibility actions (label to action), offered after the card's own.
    void setAccessibilityActions(Actions actions) { m_actions = std::move(actions); }
    [[nodiscard]] QStringList accessibilityActionLabels() const;
    bool triggerAccessibilityAction(const QString& label);
    // Replaces what a tap or a long press does (by default: open the custom front, and its
    // action menu through the container above the card).
    void setOnOpen(std::function<void()> open) { m_open = std::move(open); }
    void setOnMoreActions(std::function<void(std::optional<QPoint> global)> more) {
        m_more = std::move(more);
    }

    void tap();
    void longPress(std::optional<QPoint> global = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuildFace(std::optional<graph::Member> representative);
    void follow();
    void lookForOwnAvatar();

    graph::CustomFront m_customFront;
    CardSize m_size;
    QColor m_color;
    CustomFrontFace* m_face = nullptr;
    Actions m_actions;
    std::function<void()> m_open;
    std::function<void(std::optional<QPoint>)> m_more;
    std::optional<QPointF> m_pressAt;
    bool m_bound = false;
    bool m_hasOwnAvatar = false;
    uint64_t m_avatarGeneration = 0;
};

// The entries of a custom front's action menu: "Edit" (only when a system is on view and its
// container is writable), "Dissolve into " + the member word (plural, lower case; only when it
// has members) and "Remove from " + the front word (singular, lower case), which takes it off
// the front at once or stages that, as the front rules say. Each has its mark: a pencil, a line
// forking in two, a minus in a ring.
//
// Requires: `container` outlives what the entries start. UI thread only.
struct CustomFrontMenuEntry {
    QString label;
    std::function<void()> run;
    widgets::IconKind icon = widgets::IconKind::Edit;
};
[[nodiscard]] std::vector<CustomFrontMenuEntry> customFrontActionEntries(
    QWidget* context, state::Container& container, const graph::CustomFront& cf);

// Opens that menu at `anchor` (or at the context), titled with the name or "Custom front".
CardMenu* showCustomFrontActions(QWidget* context, state::Container& container,
                                 const graph::CustomFront& cf,
                                 std::optional<QPoint> anchor = std::nullopt);

}  // namespace tambrel::deck::ui
