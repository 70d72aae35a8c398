#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "devmode/collection.h"
#include "devmode/synth/seed_code.h"
#include "graph/member.h"

class QVariantAnimation;

namespace tambrel::widgets {
class GlowPanel;
class RarityAvatar;
class RaritySheen;
class SoftGlow;
}  // namespace tambrel::widgets

namespace tambrel::devmode::ui {

// The toast of a newly collected character card, over the top of the window: the card's rarity
// avatar beside its name and its rarity word, in a glowing panel tinted with the mix of the
// rarity colour and the card colour (40 % of the way to the card colour), which also casts its
// shadow; a band of light sweeps across the panel once as it first shows. It fades and slides in
// when shown and out again on leave(). `window` owns it.
class CollectedCardToast : public QWidget {
    Q_OBJECT
public:
    CollectedCardToast(const std::string& name, graph::Rarity rarity, QColor cardColor,
                       QImage picture, QWidget* window);
    // The tint of the toast: the rarity colour mixed 40 % toward the card colour.
    [[nodiscard]] QColor tint() const { return m_tint; }
    [[nodiscard]] widgets::GlowPanel* panel() const { return m_panel; }
    [[nodiscard]] widgets::RaritySheen* sheen() const { return m_sheen; }
    [[nodiscard]] widgets::RarityAvatar* avatar() const { return m_avatar; }
    // The shadow in the tint it casts on the window.
    [[nodiscard]] widgets::SoftGlow* shadow() const { return m_shadow; }
    // Keeps its place 16 pixels from the window's sides and 12 below its top, or below the
    // performance HUD and the toasts before it that still show.
    void place();
    // Fades and slides away; the toast stays until its owner removes it.
    void leave();
    // How far in it is: 0 out of sight, 1 fully in.
    [[nodiscard]] double presence() const { return m_presence; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setPresence(double presence);
    void run(double to, int ms);

    QColor m_tint;
    widgets::RaritySheen* m_sheen = nullptr;
    widgets::GlowPanel* m_panel = nullptr;
    widgets::RarityAvatar* m_avatar = nullptr;
    widgets::SoftGlow* m_shadow = nullptr;  // the window's child, gone with the toast
    QVariantAnimation* m_motion = nullptr;
    double m_presence = 0;
};

// The picture of a collected character's card: the character's art in the card colour, as the
// window's container paints it, 96 pixels square.
[[nodiscard]] QImage collectedCardPicture(const QWidget* window, const std::string& base,
                                          QColor cardColor);

// The toast of one planned sighting: the character's name, rarity and art in the run's seed
// colour.
[[nodiscard]] CollectedCardToast* collectedCardToast(const FirstSightingToastPlan& plan,
                                                     synth::SeedColour seed, QWidget* window);

// Schedules the toasts of a plan over `window` (normally the top-level window, so they stay
// across navigation): each appears at its time, leaves after its showing time and is taken
// away when its removal time comes. A window that goes first takes its toasts with it.
void showCollectedCardToasts(QWidget* window, const std::vector<FirstSightingToastPlan>& plans,
                             synth::SeedColour seed);

}  // namespace tambrel::devmode::ui
