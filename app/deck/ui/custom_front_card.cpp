/*
 * Shows a custom front as a card whose picture is either its own stored avatar or one borrowed
 * from a representative member. The constructor draws a face without a member; the first show then
 * subscribes to the members and the image store, whose changes lead to follow and
 * lookForOwnAvatar. The two share m_hasOwnAvatar, which the lookup sets and follow uses to decide
 * whether to borrow. Taps and context menus go to m_open and m_more when those are set, and
 * otherwise to the route or the menu built at the end.
 */
#include "deck/ui/custom_front_card.h"

#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/custom_front_card.h"
#include "deck/deck_state.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/custom_front_faces.h"
#include "fronts/staged_front_changes.h"
#include "history/edit_gate.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "members/member_order.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

// A press that moves further than this is a drag, not a tap.
constexpr double kTapSlop = 8;

std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

void pushCustomFrontRoute(const QWidget* context, state::Container& container,
                          const std::string& id, bool edit) {
    shell::Router* router = widgets::routerOf(context);
    if (router == nullptr) return;
    const auto viewed = container.read(systems::viewAddressProvider);
    const auto active = container.read(systems::activeAddressProvider);
    router->push(memberRoute(id, edit, keyOf(viewed), keyOf(active)));
}

QIcon menuIcon(widgets::IconKind kind) {
    return widgets::icon(kind, widgets::toQColor(widgets::currentThemeLook().textSecondary), 18);
}

QString titleOf(const graph::CustomFront& cf) {
    return cf.name.empty() ? QObject::tr("Custom front") : QString::fromStdString(cf.name);
}

}  // namespace

QString customFrontCardValue(const graph::CustomFront& cf) {
    QString value = QObject::tr("custom front");
    // No members gives just "custom front", one gives "custom front, 1 member" and three give
    // "custom front, 3 members".
    const auto count = static_cast<int>(cf.memberIds.size());
    if (count == 0) return value;
    return value + QStringLiteral(", ") + QString::number(count) +
           (count == 1 ? QObject::tr(" member") : QObject::tr(" members"));
}

QColor customFrontCardColor(const graph::CustomFront& cf, const QColor& fallback) {
    if (!cf.color) return fallback;
    const QString text = QString::fromStdString(*cf.color).trimmed();
    if (text.isEmpty()) return fallback;
    // A missing # is added, so ff8800 and #ff8800 give the same colour. A colour name such as red
    // turns into #red, which does not parse, and the fallback is used.
    const QColor parsed(text.startsWith('#') ? text : QStringLiteral("#") + text);
    return parsed.isValid() ? parsed : fallback;
}

CustomFrontCard::CustomFrontCard(graph::CustomFront customFront, CardSize size, QWidget* parent)
    : QWidget(parent), m_customFront(std::move(customFront)), m_size(size) {
    setAccessibleName(titleOf(m_customFront));
    setAccessibleDescription(customFrontCardValue(m_customFront));
    m_color = customFrontCardColor(m_customFront, palette().color(QPalette::Highlight));
    rebuildFace(std::nullopt);
}

void CustomFrontCard::rebuildFace(std::optional<graph::Member> representative) {
    // A face is replaced, not updated. A child added to a visible parent starts hidden, hence
    // show(), and resizeEvent gives the new face its geometry and mask; it never reads its
    // argument, so null is fine.
    delete m_face;
    m_face = new CustomFrontFace(m_customFront, m_size, m_color, std::move(representative), this);
    // Presses pass through the face to the card, which tells taps from drags.
    m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_face->show();
    resizeEvent(nullptr);
}

void CustomFrontCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can repeat, and a second pass would subscribe again, so m_bound lets one
    // through.
    if (m_bound) return;
    m_bound = true;
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    auto* binding = new ::tambrel::ui::ProviderBinding(this, *container);
    binding->rebuildOn([this] { follow(); }, members::membersProvider);
    binding->rebuildOn([this] { lookForOwnAvatar(); }, images::viewImageStoreProvider,
                       images::viewImageStoreRevisionProvider);
}

// A stored avatar of the custom front's own beats the representative member's picture. The
// store answers later; only the latest question's answer counts.
void CustomFrontCard::lookForOwnAvatar() {
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    images::ImageStorePtr store;
    // A read that throws is logged and leaves store null, so the card keeps its present face.
    try {
        store = container->read(images::viewImageStoreProvider);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "card", std::string("image store unavailable: ") + e.what());
    }
    if (!store) return;
    const uint64_t generation = ++m_avatarGeneration;
    // The coroutine takes everything as parameters, which are kept in its frame. Captures would
    // live in the lambda object, which is destroyed when this function returns, possibly before
    // the store answers.
    auto ask = [](QPointer<CustomFrontCard> self, images::ImageStorePtr imageStore, std::string id,
                  uint64_t gen) -> QCoro::Task<void> {
        auto finding = imageStore->findAsset(std::move(id), images::ImageRole::Avatar);
        const bool found = (co_await std::move(finding)).has_value();
        // The card may have been deleted during the wait, so self is tested before anything is
        // read through it. If questions 1 and 2 are both pending, the answer to 1 is dropped since
        // the counter stands at 2. An unchanged result needs no new face.
        if (!self || self->m_avatarGeneration != gen || found == self->m_hasOwnAvatar) co_return;
        self->m_hasOwnAvatar = found;
        if (found) {
            self->rebuildFace(std::nullopt);
        } else {
            self->follow();
        }
    };
    startDetached(
        ask(QPointer<CustomFrontCard>(this), std::move(store), m_customFront.id, generation),
        "card", "custom front picture");
}

void CustomFrontCard::follow() {
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (container == nullptr || !faceBorrowsMember(m_customFront, m_hasOwnAvatar)) return;
    const auto rep = representativeMemberId(m_customFront);
    const auto loaded = container->read(members::membersProvider);
    std::optional<graph::Member> found;
    // Until the members have loaded, or when none has the wanted id, found stays empty and the
    // face is rebuilt without a member.
    if (loaded.hasData()) {
        for (const auto& m : loaded.value()) {
            if (m.id == *rep) found = m;
        }
    }
    rebuildFace(std::move(found));
}

QStringList CustomFrontCard::accessibilityActionLabels() const {
    QStringList labels;
    for (const auto& [label, run] : m_actions) labels << label;
    return labels;
}

bool CustomFrontCard::triggerAccessibilityAction(const QString& label) {
    for (const auto& [name, run] : m_actions) {
        // An action with a matching label but no function is passed over; the result is false if
        // nothing ran.
        if (name == label && run) {
            run();
            return true;
        }
    }
    return false;
}

void CustomFrontCard::tap() {
    if (m_open) {
        m_open();
        return;
    }
    if (state::Container* container = ::tambrel::ui::containerOf(this))
        pushCustomFrontRoute(this, *container, m_customFront.id, false);
}

void CustomFrontCard::longPress(std::optional<QPoint> global) {
    if (m_more) {
        m_more(global);
        return;
    }
    if (state::Container* container = ::tambrel::ui::containerOf(this))
        showCustomFrontActions(this, *container, m_customFront, global);
}

void CustomFrontCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressAt = event->position();
    event->accept();
}

void CustomFrontCard::mouseReleaseEvent(QMouseEvent* event) {
    // Any release clears the stored press, also one of another button, so a left release after it
    // no longer counts as a tap.
    const auto pressed = std::exchange(m_pressAt, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed) return;
    const QPointF moved = event->position() - *pressed;
    // A move of 5 by 6 is about 7.8 and still a tap; 6 by 6 is about 8.5 and is not.
    if (std::hypot(moved.x(), moved.y()) <= kTapSlop &&
        rect().contains(event->position().toPoint()))
        tap();
}

void CustomFrontCard::contextMenuEvent(QContextMenuEvent* event) {
    longPress(event->globalPos());
    event->accept();
}

void CustomFrontCard::resizeEvent(QResizeEvent*) {
    if (m_face == nullptr) return;
    m_face->setGeometry(rect());
    // The face is clipped to the card's outline, so its picture keeps the rounded corners.
    const QRectF box = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
    // Half the shorter side makes the Chibi card's ends fully round; the other sizes have a fixed
    // radius of 12. paintEvent computes the same box and radius, and the two have to change
    // together or the face and the outline part.
    const double radius = m_size == CardSize::Chibi ? std::min(box.width(), box.height()) / 2 : 12;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    m_face->setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

void CustomFrontCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 0.4 is half of the 0.8 pen, so the whole outline falls within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
    const bool round = m_size == CardSize::Chibi;
    const double radius = round ? std::min(box.width(), box.height()) / 2 : 12;
    p.setBrush(palette().color(QPalette::Base));
    p.setPen(round ? QPen(Qt::NoPen) : QPen(palette().color(QPalette::Mid), 0.8));
    p.drawRoundedRect(box, radius, radius);
}

std::vector<CustomFrontMenuEntry> customFrontActionEntries(QWidget* context,
                                                           state::Container& container,
                                                           const graph::CustomFront& cf) {
    const Terminology words = container.read(terminologyProvider);
    std::vector<CustomFrontMenuEntry> entries;
    // The entries run later, from the menu: the widget is held by a QPointer and the id as a copy,
    // but container is held by reference and must outlive them.
    QPointer<QWidget> where(context);
    const std::string id = cf.id;
    const bool viewed = container.read(systems::viewAddressProvider).has_value();
    // The writer is read only when a system is viewed; Edit needs both a viewed system and a
    // writer marked writable.
    if (viewed && container.read(history::containerWriterProvider).writable) {
        entries.push_back({QObject::tr("Edit"),
                           [where, &container, id] {
                               if (where) pushCustomFrontRoute(where, container, id, true);
                           },
                           widgets::IconKind::Edit});
    }
    if (!cf.memberIds.empty()) {
        entries.push_back({QObject::tr("Dissolve into ") + toQString(words.memberWordLower(true)),
                           [where, &container, id] {
                               startReported(where, dissolveCustomFront(container, id),
                                             "dissolve the custom front");
                           },
                           widgets::IconKind::CallSplit});
    }
    // Added without a condition, so the list is never empty.
    entries.push_back({QObject::tr("Remove from ") + toQString(words.frontWordLower(false)),
                       [where, &container, id] {
                           startReported(where,
                                         fronts::toggleFrontStaged(container, id, true,
                                                                   FrontActionMode::AddToFront),
                                         "change the front");
                       },
                       widgets::IconKind::RemoveCircle});
    return entries;
}

CardMenu* showCustomFrontActions(QWidget* context, state::Container& container,
                                 const graph::CustomFront& cf, std::optional<QPoint> anchor) {
    const auto entries = customFrontActionEntries(context, container, cf);
    std::vector<MenuSlot> menuSlots;
    for (const auto& entry : entries) {
        // entry.run is copied into the slot, so the menu does not depend on the local entries.
        menuSlots.push_back(MenuAction{menuIcon(entry.icon), entry.label, entry.run, std::nullopt});
    }
    return showCardMenu(context, menuSlots, anchor, titleOf(cf));
}

}  // namespace tambrel::deck::ui
