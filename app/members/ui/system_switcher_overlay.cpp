/*
 * Builds the system switcher's dropdown and palette, both full-window children whose search field
 * and system list meet only in the shared switcher state. Typing or pressing an arrow key replaces
 * that state, the list's binding then rebuilds the rows from state, registry and identities, and
 * rebuilt() lets the palette refresh its empty tip. Choices go back to the host through
 * SwitcherActions, and row and dropdown actions are queued because handling them may delete the
 * widget that raised them. The dropdown never closes itself but asks through dismiss, while the
 * palette closes itself through finish(). Both follow the window's size through an event filter.
 */
#include "members/ui/system_switcher_overlay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_providers.h"
#include "members/identity_providers.h"
#include "members/ui/switcher_chip_rows.h"
#include "members/ui/system_grouping.h"
#include "members/ui/system_switcher_row.h"
#include "shell/nav_frame_text.h"
#include "systems/same_name_tails.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

// Runs `fn` once control is back in the event loop: the row or key that asked may be deleted by
// what the action does.
void later(QObject* context, std::function<void()> fn) {
    // An action the host left unset stops here, so it may be passed in directly. That does not
    // hold for a lambda that calls m_actions.select, forget or merge inside: the lambda is not
    // empty, and calling an empty std::function throws.
    if (!fn) return;
    // The timer drops the call when `context` is destroyed first, so `fn` may use the context's
    // members.
    QTimer::singleShot(0, context, std::move(fn));
}

// Systems of the same name carry, after the name, the start of their id that tells them apart:
// a filtered list tells them apart from every registered system, shown or not.
std::map<std::string, std::string> sameNameTailsOf(const systems::SystemRegistry& registry) {
    // Entries and tails are matched by position, so addresses without an entry are left out before
    // the tails are computed.
    std::vector<systems::SystemRegistryEntry> all;
    for (const willow::WillowAddress& address : registry.addresses()) {
        if (auto entry = registry.entryFor(address)) all.push_back(std::move(*entry));
    }
    const std::vector<std::optional<std::string>> tails = systems::sameNameTails(all);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < all.size(); ++i) {
        // Only names that need telling apart get a map entry; a missing key means the plain name
        // is shown.
        if (tails[i]) out.emplace(all[i].address.key(), *tails[i]);
    }
    return out;
}

widgets::SystemSummary summaryOf(const systems::SystemRegistryEntry& entry,
                                 const std::map<std::string, std::string>& tails) {
    // For a system "Home" with the tail "3fa2" the name becomes "Home (3fa2)"; without a tail it
    // stays as registered. Both texts go into one arg() call, so a "%2" inside a system's name is
    // not taken for a placeholder.
    widgets::SystemSummary s;
    s.name = entry.name;
    if (const auto tail = tails.find(entry.address.key()); tail != tails.end()) {
        s.name =
            toUtf8(SwitcherSystemList::tr("%1 (%2)", "a system's name and the start of its id")
                       .arg(toQString(shell::systemChipName(entry.name)), toQString(tail->second)));
    }
    s.cutePhrase = entry.cutePhrase.value_or("");
    s.avatarUrl = entry.avatarUrl.value_or("");
    s.memberCount = entry.memberCount;
    s.kindIndex = static_cast<int>(entry.kind);
    s.accent = entry.accentColor;
    return s;
}

}  // namespace

widgets::SystemSummary switcherSummaryOf(const systems::SystemRegistry& registry,
                                         const systems::SystemRegistryEntry& entry) {
    // Works out the tails of the whole registry on each call. The list calls summaryOf() with one
    // shared map instead, so that a rebuild does this once and not once per row.
    return summaryOf(entry, sameNameTailsOf(registry));
}

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("switcherDivider"));
    line->setFixedHeight(1);
    widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
    return line;
}

QLineEdit* newSearchField(const QString& hint, const std::string& query, QWidget* parent) {
    auto* field = new QLineEdit(toQString(query), parent);
    field->setObjectName(QStringLiteral("switcherSearch"));
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setClearButtonEnabled(true);
    field->setMinimumHeight(44);
    // The magnifier only marks the field as a search: a picture in the field's left padding,
    // not one of the field's action buttons, whose slot is smaller than the look's least size
    // for a control (the button outgrew it and was drawn over the start of the text).
    constexpr int kIconLeft = 12;
    constexpr int kIconSize = 18;
    auto* glyph = new QLabel(field);
    glyph->setObjectName(QStringLiteral("switcherSearchIcon"));
    glyph->setPixmap(widgets::icon(widgets::IconKind::Search,
                                   QColor::fromRgba(widgets::currentThemeLook().textSecondary),
                                   kIconSize)
                         .pixmap(kIconSize, kIconSize));
    glyph->setFixedSize(kIconSize, kIconSize);
    // A click on the glyph reaches the field below and places the cursor there as usual.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inside = new QHBoxLayout(field);
    inside->setContentsMargins(kIconLeft, 0, 0, 0);
    inside->addWidget(glyph, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    // Text starts at 12 + 18 + 4 = 34 pixels, just past the glyph. The margin has to grow with the
    // icon constants or the text runs under the picture.
    field->setTextMargins(kIconLeft + kIconSize + 4, 0, 0, 0);
    return field;
}

void bindQuery(QLineEdit* field, state::Container& container) {
    // textEdited fires for the user's edits and not for setText(), so filling the field from code
    // does not write back to the state. The container is held by reference and must outlive the
    // field.
    QObject::connect(field, &QLineEdit::textEdited, field, [&container](const QString& text) {
        auto& controller = container.notifier(switcherControllerProvider);
        SwitcherState next = controller.state();
        next.query = toUtf8(text);
        // The selection is an index into the filtered list, and a new query changes what stands at
        // that index. Starting again at 0 makes Enter open the first match.
        next.selection = 0;
        controller.replace(std::move(next));
    });
}

// A row of chips that scrolls sideways when it is wider than the panel.
QScrollArea* chipScroller(QWidget* row, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The name is derived from the row's, so the row must have its object name before it comes
    // here.
    scroll->setObjectName(row->objectName() + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership, which is why callers may create the row without a parent.
    scroll->setWidget(row);
    // The height is taken once from the row's hint, with 12 pixels to spare: a hint of 36 gives
    // 48. A row that grows taller later does not change it.
    scroll->setFixedHeight(row->sizeHint().height() + 12);
    return scroll;
}

// The caller places the card by hand, as neither overlay has a layout of its own. The card owns
// its shadow effect.
QWidget* raisedCard(QWidget* parent, const QString& objectName) {
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Raised);
    card->setAutoFillBackground(true);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 110));
    card->setGraphicsEffect(shadow);
    return card;
}

}  // namespace

QRect switcherPanelPlacement(QSize window, QRect anchor) {
    // In a 1000 by 700 window with the anchor's left at 20 and bottom at 47, this gives width 320,
    // left 20, top 54 and a height limit of 480 (634 would be free). A window 300 wide gives width
    // 276 and left 12, which keeps 12 pixels on both sides.
    const int width = std::clamp(window.width() - 24, 0, 320);
    // The inner max keeps the upper bound from falling below 12 in a very narrow window;
    // std::clamp is undefined when its bounds cross.
    const int left = std::clamp(anchor.left(), 12, std::max(window.width() - width - 12, 12));
    // QRect::bottom() is the last row inside the rectangle, so the 1 steps past the chip and the 6
    // is the gap. Without an anchor the panel sits 6 pixels below the window's top.
    const int top = anchor.isNull() ? 6 : anchor.bottom() + 1 + 6;
    const int maxHeight = std::clamp(window.height() - top - 12, 0, 480);
    return QRect(left, top, width, maxHeight);
}

// ---- The list ---------------------------------------------------------------------------

SwitcherSystemList::SwitcherSystemList(state::Container& container, SwitcherActions actions,
                                       bool takesDrops, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_actions(std::move(actions)),
      m_takesDrops(takesDrops) {
    setObjectName(QStringLiteral("switcherSystemList"));
    // The column must exist before the binding is made, because rebuild() begins by clearing it.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 8, 8, 8);
    m_column->setSpacing(4);
    m_column->setAlignment(Qt::AlignTop);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, switcherControllerProvider,
                       systems::registryVersionProvider, keys::identityVersionProvider,
                       terminologyProvider);
}

// Walks the layout rather than keeping a second list. The cast skips the labels for "no match" and
// for loading systems, so the result holds only rows that can be chosen, in layout order.
std::vector<SystemSwitcherRow*> SwitcherSystemList::rows() const {
    std::vector<SystemSwitcherRow*> out;
    for (int i = 0; i < m_column->count(); ++i) {
        if (auto* row = qobject_cast<SystemSwitcherRow*>(m_column->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

// Makes all rows anew from the current state, so no pointer to a row may be kept across a change
// of query, selection, registry or identity. Both ways out emit rebuilt(), since the palette's tip
// depends on the result even when nothing matched.
void SwitcherSystemList::rebuild() {
    widgets::clearLayoutLater(m_column);
    auto registry = m_container.read(systems::systemRegistryProvider);
    auto identities = m_container.read(keys::identityRegistryProvider);
    const SwitcherState state = m_container.read(switcherControllerProvider);
    const auto entries =
        switcherSystemList(*registry, state, identities->activeIdentityAddresses());
    const auto loading =
        switcherLoadingList(*registry, state, identities->activeIdentityAddresses());
    // Cleared before the early return, so that an empty result leaves no old addresses for the
    // palette's Enter key to open.
    m_listed.clear();
    const auto& active = registry->activeAddress();
    if (entries.empty() && loading.empty()) {
        const Terminology terms = m_container.read(terminologyProvider);
        auto* none =
            new QLabel(tr("No %1 match").arg(toQString(terms.systemWordLower(true))), this);
        none->setObjectName(QStringLiteral("switcherNoMatch"));
        none->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(none, widgets::TextColorRole::Tertiary);
        none->setMinimumHeight(48);
        m_column->addWidget(none);
        emit rebuilt();
        return;
    }
    const std::map<std::string, std::string> tails = sameNameTailsOf(*registry);
    // Counts loaded systems only, in step with m_listed: the highlighted row and the address that
    // Enter opens come from the same index. Anything put into m_listed without a row here would
    // shift the two apart.
    int index = 0;
    for (const auto& entry : entries) {
        const willow::WillowAddress address = entry.address;
        m_listed.push_back(address);
        SystemSwitcherRow::Actions actions;
        // The address is captured by value because `entries` ends with this function. The queued
        // call is tied to the list and not to the row, so it still runs when a rebuild removes the
        // row in between.
        actions.onTap = [this, address] {
            later(this, [this, address] { m_actions.select(address); });
        };
        actions.onDelete = [this, address] {
            later(this, [this, address] { m_actions.forget(address); });
        };
        // Without drops both callbacks stay unset, and the host's merge action is never called
        // from this list.
        if (m_takesDrops) {
            // A local reference lets the accept callback capture the container itself, with no
            // need for the list.
            state::Container& container = m_container;
            actions.onDrop = [this, address](const std::string& dragged) {
                // The dragged text is a system's key; text that does not parse as one is ignored.
                auto source = willow::WillowAddress::parseKey(dragged);
                if (!source) return;
                later(this,
                      [this, source = *source, address] { m_actions.merge(source, address); });
            };
            // Answers at once rather than queued, and reads the registry anew each time, since
            // systems may have come or gone after the row was built. A system is refused as its
            // own merge source, and both ends must be registered.
            actions.accept = [&container, address](std::string_view dragged) {
                auto source = willow::WillowAddress::parseKey(std::string(dragged));
                auto reg = container.read(systems::systemRegistryProvider);
                // A system not loaded is loaded by the merge.
                return source && *source != address && reg->entryFor(*source).has_value() &&
                       reg->entryFor(address).has_value();
            };
        }
        auto* row =
            new SystemSwitcherRow(address.key(), summaryOf(entry, tails), std::move(actions),
                                  active && *active == address, index == state.selection,
                                  new SystemLockBadge(m_container, address), this);
        followSystemPicture(m_container, row, entry.avatarUrl.value_or(""),
                            [row](const QImage& picture) { row->setPicture(picture); });
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        state::Container& container = m_container;
        connect(row, &QWidget::customContextMenuRequested, row,
                [row, &container, address](const QPoint& at) {
                    auto* menu = new QMenu(row);
                    menu->setObjectName(QStringLiteral("switcherRowMenu"));
                    // Each request makes a new menu, which would otherwise pile up as children of
                    // the row.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    QAction* group = menu->addAction(tr("System grouping\u2026"));
                    group->setObjectName(QStringLiteral("systemGroupingAction"));
                    // The choice is tied to the window and not to the row, because a rebuild can
                    // replace the row while the window stays.
                    QWidget* window = row->window();
                    QObject::connect(group, &QAction::triggered, window,
                                     [window, &container, address] {
                                         runSystemGroupingChoice(window, container, address);
                                     });
                    // popup() returns at once, so nothing after it may count on the menu being
                    // closed. The requested point is in the row's coordinates.
                    menu->popup(row->mapToGlobal(at));
                });
        m_column->addWidget(row);
        ++index;
    }
    // The stored systems the start is still loading, listed from the start and marked so; a
    // row of its own once it has loaded.
    for (const auto& entry : loading) {
        // A plain label: it has no tap, drop or context menu and is not in m_listed, so the arrow
        // keys cannot select it. These labels come after the real rows.
        auto* row = new QLabel(tr("%1 · loading…", "a stored system not loaded yet")
                                   .arg(toQString(shell::systemChipName(entry.name))),
                               this);
        row->setObjectName(QStringLiteral("switcherLoadingRow"));
        row->setProperty("systemKey", toQString(entry.address.key()));
        row->setAccessibleName(row->text());
        widgets::setTextRole(row, widgets::TextColorRole::Tertiary);
        row->setMinimumHeight(48);
        row->setContentsMargins(16, 0, 16, 0);
        m_column->addWidget(row);
    }
    emit rebuilt();
}

// ---- Dropdown ---------------------------------------------------------------------------

SystemSwitcherOverlay::SystemSwitcherOverlay(state::Container& container, QRect anchor,
                                             SwitcherActions actions, QWidget* window)
    : QWidget(window), m_anchor(anchor), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("systemSwitcherOverlay"));
    setAccessibleName(tr("Dismiss"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    m_panel = raisedCard(this, QStringLiteral("systemSwitcherPanel"));
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 8, 0, 4);
    column->setSpacing(0);
    const Terminology terms = container.read(terminologyProvider);
    const SwitcherState state = container.read(switcherControllerProvider);
    m_search = newSearchField(tr("Switch %1\u2026").arg(toQString(terms.systemWordLower())),
                              state.query, m_panel);
    bindQuery(m_search, container);
    // The field has the focus and sees keys first, so Escape is caught here instead of in
    // keyPressEvent().
    m_search->installEventFilter(this);
    auto* searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(8, 0, 8, 4);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    auto* identities = new IdentityChipRow(container);
    connect(identities, &IdentityChipRow::rosterRequested, this,
            [this] { later(this, m_actions.openRoster); });
    column->addWidget(chipScroller(identities, m_panel));
    column->addWidget(chipScroller(new SystemKindFilterRow(container), m_panel));
    column->addWidget(divider(m_panel));
    auto* scroll = new QScrollArea(m_panel);
    scroll->setObjectName(QStringLiteral("switcherScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list gets the host's actions unchanged: choosing a system does not close the dropdown
    // from here, the host has to. Drops are on, so one row can be dragged onto another to merge.
    m_list = new SwitcherSystemList(container, m_actions, true);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);
    column->addWidget(divider(m_panel));
    column->addWidget(new CreateSystemRow(
        toQString(terms.systemWordLower()), [this] { later(this, m_actions.createNew); }, m_panel));
    setGeometry(window->rect());
    // A child without a layout does not follow its parent's size, so the window's resize events
    // are watched.
    window->installEventFilter(this);
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    place();
    raise();
    show();
    m_search->setFocus();
}

// Makes the panel as tall as the hints of panel and list together, up to the limit from
// switcherPanelPlacement(): hints of 150 and 200 give 350, while 150 and 600 stop at 480 if the
// window has the room. Past the limit the list scrolls.
void SystemSwitcherOverlay::place() {
    if (!parentWidget()) return;
    const QRect at = switcherPanelPlacement(parentWidget()->size(), m_anchor);
    const int wanted = m_panel->sizeHint().height() + m_list->sizeHint().height();
    m_panel->setGeometry(at.x(), at.y(), at.width(), std::min(wanted, at.height()));
}

void SystemSwitcherOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool SystemSwitcherOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // Covers the window again; the resize this causes leads to place(). The event is not
        // consumed, so the window still handles it.
        setGeometry(parentWidget()->rect());
    }
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        later(this, m_actions.dismiss);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SystemSwitcherOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on bare parts of the panel bubble up from it to the overlay, so reaching this
    // handler does not yet mean the press was outside. Both positions are in the overlay's
    // coordinates.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        later(this, m_actions.dismiss);
        return;
    }
    QWidget::mousePressEvent(event);
}

void SystemSwitcherOverlay::keyPressEvent(QKeyEvent* event) {
    // Covers the times when the focus is not in the search field and the key has come up to the
    // overlay unhandled.
    if (event->key() == Qt::Key_Escape) {
        later(this, m_actions.dismiss);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Palette ----------------------------------------------------------------------------

SwitcherPalette::SwitcherPalette(state::Container& container, SwitcherActions actions,
                                 QWidget* window)
    : QWidget(window), m_container(container), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("switcherPalette"));
    setFocusPolicy(Qt::StrongFocus);
    m_card = raisedCard(this, QStringLiteral("switcherPaletteCard"));
    // Replaces the Raised role that raisedCard() has just set; the shadow stays.
    widgets::setSurfaceRole(m_card, widgets::SurfaceRole::Surface);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 12, 0, 8);
    column->setSpacing(0);
    const SwitcherState state = container.read(switcherControllerProvider);
    m_search = newSearchField(tr("Switch system or paste seed code\u2026"), state.query, m_card);
    bindQuery(m_search, container);
    m_search->installEventFilter(this);
    auto* searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(12, 0, 12, 8);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    column->addWidget(divider(m_card));
    // The rows get a copy whose select and forget also close the palette. m_actions keeps the
    // host's own functions, which the Enter key calls before it closes the palette itself.
    SwitcherActions rowActions = m_actions;
    rowActions.select = [this](const willow::WillowAddress& address) {
        // The host's choice runs before closed() is emitted, so it takes effect before whatever
        // the host does on closing.
        m_actions.select(address);
        finish();
    };
    rowActions.forget = [this](const willow::WillowAddress& address) {
        // Here the palette is hidden first, so it no longer covers the window while the system is
        // being removed. m_actions is still valid afterwards because finish() only schedules the
        // deletion.
        finish();
        m_actions.forget(address);
    };
    auto* scroll = new QScrollArea(m_card);
    scroll->setObjectName(QStringLiteral("switcherPaletteScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new SwitcherSystemList(container, rowActions, false);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);
    auto* tip = new QLabel(tr("No matches. Tip: Cmd+Enter to pin in a new panel."), m_card);
    tip->setObjectName(QStringLiteral("switcherPaletteEmpty"));
    tip->setAlignment(Qt::AlignCenter);
    tip->setWordWrap(true);
    widgets::setTextRole(tip, widgets::TextColorRole::Tertiary);
    column->addWidget(tip);
    // Shows either the tip or the scroll area. It goes by listed(), so it must run after each
    // rebuild.
    auto showEmpty = [this, tip, scroll] {
        const bool empty = m_list->listed().empty();
        tip->setVisible(empty);
        scroll->setVisible(!empty);
    };
    // The signal is connected only below, so the state the list already has is applied by hand.
    showEmpty();
    connect(m_list, &SwitcherSystemList::rebuilt, this, showEmpty);
    setGeometry(window->rect());
    window->installEventFilter(this);
    place();
    raise();
    show();
    m_search->setFocus();
}

// Centred, 80 pixels from the top, with a height that does not depend on the number of rows. A
// 1000 by 700 window gives 560 by 540 at x 220; a 400 by 500 window gives 352 by 396 at x 24. The
// max(0, …) keeps tiny windows from giving negative sizes.
void SwitcherPalette::place() {
    if (!parentWidget()) return;
    const QSize size = parentWidget()->size();
    const int width = std::min(560, std::max(0, size.width() - 48));
    const int height = std::min(540, std::max(0, size.height() - 80 - 24));
    m_card->setGeometry((size.width() - width) / 2, 80, width, height);
}

void SwitcherPalette::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void SwitcherPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void SwitcherPalette::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint())) {
        // Needs no queueing, unlike the dropdown's dismiss: finish() defers the deletion, so the
        // palette outlives this handler.
        finish();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SwitcherPalette::finish() {
    if (m_closed) return;
    // Set before closed() is emitted, so a slot that calls finish() again returns at once and the
    // signal goes out a single time.
    m_closed = true;
    hide();
    emit closed();
    deleteLater();
}

// Writes the new index to the shared state; the list's binding then redraws the highlight. The
// selection stops at the ends and does not wrap: with 3 systems and index 2, Down gives 3, clamped
// back to 2. It also pulls an index left over from a longer list back into range.
void SwitcherPalette::moveSelection(int delta) {
    const int count = static_cast<int>(m_list->listed().size());
    auto& controller = m_container.notifier(switcherControllerProvider);
    // An empty list is handled apart, since clamping between 0 and -1 is undefined.
    const int next =
        count == 0 ? 0 : std::clamp(controller.state().selection + delta, 0, count - 1);
    SwitcherState moved = controller.state();
    moved.selection = next;
    controller.replace(std::move(moved));
}

// Takes the navigation keys from the search field, so the arrows move the selection while the
// cursor stays in the text. Other keys pass through and edit the query.
bool SwitcherPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return false;
    }
    // Once closed, the palette still exists until the event loop deletes it; the m_closed check
    // keeps a second Enter in that time from opening the system again.
    if (watched != m_search || event->type() != QEvent::KeyPress || m_closed) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Escape:
            finish();
            return true;
        case Qt::Key_Down:
            moveSelection(1);
            return true;
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const int selection = m_container.read(switcherControllerProvider).selection;
            const auto& listed = m_list->listed();
            // With nothing to open, the key is consumed and the palette stays open.
            if (selection < 0 || selection >= static_cast<int>(listed.size())) return true;
            // A copy, not a reference: the action may change the state or the registry, and the
            // rebuild that follows clears m_listed.
            const willow::WillowAddress address = listed[static_cast<size_t>(selection)];
            // On macOS Qt reports Command as the Control modifier and Control as Meta; testing
            // both accepts either key on every platform.
            const bool inPanel = key->modifiers().testFlag(Qt::MetaModifier) ||
                                 key->modifiers().testFlag(Qt::ControlModifier);
            if (inPanel) {
                if (m_actions.openInPanel) m_actions.openInPanel(address);
            } else {
                m_actions.select(address);
            }
            finish();
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

}  // namespace tambrel::members::ui
