/*
 * Implements a search overlay laid over a host widget: a dimmed backdrop with a panel holding a
 * query field, a sectioned result list and a key legend. A change of query text, or of a provider
 * it is bound to, runs a search whose flat hit list is turned into rows; each row stores the index
 * of its hit, and that index ties selection, highlight and opening together. Keys reach it through
 * an event filter on the field, since the list takes no focus. Opening a hit copies the route,
 * closes the palette, and calls the route callback from a later turn of the event loop. One
 * progress value drives the entrance: backdrop darkness, panel opacity and panel size.
 */
#include "table/ui/command_palette.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/tag_providers.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"
#include "systems/clock_provider.h"
#include "table/table_motion.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

// Sizes in pixels. The panel starts 80 below the top edge, and the list scrolls once its rows need
// more than 480.
constexpr int kTopOffset = 80;
constexpr int kMaxWidth = 600;
constexpr int kListMaxHeight = 480;
constexpr int kHeaderHeight = 30;
constexpr int kTileHeight = CommandPalette::kTileHeight;
// A tile's insets: the highlight inside the row, the text inside the highlight.
constexpr int kTileMarginX = 6;
constexpr int kTileMarginY = 2;
constexpr int kTextInsetY = 4;

// Item data of the list rows: a section header, or the hit's index in the flat list.
constexpr int kHitIndexRole = Qt::UserRole + 1;
// Set only on hits that have a subtitle or a colour; the delegate takes a missing value to mean
// that there is none and leaves no room for it.
constexpr int kSubtitleRole = Qt::UserRole + 2;
constexpr int kColorRole = Qt::UserRole + 3;
constexpr int kIconRole = Qt::UserRole + 4;
// How strongly a hit's tile is highlighted, 0 to 1, while the highlight moves between tiles.
constexpr int kHighlightRole = Qt::UserRole + 5;

// The switch names its cases without a default, and the return after it catches a value outside
// them with the search icon.
widgets::IconKind iconFor(HitIcon icon) {
    switch (icon) {
        case HitIcon::Person:
            return widgets::IconKind::Person;
        case HitIcon::Label:
            return widgets::IconKind::PriceTag;
        case HitIcon::OpenBook:
            return widgets::IconKind::Book;
        case HitIcon::Timeline:
            return widgets::IconKind::Timeline;
    }
    return widgets::IconKind::Search;
}

// The lines `text` takes at `width` in `font`: one, or two with the second cut with an ellipsis
// when even two do not hold it.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    // A width of zero or less, which an unsized list can give, returns the text whole instead of
    // being laid out.
    const QFontMetrics metrics(font);
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) return {text};
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The first line's width must be set before the second is created, because it decides where
    // the second begins.
    QTextLine first = layout.createLine();
    if (first.isValid()) first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid()) second.setLineWidth(width);
    layout.endLayout();
    // The layout can still fit on one line what the metrics measured as too wide; then there is no
    // second line to cut at.
    if (!first.isValid() || !second.isValid()) {
        return {metrics.elidedText(text, Qt::ElideRight, width)};
    }
    // The second entry takes everything from the break to the end, not just what the layout put on
    // line two, so its ellipsis stands for all the lost text. The first is elided as well, because
    // a single long word without a break can be wider than the line.
    const int cut = second.textStart();
    return {metrics.elidedText(text.left(cut).trimmed(), Qt::ElideRight, width),
            metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width)};
}

// Draws a hit: its icon, its colour dot, the title and the muted subtitle (two lines each at
// most, cut with an ellipsis); the selected one on an accent tint inside an accent border.
class PaletteTileDelegate : public QStyledItemDelegate {
public:
    // The list is also the delegate's parent, so m_list stays valid for as long as the delegate is
    // used.
    explicit PaletteTileDelegate(QListWidget* list) : QStyledItemDelegate(list), m_list(list) {}

    // Measures with the same linesOf and fonts that paint uses. The two must stay in step, or a
    // row would be too low for the lines drawn in it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(kHitIndexRole).isValid()) return {option.rect.width(), kHeaderHeight};
        // The rows span the list's width: a hint asked outside painting has no rectangle.
        const int width =
            option.rect.width() > 0 ? option.rect.width() : m_list->viewport()->width();
        const Lines lines = linesOf(option, index, width);
        // The insets count twice, above and below: 2 * (2 + 4) = 12 pixels, plus the title lines,
        // plus a 2-pixel gap and the subtitle lines if there are any. Short hits are raised to
        // kTileHeight.
        const int height =
            2 * (kTileMarginY + kTextInsetY) +
            lines.title.size() * QFontMetrics(titleFont(option)).lineSpacing() +
            (lines.subtitle.isEmpty()
                 ? 0
                 : 2 + lines.subtitle.size() * QFontMetrics(subtitleFont(option)).lineSpacing());
        return {width, std::max(kTileHeight, height)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const shell::ThemeLook& look = widgets::currentThemeLook();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r =
            option.rect.adjusted(kTileMarginX, kTileMarginY, -kTileMarginX, -kTileMarginY);
        // A row without a hit index is a section header: it gets its caption and no highlight,
        // icon or dot. This path returns early, so it has to restore the painter itself.
        if (!index.data(kHitIndexRole).isValid()) {
            QFont font = option.font;
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(widgets::toQColor(look.textSecondary));
            painter->drawText(r.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        // The stored strength wins over the view's selected state, so a tile can be partly lit
        // while the highlight moves. The selected state decides only for a row that has no
        // strength yet.
        const QVariant highlight = index.data(kHighlightRole);
        const double strength = highlight.isValid()
                                    ? highlight.toDouble()
                                    : (option.state.testFlag(QStyle::State_Selected) ? 1.0 : 0.0);
        if (strength > 0) {
            QColor tint = widgets::toQColor(look.accent);
            tint.setAlphaF(static_cast<float>(40.0 / 255.0 * strength));
            QColor border = widgets::toQColor(look.accent);
            border.setAlphaF(static_cast<float>(strength));
            painter->setBrush(tint);
            painter->setPen(QPen(border, 1.5));
            // The rectangle is drawn in by half the 1.5-pixel pen, so the border stays inside the
            // tile instead of straddling its edge.
            painter->drawRoundedRect(QRectF(r).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
        }
        // x moves past the icon and then past the dot if there is one; linesOf subtracts the same
        // distances, so the words are wrapped for the space they are drawn in.
        int x = r.left() + kIconInset;
        const auto icon = static_cast<widgets::IconKind>(index.data(kIconRole).toInt());
        const QPixmap pixmap = widgets::iconPixmap(icon, widgets::toQColor(look.textSecondary), 20,
                                                   painter->device()->devicePixelRatioF());
        painter->drawPixmap(x, r.center().y() - 10, pixmap);
        x += kIconRoom;
        if (const QVariant color = index.data(kColorRole); color.isValid()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(color.value<QColor>());
            painter->drawEllipse(QPointF(x + 4, r.center().y()), 4, 4);
            x += kDotRoom;
        }
        const Lines lines = linesOf(option, index, option.rect.width());
        const QFont title = titleFont(option);
        const QFont small = subtitleFont(option);
        const int titleLine = QFontMetrics(title).lineSpacing();
        const int subtitleLine = QFontMetrics(small).lineSpacing();
        const int block = lines.title.size() * titleLine +
                          (lines.subtitle.isEmpty() ? 0 : 2 + lines.subtitle.size() * subtitleLine);
        // The words stand as one block in the middle of the tile.
        int y = r.top() + std::max(kTextInsetY, (r.height() - block) / 2);
        const int textWidth = r.right() - x - kTextEnd;
        painter->setFont(title);
        painter->setPen(widgets::toQColor(look.textPrimary));
        for (const QString& line : lines.title) {
            painter->drawText(QRect(x, y, textWidth, titleLine), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += titleLine;
        }
        if (!lines.subtitle.isEmpty()) {
            y += 2;
            painter->setFont(small);
            painter->setPen(widgets::toQColor(look.textSecondary));
            for (const QString& line : lines.subtitle) {
                painter->drawText(QRect(x, y, textWidth, subtitleLine),
                                  Qt::AlignLeft | Qt::AlignVCenter, line);
                y += subtitleLine;
            }
        }
        painter->restore();
    }

private:
    // Where the words start: after the mark, and after the colour dot when the hit has one.
    static constexpr int kIconInset = 10;
    static constexpr int kIconRoom = 30;
    static constexpr int kDotRoom = 16;
    static constexpr int kTextEnd = 8;

    // The title has at least one entry, even for empty text; an empty subtitle list means the hit
    // has none, and then the gap above it is dropped too.
    struct Lines {
        QStringList title;
        QStringList subtitle;
    };

    static QFont titleFont(const QStyleOptionViewItem& option) {
        QFont font = option.font;
        font.setWeight(QFont::DemiBold);
        return font;
    }
    static QFont subtitleFont(const QStyleOptionViewItem& option) {
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.9);
        return font;
    }
    // The title's and the subtitle's lines in a row `rowWidth` wide.
    static Lines linesOf(const QStyleOptionViewItem& option, const QModelIndex& index,
                         int rowWidth) {
        // In a row 600 wide this leaves 600 - 12 - 10 - 30 - 8 = 540 pixels for the words, or 524
        // when the hit has a colour dot.
        int room = rowWidth - 2 * kTileMarginX - kIconInset - kIconRoom - kTextEnd;
        if (index.data(kColorRole).isValid()) room -= kDotRoom;
        Lines lines;
        lines.title = twoLines(index.data(Qt::DisplayRole).toString(), titleFont(option), room);
        const QString subtitle = index.data(kSubtitleRole).toString();
        if (!subtitle.isEmpty()) lines.subtitle = twoLines(subtitle, subtitleFont(option), room);
        return lines;
    }

    QListWidget* m_list;
};

// The title "Tags" with 3 hits reads "TAGS  ·  3".
QString sectionHeader(const QString& title, size_t count) {
    return title.toUpper() + QStringLiteral("  ·  ") + QString::number(count);
}

}  // namespace

// ---- Search row ---------------------------------------------------------------------------

PaletteSearchField::PaletteSearchField(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("paletteSearchField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Search, widgets::toQColor(widgets::currentThemeLook().textSecondary), 20,
        devicePixelRatioF()));
    row->addWidget(icon);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("paletteQueryField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(tr("Search members, tags, journal, history…"));
    m_field->setAccessibleName(tr("Search"));
    m_field->setMinimumHeight(36);
    row->addWidget(m_field, 1);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("paletteClearButton"));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(tr("Clear"));
    m_clear->setAccessibleName(tr("Clear"));
    m_clear->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 18));
    m_clear->setMinimumSize(36, 36);
    m_clear->setVisible(false);
    row->addWidget(m_clear);
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
    // Clearing the text also hides this button through textChanged. Focus goes back to the field
    // because the palette's arrow and Enter handling listens there.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_field->clear();
        m_field->setFocus(Qt::OtherFocusReason);
    });
}

// ---- Palette ------------------------------------------------------------------------------

CommandPalette::CommandPalette(state::Container& container,
                               std::function<void(std::string)> openRoute, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_openRoute(std::move(openRoute)),
      m_enter(*container.read(systems::clockProvider)),
      m_highlight(*container.read(systems::clockProvider)) {
    setObjectName(QStringLiteral("commandPalette"));
    setAccessibleName(tr("Dismiss command palette"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("commandPalettePanel"));
    m_panel->setAccessibleName(tr("Search"));
    widgets::setSurfaceRole(m_panel, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_search = new PaletteSearchField(m_panel);
    column->addWidget(m_search);
    const auto divider = [this] {
        auto* line = new QFrame(m_panel);
        line->setFixedHeight(1);
        widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
        return line;
    };
    column->addWidget(divider());
    m_list = new QListWidget(m_panel);
    m_list->setObjectName(QStringLiteral("paletteResultList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Without focus on the list, a click on a row leaves the field focused, so typing and the
    // arrow keys go on working.
    m_list->setFocusPolicy(Qt::NoFocus);
    // setItemDelegate does not take ownership; the delegate is freed as a child of the list.
    m_list->setItemDelegate(new PaletteTileDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Headers, one-line hits and wrapped hits differ in height, so the view has to ask for the
    // size of each row.
    m_list->setUniformItemSizes(false);
    m_list->setAccessibleName(tr("Results"));
    column->addWidget(m_list);
    m_empty = new QLabel(m_panel);
    m_empty->setObjectName(QStringLiteral("paletteEmptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(16, 24, 16, 24);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    column->addWidget(m_empty);
    column->addWidget(divider());
    auto* footer = new QWidget(m_panel);
    footer->setObjectName(QStringLiteral("paletteFooter"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 8, 14, 8);
    auto* keys = new QLabel(tr("↑↓ MOVE   ↵ OPEN   ESC CLOSE"), footer);
    auto* grammar = new QLabel(tr("AND · OR · NOT · \"phrase\""), footer);
    for (QLabel* label : {keys, grammar}) {
        widgets::setTextStyle(label, shell::TextRole::LabelSmall);
        widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    }
    footerRow->addWidget(keys);
    footerRow->addStretch(1);
    footerRow->addWidget(grammar);
    column->addWidget(footer);

    field()->installEventFilter(this);
    // A new query starts at its first hit. The reset comes before research, which builds the rows
    // and paints the highlight from m_selected.
    connect(field(), &QLineEdit::textChanged, this, [this] {
        m_selected = 0;
        research();
    });
    connect(field(), &QLineEdit::returnPressed, this, [this] { openSelected(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant hit = item->data(kHitIndexRole);
        // Header rows carry no hit index and open nothing.
        if (!hit.isValid()) return;
        m_selected = hit.toInt();
        openSelected();
    });

    m_binding = new tambrel::ui::ProviderBinding(this, m_container);
    m_binding->rebuildOn(
        [this] {
            // The index is rebuilt first, as the search reads it. The query stays and so does the
            // selected position, which may now hold another hit if the data moved.
            reindex();
            research();
        },
        fronts::frontHistoryProvider, journal::journalEntriesProvider, members::membersProvider,
        fronts::allTagsProvider, terminologyProvider);
    // A hidden widget gets its resize event only when it is shown, so the panel is placed here
    // directly instead of waiting for resizeEvent.
    if (parent != nullptr) setGeometry(parent->rect());
    placePanel();
}

CommandPalette::~CommandPalette() = default;

void CommandPalette::reindex() {
    // The index is built from the sources as they are read now; later changes show only after
    // another call.
    m_index = std::make_unique<PaletteSearchIndex>(readPaletteSources(m_container));
}

void CommandPalette::research() {
    // Before the first reindex there is no index, and the search counts as having found nothing.
    m_results = m_index ? m_index->search(field()->text().toStdString()) : SearchResults{};
    const int count = static_cast<int>(m_results.all.size());
    // A shorter result list pulls the selection back to its last hit: position 7 among 3 hits
    // becomes 2. With no hits it is 0, so readers of m_selected must check for an empty list
    // first.
    m_selected = count == 0 ? 0 : std::clamp(m_selected, 0, count - 1);
    fillList();
}

// Rebuilds all rows from m_results, then the height, highlight, selection and panel, in that
// order. Updates are off while the rows change, so the half-built list is not painted.
void CommandPalette::fillList() {
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    const Terminology words = m_container.read(terminologyProvider);
    int hitIndex = 0;
    // Adds one header and its hits, or nothing for an empty section. hitIndex runs on across the
    // calls, so they must come in the order in which m_results.all is joined. With 2 members, no
    // tags and 3 journal hits, the journal rows get indexes 2 to 4 although they are list rows 4
    // to 6.
    const auto section = [&](const QString& title, size_t count) {
        if (count == 0) return;
        auto* header = new QListWidgetItem(sectionHeader(title, count), m_list);
        header->setFlags(Qt::NoItemFlags);
        // Assistive technology gets the plain title and a spoken count instead of the upper-case
        // caption with its dot.
        header->setData(Qt::AccessibleTextRole,
                        tr("%1, %n results", nullptr, static_cast<int>(count)).arg(title));
        for (size_t i = 0; i < count; ++i, ++hitIndex) {
            const SearchHit& hit = m_results.all[static_cast<size_t>(hitIndex)];
            auto* item = new QListWidgetItem(toQString(hitTitle(hit)), m_list);
            item->setData(kHitIndexRole, hitIndex);
            item->setData(kIconRole, static_cast<int>(iconFor(hitIcon(hit))));
            const std::optional<std::string> subtitle = hitSubtitle(hit);
            if (subtitle) item->setData(kSubtitleRole, toQString(*subtitle));
            if (const auto color = hitColor(hit))
                item->setData(kColorRole, widgets::toQColor(*color));
            item->setData(Qt::AccessibleTextRole, subtitle
                                                      ? toQString(hitTitle(hit) + ", " + *subtitle)
                                                      : toQString(hitTitle(hit)));
        }
    };
    section(toQString(words.memberWord(true)), m_results.members.size());
    section(toQString(words.tagsLabel), m_results.tags.size());
    section(tr("Journal"), m_results.journal.size());
    section(toQString(words.frontWord()) + tr(" History"), m_results.frontEvents.size());

    // The list and the message take turns. A blank query gets the prompt to type, any other query
    // without hits gets "No matches."
    const bool none = m_results.all.empty();
    m_list->setVisible(!none);
    m_empty->setVisible(none);
    if (none) {
        const bool blank = field()->text().trimmed().isEmpty();
        m_empty->setText(blank ? tr("Start typing to search across your %1.")
                                     .arg(toQString(words.systemWordLower()))
                               : tr("No matches."));
    }
    fitListHeight();
    // A list made anew shows its selection at once.
    m_highlight.stop();
    m_highlightFrom = -1;
    m_highlightProgress = 1.0;
    paintHighlight();
    m_list->setUpdatesEnabled(true);
    showSelection();
    placePanel();
}

void CommandPalette::fitListHeight() {
    // A long hit takes a second line at this width, so the rows are measured again.
    m_fittedWidth = m_list->viewport()->width();
    m_list->doItemsLayout();
    int height = 0;
    // Adding stops once the cap is reached, so a long result list is not measured to its end here.
    // Rows of 300 in total give a list 304 high; anything above 476 gives 480.
    for (int row = 0; row < m_list->count() && height < kListMaxHeight; ++row) {
        height += m_list->sizeHintForRow(row);
    }
    m_list->setFixedHeight(std::min(height + 4, kListMaxHeight));
}

// Rows and hit indexes differ because of the headers, so the row is found by its stored index.
void CommandPalette::showSelection() {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const QVariant hit = item->data(kHitIndexRole);
        if (hit.isValid() && hit.toInt() == m_selected) {
            m_list->setCurrentItem(item);
            m_list->scrollToItem(item);
        }
    }
}

void CommandPalette::moveSelection(int step) {
    const int count = static_cast<int>(m_results.all.size());
    if (count == 0) return;
    const int from = m_selected;
    // Wraps at both ends. In C++ -1 % 5 is -1, so adding the count before the second remainder is
    // needed: from 0 up among 5 hits gives 4, and from 4 down gives 0.
    m_selected = ((m_selected + step) % count + count) % count;
    showSelection();
    // With a single hit the step leads back to the same tile, and fading it in again would make it
    // flicker.
    if (m_selected != from) moveHighlight(from);
}

// Fades the highlight from hit `from` to m_selected, which must be set already. A new move during
// a fade starts over: going from 0 to 1 to 2 quickly, tile 0 goes dark at once and tile 1 fades
// from full strength.
void CommandPalette::moveHighlight(int from) {
    m_highlightFrom = from;
    m_highlightProgress = 0;
    QPointer<CommandPalette> self(this);
    const int duration = widgets::lookNotifier().reducedMotion() ? 0 : kHighlightMs;
    // Progress is applied through a guarded pointer, so a step that arrives after the palette is
    // deleted does nothing.
    m_highlight.start(duration, [self](double t) {
        if (!self) return;
        self->m_highlightProgress = t;
        self->paintHighlight();
    });
}

void CommandPalette::paintHighlight() {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const QVariant hit = item->data(kHitIndexRole);
        if (!hit.isValid()) continue;
        // The two strengths add up to 1: at progress 0.25 the new tile has 0.25 and the one left
        // behind 0.75. Every other hit is set to 0, which also clears what an interrupted fade
        // left.
        double strength = 0;
        if (hit.toInt() == m_selected) {
            strength = m_highlightProgress;
        } else if (hit.toInt() == m_highlightFrom) {
            strength = 1.0 - m_highlightProgress;
        }
        item->setData(kHighlightRole, strength);
    }
}

// Takes a hit index, not a list row, and gives the strength last stored for that hit, or 0 if no
// row shows it.
double CommandPalette::highlightOf(int hitIndex) const {
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->data(kHitIndexRole) == QVariant(hitIndex)) {
            return item->data(kHighlightRole).toDouble();
        }
    }
    return 0;
}

void CommandPalette::openSelected() {
    // The closing check keeps a second Enter or click, arriving before the deletion, from opening
    // the route twice.
    if (m_results.all.empty() || m_closing) return;
    const size_t at =
        std::min(static_cast<size_t>(std::max(m_selected, 0)), m_results.all.size() - 1);
    // Route, host and callback are copied before dismiss, as the later call must not touch this
    // object. The timer hangs on the application, because one bound to the palette would be
    // dropped with it. Without a parent widget the host is null and no route is opened.
    const std::string route = hitRoute(m_results.all[at]);
    QPointer<QWidget> host(parentWidget());
    std::function<void(std::string)> open = m_openRoute;
    dismiss();
    // After the palette has gone, and only while the window it was opened over is still there.
    QTimer::singleShot(0, qApp, [host, open, route] {
        if (host && open) open(route);
    });
}

// Runs once however often it is called, so closed() is emitted a single time. Deletion is deferred
// because the callers are event and signal handlers of this palette and its children, which still
// have to return.
void CommandPalette::dismiss() {
    if (m_closing) return;
    m_closing = true;
    hide();
    emit closed();
    deleteLater();
}

// Returning true keeps these keys from the line edit; all others go on to it as ordinary typing.
// Return and the keypad's Enter are separate key codes, so both are listed.
bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Escape:
                dismiss();
                return true;
            case Qt::Key_Down:
                moveSelection(1);
                return true;
            case Qt::Key_Up:
                moveSelection(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                openSelected();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Serves Escape when the focus is not in the field, such as on the clear button, which passes the
// unhandled key up to its parents.
void CommandPalette::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CommandPalette::mousePressEvent(QMouseEvent* event) {
    // A press that a child of the panel ignores also arrives here, so the position decides: only
    // one outside the panel closes the palette.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CommandPalette::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The backdrop darkens with the entrance: alpha 70 of 255 halfway and 140 at the end.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(140 * m_entrance))));
}

void CommandPalette::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePanel();
}

// Sizes and centres the panel for the current window and entrance progress; called after each
// change of rows, window size or progress. The width leaves 16 pixels on either side: 468 in a
// window 500 wide, at most 600.
void CommandPalette::placePanel() {
    const int width = std::min(kMaxWidth, std::max(0, this->width() - 32));
    m_panel->setFixedWidth(width);
    m_panel->adjustSize();
    // The new width reaches the list only once adjustSize has laid out the panel. Hits may then
    // wrap differently, so their height is measured again and the panel adjusted a second time.
    if (m_list->viewport()->width() != m_fittedWidth) {
        fitListHeight();
        m_panel->adjustSize();
    }
    // Leaves 16 pixels free below: a window 400 high allows 400 - 80 - 16 = 304.
    const int height =
        std::min(m_panel->sizeHint().height(), std::max(0, this->height() - kTopOffset - 16));
    const QRectF full((this->width() - width) / 2.0, kTopOffset, width, height);
    // While it enters the panel grows from 97 % to its size about its centre.
    const double scale = kEntranceScale + (1.0 - kEntranceScale) * m_entrance;
    QRectF shown(0, 0, full.width() * scale, full.height() * scale);
    shown.moveCenter(full.center());
    const QRect target = shown.toRect();
    // The full width fixed above would override a narrower geometry, so the fixed width has to
    // follow the scaled one. A panel of 600 starts at 582, moved in by 9 on each side.
    m_panel->setFixedWidth(target.width());
    m_panel->setGeometry(target);
}

// Runs the entrance: each step sets the progress, the panel's opacity and geometry, and repaints
// the backdrop.
void CommandPalette::enter() {
    auto* fade = new QGraphicsOpacityEffect(m_panel);
    m_panel->setGraphicsEffect(fade);
    QPointer<CommandPalette> self(this);
    const int duration = widgets::lookNotifier().reducedMotion() ? 0 : kEntranceMs;
    m_enter.start(duration, [self](double t) {
        if (!self) return;
        self->m_entrance = easeOutCubic(t);
        if (t >= 1.0) {
            // Set to exactly 1, so the last placement has the full size without rounding left over
            // from the easing.
            self->m_entrance = 1.0;
            // Done: the panel draws directly again.
            self->m_panel->setGraphicsEffect(nullptr);
        } else if (auto* effect =
                       qobject_cast<QGraphicsOpacityEffect*>(self->m_panel->graphicsEffect())) {
            effect->setOpacity(self->m_entrance);
        }
        self->placePanel();
        self->update();
    });
}

// Creates the palette over `root`, which must not be null, and starts the entrance. It belongs to
// `root` and deletes itself when dismissed, so a caller that keeps the returned pointer has to
// guard it. `closed` may be empty.
CommandPalette* openCommandPalette(QWidget* root, state::Container& container,
                                   std::function<void(std::string)> openRoute,
                                   std::function<void()> closed) {
    auto* palette = new CommandPalette(container, std::move(openRoute), root);
    QObject::connect(palette, &CommandPalette::closed, palette, [closed = std::move(closed)] {
        if (closed) closed();
    });
    // Follows the window's size while open.
    class Follower : public QObject {
    public:
        // As a child of the palette it is destroyed with it, and Qt then drops the filter from the
        // host.
        Follower(CommandPalette* palette, QWidget* host) : QObject(palette), m_palette(palette) {
            host->installEventFilter(this);
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize) {
                // The host already has its new size when the event arrives, so its rect is
                // current. Setting the geometry leads to resizeEvent, which places the panel.
                m_palette->setGeometry(static_cast<QWidget*>(watched)->rect());
            }
            // The event is only watched; returning true would keep the host from handling its own
            // resize.
            return false;
        }

    private:
        CommandPalette* m_palette;
    };
    new Follower(palette, root);
    palette->setGeometry(root->rect());
    palette->enter();
    palette->show();
    // Puts the palette above the root's other children, so the backdrop covers them and catches
    // their clicks.
    palette->raise();
    palette->field()->setFocus(Qt::PopupFocusReason);
    // Again after the first frame, as the field may not take it before it is drawn.
    QPointer<CommandPalette> self(palette);
    QTimer::singleShot(0, palette, [self] {
        if (self) self->field()->setFocus(Qt::PopupFocusReason);
    });
    return palette;
}

}  // namespace tambrel::table::ui
