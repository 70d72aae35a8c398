/*
 * Turns the lists held by a state container into what each home view's tile shows, and builds the
 * tags and timeline bodies. frontScopesIn gathers who fronts; homeViewSummaries combines that with
 * the roster, tags, journals and spaces into titles, counts, lines and a sketch. A list without
 * data is treated as empty on the way, so frontsFirstRead and frontsReadFailure exist beside it to
 * tell "not read yet" and "failed" from "nobody". The summaries are not kept here: they hold for
 * the moment of the call and have to be asked for again after a change.
 */
#include "deck/ui/home_section_views.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/front_scopes.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/deck_section_label.h"
#include "fronts/front_queries.h"
#include "fronts/home_sections.h"
#include "fronts/tag_providers.h"
#include "fronts/ui/timeline_body.h"
#include "journal/journal_queries.h"
#include "shell/router.h"
#include "tags/ui/tag_pool_view.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

// Gives callers a list they can count and walk without asking for its state. The price is that a
// missing value and a loaded empty list look the same afterwards, so a caller that must tell them
// apart has to look at the AsyncValue itself.
template <typename T>
T loadedOr(const state::AsyncValue<T>& value) {
    return value.hasData() ? value.value() : T{};
}

// Returns nothing both when no scope filter is set and when one is set but has no data. A loaded
// scope without members gives an empty set instead, so "no limit known" and "limited to no one"
// stay different results.
std::optional<std::set<std::string>> scopeMembers(state::Container& container) {
    const fronts::ScopeFilterState scope = container.read(fronts::subsystemScopeFilterProvider);
    if (!scope || !scope->hasData()) return std::nullopt;
    return scope->value().memberIds;
}

}  // namespace

// The preview fronters go in as they are, because their provider gives the list itself and not an
// AsyncValue; the other lists pass through loadedOr, so one that is late or has failed does not
// hold back the rest.
FrontScopes frontScopesIn(state::Container& container) {
    return frontScopesOf(loadedOr(container.read(fronts::liveCustomFrontsProvider)),
                         container.read(previewFrontersProvider),
                         loadedOr(container.read(fronts::currentFrontersProvider)),
                         loadedOr(container.read(fronts::globalFrontersProvider)),
                         loadedOr(container.read(fronts::onlineFrontersProvider)),
                         scopeMembers(container));
}

// One of the two lists is enough: with the current fronters loaded and the custom fronts still
// loading for the first time, the answer is true. A reload that still has its previous value does
// not count, so a refresh does not blank what is already shown. A failed read is no longer loading
// and gives false as well.
bool frontsFirstRead(state::Container& container) {
    const auto firstLoad = [](const auto& value) {
        return value.isLoading() && !value.previous().has_value();
    };
    return firstLoad(container.read(fronts::currentFrontersProvider)) ||
           firstLoad(container.read(fronts::liveCustomFrontsProvider));
}

// The current fronters are asked first, so when both reads failed only their text is returned. The
// global and online fronters are not looked at: their failure is not reported here.
std::optional<std::string> frontsReadFailure(state::Container& container) {
    const auto fronters = container.read(fronts::currentFrontersProvider);
    if (fronters.hasError()) return fronters.errorText();
    const auto customFronts = container.read(fronts::liveCustomFrontsProvider);
    if (customFronts.hasError()) return customFronts.errorText();
    return std::nullopt;
}

namespace {

// The count line, in the plural form the count takes.
QString countText(fronts::HomeSectionKind kind, size_t count) {
    // translate() takes the number as an int; it puts it in place of %n and uses it to pick the
    // plural form from the loaded translation. Each source text is written out as a literal in its
    // own call, so that the translation tools can find it.
    const int n = static_cast<int>(count);
    switch (kind) {
        case fronts::HomeSectionKind::FrontDeck:
            return QCoreApplication::translate("HomeSections", "%n cards", nullptr, n);
        case fronts::HomeSectionKind::Tags:
            return QCoreApplication::translate("HomeSections", "%n tags", nullptr, n);
        case fronts::HomeSectionKind::Journals:
            return QCoreApplication::translate("HomeSections", "%n entries", nullptr, n);
        case fronts::HomeSectionKind::Spaces:
            return QCoreApplication::translate("HomeSections", "%n spaces", nullptr, n);
    }
    // Reached by the kinds without a case above; their text comes from the shared, untranslated
    // helper's own rules for the kind and count.
    return toQString(fronts::countTextOf(kind, count));
}

// Names of up to `limit` members, for a tile's lines.
std::vector<QString> namesOf(const std::vector<graph::Member>& members, size_t limit) {
    // Keeps the members' order. The limit is tested before each push, so a limit of 0 gives an
    // empty list and a shorter member list gives all its names.
    std::vector<QString> names;
    for (const auto& m : members) {
        if (names.size() >= limit) break;
        names.push_back(toQString(m.shownName()));
    }
    return names;
}

// A row's text in the look's text colour; a row with a colour of its own (a tag's) shows it as a
// round swatch before the text, so that a pale or dark colour never decides whether the text
// can be read.
class SectionRowLabel : public QLabel {
public:
    SectionRowLabel(const QString& text, std::optional<QColor> swatch)
        : QLabel(text), m_swatch(std::move(swatch)) {
        setObjectName(QStringLiteral("sectionRow"));
        if (m_swatch) setIndent(kSwatch + kSwatchGap);
    }
    [[nodiscard]] const std::optional<QColor>& swatch() const { return m_swatch; }
    // Where the swatch is drawn, in the row's coordinates (empty without one).
    [[nodiscard]] QRect swatchRect() const {
        if (!m_swatch) return {};
        return {contentsRect().left(), (height() - kSwatch) / 2, kSwatch, kSwatch};
    }

    static constexpr int kSwatch = 10;
    static constexpr int kSwatchGap = 8;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!m_swatch) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A ring in the look's outline colour keeps a swatch close to the surface visible.
        p.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().border), 1));
        p.setBrush(*m_swatch);
        p.drawEllipse(QRectF(swatchRect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    std::optional<QColor> m_swatch;
};

// A row that opens its item's page ("/tag/<id>", ...) on a click, Enter or Space.
class SectionLinkRow : public SectionRowLabel {
public:
    SectionLinkRow(const QString& text, std::optional<QColor> swatch, std::string location)
        : SectionRowLabel(text, std::move(swatch)), m_location(std::move(location)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleDescription(QCoreApplication::translate("DeckScreen", "Opens tag"));
    }
    [[nodiscard]] const std::string& location() const { return m_location; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
            open();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            open();
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    void open() {
        if (shell::Router* router = widgets::routerOf(this)) router->push(m_location);
    }
    std::string m_location;
};

// A section view: its heading, its count line and one row per item, rebuilt when `refresh`'s
// providers change.
class SectionView : public QWidget {
public:
    struct Row {
        QString text;
        std::optional<QColor> color;
        std::string location = {};  // opened by a tap when set
    };
    using Read = std::function<std::pair<QString, std::vector<Row>>(state::Container&)>;

    SectionView(state::Container& container, const QString& objectName, QString heading, Read read)
        : m_container(container), m_read(std::move(read)) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        m_heading = newDeckSectionLabel(heading, this);
        column->addWidget(m_heading);
        m_count = new QLabel(this);
        m_count->setObjectName(objectName + QStringLiteral("Count"));
        widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
        column->addWidget(m_count);
        auto* scroller = new QScrollArea(this);
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget;
        m_rows = new QVBoxLayout(list);
        m_rows->setContentsMargins(0, 4, 0, 0);
        m_rows->addStretch(1);
        scroller->setWidget(list);
        column->addWidget(scroller, 1);
    }

    void setHeading(const QString& heading) { m_heading->setText(heading); }

    void refresh() {
        auto [count, rows] = m_read(m_container);
        m_count->setText(count);
        while (m_rows->count() > 1) {
            QLayoutItem* item = m_rows->takeAt(0);
            delete item->widget();
            delete item;
        }
        int at = 0;
        for (const Row& row : rows) {
            QLabel* label = row.location.empty()
                                ? new SectionRowLabel(row.text, row.color)
                                : new SectionLinkRow(row.text, row.color, row.location);
            m_rows->insertWidget(at++, label);
        }
    }

private:
    state::Container& m_container;
    Read m_read;
    QLabel* m_heading;
    QLabel* m_count;
    QVBoxLayout* m_rows;
};

}  // namespace

namespace {
// Takes members in the same order and with the same cut as namesOf, so with equal limits the
// colour at an index belongs to the name at that index. Changing the limit of one call alone would
// break that pairing.
std::vector<uint32_t> colorsOf(const std::vector<graph::Member>& members, size_t limit) {
    std::vector<uint32_t> out;
    for (const auto& m : members) {
        if (out.size() >= limit) break;
        out.push_back(m.color);
    }
    return out;
}
// A sketch with just the line count set; the other fields keep their defaults. Used for the views
// drawn as one line per item.
table::PreviewSketch lines(size_t count) {
    table::PreviewSketch sketch;
    sketch.lineCount = int(count);
    return sketch;
}
}  // namespace

std::map<std::string, HomeViewSummary> homeViewSummaries(state::Container& container,
                                                         double windowWidth) {
    const Terminology words = container.read(terminologyProvider);
    std::map<std::string, HomeViewSummary> out;

    const FrontScopes scopes = frontScopesIn(container);
    table::PreviewSketch front;
    // Six here and six for the names below, from the same list: with nine fronters the tile gets
    // the first six of each.
    front.frontColors = colorsOf(scopes.previewFronters, 6);
    // No count of fronters before they were read: "0 fronts" would say that nobody fronts.
    out["front"] = {
        toQString(frontTitle(scopes, words)),
        frontsFirstRead(container) ? QString() : toQString(frontSubtitle(scopes, words)),
        namesOf(scopes.previewFronters, 6), front};

    const EmbeddedDeckRoster roster = container.read(embeddedDeckRosterProvider);
    table::PreviewSketch grid;
    // The preview shows the first 120 cards: only those are read (the deck may hold thousands).
    std::vector<QString> names;
    // The bound is the smaller of both numbers, so a roster of 3000 gives 120 colours and names,
    // one of 50 gives 50, and an empty one skips the loop. The count in the subtitle still uses
    // the full roster size.
    for (size_t i = 0; i < std::min<size_t>(roster.size(), 120); ++i) {
        grid.memberColors.push_back(roster.at(i).color);
        names.push_back(toQString(roster.at(i).shownName()));
    }
    // A width of 0 or less, as before a window is laid out, is raised to 1 so that the grid
    // metrics get a positive width.
    grid.columns =
        cardGridMetrics(container.read(cardSizeProvider), std::max(1.0, windowWidth)).columns;
    out["members"] = {toQString(words.deckLabel),
                      countText(fronts::HomeSectionKind::FrontDeck, roster.size()),
                      std::move(names), grid};

    // The label lines are not capped as the members' are: each loaded tag gives one line.
    const auto tags = loadedOr(container.read(fronts::allTagsProvider));
    std::vector<QString> tagLines;
    for (const auto& tag : tags) tagLines.push_back(toQString(tag.label));
    // The counts are taken from tags and not from tagLines, which has already been moved into the
    // summary when its sketch is made. The journals and spaces below follow the same pattern.
    out["tags"] = {QCoreApplication::translate("DeckScreen", "Tags"),
                   countText(fronts::HomeSectionKind::Tags, tags.size()), std::move(tagLines),
                   lines(tags.size())};

    const auto entries = loadedOr(container.read(journal::journalEntriesProvider));
    std::vector<QString> entryLines;
    for (const auto& entry : entries) entryLines.push_back(toQString(entry.title));
    out["journals"] = {QCoreApplication::translate("DeckScreen", "Journals"),
                       countText(fronts::HomeSectionKind::Journals, entries.size()),
                       std::move(entryLines), lines(entries.size())};

    // This provider gives the list itself, with no loading state to unwrap, so loadedOr is not
    // needed.
    const auto spaces = container.read(journal::chatSpacesProvider);
    std::vector<QString> spaceLines;
    for (const auto& space : spaces) spaceLines.push_back(toQString(space.title));
    out["spaces"] = {QCoreApplication::translate("DeckScreen", "Spaces"),
                     countText(fronts::HomeSectionKind::Spaces, spaces.size()),
                     std::move(spaceLines), lines(spaces.size())};

    // These three carry a title alone: no count line, no preview items and a default sketch. They
    // still need their entries, because callers look the views up by key.
    out["timeline"] = {toQString(words.frontWord() + " timeline"), {}, {}, {}};
    out["portable"] = {QCoreApplication::translate("DeckScreen", "Portable systems"), {}, {}, {}};
    out["headspace"] = {QCoreApplication::translate("DeckScreen", "Headspace"), {}, {}, {}};
    return out;
}

// The view is made without a parent, so the caller has to give it one or delete it.
QWidget* newTagsSectionView(state::Container& container) {
    auto* view = new tags::ui::TagPoolView(container);
    auto* binding = new tambrel::ui::ProviderBinding(view, container);
    // The heading is set from a callback tied to the terminology and not just once, so that a new
    // word for tags reaches a view that is already open. The callback keeps a reference to the
    // container, which is why the container has to live longer than the view.
    binding->rebuildOn(
        [view, &container] {
            view->setHeading(toQString(container.read(terminologyProvider).tagsLabel).toUpper());
        },
        terminologyProvider);
    return view;
}

// Made without a parent too, so ownership passes to the caller. The action is taken by value and
// moved on, which leaves nothing here that refers to the caller's copy.
QWidget* newTimelineSectionView(state::Container& container, std::function<void()> openDeck) {
    return new fronts::ui::TimelineBody(container, false, std::move(openDeck));
}

}  // namespace tambrel::deck::ui
