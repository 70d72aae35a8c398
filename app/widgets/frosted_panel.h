#pragma once

#include <QtWidgets/QWidget>

#include "shell/color.h"

class QVBoxLayout;

namespace tambrel::widgets {

// A frosted card: its background colour, a light sheen and a soft shade along the diagonal from
// the top-left corner, the content inside the margin and a one-pixel border, all clipped to the
// rounded shape. Qt widgets cannot sample what lies behind a sibling, so the backdrop blur is
// left to the background colour's alpha.
//
// The gradient stops are pure data (sheenStops, shadeStops) so they are tested without pixels.
class FrostedPanel : public QWidget {
    Q_OBJECT
public:
    struct Stop {
        double at = 0;
        shell::Argb color = 0;
        bool operator==(const Stop&) const = default;
    };
    // White at 0.18 × intensity, clear at 0.55, white at 0.04 × intensity at the far corner.
    [[nodiscard]] static std::vector<Stop> sheenStops(double intensity);
    // Clear at 0.55, black at 8 % at the far corner.
    [[nodiscard]] static std::vector<Stop> shadeStops();

    FrostedPanel(shell::Argb background, shell::Argb border, double radius = 16,
                 double sheenIntensity = 1.0, QWidget* parent = nullptr);

    // The content goes here; margins 16 horizontal, 12 vertical unless changed.
    [[nodiscard]] QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    shell::Argb m_background;
    shell::Argb m_border;
    double m_radius;
    double m_sheen;
    QVBoxLayout* m_content;
};

}  // namespace tambrel::widgets
