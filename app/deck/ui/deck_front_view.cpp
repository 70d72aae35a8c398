/*
 * Builds the widget that shows who fronts and turns drops, buttons and size steps into changes of
 * the front or of stored settings. The widgets are made once in the constructor; afterwards
 * `refresh()` reads the providers and decides which of them show, with what titles and cards.
 * Control runs in a circle: a user action writes through the container, a bound provider changes,
 * and the binding runs `refresh()` again. Actions therefore don't touch the rows themselves. The
 * two functions at the end choose between the scrolling view and the bare rows for a host with its
 * own frame.
 */
#include "deck/ui/deck_front_view.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/front_card_order.h"
#include "deck/front_scopes.h"
#include "deck/front_zone.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/deck_grid_model.h"
#include "deck/ui/deck_section_title_row.h"
#include "deck/ui/empty_front_zone.h"
#include "deck/ui/front_cards_strip.h"
#include "deck/ui/front_zone_card.h"
#include "deck/ui/front_zone_placeholder.h"
#include "deck/ui/home_section_views.h"
#include "deck/ui/subsystems_strip.h"
#include "deck/ui/zone_header_row.h"
#include "fronts/custom_front_service.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "table/ui/tour_anchor.h"
#include "widgets/card_drop_target.h"
#include "widgets/card_size_stepper.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/timeline_tool_button.h"

namespace tambrel::deck::ui {

namespace {

// Gives an empty list for a value that has no data, so a list still loading and a list of nobody
// look alike here. `refresh()` tells them apart through `frontsReadFailure` and `frontsFirstRead`
// before it shows anything as empty.
template <typename T>
std::vector<T> loaded(const state::AsyncValue<std::vector<T>>& value) {
    return value.hasData() ? value.value() : std::vector<T>{};
}

// No viewed system gives no key at all, rather than an empty string that could be compared as if
// it were one.
std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

// The drop area below the rows: takes a carried member card that is not fronting (as the
// preview shows it) and fronts it, at once or as a staged change.
class FrontDropArea : public widgets::CardDropTarget {
public:
    FrontDropArea(state::Container& container, QWidget* parent)
        : widgets::CardDropTarget(parent), m_container(container) {
        setObjectName(QStringLiteral("frontDropArea"));
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        // The test reads `m_fronters` at the time of the drag, so `setFronters` has to update the
        // set but need not install the rule again. With a live and c staged on, the preview holds
        // a and c: c is refused, b is taken.
        setAccept([this](const widgets::Carried& c) {
            return c.kind == widgets::CarryKind::Card &&
                   c.card.ref.kind == graph::CardKind::Member &&
                   !m_fronters.contains(c.card.ref.id);
        });
        // The pointer position is ignored: the whole area means the same thing, so the label and
        // shape are fixed.
        setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
            return widgets::DropVerb{.label = QObject::tr("Front"),
                                     .rect = std::nullopt,
                                     .shape = widgets::VerbShape::Fill};
        });
        setOnDrop([this](const widgets::Carried& c, const widgets::DropVerb&) {
            // The guard first: the front's change may take this strip away before it waits.
            QPointer<QWidget> self(this);
            // The preview ids go along in the order they are shown, which is why the list is kept
            // next to the set: a set would sort them by id.
            auto fronting = frontFromDeckStrip(m_container, c.card.ref.id, m_order);
            startReported(std::move(self), std::move(fronting), "change the front");
        });
    }
    // The set is built from `m_order`, not from `ids`, which has been moved from by then. Keep the
    // two assignments in this order and change both together, since the accept rule uses one and
    // the drop the other.
    void setFronters(std::vector<std::string> ids) {
        m_order = std::move(ids);
        m_fronters = std::set<std::string>(m_order.begin(), m_order.end());
    }

private:
    state::Container& m_container;
    std::vector<std::string> m_order;
    std::set<std::string> m_fronters;
};

// A row of front cards with its section label (and, for the interactive one, the front card
// size control).
struct FrontSection {
    // Plain pointers into the widget tree: the box is the parent of the header and the strip, and
    // Qt deletes them with it. Copying this struct copies no widgets.
    QWidget* box = nullptr;
    ZoneHeaderRow* header = nullptr;
    FrontCardsStrip* strip = nullptr;
    std::vector<graph::Member> shown;  // a plain row's members as its cards show them
};

class FrontView : public QWidget {
public:
    // The initialisers for the clock and `m_embedded` have to run before `section()`, which reads
    // both. The provider binding comes last because `refresh()` uses the rows, the empty zone, the
    // placeholder, the notice, the drop area and the stepper without checking them for null.
    FrontView(state::Container& container, std::function<void()> openTimeline, bool embedded,
              QWidget* parent)
        : QWidget(parent),
          m_container(container),
          m_clock(*container.read(systems::clockProvider)),
          m_openTimeline(std::move(openTimeline)),
          m_embedded(embedded) {
        setObjectName(embedded ? QStringLiteral("embeddedFrontView")
                               : QStringLiteral("deckFrontView"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // Inside a host that already shows the system chip, the section header and a scroll
        // area (the deck), the view is only its rows: no second chip, header or scroller.
        QScrollArea* scroller = nullptr;
        // Embedded, the rows go straight into this widget's own layout; otherwise these two are
        // pointed at the scrolled body. The code below adds rows through `body` and `column` and
        // need not know which case it is in.
        QWidget* body = this;
        QVBoxLayout* column = outer;
        if (!embedded) {
            scroller = new QScrollArea(this);
            scroller->setWidgetResizable(true);
            scroller->setFrameShape(QFrame::NoFrame);
            // Made without a parent because the scroll area takes ownership in `setWidget` further
            // down, once the rows are in place.
            body = new QWidget;
            column = new QVBoxLayout(body);
            column->setContentsMargins(12, 8, 12, 8);
            column->addWidget(new SubsystemsStrip(container, body));
        }
        column->setSpacing(6);

        m_local = section(true, body);
        column->addWidget(m_local.box);
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        // The zone's callback may start a task that outlasts the view, so it carries a guarded
        // pointer and checks it before it touches the container. The same guard goes on to
        // `startReported`.
        QPointer<FrontView> self(this);
        m_empty = new EmptyFrontZone(
            accent,
            [self](const std::string& memberId) {
                if (self) {
                    startReported(self, frontFromEmptyZone(self->m_container, memberId),
                                  "change the front");
                }
            },
            body);
        column->addWidget(m_empty);
        m_placeholder = new FrontZonePlaceholder(body);
        m_placeholder->hide();
        column->addWidget(m_placeholder);
        m_failed = readFailureNotice(body);
        column->addWidget(m_failed);
        m_global = section(false, body);
        column->addWidget(m_global.box);
        m_online = section(false, body);
        column->addWidget(m_online.box);
        m_drop = new FrontDropArea(container, body);
        m_drop->setContent(new QWidget);
        // The area is created in both modes, since `refresh()` hands it the fronters either way;
        // embedded it stays hidden and outside the layout.
        if (embedded) {
            // The strip and the empty zone take the drops; no open area below them.
            m_drop->hide();
        } else {
            // The stretch of 1 gives the area the height the rows leave over, as the other items
            // have none. With few rows most of the view takes a drop; with many it shrinks towards
            // its minimum height of 48.
            column->addWidget(m_drop, 1);
            scroller->setWidget(body);
            outer->addWidget(scroller);
        }

        // The local strip alone is connected. The global and online strips get no such call and
        // show their cards without taking changes.
        connectFrontCardsStrip(*m_local.strip, container);

        // The view is the binding's parent, so it goes away with the view and can't call
        // `refresh()` on a deleted one.
        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        binding->rebuildOn([this] { refresh(); }, previewFrontersProvider,
                           fronts::liveCustomFrontsProvider, fronts::currentFrontersProvider,
                           globalFrontRowProvider, fronts::onlineFrontersProvider,
                           fronts::subsystemScopeFilterProvider, fronts::stagedFrontChangesProvider,
                           frontCardOrderProvider, frontCardSizeProvider, terminologyProvider);
    }

private:
    // Makes one row and returns its pointers; the caller adds the box to a layout. Call it once
    // with `interactive` true: that call also sets `m_stepper`, and a second would replace it. The
    // cards come later, when `refresh()` gives the strip its inputs and the strip calls the
    // factory set here.
    FrontSection section(bool interactive, QWidget* parent) {
        FrontSection s;
        s.box = new QWidget(parent);
        auto* column = new QVBoxLayout(s.box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        s.header = new ZoneHeaderRow(QString(), std::nullopt, true, s.box);
        auto* header = s.header;
        // Embedded, the host's header titles the interactive row and holds its size control.
        if (interactive && m_embedded) s.header->hide();
        if (interactive) {
            // Built even when embedded, where it stays hidden, because `refresh()` sets its size
            // without asking. Square is just the starting value until that first refresh.
            m_stepper = new widgets::CardSizeStepper(
                CardSize::Square, tr("Smaller front cards"), tr("Larger front cards"),
                [this] { stepSize(false); }, [this] { stepSize(true); }, s.box);
            header->addTrailing(m_stepper);
            m_stepper->setVisible(!m_embedded);
            // An empty function means the caller offers no timeline, so there is no button to
            // press and the call inside the lambda never meets an empty target.
            if (m_openTimeline) {
                auto* timeline = new widgets::TimelineToolButton(
                    widgets::IconKind::Restart, tr("Front history timeline"),
                    [this] { m_openTimeline(); }, std::nullopt, s.box);
                timeline->setObjectName(QStringLiteral("frontTimelineButton"));
                header->addTrailing(timeline);
            }
        }
        column->addWidget(header);
        s.strip = new FrontCardsStrip(m_clock, s.box);
        s.strip->setObjectName(interactive ? QStringLiteral("frontStrip")
                                           : QStringLiteral("plainFrontStrip"));
        column->addWidget(s.strip);
        if (interactive) {
            QPointer<FrontView> self(this);
            // Yields no card once the view is gone, instead of building one from its members.
            s.strip->setCardFactory([self](const FrontCardEntry& entry, CardSize size) -> QWidget* {
                return self ? self->zoneCard(entry, size, true) : nullptr;
            });
        } else {
            s.strip->setCardFactory([this](const FrontCardEntry& entry, CardSize size) {
                return zoneCard(entry, size, false);
            });
        }
        return s;
    }

    // The strips' factories call this for each card. Size, drag settings and the staged mark are
    // copied into the options here, so a card doesn't follow later changes of `m_staged` by
    // itself: `refresh()` has to have it built again.
    QWidget* zoneCard(const FrontCardEntry& entry, CardSize size, bool interactive) {
        FrontZoneCardOptions options;
        options.size = size;
        options.interactive = interactive;
        options.drag = storedDragSettings(m_container);
        if (interactive) {
            // A custom front's entry has no member and so gets no staged mark. With b staged on,
            // the card m:b finds its change here.
            if (const graph::Member* member = entry.member())
                options.staged = m_staged.find(member->id);
            QPointer<FrontCardsStrip> strip(m_local.strip);
            // Copied because `entry` is a reference that is good for this call, while the move
            // callback runs later, when the person asks for a step.
            const std::string id = entry.cardId();
            options.move = [strip, id](int delta) {
                if (strip) strip->moveStep(id, delta);
            };
        }
        auto* card = new FrontZoneCard(m_container, m_clock, entry, std::move(options));
        // The tour shows fusing on a card of the front zone.
        if (interactive) table::ui::setTourAnchor(card, QStringLiteral("fusion"));
        return card;
    }

    // Brings the whole view in line with the providers. It may run at any time and any number of
    // times; nothing is added or removed here, widgets are shown, hidden or refilled.
    void refresh() {
        const Terminology words = m_container.read(terminologyProvider);
        const fronts::ScopeFilterState filter =
            m_container.read(fronts::subsystemScopeFilterProvider);
        // Stays unset both without a filter and while the filter is still loading. An empty set
        // would mean something else: a scope with nobody in it.
        std::optional<std::set<std::string>> scope;
        if (filter && filter->hasData()) scope = filter->value().memberIds;
        const FrontScopes scopes =
            frontScopesOf(loaded(m_container.read(fronts::liveCustomFrontsProvider)),
                          m_container.read(previewFrontersProvider),
                          loaded(m_container.read(fronts::currentFrontersProvider)), globalRow(),
                          loaded(m_container.read(fronts::onlineFrontersProvider)), scope);
        const fronts::StagedFrontChanges staged =
            m_container.read(fronts::stagedFrontChangesProvider);
        const CardSize size = m_container.read(frontCardSizeProvider);
        m_stepper->setSize(size);
        m_empty->setCardSize(size);
        m_placeholder->setCardSize(size);
        // Until who fronts has been read once, its empty lists say nothing: the zone waits. A
        // read that failed says nothing either: the zone says so instead of "nobody fronts".
        const std::optional<std::string> failure = frontsReadFailure(m_container);
        // Logs a failure when it first appears or its text changes, not on each refresh. Since the
        // stored value is also cleared after a good read, the same failure coming back later is
        // logged again.
        if (failure && failure != m_loggedFailure) {
            logError("Deck", "reading who fronts failed: " + *failure);
        }
        m_loggedFailure = failure;
        m_failed->setVisible(failure.has_value());
        // A failed read counts as reading too, so the rows below need one flag to stay hidden, and
        // the placeholder alone asks which of the two it is.
        const bool reading = failure.has_value() || frontsFirstRead(m_container);

        // The interactive row: the preview fronters and the live custom fronts.
        FrontStripInputs local;
        local.members = scopes.previewFronters;
        local.customFronts = scopes.customFronts;
        local.editable = true;
        local.cardOrder = m_container.read(frontCardOrderProvider);
        local.staged = staged;
        // Worked out before `local` is moved into the strip, after which its lists can't be relied
        // on. A live custom front without any member fronter still counts as a front.
        const bool localEmpty = local.members.empty() && local.customFronts.empty();
        m_local.header->titleRow()->setTitle(
            scopes.sameLocalAndGlobal ? toQString(words.frontWord()) : tr("LOCAL"));
        // Where the guided tour points: one row while the local and global fronts match, the
        // local and the global rows otherwise; the empty zone stands in for an empty row.
        const QString rowAnchor =
            scopes.sameLocalAndGlobal ? QStringLiteral("front") : QStringLiteral("local");
        table::ui::setTourAnchor(m_local.box, rowAnchor);
        table::ui::setTourAnchor(m_empty, rowAnchor);
        table::ui::setTourAnchor(m_global.box, QStringLiteral("global"));
        // Exactly one of the row, the empty zone, the placeholder and the failure notice shows. A
        // failure leaves the notice, a first read the placeholder; after that it is the row or the
        // empty zone, depending on `localEmpty`.
        m_local.box->setVisible(!localEmpty && !reading);
        m_empty->setVisible(localEmpty && !reading);
        m_placeholder->setVisible(reading && !failure);
        m_local.strip->setViewedKey(keyOf(m_container.read(systems::viewAddressProvider)));
        m_local.strip->setCardSize(size);
        m_local.strip->setHorizontal(false);
        // The cards carry their staged marks and their custom fronts' looks: a change of either
        // builds them again.
        if (staged != m_staged || !sameLooks(scopes.customFronts)) {
            // Both have to be stored before `refreshCards()`: `zoneCard` takes the staged mark
            // from `m_staged`, and the next refresh compares against what is stored here.
            m_staged = staged;
            m_customFronts = scopes.customFronts;
            m_local.strip->refreshCards();
        }
        m_local.strip->setInputs(std::move(local));

        std::vector<std::string> previewIds;
        for (const auto& m : scopes.previewFronters) previewIds.push_back(m.id);
        // The drop area gets the preview fronters, so a member staged on is refused there as soon
        // as this refresh has run.
        m_drop->setFronters(std::move(previewIds));

        // The other rows show where they differ from this system's front: not before it is read.
        plainRow(m_global, tr("GLOBAL"),
                 scopes.sameLocalAndGlobal || reading ? std::vector<graph::Member>{}
                                                      : scopes.globalFronters,
                 size);
        plainRow(m_online, tr("ONLINE"),
                 reading ? std::vector<graph::Member>{} : scopes.onlineFronters, size);
    }

    // Fills a row that can't be edited; an empty list hides it with its header. The strip gets the
    // new inputs before its cards are rebuilt, so the rebuilt cards show the new members. If x is
    // renamed from Ex to Xavi, its id stays the same and the comparison with `shown` is what
    // notices.
    void plainRow(FrontSection& s, const QString& title, std::vector<graph::Member> members,
                  CardSize size) {
        s.header->titleRow()->setTitle(title);
        s.box->setVisible(!members.empty());
        FrontStripInputs in;
        in.members = std::move(members);
        in.editable = false;
        s.strip->setCardSize(size);
        // A plain card shows its member as given: a member shown otherwise now (renamed, a new
        // colour or picture) needs its card made again.
        const bool restyled = !sameShownMembers(in.members, s.shown);
        // The copy is taken before `in` is moved away on the next line.
        if (restyled) s.shown = in.members;
        s.strip->setInputs(std::move(in));
        if (restyled) s.strip->refreshCards();
    }

    // The global fronters as the cards show them (a rename in another system shows too).
    std::vector<graph::Member> globalRow() {
        const auto row = m_container.read(globalFrontRowProvider);
        return row.hasData() ? row.value().members : std::vector<graph::Member>{};
    }

    // Said in place of the zone when who fronts could not be read, with a way to read it again.
    QWidget* readFailureNotice(QWidget* parent) {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("frontReadFailed"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 8, 0, 8);
        // Speaks in general terms; the reason for the failure goes to the log in `refresh()`.
        auto* text = new QLabel(
            tr("Couldn't read who is fronting, so it isn't shown here. Nothing was changed. Try "
               "again, or reopen this system."),
            box);
        text->setObjectName(QStringLiteral("frontReadFailedText"));
        text->setWordWrap(true);
        widgets::setTextRole(text, widgets::TextColorRole::Danger);
        row->addWidget(text, 1);
        auto* retry = new QPushButton(tr("Try again"), box);
        retry->setObjectName(QStringLiteral("frontReadRetry"));
        widgets::setButtonRole(retry, widgets::ButtonRole::Outlined);
        // Drops the results of the two reads so that they run again. Both providers are bound, so
        // the outcome reaches `refresh()`, which hides the notice or keeps it.
        connect(retry, &QPushButton::clicked, this, [this] {
            m_container.invalidate(fronts::currentFrontersProvider);
            m_container.invalidate(fronts::liveCustomFrontsProvider);
        });
        row->addWidget(retry);
        box->hide();
        return box;
    }

    // Compares the fields listed in the tie and the order of the fronts: the same two fronts
    // swapped count as a change. A field that a card starts to show has to be added here, or its
    // change won't rebuild the cards.
    [[nodiscard]] bool sameLooks(const std::vector<graph::CustomFront>& now) const {
        auto look = [](const graph::CustomFront& c) {
            return std::tie(c.id, c.name, c.memberIds, c.primaryMemberId, c.symbol, c.color,
                            c.avatarUrl);
        };
        // Passing both ends of both ranges makes lists of different length unequal instead of
        // reading past the shorter one.
        return std::equal(now.begin(), now.end(), m_customFronts.begin(), m_customFronts.end(),
                          [&](const auto& a, const auto& b) { return look(a) == look(b); });
    }

    // Starts from the stored size at the time of the click, so quick clicks build on each other.
    // The stepper and the cards change when the provider does, through `refresh()`.
    void stepSize(bool larger) {
        const CardSize now = m_container.read(frontCardSizeProvider);
        widgets::startPreferenceWrite(this,
                                      m_container.notifier(frontCardSizeProvider)
                                          .set(larger ? nextCardSize(now) : previousCardSize(now)),
                                      "deck", "change the card size");
    }

    state::Container& m_container;
    Clock& m_clock;
    std::function<void()> m_openTimeline;
    bool m_embedded = false;
    FrontSection m_local;
    FrontSection m_global;
    FrontSection m_online;
    EmptyFrontZone* m_empty = nullptr;
    FrontZonePlaceholder* m_placeholder = nullptr;
    QWidget* m_failed = nullptr;
    std::optional<std::string> m_loggedFailure;
    FrontDropArea* m_drop = nullptr;
    // Owned by the interactive row's widgets; null until `section(true, ...)` has run.
    widgets::CardSizeStepper* m_stepper = nullptr;
    // This and the custom fronts below are what the interactive cards were last built from, kept
    // to tell whether they must be built again.
    fronts::StagedFrontChanges m_staged;
    std::vector<graph::CustomFront> m_customFronts;
};

}  // namespace

QWidget* newDeckFrontView(state::Container& container, std::function<void()> openTimeline,
                          QWidget* parent) {
    return new FrontView(container, std::move(openTimeline), false, parent);
}

// Passes no timeline function, so the row's hidden header gets no timeline button either.
QWidget* newEmbeddedDeckFrontView(state::Container& container, QWidget* parent) {
    return new FrontView(container, {}, true, parent);
}

}  // namespace tambrel::deck::ui
