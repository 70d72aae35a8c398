/*
 * Draws the side deck's tiles for field conflicts and member templates, the button that rejects
 * every conflict, and the spinner the last two share. Rejecting and using a template follow one
 * pattern: a flag blocks a second start and swaps the control for the spinner, a detached
 * coroutine does the work while holding only a QPointer to its widget, and the flag is cleared at
 * the end if the widget still exists. The reject button asks in a dialog first; the template tile
 * starts on the tap.
 */
#include "members/ui/side_deck_tiles.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "images/ui/member_avatar.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "systems/sync_notifier.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

namespace {

constexpr int kTileWidth = 132;
// One leg is the way from dim to bright or back, so a full cycle takes 2200 ms.
constexpr int kGlowLegMs = 1100;

QLabel* smallLabel(const QString& text, QWidget* parent, shell::TextRole role, double size,
                   int weight = -1) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, role, size, weight);
    return label;
}

// An empty display name counts as none, so the tile falls back to the member's name.
QString shownNameOf(const graph::Member& member) {
    if (member.displayName && !member.displayName->empty()) return toQString(*member.displayName);
    return toQString(member.name);
}

// The ease-in-out curve the glow follows (cubic 0.42, 0, 0.58, 1).
QEasingCurve glowCurve() {
    // A spline curve starts at (0, 0) and has to end at (1, 1), which is why the end point is
    // given as the third argument.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

// ---- BusySpinner ------------------------------------------------------------------------------

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(size, size);
    setAccessibleName(tr("Working"));
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this] {
        // 24 degrees every 50 ms make 15 steps, or 750 ms, for a full turn.
        m_angle = (m_angle + 24) % 360;
        update();
    });
    // With reduced motion the arc stands still. The setting is read only here, so a later change
    // does not reach an existing spinner.
    if (!widgets::lookNotifier().reducedMotion()) timer->start();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A spinner of 18 pixels would get 1.8 and is raised to 2; one of 28 gets 2.8.
    const double pen = std::max(2.0, width() / 10.0);
    p.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().accent), pen, Qt::SolidLine,
                  Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree and anticlockwise, so the negated angle makes the
    // arc turn clockwise. The span of 270 degrees leaves a quarter open, and the inset keeps the
    // thick stroke inside the widget.
    p.drawArc(QRectF(rect()).adjusted(pen, pen, -pen, -pen), -m_angle * 16, 270 * 16);
}

// ---- FieldConflictTile ------------------------------------------------------------------------

ConflictGlow conflictGlowAt(double x) { return {0.35 + 0.45 * x, 0.08 + 0.2 * x, 6 + 8 * x}; }

QString FieldConflictTile::countLine(const ConflictMemberEntry& entry) {
    const int fields = conflictingFieldCount(entry.member);
    const QString count = tr("%n fields", nullptr, fields);
    // A member of another system reads like "3 fields · Other", one of the active system like "3
    // fields differ". Without a system name the second form is used for both.
    if (!entry.inActiveSystem && !entry.systemName.empty()) {
        return count + QStringLiteral(" \u00B7 ") + toQString(entry.systemName);
    }
    return count + tr(" differ");
}

FieldConflictTile::FieldConflictTile(ConflictMemberEntry entry, std::function<void()> onTap,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("fieldConflictTile"));
    setFixedWidth(kTileWidth);
    const auto& look = widgets::currentThemeLook();
    // The labels belong to this widget and not to the tile, because it is handed to the tap
    // surface below as its content.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(4);
    m_badge = smallLabel(toQString(conflictSourcesBadge(entry.member)), body,
                         shell::TextRole::LabelSmall, 10, 700);
    m_badge->setObjectName(QStringLiteral("conflictSources"));
    widgets::setTextRole(m_badge, widgets::TextColorRole::AccentDeep);
    m_badge->setWordWrap(true);
    badgeRow->addWidget(m_badge, 1);
    if (entry.member.archived) {
        auto* icon = new QLabel(body);
        icon->setPixmap(
            widgets::icon(widgets::IconKind::FolderZip, widgets::toQColor(look.textSecondary), 12)
                .pixmap(12, 12));
        badgeRow->addWidget(icon);
        // Assigned only for an archived member, so code that reads m_archived must allow for there
        // being no such label.
        m_archived = smallLabel(tr("Archived"), body, shell::TextRole::LabelSmall, 10);
        widgets::setTextRole(m_archived, widgets::TextColorRole::Secondary);
        badgeRow->addWidget(m_archived);
    }
    column->addLayout(badgeRow);

    auto* avatar = new images::ui::MemberAvatar(entry.member, 48, false, body);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    m_name = smallLabel(shownNameOf(entry.member), body, shell::TextRole::TitleSmall, 13, 600);
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setWordWrap(true);
    column->addWidget(m_name);
    m_count = smallLabel(countLine(entry), body, shell::TextRole::BodySmall, 11);
    m_count->setObjectName(QStringLiteral("conflictCount"));
    m_count->setAlignment(Qt::AlignHCenter);
    m_count->setWordWrap(true);
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    column->addWidget(m_count);

    // Built after the name and count labels are filled, since its own label joins their texts, as
    // in "Robin, 3 fields differ".
    m_surface = new widgets::LabeledTapSurface(
        m_name->text() + QStringLiteral(", ") + m_count->text(), body, std::move(onTap), this);
    m_surface->setRadius(14);
    auto* outer = new QVBoxLayout(this);
    // The border in paintEvent covers roughly the outer 2 pixels, so a smaller margin would let
    // the tap surface lie over it.
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(m_surface);

    // Has to exist before the first applyGlow, which sets its colour and blur. The tile owns the
    // effect once it is set.
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setOffset(0, 0);
    setGraphicsEffect(m_shadow);
    // Forth and back without end: 0 → 1 → 0 over two legs, each eased.
    m_glow = new QVariantAnimation(this);
    m_glow->setStartValue(0.0);
    m_glow->setKeyValueAt(0.5, 1.0);
    m_glow->setEndValue(0.0);
    m_glow->setDuration(2 * kGlowLegMs);
    m_glow->setLoopCount(-1);
    // The animation itself runs linearly and the curve is applied to its value here, so each leg
    // is eased separately. An easing curve set on the animation would stretch over the whole cycle
    // instead.
    connect(m_glow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        applyGlow(glowCurve().valueForProgress(value.toDouble()));
    });
    // Sets the resting look at once; with reduced motion the tile keeps it, since the animation is
    // not started.
    applyGlow(0);
    if (!widgets::lookNotifier().reducedMotion()) m_glow->start();
}

// Turns the eased position into border and shadow: 0 gives a border opacity of 0.35, a shadow
// opacity of 0.08 and a blur of 6; 1 gives 0.8, 0.28 and 14. The border opacity is only stored,
// and the update lets paintEvent draw with it. The accent is read at each step, so a running glow
// follows a change of theme.
void FieldConflictTile::applyGlow(double x) {
    const ConflictGlow glow = conflictGlowAt(x);
    m_borderOpacity = glow.borderOpacity;
    QColor shadow = widgets::toQColor(widgets::currentThemeLook().accent);
    shadow.setAlphaF(static_cast<float>(glow.shadowOpacity));
    m_shadow->setColor(shadow);
    m_shadow->setBlurRadius(glow.blurRadius);
    update();
}

void FieldConflictTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& look = widgets::currentThemeLook();
    QColor border = widgets::toQColor(look.accent);
    border.setAlphaF(static_cast<float>(m_borderOpacity));
    p.setPen(QPen(border, 1.5));
    p.setBrush(widgets::toQColor(look.surfaceHigh));
    // The inset of 1 leaves room for half of the 1.5 pixel pen, which is centred on the outline.
    // The radius matches that of the tap surface.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
}

// ---- RejectAllConflictsButton -----------------------------------------------------------------

QString RejectAllConflictsButton::confirmationText(
    const std::vector<ConflictMemberEntry>& entries) {
    int fields = 0;
    for (const auto& entry : entries) fields += conflictingFieldCount(entry.member);
    const int members = static_cast<int>(entries.size());
    // One tr call can inflect for one number only, so the two counts are translated separately and
    // then put into the sentence. Members with 3 and 2 conflicting fields give 5 fields across 2
    // members.
    const QString fieldText = tr("%n conflicting fields", nullptr, fields);
    const QString memberText = tr("%n members", nullptr, members);
    return tr("This keeps your current values for %1 across %2. This can't be undone.")
        .arg(fieldText, memberText);
}

RejectAllConflictsButton::RejectAllConflictsButton(state::Container& container,
                                                   std::vector<ConflictMemberEntry> entries,
                                                   QWidget* parent)
    : QWidget(parent), m_container(&container), m_entries(std::move(entries)) {
    // The container is kept as a plain pointer and must outlive the button. The entries are the
    // button's own list, used for both the question and the run, so what is rejected is what the
    // dialog counted.
    setObjectName(QStringLiteral("rejectAllConflicts"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("rejectAllConflictsButton"));
    m_button->setIcon(widgets::icon(widgets::IconKind::Deselect,
                                    widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                    20));
    m_button->setIconSize(QSize(20, 20));
    m_button->setToolTip(tr("Reject all conflicts"));
    m_button->setAccessibleName(tr("Reject all conflicts"));
    widgets::setButtonRole(m_button, widgets::ButtonRole::Icon);
    m_spinner = new BusySpinner(18, this);
    m_spinner->hide();
    row->addWidget(m_button);
    row->addWidget(m_spinner);
    connect(m_button, &QToolButton::clicked, this, [this] { confirm(); });
}

void RejectAllConflictsButton::confirm() {
    if (m_busy) return;
    QWidget* host = window();
    if (host == nullptr) return;
    // The dialog belongs to the window and not to the button, so it stays open if the button is
    // destroyed meanwhile. It deletes itself on closing.
    auto* dialog = new QDialog(host);
    dialog->setObjectName(QStringLiteral("rejectAllConflictsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(tr("Reject all conflicts?"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Reject all conflicts?"), dialog);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, 600);
    column->addWidget(title);
    auto* text = new QLabel(confirmationText(m_entries), dialog);
    text->setObjectName(QStringLiteral("rejectAllConflictsText"));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), dialog);
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* reject = new QPushButton(tr("Reject all"), dialog);
    reject->setObjectName(QStringLiteral("rejectAllConfirm"));
    widgets::setButtonRole(reject, widgets::ButtonRole::Danger);
    buttons->addWidget(cancel);
    buttons->addWidget(reject);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(reject, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<RejectAllConflictsButton> self(this);
    // With the button as context, the connection ends when the button does, and confirming a
    // dialog that outlived it starts nothing.
    connect(dialog, &QDialog::accepted, this, [self] {
        if (self) self->run();
    });
    // Returns at once, without a nested event loop; the answer arrives through accepted(). Cancel
    // and Escape end in reject(), which has no handler here, so nothing changes.
    dialog->open();
}

void RejectAllConflictsButton::run() {
    // Tested again although confirm() did so, because the answer comes some time after that test.
    if (m_busy) return;
    setBusy(true);
    QPointer<RejectAllConflictsButton> self(this);
    auto& notifier = m_container->notifier(systems::syncNotifierProvider);
    // The entries are copied into the coroutine's frame, so the work can go on after the button is
    // gone. The notifier stays a reference and has to live until the task ends.
    auto task = [](QPointer<RejectAllConflictsButton> button, systems::SyncNotifier& sync,
                   std::vector<ConflictMemberEntry> entries) -> QCoro::Task<void> {
        try {
            auto rejecting = rejectAllConflicts(sync, std::move(entries));
            co_await std::move(rejecting);
        } catch (...) {
            // Kept in a variable because both the log line and the snack bar describe it. The
            // failure is logged even when the button no longer exists to show it.
            const std::exception_ptr error = std::current_exception();
            logError("members", "Rejecting every conflict failed: " + describeException(error));
            if (button) {
                widgets::showFailureSnackBar(button, toQString(shell::friendlyErrorSentence(
                                                         error, "reject these conflicts")));
            }
        }
        // Reached after success and failure alike, so finished() says that the attempt ended, not
        // that it worked. The busy state is cleared first, since a slot on finished() may delete
        // the button.
        if (button) {
            button->setBusy(false);
            emit button->finished();
        }
    };
    startDetached(task(self, notifier, m_entries), "members", "reject all conflicts");
}

// Flag, button and spinner change only together here, so exactly one of the two is meant to show.
void RejectAllConflictsButton::setBusy(bool busy) {
    m_busy = busy;
    m_button->setVisible(!busy);
    m_button->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

// ---- MemberTemplateTile -----------------------------------------------------------------------

MemberTemplateTile::MemberTemplateTile(graph::Member member, std::function<QCoro::Task<void>()> use,
                                       std::function<void()> actions, QWidget* parent)
    : QWidget(parent), m_use(std::move(use)) {
    setObjectName(QStringLiteral("memberTemplateTile"));
    setFixedWidth(kTileWidth);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 8, 6, 10);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    m_badge = smallLabel(tr("TEMPLATE"), body, shell::TextRole::LabelSmall, 10, 700);
    m_badge->setObjectName(QStringLiteral("templateBadge"));
    // Called once by hand, as lookChanged only reports later changes.
    applyBadgeLook();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &MemberTemplateTile::applyBadgeLook);
    top->addWidget(m_badge, 0, Qt::AlignVCenter);
    top->addStretch(1);
    column->addLayout(top);

    // Avatar and spinner take turns in a row of fixed height. Without it the tile would shrink
    // when the 48 pixel avatar gives way to the 28 pixel spinner.
    auto* face = new QWidget(body);
    auto* faceRow = new QHBoxLayout(face);
    faceRow->setContentsMargins(0, 0, 0, 0);
    m_avatar = new images::ui::MemberAvatar(member, 48, false, face);
    m_spinner = new BusySpinner(28, face);
    m_spinner->hide();
    faceRow->addWidget(m_avatar, 0, Qt::AlignCenter);
    faceRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    face->setFixedHeight(52);
    column->addWidget(face);

    // Created empty because the cut below needs the font this label has after styling.
    m_name = smallLabel(QString(), body, shell::TextRole::TitleSmall, 13, 600);
    m_name->setObjectName(QStringLiteral("templateName"));
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setWordWrap(true);
    const QString name = shownNameOf(member);
    m_name->setToolTip(name);
    // Two lines at most, cut with an ellipsis.
    const QFontMetrics metrics(m_name->font());
    // 132 - 24 = 108, which is 8 less than the 116 pixels the body's side margins leave, so a
    // measured line does not wrap again.
    const int width = kTileWidth - 24;
    QString firstLine = name;
    // Shortened from the end until the start of the name fits on one line. If 16 characters of
    // "Alexandria of the North" fit, the last space among them is at 13, so the lines become
    // "Alexandria of" and "the North".
    int cut = name.size();
    while (cut > 0 && metrics.horizontalAdvance(name.left(cut)) > width) --cut;
    if (cut < name.size()) {
        const int space = name.left(cut).lastIndexOf(QLatin1Char(' '));
        // Without a space the word is broken where it stops fitting. A space at 0 is passed over
        // as well, since cutting there would leave the first line empty.
        if (space > 0) cut = space;
        firstLine = name.left(cut);
        // The trim removes the space at which the name was cut; whatever is still too wide ends in
        // an ellipsis. The tooltip keeps the whole name.
        const QString rest = metrics.elidedText(name.mid(cut).trimmed(), Qt::ElideRight, width);
        m_name->setText(firstLine + QLatin1Char('\n') + rest);
    } else {
        m_name->setText(name);
    }
    column->addWidget(m_name);
    m_hint = smallLabel(tr("Tap to use"), body, shell::TextRole::BodySmall, 11);
    m_hint->setObjectName(QStringLiteral("templateHint"));
    m_hint->setAlignment(Qt::AlignHCenter);
    widgets::setTextRole(m_hint, widgets::TextColorRole::Secondary);
    column->addWidget(m_hint);

    // Takes the whole name, not the shortened text with its line break.
    m_surface = new widgets::LabeledTapSurface(
        tr("Template ") + name, body, [this] { tapped(); }, this);
    m_surface->setRadius(14);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_surface);

    // The actions button sits over the tile's top right, outside the tap surface, so it works
    // whether or not the tile takes taps.
    m_actions = new QToolButton(this);
    m_actions->setObjectName(QStringLiteral("templateActions"));
    m_actions->setIcon(widgets::icon(widgets::IconKind::MoreHoriz,
                                     widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                     16));
    m_actions->setIconSize(QSize(16, 16));
    m_actions->setToolTip(tr("Template actions"));
    m_actions->setAccessibleName(tr("Template actions"));
    widgets::setButtonRole(m_actions, widgets::ButtonRole::Icon);
    m_actions->setFixedSize(28, 28);
    // Placed by hand, which works because the tile's width is fixed: 132 - 30 = 102, and 28 pixels
    // more end 2 short of the right edge. It is raised so that the tap surface does not cover it.
    m_actions->move(kTileWidth - 30, 2);
    m_actions->raise();
    connect(m_actions, &QToolButton::clicked, this, [actions = std::move(actions)] {
        // Calling an empty std::function throws, so a tile without actions ignores the click.
        if (actions) actions();
    });
}

void MemberTemplateTile::applyBadgeLook() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // Its own sheet rather than a text role: the tint behind the letters is part of the badge.
    m_badge->setStyleSheet(
        QStringLiteral("QLabel#templateBadge { color: %1; background: %2; border-radius: 4px; "
                       "padding: 1px 5px; }")
            .arg(widgets::cssColor(look.accentDeep),
                 widgets::cssColor(shell::withOpacity(look.accent, 0.18))));
}

void MemberTemplateTile::tapped() {
    // Taps during a running use are dropped, as are taps on a tile that was given nothing to run.
    if (m_applying || !m_use) return;
    setApplying(true);
    QPointer<MemberTemplateTile> self(this);
    // The function is copied into the frame as well: the coroutine it returns may still use its
    // captures after the tile and m_use are gone.
    auto task = [](QPointer<MemberTemplateTile> tile,
                   std::function<QCoro::Task<void>()> use) -> QCoro::Task<void> {
        try {
            auto running = use();
            co_await std::move(running);
        } catch (...) {
            // The side deck's use reports its own failures; a failure that still escapes it is
            // logged, and the tile takes taps again.
            logError("members",
                     "Using a template failed: " + describeException(std::current_exception()));
        }
        // Runs after a failure too, or the tile would keep showing the spinner and refuse taps.
        if (tile) tile->setApplying(false);
    };
    startDetached(task(self, m_use), "members", "use a template");
}

// The actions button is left alone, so it stays usable while the template is being applied. The
// signal goes out last, when flag, surface, spinner and hint already agree.
void MemberTemplateTile::setApplying(bool applying) {
    m_applying = applying;
    m_surface->setActive(!applying);
    m_avatar->setVisible(!applying);
    m_spinner->setVisible(applying);
    m_hint->setText(applying ? tr("Applying\u2026") : tr("Tap to use"));
    emit applyingChanged(applying);
}

}  // namespace tambrel::members::ui
