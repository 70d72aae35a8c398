#pragma once

// The strip of outside sources from which a system connects to, signs in to or imports from
// another app: one tile per source in the host's order, marked when the source is connected;
// tapping a tile opens that source's section below the strip, tapping it again (or the
// section's close) hides it. Only the selection is kept, and only while the hub is shown.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "import/integration_catalogue.h"
#include "systems/system_registry.h"

class QLabel;
class QVariantAnimation;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class LabeledTapSurface;
}

namespace tambrel::importing::ui {

class IntegrationSection;
class IntegrationSourceLogo;

// One source's tile: its logo, its name (bold when connected or selected) and, when connected,
// a check mark in the source colour; the frame tells selected, connected and plain apart.
class IntegrationSourceTile : public QWidget {
    Q_OBJECT
public:
    IntegrationSourceTile(IntegrationSource source, QWidget* parent = nullptr);
    void setState(bool connected, bool selected, bool enabled);
    [[nodiscard]] IntegrationSource source() const { return m_source; }
    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] bool selected() const { return m_selected; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IntegrationSource m_source;
    IntegrationSourceLogo* m_logo;
    QLabel* m_name;
    QLabel* m_mark;
    bool m_connected = false;
    bool m_selected = false;
    bool m_enabled = true;
};

class IntegrationsHub : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRevealMs = 180;

    struct Options {
        std::vector<IntegrationSource> sources;
        std::optional<systems::WillowAddress> targetAddress;
        bool enabled = true;
        // Hears the source of a section that reported a finished import or link.
        std::function<void(IntegrationSource)> onImported;
    };

    IntegrationsHub(state::Container& container, Options options, QWidget* parent = nullptr);

    // No tile reacts to taps while disabled; an open section stays open.
    void setHubEnabled(bool enabled);
    void setTargetAddress(std::optional<systems::WillowAddress> address);
    // Taps the tile of `source` (selects it, or clears the selection when it is selected).
    void tapSource(IntegrationSource source);

    [[nodiscard]] std::optional<IntegrationSource> selected() const { return m_selected; }
    [[nodiscard]] IntegrationSection* section() const;
    [[nodiscard]] const std::vector<IntegrationSourceTile*>& tiles() const { return m_tiles; }
    [[nodiscard]] widgets::LabeledTapSurface* tapSurfaceOf(IntegrationSource source) const;
    // Whether the tiles wrap at the hub's present width.
    [[nodiscard]] bool wrapped() const { return hubTilesWrap(m_tiles.size(), width()); }
    // The region below the tiles and its running size animation.
    [[nodiscard]] QWidget* region() const { return m_region; }
    [[nodiscard]] QVariantAnimation* regionAnimation() const { return m_animation; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshTiles();
    void showSection();
    void animateRegion();
    // The tiles' height at `width`, placing them when `place` is set.
    int layoutTiles(int width, bool place) const;

    state::Container& m_container;
    Options m_options;
    std::optional<IntegrationSource> m_selected;
    std::vector<IntegrationSourceTile*> m_tiles;
    std::vector<widgets::LabeledTapSurface*> m_surfaces;
    QWidget* m_tileArea;
    QWidget* m_region;
    QPointer<IntegrationSection> m_section;
    QVariantAnimation* m_animation;
};

}  // namespace tambrel::importing::ui
