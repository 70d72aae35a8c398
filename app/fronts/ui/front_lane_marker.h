#pragma once

// The marker of one entry of the timeline's lanes: the member's avatar, or, when the timeline
// gives the entry a short text of at most two UTF-16 units (its tag symbol), a ring with that
// text in it. 40 × 40; no state of its own.

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <optional>

class QFont;
class QPainter;

#include "graph/member.h"
#include "shell/color.h"
#include "shell/theme_look.h"

namespace tambrel::images::ui {
class MemberAvatar;
}

namespace tambrel::fronts::ui {

// What a marker draws, worked out apart from the widget.
struct FrontLaneMarkerLook {
    bool avatar = true;  // else the ring with the text
    double ringWidth = 2;
    shell::Argb ringColor = 0;
    shell::Argb textColor = 0;  // the entry colour lightened by 0.3
};
// Short text counts UTF-16 units: "AB" and "" ring, "ABC" and none take the avatar.
[[nodiscard]] bool markerShowsText(const std::optional<QString>& shortText);
[[nodiscard]] FrontLaneMarkerLook frontLaneMarkerLook(shell::Argb entryColor, bool highlighted,
                                                      const std::optional<QString>& shortText,
                                                      const shell::ThemeLook& look);

class FrontLaneMarker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 40;

    FrontLaneMarker(graph::Member member, shell::Argb entryColor, bool highlighted,
                    std::optional<QString> shortText, QWidget* parent = nullptr);

    [[nodiscard]] const FrontLaneMarkerLook& markerLook() const { return m_look; }
    // The avatar while the marker shows one.
    [[nodiscard]] images::ui::MemberAvatar* avatar() const { return m_avatar; }
    [[nodiscard]] const std::optional<QString>& shortText() const { return m_text; }

    // Draws the ring with its short text into the 40 × 40 square at the painter's origin, as the
    // marker draws itself (for views that draw many markers without a widget each); `font` is
    // the one the text takes its family from.
    static void paintShortText(QPainter& painter, const FrontLaneMarkerLook& look,
                               const QString& text, const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_text;
    FrontLaneMarkerLook m_look;
    images::ui::MemberAvatar* m_avatar = nullptr;
};

}  // namespace tambrel::fronts::ui
