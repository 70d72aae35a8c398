/*
 * Builds the status row of a deck card from a status copied at construction: a text pill at the
 * left and, at the right, a staged pill or a live dot. The constructor chooses the children once,
 * so a changed status needs a new row; only the left text is worked out again, when the row is
 * shown. Pills and dot listen to the look notifier on their own, so a new look recolours them
 * without the row taking part.
 */
#include "fronts/ui/card_front_status_row.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>

#include "core/clock.h"
#include "core/text.h"
#include "fronts/front_time_format.h"
#include "shell/color.h"
#include "shell/theme_editor.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

// The live front's dot, in the look's live colour with a soft ring.
class LiveDot : public QWidget {
public:
    explicit LiveDot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("cardLiveMarker"));
        setFixedSize(10, 10);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The dot keeps no colour: paintEvent reads the current look, so scheduling a repaint is
        // enough. The overload has to be picked because QWidget::update has several.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::Argb live = widgets::currentThemeLook().live;
        p.setPen(Qt::NoPen);
        p.setBrush(widgets::toQColor(shell::withAlpha(live, 70)));
        p.drawEllipse(QRectF(0, 0, 10, 10));
        p.setBrush(widgets::toQColor(live));
        // A core 5 wide in the 10 wide ring starts at (10 - 5) / 2 = 2.5 to sit in its middle.
        p.drawEllipse(QRectF(2.5, 2.5, 5, 5));
    }
};

}  // namespace

StatusPill::StatusPill(const QString& text, PillColor color, QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setObjectName(QStringLiteral("statusPill"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setPixelSize(9);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    setFont(font);
    // Sets the first colours; the connection below brings only later changes.
    applyLook();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &StatusPill::applyLook);
}

void StatusPill::applyLook() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // These starting values are the Muted look, so its case below only breaks.
    shell::Argb text = look.textTertiary;
    shell::Argb fill = shell::withAlpha(look.surfaceHigh, 180);
    switch (m_color) {
        case PillColor::Live:
            text = look.live;
            fill = shell::withAlpha(look.live, 40);
            break;
        case PillColor::Muted:
            break;
        case PillColor::StagedAdd:
            text = 0xFF0A0E1A;
            fill = look.accent;
            break;
        case PillColor::StagedRem:
            text = 0xFFFFFFFF;
            fill = look.danger;
            break;
    }
    if (m_color == PillColor::Live || m_color == PillColor::Muted) {
        // The faint fills lie on the card's face, whose picture or colour can be anything (the
        // live colour itself under a fronting card): laid on the look's surface they are the
        // same pill on every card, and the text moves toward the look's text colour until it
        // reads on it (the live colour on its own tint stood near 1.4:1 on the light look).
        fill = shell::alphaBlend(fill, look.surface);
        const shell::Argb wanted = text;
        // Each step mixes from the wanted colour, not from the last result, so step 3 is 30
        // percent of the way. A colour that already reaches 4.5 stays as it is; if no step does,
        // the text ends as the look's text colour.
        for (int step = 1; step <= 10 && shell::contrastRatio(text, fill) < 4.5; ++step) {
            text = shell::lerpColor(wanted, look.textPrimary, step / 10.0);
        }
    }
    // The selector matches the object name given in the constructor; with another name the colours
    // would not apply.
    setStyleSheet(QStringLiteral("QLabel#statusPill { color: %1; background: %2; "
                                 "border-radius: 4px; padding: 1px 5px; }")
                      .arg(widgets::cssColor(text), widgets::cssColor(fill)));
}

CardFrontStatusRow::CardFrontStatusRow(const CardFrontStatus& status, QWidget* parent)
    : QWidget(parent), m_status(status) {
    setObjectName(QStringLiteral("cardFrontStatusRow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_left = new StatusPill(leftText(), status.fronting ? PillColor::Live : PillColor::Muted, this);
    row->addWidget(m_left, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Staging goes before fronting: a fronting member staged to leave still reads "FRONTING" at
    // the left but gets the minus pill and no dot.
    if (status.staged) {
        m_staged = status.stagedToFront
                       ? new StatusPill(tr("+ FRONT"), PillColor::StagedAdd, this)
                       : new StatusPill(tr("\u2212 FRONT"), PillColor::StagedRem, this);
        row->addWidget(m_staged, 0, Qt::AlignVCenter);
    } else if (status.fronting) {
        m_live = new LiveDot(this);
        row->addWidget(m_live, 0, Qt::AlignVCenter);
    }
}

// Fronting goes before any earlier time, so lastFronted is read only for a member who is not
// fronting. Without a clock in the status, the system clock gives the present moment.
QString CardFrontStatusRow::leftText() const {
    if (m_status.fronting) return tr("FRONTING");
    if (!m_status.lastFronted) return tr("Never");
    const Clock& clock = m_status.clock ? *m_status.clock : systemClock();
    const graph::Instant now{std::chrono::microseconds(clock.nowMicros())};
    return tr("Last ") + toQString(formatRelativeAge(*m_status.lastFronted, now));
}

void CardFrontStatusRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the text can have aged since construction; the pill's colour hangs on the fronting
    // flag, which stays the same for the row's life.
    m_left->setText(leftText());
}

}  // namespace tambrel::fronts::ui
