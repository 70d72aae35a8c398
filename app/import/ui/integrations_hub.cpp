/*
 * Lays out one tile per source above a region that slides open to hold a single source's section.
 * A tap changes the selection, then the tiles are redrawn and the section is replaced; the
 * section's close callback takes the same path with the selection emptied. Geometry is set by
 * hand: one routine places tiles, region and section, and also measures a height without moving
 * anything. Layout requests from the tiles and the section arrive through an event filter, so a
 * change of size in either reaches the region and the hub's own height. Provider changes redraw
 * the tiles but leave the open section in place.
 */
#include "import/ui/integrations_hub.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "core/state/state_container.h"
#include "core/ui/provider_binding.h"
#include "import/import_sources.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/integration_section.h"
#include "pluralkit/pk_tokens.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {

namespace {

constexpr int kGap = static_cast<int>(kHubTileGap);
constexpr int kTileHeight = 56;
constexpr int kPanelSpace = 12;

// The ease-out cubic curve the region grows and shrinks on.
QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The third point ends the segment. An easing spline has to finish at (1, 1), which is what
    // brings the region exactly to its target height.
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

// ---- IntegrationSourceTile -------------------------------------------------------------------

IntegrationSourceTile::IntegrationSourceTile(IntegrationSource source, QWidget* parent)
    : QWidget(parent), m_source(source) {
    setObjectName(QStringLiteral("integrationSourceTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    m_logo = new IntegrationSourceLogo(source, 28, this);
    m_name = new QLabel(catalogueName(source), this);
    m_name->setObjectName(QStringLiteral("integrationSourceName"));
    m_name->setWordWrap(true);
    // Caps a wrapped name at two lines plus 4 pixels; inside the fixed 56-pixel tile the margins
    // of 8 above and below leave 40.
    m_name->setMaximumHeight(m_name->fontMetrics().lineSpacing() * 2 + 4);
    widgets::setTextStyle(m_name, shell::TextRole::LabelLarge);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("integrationConnectedMark"));
    m_mark->setPixmap(widgets::iconPixmap(widgets::IconKind::Check, sourceColor(source), 16));
    m_mark->setAccessibleName(tr("Connected"));
    row->addWidget(m_logo);
    row->addWidget(m_name, 1);
    row->addWidget(m_mark);
    // Starts plain and enabled, which also hides the check mark until the hub's first refresh
    // knows better.
    setState(false, false, true);
}

QSize IntegrationSourceTile::sizeHint() const {
    const int text = m_name->fontMetrics().horizontalAdvance(m_name->text());
    // Repeats the constructor's margins, logo and spacing, so the two have to change together. A
    // 60-pixel name gives 10 + 28 + 8 + 60 + 10 + 4 = 120, and 144 once the mark and its gap join
    // in.
    return {10 + 28 + 8 + text + (m_connected ? 8 + 16 : 0) + 10 + 4, kTileHeight};
}

void IntegrationSourceTile::setState(bool connected, bool selected, bool enabled) {
    m_connected = connected;
    m_selected = selected;
    m_enabled = enabled;
    m_mark->setVisible(connected);
    m_logo->setDimmed(!enabled);
    widgets::setTextStyle(m_name, shell::TextRole::LabelLarge, -1, connected || selected ? 700 : 500);
    // Only a tile that is neither connected nor selected fades its text when disabled; a marked
    // one stays fully readable.
    const bool plain = !connected && !selected;
    widgets::setTextRole(m_name, !enabled && plain ? widgets::TextColorRole::Tertiary
                                                   : widgets::TextColorRole::Primary);
    // Boldness and the check mark change the width hint, so the layout above has to be asked
    // again; a repaint alone would leave the tile at its old width.
    updateGeometry();
    update();
}

void IntegrationSourceTile::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = sourceColor(m_source);
    QColor fill = widgets::toQColor(look.surface);
    QColor border = widgets::toQColor(look.border);
    double width = 1;
    if (m_selected || m_connected) {
        fill = colour;
        fill.setAlphaF(0.15);
        border = colour;
        if (!m_selected) border.setAlphaF(0.55);
        width = m_selected ? 2.5 : 1.2;
    } else if (!m_enabled) {
        painter.setOpacity(0.55);
    }
    QPainterPath frame;
    // A pen draws half its width on either side of the path. Insetting by that half, 1.25 for a
    // selected tile, keeps the stroke inside the widget instead of clipping it.
    frame.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 12,
                         12);
    // The opaque surface goes down first, because the source colour at 15 percent would otherwise
    // let whatever lies behind the tile show through.
    painter.fillPath(frame, widgets::toQColor(look.surface));
    painter.fillPath(frame, fill);
    painter.setPen(QPen(border, width));
    painter.drawPath(frame);
}

// ---- IntegrationsHub -------------------------------------------------------------------------

IntegrationsHub::IntegrationsHub(state::Container& container, Options options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("integrationsHub"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a parent layout does not ask for heightForWidth, and the hub would not get
    // taller when its tiles wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_tileArea = new QWidget(this);
    m_tileArea->setObjectName(QStringLiteral("integrationTiles"));
    for (IntegrationSource source : m_options.sources) {
        auto* tile = new IntegrationSourceTile(source);
        auto* surface =
            new widgets::LabeledTapSurface(catalogueName(source), tile, [this, source] {
                tapSource(source);
            });
        surface->setParent(m_tileArea);
        surface->setObjectName(QStringLiteral("integrationTile"));
        surface->setRadius(12);
        // Both lists grow together: index i is the same source in each, which refreshTiles and
        // tapSurfaceOf depend on.
        m_tiles.push_back(tile);
        m_surfaces.push_back(surface);
    }
    // A tile whose text or look changes asks its parent for a new layout: the hub places the
    // tiles itself, so it listens for that and takes its new height.
    m_tileArea->installEventFilter(this);
    m_region = new QWidget(this);
    m_region->setObjectName(QStringLiteral("integrationSectionRegion"));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kRevealMs);
    m_animation->setEasingCurve(easeOutCubic());
    // Each step sets the region's height, announces the hub's new height and places the children
    // again, so content below the hub moves along with the animation.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_region->resize(width(), value.toInt());
        updateGeometry();
        layoutTiles(width(), true);
    });
    m_region->resize(0, 0);

    // The list has to cover what isSourceConnected reads; a source whose provider were left out
    // would keep an old mark until some other refresh. PluralSpace has no entry, since it never
    // counts as connected.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refreshTiles(); }, pluralkit::pkApiTokenProvider, spApiTokenProvider,
                       florApiTokenProvider, ampLastImportTimeProvider,
                       portableLastImportTimeProvider("pluralstar"),
                       portableLastImportTimeProvider("tupperbox"),
                       portableLastImportTimeProvider("octocon"), companionBotLinkProvider);
}

IntegrationSection* IntegrationsHub::section() const { return m_section.data(); }

widgets::LabeledTapSurface* IntegrationsHub::tapSurfaceOf(IntegrationSource source) const {
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        if (m_tiles[i]->source() == source) return m_surfaces[i];
    }
    // Null for a source this hub was not given.
    return nullptr;
}

void IntegrationsHub::setHubEnabled(bool enabled) {
    if (m_options.enabled == enabled) return;
    m_options.enabled = enabled;
    refreshTiles();
}

void IntegrationsHub::setTargetAddress(std::optional<systems::WillowAddress> address) {
    // Used by the next section to open; a section already open keeps the address it was built
    // with.
    m_options.targetAddress = std::move(address);
}

void IntegrationsHub::tapSource(IntegrationSource source) {
    if (!m_options.enabled) return;
    // Tapping the selected source empties the selection, tapping another replaces it, so at most
    // one section is open.
    m_selected = m_selected == source ? std::nullopt : std::optional(source);
    refreshTiles();
    showSection();
}

void IntegrationsHub::refreshTiles() {
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const IntegrationSource source = m_tiles[i]->source();
        const bool connected = isSourceConnected(m_container, source);
        const bool selected = m_selected == source;
        m_tiles[i]->setState(connected, selected, m_options.enabled);
        m_surfaces[i]->setActive(m_options.enabled);
        m_surfaces[i]->setProperty("selected", selected);
        m_surfaces[i]->setHint(connected ? tr("Connected") : QString());
    }
    layoutTiles(width(), true);
    updateGeometry();
}

void IntegrationsHub::showSection() {
    if (m_section) {
        // The old section may be the caller here, through its close button, so it is hidden now
        // and deleted later from the event loop. Removing the filter keeps its last layout
        // requests from moving the region, and the null pointer lets animateRegion aim for 0.
        m_section->removeEventFilter(this);
        m_section->hide();
        m_section->deleteLater();
        m_section = nullptr;
    }
    if (m_selected) {
        IntegrationSection::Options options;
        options.source = *m_selected;
        options.targetAddress = m_options.targetAddress;
        // The section's callbacks can fire after an asynchronous import, so they hold a guarded
        // pointer and do nothing once the hub is gone.
        QPointer<IntegrationsHub> self(this);
        options.onClose = [self] {
            if (!self) return;
            self->m_selected.reset();
            self->refreshTiles();
            self->showSection();
        };
        // Copied, because the selection may be another one by the time the import reports.
        const IntegrationSource source = *m_selected;
        options.onImported = [self, source] {
            if (self && self->m_options.onImported) self->m_options.onImported(source);
        };
        m_section = new IntegrationSection(m_container, std::move(options), m_region);
        m_section->installEventFilter(this);
        m_section->show();
    }
    animateRegion();
}

void IntegrationsHub::animateRegion() {
    const int inner = width();
    int target = 0;
    if (m_section) {
        const int h = m_section->hasHeightForWidth() ? m_section->heightForWidth(inner)
                                                     : m_section->sizeHint().height();
        m_section->setGeometry(0, kPanelSpace, inner, h);
        // The section sits 12 below the region's top with 12 left beneath it: a height of 300
        // makes a target of 324, and no section makes 0.
        target = h + 2 * kPanelSpace;
    }
    // The steps of the animation cause layout requests of their own; restarting for the same
    // target each time would keep it from ever arriving.
    if (m_animation->state() == QAbstractAnimation::Running && m_animation->endValue() == target) {
        return;
    }
    if (m_animation->state() != QAbstractAnimation::Running && m_region->height() == target) return;
    m_animation->stop();
    // Starts from the height reached so far, so a change of target halfway does not jump.
    m_animation->setStartValue(m_region->height());
    m_animation->setEndValue(target);
    m_animation->start();
}

bool IntegrationsHub::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_section && event->type() == QEvent::LayoutRequest) animateRegion();
    if (watched == m_tileArea && event->type() == QEvent::LayoutRequest) {
        layoutTiles(width(), true);
        updateGeometry();
    }
    // The filter only observes; the events still reach their receivers.
    return QWidget::eventFilter(watched, event);
}

int IntegrationsHub::layoutTiles(int width, bool place) const {
    const size_t n = m_surfaces.size();
    const bool wraps = hubTilesWrap(n, width);
    int height = 0;
    if (wraps) {
        int x = 0;
        int y = 0;
        for (auto* surface : m_surfaces) {
            const int w = std::min(width, surface->sizeHint().width());
            // A tile starts a new row only when something already stands in this one, so a tile as
            // wide as the hub leaves no empty row above it. At width 300 with tiles of 140 and a
            // gap of 8, the third would end at 436 and goes to x 0, y 64.
            if (x > 0 && x + w > width) {
                x = 0;
                y += kTileHeight + kGap;
            }
            if (place) surface->setGeometry(x, y, w, kTileHeight);
            x += w + kGap;
        }
        height = n == 0 ? 0 : y + kTileHeight;
    } else if (n > 0) {
        const double share = hubTileWidth(n, width);
        for (size_t i = 0; i < n; ++i) {
            const int x = static_cast<int>(i * (share + kGap));
            // Both edges are cut from the fractional share, so rounding does not add up along the
            // row. With four tiles, a share of 144.5 and a gap of 8, the left edges are 0, 152,
            // 305 and 457, and the last tile ends at 602.
            const int next = static_cast<int>((i + 1) * (share + kGap)) - kGap;
            if (place) m_surfaces[i]->setGeometry(x, 0, std::max(1, next - x), kTileHeight);
        }
        height = kTileHeight;
    }
    if (place) {
        // Measuring must not move anything, as layouts call heightForWidth with trial widths; the
        // cast is reached only when placing was asked for.
        auto* self = const_cast<IntegrationsHub*>(this);
        self->m_tileArea->setGeometry(0, 0, width, height);
        self->m_region->move(0, height);
        self->m_region->resize(width, m_region->height());
        if (m_section) {
            m_section->resize(width, m_section->height());
        }
    }
    return height;
}

int IntegrationsHub::heightForWidth(int width) const {
    // Takes the region's present height, so while the animation runs the answer grows or shrinks
    // with it.
    return layoutTiles(width, false) + m_region->height();
}

QSize IntegrationsHub::sizeHint() const {
    // Before the first resize there is no width to measure with, so 600 stands in.
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}
QSize IntegrationsHub::minimumSizeHint() const { return {120, heightForWidth(120)}; }

void IntegrationsHub::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTiles(width(), true);
    // A section with wrapped text may need another height at the new width.
    if (m_section) animateRegion();
    updateGeometry();
}

}  // namespace tambrel::importing::ui
