/*
 * Turns a front event, a time or a member into ready-made Qt widgets, reading the current look and
 * formatting the texts while each one is built. The live state picks colours and wording
 * throughout, with liveTextColor() and setLiveText() shared by the texts that show it.
 * FrontTimeFieldRow and MemberFrontEventRow can also change after construction: setValue()
 * rewrites the field's text, colours and spoken name, and retime() rewrites the row's duration.
 * The field row further keeps an optional control aligned with a slot inside its box through an
 * event filter. Member rows end in a tap that looks up the router and pushes the member's
 * location.
 */
#include "fronts/ui/front_event_pieces.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/preferences/terminology.h"
#include "core/text.h"
#include "fronts/front_time_format.h"
#include "images/ui/member_avatar.h"
#include "shell/location.h"
#include "shell/router.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::fronts::ui {

namespace {

// The disc is a square frame whose corner radius is half its side: a size of 10 gives a radius of
// 5 px. The division is on integers, so an even size is needed for an exact circle.
QFrame* dot(int size, shell::Argb color, bool glow, QWidget* parent) {
    auto* d = new QFrame(parent);
    d->setObjectName(QStringLiteral("frontDot"));
    d->setFixedSize(size, size);
    d->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px; border: none;")
                         .arg(widgets::cssColor(color))
                         .arg(size / 2));
    if (glow) {
        auto* effect = new QGraphicsDropShadowEffect(d);
        // With no offset the shadow spreads evenly on each side and reads as a halo, not as a
        // shadow cast one way.
        effect->setOffset(0, 0);
        effect->setBlurRadius(8);
        effect->setColor(widgets::toQColor(color));
        // The frame takes ownership of the effect, and a widget holds one graphics effect at a
        // time: setting another here would delete this one.
        d->setGraphicsEffect(effect);
    }
    return d;
}

// The marker of a recent front: a disc in the live colour with a ring of 1.5 for a live event,
// else in the member's colour, darkened a little, at 80 %.
class RecentFrontMarker : public QWidget {
public:
    // The colour is settled here once, so a marker keeps it until a new marker is built. The
    // member's colour is ignored for a live event.
    RecentFrontMarker(bool live, shell::Argb memberColor, QWidget* parent)
        : QWidget(parent),
          m_live(live),
          m_color(live ? widgets::currentThemeLook().live : shell::darkenColor(memberColor, 0.1)) {
        setObjectName(QStringLiteral("frontDot"));
        setFixedSize(8, 8);
        // These properties mirror what paintEvent() draws, but painting does not read them. A
        // change to the opacity or the ring width has to be made in both places.
        setProperty("markerColor", static_cast<uint>(m_color));
        setProperty("markerOpacity", live ? 1.0 : 0.8);
        setProperty("markerRing", live ? 1.5 : 0.0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = widgets::toQColor(m_color);
        // Multiplying keeps any transparency the colour already has: an alpha of 0.5 becomes 0.4,
        // where setting 0.8 outright would make it more opaque.
        if (!m_live) fill.setAlphaF(fill.alphaF() * 0.8);
        p.setBrush(fill);
        if (m_live) {
            p.setPen(QPen(widgets::toQColor(m_color), 1.5));
            // A pen is centred on its outline, so half of the 1.5 falls outside it. Insetting the
            // 8 px square by 0.75 leaves an outline 6.5 wide, and the ring then reaches exactly to
            // the widget's edge; without the inset its outer half would be clipped.
            p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        } else {
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(rect()));
        }
    }

private:
    bool m_live;
    shell::Argb m_color;
};

// The live colour as text: on a light look it is darkened enough to read on the background.
shell::Argb liveTextColor() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    return look.isDark() ? look.live : shell::darkenColor(look.live, 0.25);
}

// The colour goes into the style sheet as a fixed value, so the label does not follow a later
// change of look unless this is called again, as FrontTimeFieldRow does through setValue().
void setLiveText(QWidget* label) {
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(widgets::cssColor(liveTextColor())));
}

QLabel* valueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::BodyLarge, 16);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    // Lets the reader select and copy a date or duration with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

QLabel* frontSectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("frontSectionLabel"));
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, 600, 1.5);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// ---- FrontEventHeaderRow ------------------------------------------------------------------

FrontEventHeaderRow::FrontEventHeaderRow(const graph::FrontEvent& event, const Terminology& words,
                                         shell::Argb color, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frontEventHeaderRow"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The glow and the live colour go together; the event's own colour is used only for a past
    // event.
    row->addWidget(dot(10, event.isLive ? look.live : color, event.isLive, this), 0,
                   Qt::AlignVCenter);
    m_state = new QLabel(event.isLive ? tr("LIVE") : tr("PAST"), this);
    m_state->setObjectName(QStringLiteral("frontEventState"));
    widgets::setTextStyle(m_state, shell::TextRole::LabelLarge, 13, 700, 2);
    if (event.isLive) {
        setLiveText(m_state);
    } else {
        widgets::setTextRole(m_state, widgets::TextColorRole::Secondary);
    }
    row->addWidget(m_state);
    const QString word = toQString(words.frontWordUpper());
    // The prefix depends on the number of member ids alone: with the word "FRONT", two ids give
    // "CO-FRONT", while one id or none gives "FRONT".
    m_chip = new QLabel(event.memberIds.size() >= 2 ? tr("CO-") + word : word, this);
    m_chip->setObjectName(QStringLiteral("frontEventKindChip"));
    widgets::setTextStyle(m_chip, shell::TextRole::LabelSmall, 11, 600, 1.5);
    m_chip->setContentsMargins(8, 3, 8, 3);
    widgets::setTextRole(m_chip, widgets::TextColorRole::Primary);
    // The id selector limits the border to the chip itself. It must match the object name set
    // above, or the border disappears.
    m_chip->setStyleSheet(QStringLiteral("#frontEventKindChip { border: 1px solid %1; "
                                         "border-radius: 6px; }")
                              .arg(widgets::cssColor(look.border)));
    row->addWidget(m_chip);
    // The stretch takes the spare width, which keeps the dot, state and chip together at the
    // leading edge.
    row->addStretch(1);
}

// ---- FrontEventTimesBlock -----------------------------------------------------------------

FrontEventTimesBlock::FrontEventTimesBlock(const graph::FrontEvent& event, graph::Instant now,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frontEventTimesBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(frontSectionLabel(tr("STARTED"), this));
    column->addWidget(valueLabel(toQString(formatEventDateTime(event.start)), this));
    column->addSpacing(12);
    // This heading follows isLive, while the value below follows whether an end is set. A live
    // event with an end therefore shows "ENDS" over that date, and one without shows "ENDS" over
    // "ongoing".
    m_endLabel = frontSectionLabel(event.isLive ? tr("ENDS") : tr("ENDED"), this);
    column->addWidget(m_endLabel);
    if (event.end) {
        m_endValue = valueLabel(toQString(formatEventDateTime(*event.end)), this);
    } else {
        // The value stands alone under its label, without the separators of a spoken line.
        m_endValue = valueLabel(tr("ongoing"), this);
        setLiveText(m_endValue);
    }
    m_endValue->setObjectName(QStringLiteral("frontEventEnd"));
    column->addWidget(m_endValue);
    column->addSpacing(12);
    column->addWidget(frontSectionLabel(tr("DURATION"), this));
    // Worked out once for the given `now`. The block keeps neither the event nor the time, so a
    // later update has to go through duration() or a new block.
    m_duration = valueLabel(toQString(formatEventDuration(frontEventDuration(event, now))), this);
    m_duration->setObjectName(QStringLiteral("frontEventDuration"));
    column->addWidget(m_duration);
}

// ---- FrontTimeFieldRow --------------------------------------------------------------------

FrontTimeFieldRow::FrontTimeFieldRow(const QString& label, std::function<void()> onTap,
                                     QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("frontTimeFieldRow"));
    m_box = new QFrame;
    m_box->setObjectName(QStringLiteral("frontTimeFieldBox"));
    auto* inside = new QHBoxLayout(m_box);
    inside->setContentsMargins(14, 12, 12, 12);
    inside->setSpacing(8);
    auto* name = new QLabel(label, m_box);
    // A fixed width makes the values of stacked rows start at the same x, whatever the length of
    // their labels.
    name->setFixedWidth(44);
    widgets::setTextStyle(name, shell::TextRole::LabelSmall, 11, 600, 1.5);
    widgets::setTextRole(name, widgets::TextColorRole::Secondary);
    inside->addWidget(name);
    m_value = new QLabel(m_box);
    m_value->setObjectName(QStringLiteral("frontTimeValue"));
    widgets::setTextStyle(m_value, shell::TextRole::BodyLarge, 15);
    inside->addWidget(m_value, 1);
    if (trailing) {
        // A slot of the control's size keeps its room in the box; the control itself is laid
        // over the surface once the row has its geometry.
        m_trailing = trailing;
        m_trailingSlot = new QWidget(m_box);
        // At least a control's least size, whatever the control's own hint.
        m_trailingSlot->setFixedSize(trailing->sizeHint().expandedTo(QSize(28, 28)));
        // isHidden() tells the control's own state. isVisible() would also be false while the
        // window is not yet shown, and the slot would then lose its room.
        m_trailingSlot->setVisible(!trailing->isHidden());
        inside->addWidget(m_trailingSlot);
    }
    // A calendar with a pencil: a tap here picks a day and a time, not text.
    auto* edit = new QLabel(m_box);
    edit->setObjectName(QStringLiteral("frontTimeEditMark"));
    edit->setPixmap(widgets::iconPixmap(
        widgets::IconKind::EditCalendar,
        widgets::toQColor(widgets::currentThemeLook().textSecondary), 18, devicePixelRatioF()));
    inside->addWidget(edit);
    m_surface = new widgets::LabeledTapSurface(label, m_box, std::move(onTap), this);
    // The colours sit in style sheets as fixed values, so the current text and flags are put
    // through setValue() again to pick up the new look. Passing `this` as context ends the
    // connection with the row.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { setValue(m_value->text(), m_highlighted, m_beforeStart); });
    m_surface->setHint(tr("Edit"));
    m_surface->setRadius(10);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_surface);
    if (m_trailing) {
        // setParent() hides a widget, so the state is read before it and restored after it. The
        // filters go on last, which keeps the events of this move out of eventFilter().
        const bool shown = !m_trailing->isHidden();
        m_trailing->setParent(this);
        m_trailing->setVisible(shown);
        m_trailing->installEventFilter(this);
        m_trailingSlot->installEventFilter(this);
    }
}

// Visibility passes from the control to its slot, and geometry from the slot to the control. The
// two cannot chase each other, since a move of the control is not acted on. Events are only
// observed, and still reach their widgets.
bool FrontTimeFieldRow::eventFilter(QObject* watched, QEvent* event) {
    // The ToParent events report the control being shown or hidden itself. Plain Show and Hide
    // also arrive when the whole window appears or goes, which must not change the slot.
    if (watched == m_trailing &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        m_trailingSlot->setVisible(event->type() == QEvent::ShowToParent);
    }
    if (watched == m_trailingSlot &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
         event->type() == QEvent::Show)) {
        placeTrailing();
    }
    return QWidget::eventFilter(watched, event);
}

void FrontTimeFieldRow::placeTrailing() {
    if (!m_trailing || !m_trailingSlot) return;
    // The slot lies in the box and the control directly in the row, so the slot's corner is mapped
    // to the row's coordinates first. The control takes the slot's size, and raise() keeps it
    // above the tap surface so that it receives its own presses.
    m_trailing->setGeometry(
        QRect(m_trailingSlot->mapTo(this, QPoint(0, 0)), m_trailingSlot->size()));
    m_trailing->raise();
}

// Both flags are stored so that a change of look can repeat the call. A value before the start
// wins over a highlight: with both set, the text takes the danger colour, not the live one.
void FrontTimeFieldRow::setValue(const QString& value, bool highlighted, bool beforeStart) {
    m_beforeStart = beforeStart;
    m_highlighted = highlighted;
    m_value->setText(value);
    if (highlighted && !beforeStart) {
        setLiveText(m_value);
    } else {
        // Clears the live colour an earlier call may have left in the label's style sheet, so that
        // it cannot override the role set next.
        m_value->setStyleSheet(QString());
        widgets::setTextRole(m_value, beforeStart ? widgets::TextColorRole::Danger
                                                  : widgets::TextColorRole::Primary);
    }
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_box->setStyleSheet(QStringLiteral("#frontTimeFieldBox { border: 1px solid %1; "
                                        "border-radius: 10px; background: transparent; }")
                             .arg(widgets::cssColor(beforeStart ? look.danger : look.border)));
    // With the label "End" and the value "9:05 am" this gives "End time, 9:05 am", and for a value
    // before the start "End time, 9:05 am, before the start time". The warning is thus not carried
    // by colour alone.
    QString spoken = m_label + tr(" time, ") + value;
    if (beforeStart) spoken += tr(", before the start time");
    m_surface->setAccessibleName(spoken);
}

// ---- MemberFrontEventRow ------------------------------------------------------------------

MemberFrontEventRow::MemberFrontEventRow(const graph::FrontEvent& event, shell::Argb memberColor,
                                         graph::Instant now, QWidget* parent)
    : QWidget(parent), m_event(event) {
    // The row holds its own copy of the event, since retime() needs it after the constructor's
    // reference may be gone.
    setObjectName(QStringLiteral("memberFrontEventRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(10);
    row->addWidget(new RecentFrontMarker(event.isLive, memberColor, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_when = new QLabel(toQString(monthDayLabel(event.start, now)) + QStringLiteral(" · ") +
                            toQString(formatClock12(event.start)),
                        this);
    m_when->setObjectName(QStringLiteral("frontRowWhen"));
    widgets::setTextStyle(m_when, shell::TextRole::BodyMedium, 13);
    widgets::setTextRole(m_when, widgets::TextColorRole::Primary);
    texts->addWidget(m_when);
    QString note;
    // A status text wins over "co-front", and an empty status counts as none. An empty status with
    // two members shows "co-front"; with one member no label is made and the row has a single line
    // of text.
    if (event.customStatus && !event.customStatus->empty()) {
        note = toQString(*event.customStatus);
    } else if (event.memberIds.size() > 1) {
        note = tr("co-front");
    }
    if (!note.isEmpty()) {
        auto* status = new QLabel(note, this);
        status->setObjectName(QStringLiteral("frontRowNote"));
        widgets::setTextStyle(status, shell::TextRole::BodySmall, 12);
        widgets::setTextRole(status, widgets::TextColorRole::Tertiary);
        // The font is read after setTextStyle(), so the italic is added to the label's styled
        // font.
        QFont font = status->font();
        font.setItalic(true);
        status->setFont(font);
        texts->addWidget(status);
    }
    row->addLayout(texts, 1);
    m_duration = new QLabel(this);
    m_duration->setObjectName(QStringLiteral("frontRowDuration"));
    widgets::setTextStyle(m_duration, shell::TextRole::LabelMedium, 12, 600);
    if (event.isLive) {
        setLiveText(m_duration);
    } else {
        widgets::setTextRole(m_duration, widgets::TextColorRole::Secondary);
    }
    row->addWidget(m_duration);
    // Fills the duration label, which is empty until now, by the same path as later ticks. It has
    // to come after m_duration is created.
    retime(now);
}

// Only the duration text changes. Whether the event is live comes from the stored copy, so an
// event that ends in the meantime needs a new row to lose its " now", its marker and its live
// colour.
void MemberFrontEventRow::retime(graph::Instant now) {
    QString text = toQString(formatShortDuration(frontEventDuration(m_event, now)));
    if (m_event.isLive) text += tr(" now");
    m_duration->setText(text);
}

// ---- Member rows -----------------------------------------------------------------------------

QWidget* memberLinkRow(const graph::Member& member, QWidget* parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 8, 8, 8);
    row->setSpacing(12);
    auto* bar = new QFrame(content);
    bar->setFixedSize(3, 44);
    bar->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1px;")
                           .arg(widgets::cssColor(member.color)));
    row->addWidget(bar);
    row->addWidget(new images::ui::MemberAvatar(member, 40, false, content));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A name or pronouns of any length take at most two lines: the row keeps a row's height.
    auto* name = new widgets::ElidedLabel(toQString(member.shownName()), 2, content);
    name->setObjectName(QStringLiteral("memberLinkName"));
    widgets::setTextStyle(name, shell::TextRole::TitleMedium, 16, 600);
    widgets::setTextRole(name, widgets::TextColorRole::Primary);
    texts->addWidget(name);
    // Absent and empty pronouns are treated alike: no label is added, so no blank line is left
    // under the name.
    if (member.pronouns && !member.pronouns->empty()) {
        auto* pronouns = new widgets::ElidedLabel(toQString(*member.pronouns), 2, content);
        pronouns->setObjectName(QStringLiteral("memberLinkPronouns"));
        widgets::setTextStyle(pronouns, shell::TextRole::BodySmall, 12);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Tertiary);
        texts->addWidget(pronouns);
    }
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(content);
    chevron->setPixmap(
        widgets::iconPixmap(widgets::IconKind::ChevronRight,
                            widgets::toQColor(widgets::currentThemeLook().textTertiary), 20));
    row->addWidget(chevron);
    // The location is built now and captured by value, so the tap does not depend on `member`
    // still existing.
    const std::string location = shell::idLocation("/member/", member.id);
    // The tap finds the router from the surface, which exists only once the tap is given.
    auto holder = std::make_shared<QPointer<QWidget>>();
    // The holder is shared because the tap is copied into the surface before the surface's pointer
    // is known; filling the holder afterwards reaches that copy too. The QPointer inside does not
    // own the surface, so the two do not keep each other alive.
    auto* surface = new widgets::LabeledTapSurface(
        QObject::tr("Open %1").arg(toQString(member.shownName())), content,
        [holder, location] {
            // The pointer is null until the holder is filled, and again once the surface is
            // destroyed.
            if (*holder == nullptr) return;
            // The router is looked up at the time of the tap, so the row can be built before it is
            // placed in a page. Without a router the tap does nothing.
            if (shell::Router* router = widgets::routerOf(*holder)) router->push(location);
        },
        parent);
    *holder = surface;
    surface->setObjectName(QStringLiteral("memberLinkRow"));
    surface->setRadius(10);
    return surface;
}

}  // namespace tambrel::fronts::ui
