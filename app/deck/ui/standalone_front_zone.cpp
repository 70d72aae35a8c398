/*
 * Builds the zone's widgets once and keeps them in step with the providers. refresh() is the one
 * place that reads the state and hands it to the header, strip, status chip and editor; it runs at
 * the end of construction, on provider changes and whenever editing starts or stops. Taps don't
 * touch the widgets directly: they write to a provider, stage a front change or call setEditing(),
 * and the display follows through refresh().
 */
#include "deck/ui/standalone_front_zone.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <optional>
#include <set>
#include <string>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/drop_painters.h"
#include "deck/ui/front_status_field.h"
#include "deck/ui/fronters_section_header.h"
#include "deck/ui/fronting_member_strip.h"
#include "deck/ui/member_actions_menu.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

// The dashed line under the status, in the look's border colour.
class DashedRule final : public QWidget {
public:
    explicit DashedRule(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("deckStatusRule"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The border colour is read at paint time, so a repaint is all a new look needs.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        DashedRulePainter{widgets::toQColor(widgets::currentThemeLook().border)}.paint(
            p, QSizeF(size()));
    }
};

// The live front's status under the front zone: an edit mark, then the status in italics on one
// line, cut with an ellipsis, in a rounded box on the surface colour.
class StatusChipBox final : public QWidget {
public:
    StatusChipBox() {
        setObjectName(QStringLiteral("deckStatusChipBox"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
                qOverload<>(&QWidget::update));
    }
    void setStatus(const QString& status) {
        m_status = status;
        // sizeHint() depends on the text, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] QFont textFont() const {
        QFont f = font();
        f.setPixelSize(12);
        f.setItalic(true);
        return f;
    }
    // Padding, a 12 pixel icon, a gap of 6, the text, padding: a text 100 wide asks for 138.
    // shownText() and paintEvent() subtract the same 38, so a change to one of these sums must be
    // made in all three.
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetrics metrics(textFont());
        return {kPadding + 12 + 6 + metrics.horizontalAdvance(m_status) + kPadding,
                std::max(12, metrics.height()) + 2 * 6};
    }
    // Leaves 24 for the text, 62 in all, so a long status can shrink and be cut rather than force
    // the zone wider.
    [[nodiscard]] QSize minimumSizeHint() const override {
        return {kPadding * 2 + 12 + 6 + 24, sizeHint().height()};
    }
    // The status as drawn in the given width.
    [[nodiscard]] QString shownText() const {
        // At widths under 38 the room would go negative, so it stops at 0.
        const int room = std::max(0, width() - kPadding * 2 - 12 - 6);
        return QFontMetrics(textFont()).elidedText(m_status, Qt::ElideRight, room);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        p.setPen(Qt::NoPen);
        p.setBrush(widgets::toQColor(look.surface));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const QColor ink = widgets::toQColor(look.textSecondary);
        p.drawPixmap(QPointF(kPadding, (height() - 12) / 2.0),
                     widgets::iconPixmap(widgets::IconKind::Edit, ink, 12, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(textFont());
        p.drawText(QRectF(kPadding + 12 + 6, 0, width() - kPadding * 2 - 12 - 6, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, shownText());
    }

private:
    static constexpr int kPadding = 10;
    QString m_status;
};

// Gives an empty set while there is no data, so callers can't tell "not loaded" from "nobody
// fronts".
std::set<std::string> currentFronterIds(state::Container& container) {
    std::set<std::string> ids;
    const auto current = container.read(fronts::currentFrontersProvider);
    if (current.hasData()) {
        for (const auto& m : current.value()) ids.insert(m.id);
    }
    return ids;
}

// The custom status of the live front event, if any.
std::optional<std::string> liveStatus(state::Container& container) {
    const auto history = container.read(fronts::frontHistoryProvider);
    // While a new history is read, the last one answers.
    if (history.hasError() || !history.previous()) return std::nullopt;
    for (const auto& event : *history.previous()) {
        // The first event without an end decides, even when it has no status of its own; later
        // events are not looked at.
        if (!event.end) return event.customStatus;
    }
    return std::nullopt;
}

std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

}  // namespace

StandaloneFrontZone::StandaloneFrontZone(state::Container& container, Clock& clock, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("standaloneFrontZone"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The word starts empty because refresh() sets it from the terminology. The tap only flips the
    // provider, and the binding below then redraws the zone.
    m_header = new FrontersSectionHeader(QString(), true, false, [this] {
        const bool expanded = m_container.read(deckFrontZoneExpandedProvider);
        m_container.notifier(deckFrontZoneExpandedProvider).set(!expanded);
    });
    m_header->setObjectName(QStringLiteral("deckFrontersHeader"));
    // The title lines up with the cards and the divider below it, 16 in from the edge (the
    // header draws its text 2 in).
    auto* headerRow = new QHBoxLayout();
    headerRow->setContentsMargins(14, 0, 16, 0);
    headerRow->addWidget(m_header);
    column->addLayout(headerRow);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The strip's callbacks hold this guarded pointer, so one that runs after the zone is gone
    // does nothing.
    QPointer<StandaloneFrontZone> self(this);
    FrontingMemberStrip::Actions actions;
    actions.open = [self](const std::string& id) {
        if (!self) return;
        const auto viewed = self->m_container.read(systems::viewAddressProvider);
        const auto active = self->m_container.read(systems::activeAddressProvider);
        if (shell::Router* router = widgets::routerOf(self))
            router->push(memberRoute(id, true, keyOf(viewed), keyOf(active)));
    };
    actions.toggleFront = [self](const std::string& id) {
        if (!self) return;
        // Asks who fronts at the moment of the tap, from the live front and not the preview: a
        // member who is only staged to join counts as not fronting here.
        const bool fronting = currentFronterIds(self->m_container).contains(id);
        const FrontActionMode mode = self->m_container.read(frontActionModeProvider);
        startReported(self, fronts::toggleFrontStaged(self->m_container, id, fronting, mode),
                      "change the front");
    };
    // Everyone in the strip fronts once the staged changes are in: the menu offers the fronting
    // member's entries (status, remove).
    actions.moreActions = [self](const std::string& id, QPoint global) {
        if (!self) return;
        MemberMenuOptions menu;
        menu.globalPosition = global;
        showMemberActionsMenuFor(self, self->m_container, id, true, menu);
    };
    m_strip = new FrontingMemberStrip(clock, std::move(actions), {}, m_body);
    body->addWidget(m_strip);
    m_statusBox = new StatusChipBox();
    // The accessible name is left empty here; refresh() fills it in with the status.
    auto* chip = new widgets::LabeledTapSurface(
        QString(), m_statusBox, [this] { setEditing(true); }, m_body);
    chip->setObjectName(QStringLiteral("deckStatusChip"));
    chip->setRadius(8);
    m_chip = chip;
    auto* chipRow = new QHBoxLayout();
    chipRow->setContentsMargins(16, 0, 16, 0);
    // Left alignment keeps the chip at its own width instead of stretching it across the row.
    chipRow->addWidget(m_chip, 0, Qt::AlignLeft);
    body->addLayout(chipRow);
    body->addSpacing(8);
    auto* divider = new DashedRule(m_body);
    auto* inset = new QHBoxLayout();
    inset->setContentsMargins(16, 0, 16, 0);
    inset->addWidget(divider);
    body->addLayout(inset);
    column->addWidget(m_body);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // These are the six providers that refresh() reads, directly or through the helpers above. A
    // new read there needs its provider added here, or the zone won't follow its changes.
    binding->rebuildOn([this] { refresh(); }, previewFrontersProvider,
                       fronts::currentFrontersProvider, fronts::stagedFrontChangesProvider,
                       deckFrontZoneExpandedProvider, fronts::frontHistoryProvider,
                       terminologyProvider);
    refresh();
}

void StandaloneFrontZone::setEditing(bool editing) {
    m_editing = editing;
    refresh();
}

void StandaloneFrontZone::refresh() {
    const std::vector<graph::Member> preview = m_container.read(previewFrontersProvider);
    const fronts::StagedFrontChanges staged = m_container.read(fronts::stagedFrontChangesProvider);
    // The preview alone isn't enough: when every fronter is staged to leave it is empty, yet the
    // zone must stay up to show those removals.
    const bool anyone = !preview.empty() || !currentFronterIds(m_container).empty();
    setVisible(anyone);
    const bool expanded = m_container.read(deckFrontZoneExpandedProvider);
    m_header->setWord(toQString(m_container.read(terminologyProvider).frontPlural));
    m_header->setExpanded(expanded);
    m_header->setStaged(!staged.empty());
    // Folding only hides the body. An open editor stays alive inside it and is there again when
    // the zone opens.
    m_body->setVisible(anyone && expanded);
    m_strip->setMembers(preview, staged);
    const std::optional<std::string> status = liveStatus(m_container);
    if (m_editing) {
        if (!m_editor) {
            QPointer<StandaloneFrontZone> self(this);
            m_editor = new FrontStatusField(m_container, status, [self] {
                if (self) self->setEditing(false);
            });
            // The body holds the strip at 0, the chip row at 1 and the 8 pixel gap at 2, so the
            // editor lands right under the chip row. Adding an item above the gap means changing
            // this index. Inserting also gives the editor its parent, as it is made without one.
            static_cast<QVBoxLayout*>(m_body->layout())->insertWidget(2, m_editor);
        } else {
            // The editor is kept across refreshes and only told the new status, not made anew.
            m_editor->setInitialStatus(status);
        }
    } else if (m_editor) {
        // Closing can be asked for by the editor's own callback, so it must not be deleted while
        // its code is still running. Hiding takes it out of the layout at once, and clearing the
        // pointer lets the next edit make a new one.
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    const QString shown = toQString(status.value_or(std::string()));
    // The member is a plain QWidget because StatusChipBox is local to this file; the constructor
    // puts nothing else in it, which makes the cast valid.
    static_cast<StatusChipBox*>(m_statusBox)->setStatus(shown);
    // Both values go in through one arg() call, so a "%1" typed into a status stays plain text.
    m_chip->setAccessibleName(
        tr("Edit %1 status: %2")
            .arg(toQString(m_container.read(terminologyProvider).frontWordLower()), shown));
    // An empty status counts as none, and the chip gives way to the editor, so the two never show
    // together.
    m_chip->setVisible(!m_editing && status && !status->empty());
}

}  // namespace tambrel::deck::ui
