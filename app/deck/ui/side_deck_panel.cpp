/*
 * Shows the open side deck: a header row above a horizontally scrolled strip of conflict tiles,
 * template tiles and parked item rows. A change in one of the bound providers, or a drag entering
 * or leaving the drop target, runs SideDeckPanel::rebuild, which reads the lists again and
 * replaces the whole strip instead of patching it. Item rows hold a copy of their item and pass
 * menu choices to the panel's coroutines for pasting, converting and extracting. Those change the
 * providers, and the change comes back as another rebuild. Items missing from the new list stay in
 * a second list while their rows shrink, so rebuild has to record them before it decides what to
 * show.
 */
#include "deck/ui/side_deck_panel.h"

#include <QtCore/QDir>
#include <QtCore/QEasingCurve>
#include <QtCore/QSaveFile>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/side_deck_extract.h"
#include "deck/side_deck_store.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/side_deck_fan.h"
#include "graph/json_value.h"
#include "images/ui/member_avatar.h"
#include "members/member_mutations.h"
#include "members/ui/field_conflict_resolver_sheet.h"
#include "members/ui/side_deck_tiles.h"
#include "shell/friendly_error.h"
#include "shell/location.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_drop_target.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/save_file_dialog.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

// The ease-in-out curve (0.42, 0, 0.58, 1) at `x` in 0 .. 1.
double easeInOutCurve(double x) {
    // The last control point, (1, 1), is where the segment ends; the curve starts at (0, 0) by
    // itself. The two handles mirror each other, so 0.5 gives 0.5, with slower change near both
    // ends. Input outside 0 .. 1 is clamped.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

// The hint is exactly this high and the scrolled strip 14 more, 146, so the panel's height does
// not depend on how many tiles are shown.
constexpr int kBodyHeight = 132;
constexpr int kRowWidth = 108;

// Turns a provider read that throws into a null pointer, so callers test the result instead of
// catching.
std::shared_ptr<systems::SystemRegistry> registryOf(state::Container& container) {
    try {
        return container.read(systems::systemRegistryProvider);
    } catch (...) {
        return nullptr;
    }
}

// Takes a pointer to the wanted colour field and reads the theme at the moment of the call.
// paintEvent therefore paints with the current theme, while an icon made by iconButton keeps the
// colour it was built with.
QColor look(shell::Argb shell::ThemeLook::*field) {
    return widgets::toQColor(widgets::currentThemeLook().*field);
}

QToolButton* iconButton(widgets::IconKind icon, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(widgets::icon(icon, look(&shell::ThemeLook::textSecondary), 18));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setMinimumSize(32, 32);
    return button;
}

// The item's display data, filled in from its loaded system when the stored list kept ids only.
SideDeckItem shownItem(state::Container& container, SideDeckItem item) {
    // Only a card with an empty snapshot, a reference and a source address needs filling in and
    // can be looked up. Everything else is returned as it was stored.
    if (item.kind != SideDeckItemKind::Card || !item.snapshot.empty() || !item.ref ||
        !item.sourceAddress) {
        return item;
    }
    const auto registry = registryOf(container);
    const auto address = systems::WillowAddress::parseKey(*item.sourceAddress);
    if (!registry || !address) return item;
    // A system without a store here yields no snapshot, and an id that now belongs to another node
    // type is passed over.
    if (const auto store = registry->storeFor(*address)) {
        if (const auto node = store->nodeById(item.ref->id);
            node && node->type == graph::NodeType::Member) {
            // A node that does not read as a member leaves the snapshot empty; the row is still
            // built, with whatever the item can say without it.
            try {
                item.snapshot = memberSnapshotOf(graph::memberFromNode(*node));
            } catch (...) {
            }
        }
    }
    // Apart from the store lookup above, because the registry entry can supply the name even when
    // the system has no store. A stored name is kept.
    if (!item.sourceSystemName) {
        if (const auto entry = registry->entryFor(*address)) item.sourceSystemName = entry->name;
    }
    return item;
}

// `text` in at most `lines` lines of `width`, the last one cut with an ellipsis when it runs on.
QString elidedLines(const QString& text, const QFont& font, int width, int lines) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // No valid line comes back once the text is used up, so a short text gives fewer than
        // `lines` lines and an empty tail is not added.
        if (!line.isValid()) break;
        // The width decides where the line breaks, so it has to be set before textLength() is read
        // below.
        line.setLineWidth(width);
        // Everything from this line's start to the end of the text, not just this line. With two
        // lines, the first is cut where the layout broke it and the second gets all the rest,
        // which elidedText then shortens to the width.
        const QString part = text.mid(line.textStart());
        if (i == lines - 1) {
            out << QFontMetrics(font).elidedText(part.simplified(), Qt::ElideRight, width);
        } else {
            out << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return out.join(QLatin1Char('\n'));
}

// A label showing `text` in at most two lines of its width.
void setTwoLineText(QLabel* label, const QString& text, int width) {
    // Measures with the label's present font, so the text style has to be set before this call; a
    // later font change would leave the line breaks and the ellipsis where the old font put them.
    // The tooltip keeps the full text.
    label->setText(elidedLines(text, label->font(), width, 2));
    label->setToolTip(text);
}

void navigate(QWidget* context, const std::string& route) {
    if (shell::Router* router = widgets::routerOf(context)) router->go(route);
}

// The text of a caught failure for a sentence.
QString reasonOf(std::exception_ptr failure) {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null:
    // callers pass one they have tested or take it inside a catch block. Handlers are tried in
    // order, so Error comes first to give its own reason() before the general what().
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.reason();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return SideDeckPanel::tr("an unknown error");
    }
}

}  // namespace

// ---- Lists ------------------------------------------------------------------------------

std::vector<members::ConflictMemberEntry> loadedConflictMembers(state::Container& container) {
    // Lists members with open field conflicts, the active system's first, then the others by
    // system name, and within a system by member name. Besides reading, it asks the registry to
    // load systems that may hold conflicts, so a call can lead to a later rebuild.
    std::vector<members::ConflictMemberEntry> out;
    const auto registry = registryOf(container);
    if (!registry) return out;
    const auto active = registry->activeAddress();
    // An avatar an import recorded for a member is the one its tile shows.
    std::map<std::string, std::string> importedAvatars;
    // When this read fails the map stays empty and the members keep the avatar from their own
    // node.
    try {
        importedAvatars = container.read(systems::webImportedAvatarsProvider);
    } catch (...) {
    }
    const auto addMembers = [&](const systems::StoreRef& store,
                                std::optional<systems::WillowAddress> address, bool inActive,
                                const std::string& systemName) {
        std::vector<members::ConflictMemberEntry> found;
        store->forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
            // Only a map holding conflicts can read as a member with some: the others (nearly
            // all, of thousands) are not read as members.
            const graph::PropertyMap& p = node.properties;
            if (!p.contains("fieldConflicts") && !p.contains("pkFieldConflicts")) return;
            try {
                graph::Member member = graph::memberFromNode(node);
                // Having the key is not enough: a value that is no object, or an empty one, means
                // nothing is left to resolve.
                if (member.fieldConflicts.is_object() && !member.fieldConflicts.empty()) {
                    const auto avatar = importedAvatars.find(member.id);
                    if (avatar != importedAvatars.end()) member.avatarUrl = avatar->second;
                    found.push_back({address, inActive, std::move(member), systemName});
                }
            } catch (...) {
                // A node that does not read as a member has nothing to resolve here.
            }
        });
        // By the name the tile shows, ignoring case.
        const auto shown = [](const graph::Member& m) {
            return QString::fromStdString(m.displayName && !m.displayName->empty() ? *m.displayName
                                                                                   : m.name)
                .toLower();
        };
        std::stable_sort(found.begin(), found.end(), [&shown](const auto& x, const auto& y) {
            return shown(x.member) < shown(y.member);
        });
        for (auto& entry : found) out.push_back(std::move(entry));
    };
    // The stores already gone through. It keeps two entries that share a store, and the viewed
    // store further down, from listing the same members twice.
    std::vector<systems::StoreRef> listed;
    for (const auto& entry : registry->entries()) {
        // A system not loaded whose summary counts members with conflicts (or an older summary
        // that does not say) is loaded; its registration lists again, with its members.
        if (registry->isUnloaded(entry.address) && entry.storedConflictCount.value_or(1) > 0) {
            registry->requestLoad(entry.address);
        }
        const auto store = registry->storeFor(entry.address);
        // A system whose load was only just requested may have no store yet and is passed over in
        // this round.
        if (!store || std::find(listed.begin(), listed.end(), store) != listed.end()) continue;
        listed.push_back(store);
        addMembers(store, entry.address, active && *active == entry.address, entry.name);
    }
    // A viewed system the registry does not hold (one being read from elsewhere) still shows
    // its members, as the one in front.
    systems::StoreRef viewed;
    try {
        viewed = container.read(systems::viewStoreProvider);
    } catch (...) {
    }
    if (viewed && std::find(listed.begin(), listed.end(), viewed) == listed.end()) {
        addMembers(viewed, std::nullopt, true, std::string());
    }
    // Being stable, this sort keeps the name order made inside each system. With B active, members
    // A:ann, A:zoe, B:bob come out as B:bob, A:ann, A:zoe.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        if (x.inActiveSystem != y.inActiveSystem) return x.inActiveSystem;
        return QString::fromStdString(x.systemName).toLower() <
               QString::fromStdString(y.systemName).toLower();
    });
    return out;
}

// Unlike the conflicts, templates come from the viewed system alone. Without a viewed store the
// list is empty.
std::vector<graph::Member> sideDeckTemplateMembers(state::Container& container) {
    std::vector<graph::Member> out;
    systems::StoreRef store;
    try {
        store = container.read(systems::viewStoreProvider);
    } catch (...) {
    }
    if (!store) return out;
    store->forEachNodeOfType(graph::NodeType::Member, [&out](const graph::GraphNode& node) {
        // Only a map that says so can read as a template.
        if (!node.properties.contains("isTemplate")) return;
        try {
            graph::Member member = graph::memberFromNode(node);
            // The property can be present and false, so the member that was read has the last
            // word.
            if (member.isTemplate) out.push_back(std::move(member));
        } catch (...) {
        }
    });
    return out;
}

QString pasteMessage(SideDeckPasteResult result, bool move, const QString& systemName) {
    switch (result) {
        case SideDeckPasteResult::Ok:
            return (move ? SideDeckPanel::tr("Moved into %1.")
                         : SideDeckPanel::tr("Cloned into %1."))
                .arg(systemName);
        case SideDeckPasteResult::Empty:
            return SideDeckPanel::tr("Nothing staged.");
        case SideDeckPasteResult::SourceMissing:
            return SideDeckPanel::tr("Source card is gone, the original system no longer has it.");
        case SideDeckPasteResult::Failed:
            // Failed is worded by what was tried: for a move it says that the card is already in
            // this system, for a clone that the cloning did not work.
            return move ? SideDeckPanel::tr("Card is already in this system.")
                        : SideDeckPanel::tr("Couldn't clone the card.");
        case SideDeckPasteResult::ReadOnly:
            return SideDeckPanel::tr("%1 is read-only: nothing can be pasted into it.")
                .arg(systemName);
    }
    // Reached only by a value that no case above names; the message is then empty.
    return {};
}

QString convertWarning(bool removesHistory, bool unlinksPluralKit, const std::string& flowLabel,
                       const std::string& memberWord, const std::string& deckLabel) {
    // Collects the optional losses; the loss of deck data is stated in every case. With both flags
    // set the sentence runs "… remove all X history, unlink the Y from PluralKit, and remove their
    // data from the Z."; with neither, the last part follows the lead directly, without a comma or
    // "and".
    QStringList parts;
    if (removesHistory) {
        parts << SideDeckPanel::tr("remove all %1 history").arg(toQString(flowLabel).toLower());
    }
    if (unlinksPluralKit) {
        parts << SideDeckPanel::tr("unlink the %1 from PluralKit").arg(toQString(memberWord));
    }
    const QString last =
        SideDeckPanel::tr("remove their data from the %1").arg(toQString(deckLabel).toLower());
    const QString lead = SideDeckPanel::tr("CAREFUL: Converting to a template will ");
    if (parts.isEmpty()) return lead + last + QStringLiteral(".");
    return lead + parts.join(QStringLiteral(", ")) + QStringLiteral(", and ") + last +
           QStringLiteral(".");
}

bool saveTextWithDialog(QWidget* context, const QString& title, const QString& name,
                        const std::string& text) {
    // There are three ways out: true when the file is written, false when the dialog was
    // cancelled, and an exception when writing failed. A cancelled dialog is thus not reported as
    // an error.
    const QString path = QFileDialog::getSaveFileName(
        context, title, QDir(widgets::documentsFolder()).filePath(name));
    if (path.isEmpty()) return false;
    // Written beside the target and renamed into place: a failed write leaves no partial file.
    QSaveFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The steps run in order and stop at the first that fails. A short write counts as a failure,
    // and a QSaveFile destroyed without commit() throws its temporary file away, so the target
    // keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileSystemError(file.errorString(), path);
    }
    return true;
}

// ---- Item row -----------------------------------------------------------------------------

SideDeckItemRow::SideDeckItemRow(state::Container& container, SideDeckItem item, Clock& clock,
                                 QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_item(shownItem(container, std::move(item))),
      m_glowTween(clock) {
    // The item was completed by shownItem in the initialiser list, once. A row does not follow
    // later changes; the panel's rebuild makes a new row with fresh data instead.
    setObjectName(QStringLiteral("sideDeckItem:") + toQString(m_item.id));
    setFixedWidth(kRowWidth);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(toQString(m_item.title()));
    setAccessibleDescription(tr("Tap for actions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    // Shows the source system in capitals, or "staged" when no name is known, with " · CUT" after
    // it for an item whose paste is marked as a move.
    auto* source = new QLabel(
        toQString(m_item.sourceSystemName.value_or(tr("staged").toStdString())).toUpper() +
            (m_item.op == SideDeckOp::Cut ? QStringLiteral(" · ") + tr("CUT") : QString()),
        this);
    widgets::setTextStyle(source, shell::TextRole::LabelSmall, 9, 700);
    widgets::setTextRole(source, widgets::TextColorRole::Secondary);
    // 108 - 14 = 94, which is 2 less than the 96 left between the row's side margins of 6, so the
    // broken lines fit the label.
    setTwoLineText(source, source->text(), kRowWidth - 14);
    column->addWidget(source);

    // The avatar widget wants a member, but a parked item may have none within reach, so one is
    // put together from the item's own display data.
    graph::Member stand;
    const auto registry = registryOf(container);
    const auto images = container.read(systems::activeAddressProvider);
    // The member's own id is used only if the item came from the active system; otherwise the
    // item's id takes its place, so an id from elsewhere is not taken for a member here. An item
    // without a source address compares unequal and counts as not local.
    const bool local = m_item.ref && images && m_item.sourceAddress == images->address.key();
    stand.id = local ? m_item.ref->id : m_item.id;
    stand.name = m_item.title();
    const QColor colour = sideDeckItemColor(m_item);
    m_colour = colour;
    // The colour below is always set, if need be to the default card colour; this flag tells
    // whether the item names one itself.
    stand.hasColor = !m_item.colorText().empty();
    stand.color = colour.rgba();
    stand.avatarUrl = m_item.avatarUrl();
    auto* avatar = new images::ui::MemberAvatar(stand, 38, false);
    avatar->setRing(2, QColor(colour.red(), colour.green(), colour.blue(), 204).rgba());
    QWidget* shown = avatar;
    // Only an item with a reference can be carried. Without one the plain avatar is added, which
    // has no drag and no tap handler of its own.
    if (m_item.ref) {
        widgets::CardDragSource::Options options;
        const SideDeckItem carried = m_item;
        // Captures a copy of the item, so the payload does not read the row. Its card is marked as
        // parked, which the panel's accept test refuses: a row dragged out cannot be dropped back
        // onto the panel as a new card.
        options.payload = [carried] {
            widgets::CardAction action;
            action.label = toQString(carried.title());
            action.color = sideDeckItemColor(carried);
            return widgets::Carried{.kind = widgets::CarryKind::Card,
                                    .card = parkedCardRefOf(carried),
                                    .containerId = {},
                                    .action = action};
        };
        options.longPressMenu = false;
        // The picture takes no taps itself: a tap on it opens the row's actions like one on
        // the rest of the row.
        options.tap = [self = QPointer<SideDeckItemRow>(this)] {
            if (self) (void)self->showActions();
        };
        shown = new widgets::CardDragSource(avatar, std::move(options), {}, clock, this);
        shown->setObjectName(QStringLiteral("sideDeckItemDrag:") + toQString(m_item.id));
        shown->setFixedSize(38, 38);
    }
    column->addWidget(shown, 0, Qt::AlignHCenter);
    auto* title = new QLabel(toQString(m_item.title()), this);
    title->setAlignment(Qt::AlignHCenter);
    widgets::setTextStyle(title, shell::TextRole::BodySmall, 12, 600);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    setTwoLineText(title, title->text(), kRowWidth - 14);
    column->addWidget(title);
    // Missing or empty pronouns give way to the tap hint, so this line has text in both cases.
    const auto pronouns = graph::textAt(m_item.snapshot, "pronouns");
    auto* second = new QLabel(
        pronouns && !pronouns->empty() ? toQString(std::string(*pronouns)) : tr("Tap for actions"),
        this);
    second->setAlignment(Qt::AlignHCenter);
    widgets::setTextStyle(second, shell::TextRole::LabelSmall, 10);
    widgets::setTextRole(second, widgets::TextColorRole::Tertiary);
    column->addWidget(second);
    column->addStretch(1);

    // A parked item glows softly in its colour, so what waits on the side deck stays in sight.
    if (widgets::lookNotifier().reducedMotion()) {
        // With reduced motion the glow stands at full strength and no tween is started. The
        // setting is read once, when the row is built.
        m_glow = 1;
    } else {
        startGlowLeg();
    }
}

// Runs one rise or fall of the glow and, at its end, turns the direction and starts the next from
// inside the callback, so the glow pulses for as long as the row exists.
void SideDeckItemRow::startGlowLeg() {
    m_glowTween.start(kGlowLegMs, [this](double progress) {
        // A falling leg runs the same path backwards: at progress 0.25 a rising leg stands at 0.25
        // and a falling one at 0.75. Each leg starts where the last one ended, so there is no
        // jump.
        const double way = m_glowRising ? progress : 1.0 - progress;
        m_glow = easeInOutCurve(way);
        update();
        if (progress >= 1.0) {
            m_glowRising = !m_glowRising;
            startGlowLeg();
        }
    });
}

void SideDeckItemRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1.5 is half the widest pen, 3, so the stroke is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Wide and faint outside, narrow and stronger inside: a glow without an effect pass.
    for (const auto& [width, strength] : {std::pair{3.0, 0.18}, std::pair{1.5, 0.45}}) {
        QColor ink = m_colour;
        // At half glow the outer ring has an alpha of 0.09 and the inner one 0.225; at 0 both
        // vanish.
        ink.setAlphaF(static_cast<float>(strength * m_glow));
        painter.setPen(QPen(ink, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 12, 12);
    }
}

void SideDeckItemRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row does nothing, so a press can be called off by moving away. Rows
    // that are shrinking out are disabled and get no mouse events.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        (void)showActions();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

CardMenu* SideDeckItemRow::showActions() {
    QPointer<SideDeckItemRow> self(this);
    // Looks up the parent chain instead of storing a panel pointer. A row placed outside a panel
    // gets null, and the entries that need the panel then do nothing.
    auto* panel = [this]() -> SideDeckPanel* {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* p = qobject_cast<SideDeckPanel*>(w)) return p;
        }
        return nullptr;
    }();
    QPointer<SideDeckPanel> owner(panel);
    // Entries run after this method has returned, by which time a rebuild may have replaced the
    // row. They therefore hold a copy of the item, a guarded pointer to the panel and the
    // container's address, and nothing of the row itself.
    const SideDeckItem item = m_item;
    const QString system = toQString(activeSystemName(m_container));
    state::Container* container = &m_container;
    std::vector<MenuSlot> entries;
    const auto entry = [](QString label, std::function<void()> run) {
        return MenuSlot(MenuAction{QIcon(), std::move(label), std::move(run), std::nullopt});
    };
    // Pasting, marking and converting are for cards; an item of another kind gets just the extract
    // and remove entries.
    const bool card = item.kind == SideDeckItemKind::Card;
    if (card) {
        entries.push_back(entry(tr("Clone into %1").arg(system), [owner, item] {
            if (owner) startDetached(owner->pasteWithMessage(item, false), "SideDeck", "clone");
        }));
        entries.push_back(entry(tr("Move into %1").arg(system), [owner, item] {
            if (owner) startDetached(owner->pasteWithMessage(item, true), "SideDeck", "move");
        }));
        // Offers only the mark the item does not have. The mark does not bind the two entries
        // above, which pass their own choice between cloning and moving.
        if (item.op == SideDeckOp::Copy) {
            entries.push_back(entry(tr("Mark as cut (paste moves)"), [container, item] {
                container->notifier(sideDeckProvider).setOp(item.id, SideDeckOp::Cut);
            }));
        } else {
            entries.push_back(entry(tr("Mark as copy (paste clones)"), [container, item] {
                container->notifier(sideDeckProvider).setOp(item.id, SideDeckOp::Copy);
            }));
        }
        entries.push_back(entry(tr("Convert to template…"), [owner, item] {
            if (owner) startDetached(owner->confirmConvert(item), "SideDeck", "convert");
        }));
    }
    const bool exportable = hasExportableRecords(std::vector<SideDeckItem>{item});
    entries.push_back(entry(tr("Extract just this as a file…"), [owner, item] {
        if (owner) startDetached(owner->extract(item), "SideDeck", "extract");
    }));
    entries.push_back(std::nullopt);
    entries.push_back(entry(tr("Remove from side deck"), [container, item] {
        container->notifier(sideDeckProvider).removeById(item.id);
    }));
    CardMenu* menu =
        showCardMenu(this, entries, mapToGlobal(rect().center()), toQString(item.title()));
    // The entry is found by its label, so this text must stay the same as the one used to create
    // it, or the entry would remain enabled. The reason goes into the label as well as the
    // tooltip, so it can be read without hovering.
    if (!exportable) {
        for (QAction* action : menu->entryActions()) {
            if (action->text() == tr("Extract just this as a file…")) {
                action->setEnabled(false);
                action->setToolTip(tr("This card has no record left to write out."));
                action->setText(action->text() + QStringLiteral(" — ") +
                                tr("This card has no record left to write out."));
            }
        }
    }
    return menu;
}

// ---- Panel --------------------------------------------------------------------------------

// The header row: a tap or a downward swipe closes the panel.
class PanelHeader : public QWidget {
public:
    explicit PanelHeader(SideDeckPanel* panel) : QWidget(panel), m_panel(panel) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates, so that the distance measured at release does not depend on where
        // the header itself stands.
        m_panel->m_pressAt = event->globalPosition();
        m_panel->m_pressTime = event->timestamp();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // At least 1 ms, so that a press and release with the same timestamp do not divide by
        // zero.
        const double seconds =
            std::max<quint64>(1, event->timestamp() - m_panel->m_pressTime) / 1000.0;
        const double dy = event->globalPosition().y() - m_panel->m_pressAt.y();
        // Up to 8 points of vertical travel counts as a tap. Beyond that only a downward swipe
        // faster than 80 points per second closes: 20 points in 200 ms is 100 and closes, 20
        // points in 500 ms is 40 and does not. An upward swipe has a negative speed and fails the
        // test.
        if (std::abs(dy) <= 8 || dy / seconds > 80) m_panel->close();
    }

private:
    SideDeckPanel* m_panel;
};

// Builds the fixed frame once; the badge and the strip are left to rebuild. The widget pointers
// that start as null are set in this body, before the provider binding is made. m_save starts as
// the file dialog function, and extract writes through it.
SideDeckPanel::SideDeckPanel(state::Container& container, Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_save(saveTextWithDialog),
      m_target(new widgets::CardDropTarget(this)),
      m_frame(new QWidget),
      m_badges(nullptr),
      m_extract(nullptr),
      m_clear(nullptr),
      m_collapse(nullptr),
      m_hint(nullptr),
      m_scroll(nullptr),
      m_exit(clock) {
    setObjectName(QStringLiteral("sideDeckPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_target);
    m_target->setContent(m_frame);
    // Takes member cards from anywhere but the side deck itself; a card that is already parked
    // would only be staged again.
    m_target->setAccept([](const widgets::Carried& carried) {
        return carried.kind == widgets::CarryKind::Card &&
               carried.card.ref.kind == graph::CardKind::Member &&
               carried.card.origin != widgets::CardOrigin::Parked;
    });
    m_target->setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
        return widgets::DropVerb{
            .label = tr("Park"), .rect = std::nullopt, .shape = widgets::VerbShape::Fill};
    });
    // Nothing is redrawn here: the drop changes the side deck's list, and the binding below
    // answers that with a rebuild.
    m_target->setOnDrop([this](const widgets::Carried& carried, const widgets::DropVerb&) {
        (void)addCardRefToSideDeck(m_container, carried.card.ref);
    });
    connect(m_target, &widgets::CardDropTarget::hoverChanged, this, [this] {
        const bool hovered = m_target->hover().has_value();
        // Only entering or leaving matters. Without this test, each further hover signal during a
        // drag would tear down the strip and build it again.
        if (hovered == m_hovered) return;
        // Has to be set before rebuild, which picks the hint's text by it, and before the repaint,
        // which picks the border.
        m_hovered = hovered;
        rebuild();
        update();
    });

    auto* column = new QVBoxLayout(m_frame);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);
    auto* header = new PanelHeader(this);
    header->setObjectName(QStringLiteral("sideDeckHeader"));
    header->setCursor(Qt::PointingHandCursor);
    header->setToolTip(tr("Collapse"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(header);
    icon->setPixmap(widgets::iconPixmap(widgets::IconKind::Layers,
                                        look(&shell::ThemeLook::textSecondary), 16,
                                        devicePixelRatioF()));
    row->addWidget(icon);
    auto* title = new QLabel(tr("SIDE DECK"), header);
    widgets::setTextStyle(title, shell::TextRole::LabelLarge, 12, 700, 1.5);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    row->addWidget(title);
    row->addStretch(1);
    m_badges = new QHBoxLayout();
    m_badges->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_badges);
    m_extract =
        iconButton(widgets::IconKind::Download, tr("Extract staged items to a file"), header);
    m_extract->setObjectName(QStringLiteral("sideDeckExtract"));
    // No single item is passed, which makes extract take the whole list.
    connect(m_extract, &QToolButton::clicked, this,
            [this] { startDetached(extract(std::nullopt), "SideDeck", "extract"); });
    row->addWidget(m_extract);
    m_clear = iconButton(widgets::IconKind::Delete, tr("Clear staged cards"), header);
    m_clear->setObjectName(QStringLiteral("sideDeckClear"));
    connect(m_clear, &QToolButton::clicked, this,
            [this] { m_container.notifier(sideDeckProvider).clear(); });
    row->addWidget(m_clear);
    m_collapse = iconButton(widgets::IconKind::ExpandMore, tr("Collapse"), header);
    m_collapse->setObjectName(QStringLiteral("sideDeckCollapse"));
    connect(m_collapse, &QToolButton::clicked, this, [this] { close(); });
    row->addWidget(m_collapse);
    column->addWidget(header);

    m_hint = new QLabel(m_frame);
    m_hint->setObjectName(QStringLiteral("sideDeckHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setFixedHeight(kBodyHeight);
    widgets::setTextRole(m_hint, widgets::TextColorRole::Secondary);
    column->addWidget(m_hint);
    m_scroll = new QScrollArea(m_frame);
    m_scroll->setObjectName(QStringLiteral("sideDeckStrip"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFixedHeight(kBodyHeight + 14);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the surface painted by the panel's paintEvent show through behind the tiles.
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    // Bound last, since rebuild uses the badge row, buttons, hint and scroll area made above.
    // Besides the side deck's own list, it follows loaded systems, graph edits, the viewed system
    // and imported avatars, because the conflict and template tiles are drawn from those.
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, sideDeckProvider, systems::registryVersionProvider,
                       systems::graphVersionProvider, systems::viewAddressProvider,
                       systems::webImportedAvatarsProvider);
}

// The rows of items still on the side deck. Rows that are shrinking out are children of the same
// strip, so they have to be filtered out by pointer.
std::vector<SideDeckItemRow*> SideDeckPanel::rows() const {
    if (!m_strip) return {};
    std::vector<SideDeckItemRow*> out;
    for (SideDeckItemRow* row : m_strip->findChildren<SideDeckItemRow*>()) {
        if (std::find(m_leavingRows.begin(), m_leavingRows.end(), row) == m_leavingRows.end())
            out.push_back(row);
    }
    return out;
}

// A row can be deleted together with its strip while its entry is still in the list, hence the
// test.
std::vector<SideDeckItemRow*> SideDeckPanel::leavingRows() const {
    std::vector<SideDeckItemRow*> out;
    for (const auto& row : m_leavingRows) {
        if (row) out.push_back(row);
    }
    return out;
}

// Compares the new list with the one from the previous rebuild, by id, and records what has gone.
// An item whose mark or data changed keeps its id and so does not count as leaving.
void SideDeckPanel::noteLeaving(const std::vector<SideDeckItem>& items) {
    const auto holds = [&items](const std::string& id) {
        return std::any_of(items.begin(), items.end(),
                           [&id](const SideDeckItem& item) { return item.id == id; });
    };
    // An item back on the side deck is no longer leaving.
    std::erase_if(m_leaving, [&holds](const Leaving& leaving) { return holds(leaving.item.id); });
    bool started = false;
    for (size_t i = 0; i < m_shownItems.size(); ++i) {
        const SideDeckItem& shown = m_shownItems[i];
        if (holds(shown.id)) continue;
        // Keeps the item itself, as the list no longer has it, along with its old position. If A,
        // B, C becomes A, C, then B is stored with index 1 and the full value 1.
        m_leaving.push_back({shown, i, m_clock.nowMs(), 1});
        started = true;
    }
    // Done even if nothing left, because the next call compares against this list. It has to
    // follow the loop, which still reads the old one.
    m_shownItems = items;
    if (!started) return;
    // Under reduced motion the rows go at once.
    const int ms = widgets::lookNotifier().reducedMotion() ? 0 : kExitMs;
    if (ms == 0) {
        // Also drops entries whose exit was already running, so nothing is left half shrunk.
        m_leaving.clear();
        return;
    }
    // One tween drives all exits, while each entry has its own start time, so a later removal does
    // not set back rows that are already shrinking.
    m_exit.start(ms, [this](double progress) { stepLeaving(progress); });
}

void SideDeckPanel::stepLeaving(double progress) {
    const int64_t now = m_clock.nowMs();
    for (Leaving& leaving : m_leaving) {
        const double run = static_cast<double>(now - leaving.startMs) / kExitMs;
        // The tween's end puts every entry at exactly 0. Worked out from the clock alone, a value
        // could stay just above 0 and its row would remain in the strip.
        leaving.value = progress >= 1.0 ? 0.0 : std::clamp(1.0 - run, 0.0, 1.0);
    }
    if (progress < 1.0) {
        // Pairs rows with entries by position, which holds because rebuild fills m_leavingRows in
        // the order of m_leaving. The bounds and the null test cover rows that are missing or
        // already gone.
        for (size_t i = 0; i < m_leavingRows.size() && i < m_leaving.size(); ++i) {
            if (m_leavingRows[i]) applyLeaving(m_leavingRows[i], m_leaving[i].value);
        }
        return;
    }
    // The exit has ended: the strip keeps only the entries whose value is above 0.
    const bool dropped = std::erase_if(m_leaving, [](const Leaving& l) { return l.value <= 0; });
    // The rebuild makes a strip without the finished rows and, if they were the last content,
    // brings the hint back. The item list is unchanged, so it starts no new exit by itself.
    if (dropped) rebuild();
}

void SideDeckPanel::applyLeaving(SideDeckItemRow* row, double value) const {
    // Eased on the way out, so the strip closes up gently.
    const double eased = 1.0 - (1.0 - value) * (1.0 - value);
    row->setFixedWidth(static_cast<int>(std::lround(kRowWidth * eased)));
    row->setVisible(value > 0);
}

QSize SideDeckPanel::sizeHint() const { return m_frame->sizeHint(); }

// A minimum width of 0 lets a layout make the panel narrower than its content, which the strip
// meets by scrolling. The height may not shrink.
QSize SideDeckPanel::minimumSizeHint() const { return {0, m_frame->sizeHint().height()}; }

// Stands in for QWidget::close() when called on the panel: it sets the shared open flag to false
// and neither hides nor deletes the widget here.
void SideDeckPanel::close() { m_container.notifier(sideDeckTrayOpenProvider).set(false); }

void SideDeckPanel::rebuild() {
    const auto& items = m_container.read(sideDeckProvider);
    // Must come before the test for emptiness below, which counts the leaving items.
    noteLeaving(items);
    const auto conflicts = loadedConflictMembers(m_container);
    const auto templates = sideDeckTemplateMembers(m_container);

    // The deletion waits for the event loop, so a handler of the old badge that led to this
    // rebuild can still finish.
    if (m_badge) m_badge->deleteLater();
    if (!conflicts.empty()) {
        auto* badge = new members::ui::RejectAllConflictsButton(m_container, conflicts);
        m_badges->addWidget(badge);
        m_badge = badge;
    }
    m_extract->setVisible(!items.empty());
    m_clear->setVisible(!items.empty());
    const bool exportable = hasExportableRecords(items);
    // The button stays visible but disabled when items are staged and none has a record to write;
    // its name and tooltip then say why.
    m_extract->setEnabled(exportable);
    m_extract->setAccessibleName(exportable ? tr("Extract staged items to a file")
                                            : tr("Nothing staged can be written out"));
    m_extract->setToolTip(m_extract->accessibleName());

    // Leaving items count as content, so after the last item is removed the strip stays until its
    // row has shrunk away, and only then does the hint appear.
    const bool empty = items.empty() && conflicts.empty() && templates.empty() && m_leaving.empty();
    m_leavingRows.clear();
    m_hint->setVisible(empty);
    m_scroll->setVisible(!empty);
    m_hint->setText(
        m_hovered ? tr("Drop to stage this card")
                  : tr("Drag cards here to stage moves, clones, and merges between systems."));
    if (empty) {
        // Nothing is left to show: the last strip goes rather than standing hidden.
        if (QWidget* last = m_scroll->takeWidget()) last->deleteLater();
        // A null strip is what makes rows() return an empty list.
        m_strip = nullptr;
        return;
    }
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPointer<SideDeckPanel> self(this);
    // Order in the strip: conflicts, then templates, then parked items. The handlers copy the
    // address and ids they need, as the entries here are local to this call. The address is empty
    // for a viewed system that the registry does not hold.
    for (const auto& entry : conflicts) {
        const auto address = entry.systemAddress;
        const std::string id = entry.member.id;
        auto* tile = new members::ui::FieldConflictTile(entry, [self, address, id] {
            if (!self) return;
            auto scope =
                self->m_container.notifier(systems::syncNotifierProvider).scopeFor(address);
            auto* sheet = new members::ui::FieldConflictResolverSheet(scope, id, self->window());
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        });
        row->addWidget(tile);
    }
    for (const auto& member : templates) {
        const std::string id = member.id;
        const QString name = toQString(
            member.displayName && !member.displayName->empty() ? *member.displayName : member.name);
        auto use = [self, id]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto service =
                self->m_container.notifier(systems::syncNotifierProvider).memberService();
            // There are three outcomes: an id in `made` leads to the new member's edit page, a
            // stored failure gives an error sentence built from it, and neither of the two means
            // that the template was no longer there.
            std::optional<std::string> made;
            std::exception_ptr failure;
            try {
                auto making = createMemberFromTemplate(service, id);
                made = co_await std::move(making);
            } catch (...) {
                failure = std::current_exception();
                logError("SideDeck", "using a template failed: " + errorMessage(failure));
            }
            if (!self) co_return;
            if (!made) {
                // Nothing made without an error: the template went away while the panel showed it.
                widgets::showFailureSnackBar(
                    self,
                    failure ? toQString(shell::friendlyErrorSentence(failure, "use that template"))
                            : tr("Couldn't use that template — it is no longer in this "
                                 "system, so no member was made."));
                co_return;
            }
            self->close();
            navigate(self, shell::memberEditLocation(*made));
        };
        auto actions = [self, id, name] {
            if (!self) return;
            std::vector<MenuSlot> entries;
            entries.push_back(MenuAction{QIcon(), tr("Edit template"),
                                         [self, id] {
                                             if (!self) return;
                                             self->close();
                                             navigate(self, shell::memberEditLocation(id));
                                         },
                                         std::nullopt});
            entries.push_back(MenuAction{
                QIcon(), tr("Delete template"),
                [self, id, name] {
                    if (!self) return;
                    // The panel, id and name go in as parameters because a coroutine keeps those
                    // in its own frame. Captures would belong to the temporary lambda, which is
                    // gone while the question is still open.
                    startDetached(
                        [](QPointer<SideDeckPanel> panel, std::string memberId,
                           QString shown) -> QCoro::Task<void> {
                            auto asking = widgets::askBeforeDelete(
                                panel,
                                {QStringLiteral("sideDeckDeleteTemplate"), tr("Delete template?"),
                                 tr("Delete “%1”? Members already made from it are "
                                    "unchanged.")
                                     .arg(shown),
                                 tr("Cancel"), tr("Delete")});
                            const bool yes = co_await std::move(asking);
                            // The panel may have been destroyed while the dialog was open, so a
                            // yes alone is not enough to go on.
                            if (!yes || !panel) co_return;
                            auto scope = panel->m_container.notifier(systems::syncNotifierProvider)
                                             .scopeFor();
                            startReported(panel, members::deleteMember(scope, memberId),
                                          "delete the template");
                        }(self, id, name),
                        "SideDeck", "delete template");
                },
                widgets::currentThemeLook().danger});
            (void)showCardMenu(self, entries, std::nullopt, name);
        };
        row->addWidget(new members::ui::MemberTemplateTile(member, use, actions));
    }
    // The number of conflict and template tiles, which is where the parked items begin. Stored
    // leaving positions count from the first item, so this is added to them.
    const int first = row->count();
    for (const auto& item : items) row->addWidget(new SideDeckItemRow(m_container, item, m_clock));
    // A removed item's row stays where it stood while it shrinks away; it takes no taps.
    for (const Leaving& leaving : m_leaving) {
        auto* gone = new SideDeckItemRow(m_container, leaving.item, m_clock);
        gone->setEnabled(false);
        // Starts at the entry's current value, so a rebuild in the middle of an exit goes on from
        // the same width instead of starting over.
        applyLeaving(gone, leaving.value);
        // For A, B, C, D with B and C removed and no tiles before them, the strip holds A, D; B
        // goes in at 1 and C at 2, which restores the old order. The upper bound covers a list
        // that has since become shorter than the stored index.
        row->insertWidget(std::min(first + static_cast<int>(leaving.index), row->count()), gone);
        m_leavingRows.emplace_back(gone);
    }
    // Takes up the spare width, so a few tiles stay together at the left.
    row->addStretch(1);
    m_scroll->setWidget(strip);  // the old strip goes
    m_strip = strip;
}

QCoro::Task<void> SideDeckPanel::pasteWithMessage(SideDeckItem item, bool move) {
    QPointer<SideDeckPanel> self(this);
    const auto registry = registryOf(m_container);
    // Without an active system there is nowhere to paste, and the request ends without a message.
    if (!registry || !registry->activeAddress()) co_return;
    const auto target = *registry->activeAddress();
    // Read before the wait, so the message names the system the card was sent to even if another
    // one becomes active meanwhile.
    const QString system = toQString(activeSystemName(m_container));
    SideDeckPasteResult result = SideDeckPasteResult::Failed;
    std::exception_ptr failure;
    try {
        auto pasting = pasteSideDeckItem(m_container, std::move(item), target, move);
        result = co_await std::move(pasting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The paste itself may finish after the panel is gone; then just the message is dropped.
    if (!self) co_return;
    // An exception and a Failed result are told apart: the first is logged and shown with its
    // reason, the second gets its fixed sentence from pasteMessage.
    if (failure) {
        const QString sentence =
            (move ? tr("Couldn't move the card — %1") : tr("Couldn't clone the card — %1"))
                .arg(reasonOf(failure));
        logError("SideDeck", sentence.toStdString());
        widgets::showFailureSnackBar(this, sentence);
        co_return;
    }
    const QString text = pasteMessage(result, move, system);
    if (result == SideDeckPasteResult::Ok) {
        widgets::showAppSnackBar(this, text);
    } else {
        widgets::showFailureSnackBar(this, text);
    }
}

QCoro::Task<void> SideDeckPanel::confirmConvert(SideDeckItem item) {
    QPointer<SideDeckPanel> self(this);
    // The checks from here to the node's type each end the request without a message. Converting
    // needs a card whose source system has a store and still holds the member.
    if (!item.ref || !item.sourceAddress) co_return;
    const auto address = systems::WillowAddress::parseKey(*item.sourceAddress);
    const auto registry = registryOf(m_container);
    if (!address || !registry) co_return;
    const auto store = registry->storeFor(*address);
    if (!store) co_return;
    const auto node = store->nodeById(item.ref->id);
    if (!node || node->type != graph::NodeType::Member) co_return;
    // Used only to word the warning. One front event naming the member is enough, so the search
    // stops at the first hit; events without a list of member ids are skipped.
    bool history = false;
    for (const auto& event : store->nodesOfType(graph::NodeType::FrontEvent)) {
        const auto it = event.properties.json().find("memberIds");
        if (it != event.properties.json().end() && it->is_array() &&
            std::find(it->begin(), it->end(), Json(item.ref->id)) != it->end()) {
            history = true;
            break;
        }
    }
    const auto pkId = graph::textAt(node->properties.json(), "pkId");
    const bool linked = pkId && !pkId->empty();
    const auto& words = m_container.read(terminologyProvider);
    const QString text =
        convertWarning(history, linked, words.flowLabel, words.memberWordLower(), words.deckLabel) +
        QStringLiteral("\n\n") + tr("Are you sure?");
    auto asking = widgets::askBeforeDelete(
        this, {QStringLiteral("sideDeckConvert"), tr("Convert to template?"), text, tr("Cancel"),
               tr("Yes, convert")});
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    try {
        // The container is reached through the panel, so this may only run after the check above
        // that the panel still exists.
        auto service = m_container.notifier(systems::syncNotifierProvider).memberService();
        auto converting = convertMemberToTemplate(service, item.ref->id, *address);
        (void)co_await std::move(converting);
    } catch (...) {
        const QString sentence = tr("Couldn't convert the card to a template — %1")
                                     .arg(reasonOf(std::current_exception()));
        logError("SideDeck", sentence.toStdString());
        // The panel can also go away during the conversion, so it is tested again; the failure has
        // been logged either way.
        if (self) widgets::showFailureSnackBar(self, sentence);
        co_return;
    }
    if (!self) co_return;
    // Removed only after the conversion has succeeded; if it fails, the card stays parked and can
    // be tried again.
    m_container.notifier(sideDeckProvider).removeById(item.id);
}

// Writes the given item, or the whole side deck when there is none. Nothing is awaited here, so
// the file dialog and the writing run within the call.
QCoro::Task<void> SideDeckPanel::extract(std::optional<SideDeckItem> only) {
    Clock* clock = m_container.read(systems::clockProvider);
    // Without a clock the time is 0, which then goes into both the exported text and the file
    // name.
    const int64_t now = clock ? clock->nowMs() : 0;
    const auto items = only ? std::vector<SideDeckItem>{*only} : m_container.read(sideDeckProvider);
    const auto text = sideDeckToPortableJson(items, now);
    // No text means there was nothing to write out, so no dialog opens.
    if (!text) co_return;
    const QString name =
        toQString(sideDeckExtractFileName(only ? "tambrel_extract_" : "tambrel_side_deck_", now));
    const QString title =
        only ? tr("Extract %1").arg(toQString(only->title())) : tr("Extract side deck");
    // A cancelled dialog returns false, which is ignored, since it needs no message. Failed writes
    // arrive as exceptions and are logged and shown.
    try {
        (void)m_save(this, title, name, *text);
    } catch (...) {
        const QString sentence =
            tr("Could not extract: %1").arg(reasonOf(std::current_exception()));
        logError("SideDeck", sentence.toStdString());
        widgets::showFailureSnackBar(this, sentence);
    }
    co_return;
}

void SideDeckPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the 1-point border on whole pixels at the top and sides; the
    // bottom edge needs none, as no line is drawn there.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
    QPainterPath path;
    // The shape reaches 20 below the widget, as much as the corner radius, so its lower corners
    // fall outside and the panel meets the bottom edge with straight sides.
    path.addRoundedRect(box.adjusted(0, 0, 0, 20), 20, 20);
    p.fillPath(path, look(&shell::ThemeLook::surfaceHigh));
    p.setPen(QPen(m_hovered ? look(&shell::ThemeLook::accent) : look(&shell::ThemeLook::border),
                  m_hovered ? 2 : 1));
    p.setClipRect(rect());
    p.drawPath(path);
}

}  // namespace tambrel::deck::ui
