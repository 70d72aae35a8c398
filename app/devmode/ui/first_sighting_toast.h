#pragma once

#include <QtWidgets/QFrame>
#include <vector>

#include "devmode/collection.h"
#include "devmode/synth/seed_code.h"

namespace tambrel::devmode::ui {

// One first sighting over the top of the window: a card edged in the rarity's colour with a
// swatch of the run's seed colour, the character's name and its rarity in capitals.
class FirstSightingToast : public QFrame {
    Q_OBJECT
public:
    FirstSightingToast(const FirstSightingToastPlan& plan, synth::SeedColour seed, QWidget* window);
    // Keeps its place 16 pixels from the window's sides and 12 below its top, or below the
    // performance HUD and the toasts before it that still show.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Schedules the toasts of a plan over `window` (normally the top-level window, so they stay
// across navigation): each appears at its time and takes itself away again. A window that goes
// first takes its toasts with it.
void showFirstSightingToasts(QWidget* window, const std::vector<FirstSightingToastPlan>& plans,
                             synth::SeedColour seed);

}  // namespace tambrel::devmode::ui
