/*
 * Counts how many members of the active store fell into each rarity tier and shows each count
 * against the one the odds predict. countRarities tallies a store, rarityRowFigures turns one
 * tally into a share and two bar fractions, and a row draws them. RarityDistributionView and
 * SystemInfoView refill themselves when a provider they watch changes, reading state afresh from
 * the shared container, which must outlive them. The information view holds the tile whose click
 * opens the distribution, and both sheets open through openSheet. markObserved is the one writer:
 * it stores the grown map in a detached task.
 */
#include "deck/ui/rarity_distribution.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "graph/in_memory_graph_store.h"
#include "members/ui/system_grouping_section.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/rarity_visuals.h"

namespace tambrel::deck::ui {

namespace {

using graph::Rarity;
// The order here is the order of the rows from top to bottom. The tiers' values also index
// RarityCounts::perTier, which has seven slots, so a new tier needs a place here, a slot there and
// a case in rarityOdds.
constexpr Rarity kTiers[] = {Rarity::Common,    Rarity::Uncommon, Rarity::Rare,  Rarity::Epic,
                             Rarity::Legendary, Rarity::Ultra,    Rarity::Mythic};

// The active system's accent colour, or the theme's accent when no system is active, the registry
// has no entry for it or the entry has no colour of its own.
QColor highlightFor(state::Container& container) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto registry = container.read(systems::systemRegistryProvider);
    if (const auto& active = registry->activeAddress()) {
        if (auto entry = registry->entryFor(*active); entry && entry->accentColor)
            return widgets::toQColor(*entry->accentColor);
    }
    return widgets::toQColor(look.accent);
}

QLabel* spacedLabel(const QString& text, double spacing, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(f);
    return label;
}

// The tier's bar: a rounded track, the observed fill and the expected tick.
class RarityBar : public QWidget {
public:
    // Takes fill and tick as fractions of the width and does not check them; rarityRowFigures has
    // clamped both to 0 to 1. The tier and highlight colours are fixed here, while the track's
    // colour is read from the theme at each paint.
    RarityBar(QColor tier, QColor highlight, double fill, double tick, QWidget* parent)
        : QWidget(parent), m_tier(tier), m_highlight(highlight), m_fill(fill), m_tick(tick) {
        setFixedHeight(18);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath track;
        track.addRoundedRect(r, 6, 6);
        p.fillPath(track, widgets::toQColor(widgets::currentThemeLook().surface));
        // The fill and the tick are plain rectangles; the clip gives them the track's rounded
        // corners. The track itself is already painted by then.
        p.setClipPath(track);
        QColor fill = m_tier;
        fill.setAlphaF(0.85f);
        p.fillRect(QRectF(0, 0, r.width() * m_fill, r.height()), fill);
        // Without this check an empty system, whose ticks are all 0, would show a mark at the left
        // edge. The mark is centred on its place: on a bar 300 wide a tick of 0.5 covers 149 to
        // 151, and at 1.0 the outer half is cut off.
        if (m_tick > 0) {
            QColor tick = m_highlight;
            tick.setAlphaF(0.95f);
            p.fillRect(QRectF(r.width() * m_tick - 1, 0, 2, r.height()), tick);
        }
    }

private:
    QColor m_tier;
    QColor m_highlight;
    double m_fill;
    double m_tick;
};

}  // namespace

// The seven odds add up to 1, which the expected counts rely on: together they then make up the
// total. Changing one means adjusting another.
double rarityOdds(Rarity tier) {
    switch (tier) {
        case Rarity::Common:
            return 0.6;
        case Rarity::Uncommon:
            return 0.25;
        case Rarity::Rare:
            return 0.1;
        case Rarity::Epic:
            return 0.04;
        case Rarity::Legendary:
            return 0.0099;
        case Rarity::Ultra:
            return 0.000099;
        case Rarity::Mythic:
            return 0.000001;
    }
    // Reached for a value outside the enumerators. Odds of 0 give the text "0%", an expected count
    // of 0 and no tick.
    return 0;
}

QString rarityOddsText(double p) {
    // Written as a negation so that NaN, which compares false with everything, ends here along
    // with zero and negative values.
    if (!(p > 0)) return QStringLiteral("0%");
    const double x = p * 100;
    int decimals = 0;
    // Smaller percentages get more decimals, so that they don't round to zero. Odds of 0.04 give x
    // = 4 and "4.0%"; 0.0099 gives 0.99 and "0.99%"; 0.000099 gives 0.0099 and, with four
    // decimals, "0.0099%".
    if (x >= 10) {
        decimals = 0;
    } else if (x >= 1) {
        decimals = 1;
    } else if (x >= 0.01) {
        decimals = 2;
    } else if (x >= 0.0001) {
        decimals = 4;
    } else {
        // The mythic odds of 0.000001 end here: multiplied by 100 in floating point they come out
        // just below 0.0001. Another way of computing x could tip them into the branch above and
        // change the text.
        return QStringLiteral("<0.0001%");
    }
    return QString::number(x, 'f', decimals) + QLatin1Char('%');
}

Rarity rarityOfMemberNode(const graph::GraphNode& node) {
    const Json& props = node.properties.json();
    const auto it = props.find("rarity");
    // The type is checked before the value is used as a name, so a number such as 3 falls through
    // to the default just as a missing key or an unknown name does.
    if (it != props.end() && it->is_string()) {
        if (auto tier = graph::rarityFromName(*it)) return *tier;
    }
    return Rarity::Epic;
}

// The array has a fixed size of seven, so there is always an element to point at; with nothing
// counted the answer is 0, and rarityRowFigures allows for that.
int64_t RarityCounts::largest() const { return *std::max_element(perTier.begin(), perTier.end()); }

// A null store, as when no system is active, counts as an empty one, so callers need no check of
// their own.
RarityCounts countRarities(const graph::InMemoryGraphStore* store) {
    RarityCounts counts;
    if (store == nullptr) return counts;
    for (const graph::GraphNode& node : store->nodesOfType(graph::NodeType::Member)) {
        // Each member falls into exactly one tier, since rarityOfMemberNode has a default, and so
        // the tiers add up to the total.
        ++counts.perTier[static_cast<size_t>(rarityOfMemberNode(node))];
        ++counts.total;
    }
    return counts;
}

// Fill and tick share one scale, the largest observed count, so a tick to the right of the fill
// means fewer members than expected. With 5 members, 1 of them rare and a largest count of 2, the
// rare row has a share of 20, a fill of 0.5, an expected count of 0.5 and a tick of 0.25.
RarityRowFigures rarityRowFigures(Rarity tier, int64_t observed, int64_t total, int64_t largest) {
    const double odds = rarityOdds(tier);
    // At least 1, so that an empty system divides by 1 instead of 0 and gets a fill and a tick of
    // 0.
    const double most = double(std::max<int64_t>(largest, 1));
    RarityRowFigures f;
    f.share = total > 0 ? double(observed) * 100.0 / double(total) : 0.0;
    f.fill = std::clamp(double(observed) / most, 0.0, 1.0);
    // The expected count can exceed the largest observed one: common with 5 members expects 3,
    // which against a largest count of 2 would be 1.5. The clamp holds such a tick at the bar's
    // end, while the expected figure below keeps its real value.
    f.tick = std::clamp(odds * double(total) / most, 0.0, 1.0);
    f.expected = odds * double(total);
    return f;
}

// The row is a snapshot: its figures are computed once, in the initializer list, because the body
// already builds its labels from countsText() and expectedText(). New counts need a new row, which
// the view's rebuild makes.
RarityDistributionRow::RarityDistributionRow(Rarity tier, int64_t observed, int64_t total,
                                             int64_t largest, QColor highlight, QWidget* parent)
    : QWidget(parent),
      m_tier(tier),
      m_observed(observed),
      m_figures(rarityRowFigures(tier, observed, total, largest)) {
    setObjectName(QStringLiteral("rarityRow_") + QString::fromUtf8(graph::nameOf(tier).data()));
    auto* column = new QVBoxLayout(this);
    // The lower margin is the gap between rows, as the view's row layout has a spacing of 0.
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    first->addWidget(new widgets::RarityStarRow(tier, 12, 1.5, this));
    auto* name = spacedLabel(QString::fromUtf8(graph::nameOf(tier).data()).toUpper(), 1.2, this);
    first->addWidget(name);
    first->addStretch(1);
    auto* odds = new QLabel(rarityOddsText(rarityOdds(tier)), this);
    odds->setObjectName(QStringLiteral("rarityOdds"));
    widgets::setTextRole(odds, widgets::TextColorRole::Secondary);
    first->addWidget(odds);
    column->addLayout(first);
    column->addWidget(
        new RarityBar(widgets::rarityColor(tier), highlight, m_figures.fill, m_figures.tick, this));
    auto* last = new QHBoxLayout();
    auto* counts = new QLabel(countsText(), this);
    counts->setObjectName(QStringLiteral("rarityCounts"));
    widgets::setTextRole(counts, widgets::TextColorRole::Secondary);
    auto* expected = new QLabel(expectedText(), this);
    expected->setObjectName(QStringLiteral("rarityExpected"));
    widgets::setTextRole(expected, widgets::TextColorRole::Secondary);
    last->addWidget(counts);
    last->addStretch(1);
    last->addWidget(expected);
    column->addLayout(last);
}

QString RarityDistributionRow::countsText() const {
    // Below one percent a second decimal keeps rare tiers visible: 1 of 8192 is 0.012 %, shown as
    // "0.01%" where one decimal would give "0.0%".
    const int decimals = m_figures.share >= 1 ? 1 : 2;
    return QString::number(m_observed) + tr(" observed") + QStringLiteral(" · ") +
           QString::number(m_figures.share, 'f', decimals) + QLatin1Char('%');
}

// Two decimals, because the rarest tiers often expect less than one member: mythic with 8192
// members expects 0.0082, shown as "0.01".
QString RarityDistributionRow::expectedText() const {
    return tr("expected ") + QString::number(m_figures.expected, 'f', 2);
}

// Builds the parts that stay, namely the heading, the total's label, an empty layout for the rows
// and the note. The figures themselves come from rebuild().
RarityDistributionView::RarityDistributionView(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("rarityDistributionView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = spacedLabel(tr("RARITY DISTRIBUTION"), 2, this);
    widgets::setTextRole(heading, widgets::TextColorRole::Accent);
    column->addWidget(heading);
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("rarityTotal"));
    column->addWidget(m_total);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    auto* note = new QLabel(tr("Thin tick = expected count for this system size at the configured "
                               "rarity weights. Thick fill = observed."),
                            this);
    note->setWordWrap(true);
    widgets::setTextRole(note, widgets::TextColorRole::Tertiary);
    column->addWidget(note);
    // Nothing else calls rebuild(), so the first fill comes through this binding too. It is set up
    // last because rebuild() uses m_total and m_rows.
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, systems::registryVersionProvider,
                       systems::activeStoreProvider);
}

// Replaces the rows as a whole rather than updating them. Without an active store there are still
// seven rows, all with zero counts.
void RarityDistributionView::rebuild() {
    systems::StoreRef store = m_container.read(systems::activeStoreProvider);
    const RarityCounts counts = countRarities(store.get());
    const QColor highlight = highlightFor(m_container);
    m_total->setText(QString::number(counts.total) + tr(" members rolled"));
    // Has to come before the new rows are added, or they would be cleared along with the old ones.
    widgets::clearLayoutLater(m_rows);
    for (const Rarity tier : kTiers) {
        m_rows->addWidget(new RarityDistributionRow(
            tier, counts.perTier[size_t(tier)], counts.total, counts.largest(), highlight, this));
    }
}

QString RarityDistributionView::totalText() const { return m_total->text(); }

// Reads the rows back from the layout, in the order of kTiers. They belong to the view and are
// replaced at its next rebuild, so a caller should fetch them again after a change instead of
// keeping the pointers.
std::vector<RarityDistributionRow*> RarityDistributionView::rows() const {
    std::vector<RarityDistributionRow*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = qobject_cast<RarityDistributionRow*>(m_rows->itemAt(i)->widget()))
            out.push_back(row);
    }
    return out;
}

RollDistributionTile::RollDistributionTile(state::Container& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container) {
    setObjectName(QStringLiteral("rollDistributionTile"));
    // Its focus shows in its own edge: the window's ring leaves it alone.
    widgets::drawsOwnFocusRing(this);
    // The one source of the title: the accessible name below and paintEvent both take it from
    // text().
    setText(tr("Roll distribution"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this,
            [this] { showRollDistributionSheet(this, m_container); });
}

// With the fixed vertical policy the hint's height is the tile's height, and paintEvent lays out
// its two lines within it.
QSize RollDistributionTile::sizeHint() const { return {320, 60}; }

void RollDistributionTile::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel puts the one-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath box;
    box.addRoundedRect(r, 12, 12);
    p.setPen(QPen(widgets::toQColor(hasFocus() ? look.accent : look.border), hasFocus() ? 2 : 1));
    p.drawPath(box);
    p.drawPixmap(QPointF(14, r.center().y() - 10),
                 widgets::iconPixmap(widgets::IconKind::StackedBars, widgets::toQColor(look.accent),
                                     20, devicePixelRatioF()));
    QFont title = font();
    title.setBold(true);
    p.setFont(title);
    p.setPen(widgets::toQColor(look.textPrimary));
    // The left 46 pixels hold the icon and its gap, the right 36 the chevron. In a tile of 320 by
    // 60 the title's box is 237 wide and ends at y = 32, just where the second line's box starts,
    // so the two lines meet there whatever the font.
    const QRectF text(46, r.top() + 8, r.width() - 46 - 36, r.height() / 2 - 6);
    p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, this->text());
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.setFont(small);
    p.setPen(widgets::toQColor(look.textSecondary));
    // The text is shortened by the painter's own metrics, so the small font must be set before
    // this; with the title's font it would be measured too wide.
    p.drawText(QRectF(46, r.center().y() + 2, text.width(), r.height() / 2 - 8),
               Qt::AlignLeft | Qt::AlignTop,
               p.fontMetrics().elidedText(tr("rarity spread of what this seed has rolled"),
                                          Qt::ElideRight, int(text.width())));
    p.drawPixmap(
        QPointF(r.right() - 30, r.center().y() - 9),
        widgets::iconPixmap(widgets::IconKind::ChevronRight, widgets::toQColor(look.textSecondary),
                            18, devicePixelRatioF()));
}

// Takes over `content`: the scroll area becomes its owner, so the caller must not delete it.
DeckInfoSheet::DeckInfoSheet(QWidget* content, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    // Lets the window behind show through at the corners that the rounded shape from paintEvent
    // leaves bare.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto* handle = new QWidget(this);
    handle->setFixedSize(40, 4);
    handle->setObjectName(QStringLiteral("sheetGrabHandle"));
    widgets::setSurfaceRole(handle, widgets::SurfaceRole::Divider);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the sheet. As there is no horizontal scroll bar, it has to
    // wrap or shorten what does not fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

void DeckInfoSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, 20, widgets::currentThemeLook().surfaceHigh);
}

// Placed at each show, after the base class has done its own work, so that this position is the
// one that stands.
void DeckInfoSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 360);
}

namespace {
// The parent is the context's window, not the context itself: a rebuild of the information view
// replaces the tile that was clicked, and a sheet owned by the tile would vanish with it. A null
// context gives a sheet without a parent. The sheet deletes itself on closing, so the returned
// pointer holds only until then.
DeckInfoSheet* openSheet(QWidget* context, QWidget* content) {
    auto* sheet = new DeckInfoSheet(content, context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // Returns at once instead of waiting for the sheet to close, which is why the callers can
    // still set its object name.
    sheet->open();
    return sheet;
}
}  // namespace

DeckInfoSheet* showRollDistributionSheet(QWidget* context, state::Container& container) {
    auto* sheet = openSheet(context, new RarityDistributionView(container));
    sheet->setObjectName(QStringLiteral("rollDistributionSheet"));
    return sheet;
}

// Looks through all entries, not just the viewed one, so one such system turns the shortcut on for
// every system's information. The name alone is not enough: a generated system that bears it does
// not count.
bool hasDeveloperSystem(state::Container& container) {
    auto registry = container.read(systems::systemRegistryProvider);
    for (const auto& entry : registry->entries()) {
        if (entry.name == kDeveloperSystemName &&
            (entry.kind == graph::SystemKind::UserOwned ||
             entry.kind == graph::SystemKind::UserLockedPrivate))
            return true;
    }
    return false;
}

bool markObserved(state::Container& container, const std::string& addressKey,
                  const std::vector<std::string>& ids) {
    ObservationMap map = container.read(systemObservationProvider);
    // Adds an empty set for a system without observations yet. This touches only the local map,
    // which is dropped when nothing grew.
    std::set<std::string>& seen = map[addressKey];
    const size_t before = seen.size();
    seen.insert(ids.begin(), ids.end());
    // A set ignores ids it already holds, so its size tells whether any was new: adding m0 and m1
    // to a set of both leaves 2 and writes nothing, while adding m2 makes 3.
    if (seen.size() == before) return false;
    // The write is handed to the lambda as a parameter, not captured: parameters live in the
    // coroutine's frame, whereas the lambda object is gone at the end of this statement. Nobody
    // waits for the result, so true from markObserved means that the write was started, not that
    // it has finished.
    startDetached(
        [](QCoro::Task<bool> write) -> QCoro::Task<void> {
            (void)co_await std::move(write);
        }(container.notifier(systemObservationProvider).set(std::move(map))),
        "deck", "marking members observed");
    return true;
}

// The text from graph serves as the lookup key in the "SystemKind" context; Qt gives it back
// unchanged when there is no translation.
QString systemKindLabel(graph::SystemKind kind) {
    return QCoreApplication::translate("SystemKind", graph::systemKindLabelText(kind));
}

SystemInfoView::SystemInfoView(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("systemInfoView"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    // Terminology is watched too, since the empty message and the shortcut's tip contain its
    // words. The first fill also comes through here, so m_column has to exist by now.
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, systems::registryVersionProvider,
                       systems::viewAddressProvider, terminologyProvider);
}

void SystemInfoView::rebuild() {
    widgets::clearLayoutLater(m_column);
    auto registry = m_container.read(systems::systemRegistryProvider);
    const auto viewed = m_container.read(systems::viewAddressProvider);
    const auto entry = viewed ? registry->entryFor(viewed->address) : std::nullopt;
    const Terminology words = m_container.read(terminologyProvider);
    // Covers both cases: no address is viewed, or the registry has no entry for the viewed one.
    if (!entry) {
        auto* none = new QLabel(
            tr("No ") + QString::fromStdString(words.systemWordLower()) + tr(" loaded."), this);
        none->setObjectName(QStringLiteral("systemInfoNone"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(120);
        m_column->addWidget(none);
        return;
    }
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor accent = widgets::toQColor(entry->accentColor.value_or(look.accentDeep));
    auto* kindBox = new QWidget(this);
    auto* kindRow = new QHBoxLayout(kindBox);
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(8);
    auto* icon = new QLabel(kindBox);
    icon->setPixmap(widgets::iconPixmap(widgets::systemKindIcon(int(entry->kind)),
                                        widgets::toQColor(look.textSecondary), 18,
                                        devicePixelRatioF()));
    kindRow->addWidget(icon);
    auto* kind = spacedLabel(deck::ui::systemKindLabel(entry->kind).toUpper(), 2, kindBox);
    kind->setObjectName(QStringLiteral("systemInfoKind"));
    widgets::setTextRole(kind, widgets::TextColorRole::Secondary);
    kindRow->addWidget(kind);
    kindRow->addStretch(1);
    // Checked at each rebuild, so the button comes and goes as the registry changes.
    if (hasDeveloperSystem(m_container)) {
        auto* cheat = new QToolButton(kindBox);
        cheat->setObjectName(QStringLiteral("markAllObserved"));
        cheat->setIcon(widgets::icon(widgets::IconKind::Sparkle, accent, 20));
        cheat->setAutoRaise(true);
        const QString tip = tr("Mark all ") + QString::fromStdString(words.memberWordLower(true)) +
                            tr(" observed (cheat)");
        cheat->setToolTip(tip);
        cheat->setAccessibleName(tip);
        // The handler keeps its own copy of the address, so it marks the system this button was
        // built for. The store is looked up at the click instead, as it may have been unloaded
        // since.
        const willow::WillowAddress address = entry->address;
        connect(cheat, &QToolButton::clicked, this, [this, address] {
            auto store = m_container.read(systems::systemRegistryProvider)->storeFor(address);
            if (!store) return;
            std::vector<std::string> ids;
            for (const auto& node : store->nodesOfType(graph::NodeType::Member))
                ids.push_back(node.id);
            if (!ids.empty()) markObserved(m_container, address.key(), ids);
        });
        kindRow->addWidget(cheat);
    }
    m_column->addWidget(kindBox);
    auto* name = new QLabel(QString::fromStdString(entry->name), this);
    name->setObjectName(QStringLiteral("systemInfoName"));
    name->setWordWrap(true);
    widgets::setTextStyle(name, shell::TextRole::HeadlineSmall);
    m_column->addWidget(name);
    // The accent marks the sheet as this system's: a thin band under the name.
    auto* band = new QWidget(this);
    band->setFixedHeight(3);
    // A plain widget paints its palette's window colour only with this set; without it the band
    // would stay invisible.
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, accent);
    band->setPalette(pal);
    m_column->addWidget(band);
    m_column->addWidget(new RollDistributionTile(m_container, this));
    m_column->addWidget(new members::ui::SystemGroupingSection(m_container, entry->address, this));
    // Takes up the spare height, so the content stays at the top of a tall sheet.
    m_column->addStretch(1);
}

DeckInfoSheet* showSystemInfoSheet(QWidget* context, state::Container& container) {
    auto* sheet = openSheet(context, new SystemInfoView(container));
    sheet->setObjectName(QStringLiteral("systemInfoSheet"));
    return sheet;
}

}  // namespace tambrel::deck::ui
