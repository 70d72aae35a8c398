/*
 * Builds and paints the small framing widgets around the app's screens: icon buttons, the home top
 * bar, the system chip, the delete prompt, the selection bar, count and progress labels, the
 * avatar header and a tappable surface. Callers pass data and callbacks to a constructor, which
 * creates the child widgets, and clicks, taps or keys later run those callbacks on the UI thread.
 * Colours come from the shared current look; widgets that subscribe to LookNotifier redraw when it
 * changes. Child widgets handed in are reparented, so Qt's parent ownership deletes them together
 * with the widget that took them.
 */
#include "widgets/navigation_frame.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "core/text.h"
#include "shell/nav_frame_text.h"
#include "widgets/look.h"

namespace tambrel::widgets {

// ---- IconActionButton ---------------------------------------------------------------------

IconActionButton::IconActionButton(const QString& tooltip, IconKind kind,
                                   std::function<void()> action, std::optional<shell::Argb> color,
                                   QWidget* parent)
    : QToolButton(parent), m_icon(kind), m_color(color) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setIconSize(QSize(16, 16));
    setFixedSize(36, 36);
    setButtonRole(this, ButtonRole::Icon);
    // An empty std::function throws when called, so it is not connected at all; the button then
    // still shows but a click does nothing.
    if (action) connect(this, &QToolButton::clicked, this, std::move(action));
    connect(&LookNotifier::instance(), &LookNotifier::lookChanged, this,
            &IconActionButton::refresh);
    // Draws the first icon; until this runs the button has none. It must follow the member
    // initialisers, since it reads the kind, the colour and the opacity.
    refresh();
}

void IconActionButton::setIconColor(std::optional<shell::Argb> color) {
    m_color = color;
    refresh();
}

void IconActionButton::setIconOpacity(double opacity) {
    m_opacity = opacity;
    refresh();
}

// Single place where the icon is rendered, so colour, opacity and look changes combine in any
// order of calls. Without a colour the accent is looked up afresh on each run and so follows the
// look; a given colour stays until setIconColor replaces it.
void IconActionButton::refresh() {
    const shell::Argb color =
        shell::withOpacity(m_color.value_or(currentThemeLook().accent), m_opacity);
    setIcon(widgets::icon(m_icon, toQColor(color), 16));
}

// ---- SystemKindIcon -----------------------------------------------------------------------

SystemKindIcon::SystemKindIcon(int kindIndex, int size, std::optional<shell::Argb> color,
                               QWidget* parent)
    : QWidget(parent), m_kind(kindIndex), m_size(size), m_color(color) {
    setFixedSize(size, size);
    // A repaint is enough here, as paintEvent looks up the colour and renders the pixmap each
    // time. qOverload picks the update() without arguments.
    connect(&LookNotifier::instance(), &LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

void SystemKindIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const shell::Argb color = m_color.value_or(currentThemeLook().textTertiary);
    // Rendered for the device pixel ratio of the screen the widget is on, so the icon stays sharp
    // on high-density displays.
    p.drawPixmap(0, 0, iconPixmap(iconKind(), toQColor(color), m_size, devicePixelRatioF()));
}

// ---- HomeTopBar ---------------------------------------------------------------------------

HomeTopBar::HomeTopBar(std::function<void()> editAction, std::function<void()> settingsAction,
                       int panelIndex, QWidget* switcher, std::function<void()> searchAction,
                       QWidget* parent)
    : QWidget(parent), m_edit(std::move(editAction)), m_panel(panelIndex) {
    setObjectName(QStringLiteral("homeTopBar"));
    setSurfaceRole(this, SurfaceRole::Surface);
    setMinimumHeight(60);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    // Together with the left margin of 12 this keeps free the 27 by 27 square that paintEvent
    // draws the mark in, starting at x = 12. Change the margin, this spacing and that rectangle
    // together, or the switcher will overlap the mark.
    row->addSpacing(27);  // the mark, painted
    row->addSpacing(8);
    auto* area = new QHBoxLayout();
    // Without a switcher the area holds just its stretch, which still pushes the buttons to the
    // right edge.
    if (switcher) {
        switcher->setParent(this);
        area->addWidget(switcher, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    area->addStretch(1);
    row->addLayout(area, 1);
    const shell::Argb muted = currentThemeLook().textTertiary;
    auto add = [&](const QString& tip, IconKind kind, std::function<void()> action,
                   const char* name) {
        auto* b = new IconActionButton(tip, kind, std::move(action), muted, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIconSize(QSize(20, 20));
        b->setIcon(widgets::icon(kind, toQColor(muted), 20));
        row->addWidget(b);
    };
    add(QStringLiteral("Search (Cmd/Ctrl + K)"), IconKind::Search, std::move(searchAction),
        "searchButton");
    // The edit action is copied, not moved like the other two, because mouseReleaseEvent needs
    // m_edit as well.
    add(QStringLiteral("Edit system"), IconKind::Edit, m_edit, "editButton");
    add(QStringLiteral("Settings"), IconKind::Settings, std::move(settingsAction),
        "settingsButton");
}

// Qt offers a mouse event to the child under the pointer first and passes it up only if the child
// ignores it. Buttons accept their clicks, so those never arrive here; a switcher control that
// ignores a release would start the edit action.
void HomeTopBar::mouseReleaseEvent(QMouseEvent* event) {
    // A tap on the title area, outside the switcher and the buttons, edits the system.
    if (event->button() == Qt::LeftButton && m_edit) m_edit();
}

void HomeTopBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    // The mark: a small card outline in the accent.
    const QRectF mark(12, (height() - 27) / 2.0, 27, 27);
    // The card is narrower than its square: at a height of 60 the square starts at y = 16.5, and
    // the insets leave an outline 17 wide and 25 tall, starting at x = 17, y = 17.5.
    p.setPen(QPen(toQColor(look.accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(mark.adjusted(5, 1, -5, -1), 4, 4);
    // The divider lies inside the widget's bottom edge and grows upwards: at a height of 60 it
    // fills row 59, or rows 58 and 59 in high contrast.
    const int thickness = look.highContrast ? 2 : 1;
    p.fillRect(QRect(0, height() - thickness, width(), thickness), toQColor(look.border));
}

// ---- SystemChip ---------------------------------------------------------------------------

SystemChip::SystemChip(std::optional<SystemSummary> entry, bool switcher,
                       std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_switcher(switcher), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("systemChip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The height stays at the hint's 40 while the width may grow or shrink with the layout.
    // paintEvent therefore decides from the actual width which parts to show.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (m_switcher) setAccessibleName(QStringLiteral("switch system"));
    connect(&LookNotifier::instance(), &LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

QSize SystemChip::sizeHint() const { return QSize(200, 40); }

void SystemChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    // An entry's own accent wins; an entry without one, or no entry, gets the look's deep accent.
    // The same colour rings the avatar at full strength and outlines the chip at alpha 160 of 255.
    const shell::Argb ring = m_entry && m_entry->accent ? *m_entry->accent : look.accentDeep;
    // The half-pixel inset centres the 1-pixel pen on whole pixels, so the antialiased outline is
    // neither blurred nor cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(toQColor(look.surfaceHigh));
    p.setPen(QPen(toQColor(shell::withAlpha(ring, 160)), 1));
    p.drawRoundedRect(box, 10, 10);

    // Avatar: the remote picture is the image subsystem's; until it loads (or without one) the
    // people icon stands in.
    const QRectF avatar(6, (height() - 28) / 2.0, 28, 28);
    p.setBrush(toQColor(look.surface));
    p.setPen(QPen(toQColor(ring), 1.5));
    p.drawEllipse(avatar);
    p.drawPixmap(
        QPointF(avatar.center().x() - 7, avatar.center().y() - 7),
        iconPixmap(IconKind::People, toQColor(look.textSecondary), 14, devicePixelRatioF()));

    const shell::SystemChipParts parts = shell::systemChipParts(width(), m_switcher);
    // Right-hand parts are placed from the edge inwards, and `right` marks where the free space
    // ends. With both parts at a width of 200 it starts at 194, the arrow takes 178 to 194 and
    // moves it to 174, and the kind icon takes 162 to 174 and moves it to 158.
    double right = width() - 6;
    if (parts.arrow) {
        p.drawPixmap(QPointF(right - 16, (height() - 16) / 2.0),
                     iconPixmap(IconKind::ExpandMore, toQColor(look.textSecondary), 16,
                                devicePixelRatioF()));
        right -= 20;
    }
    if (parts.kindIcon) {
        const int kind = m_entry ? m_entry->kindIndex : 0;
        p.drawPixmap(
            QPointF(right - 12, (height() - 12) / 2.0),
            iconPixmap(systemKindIcon(kind), toQColor(look.textTertiary), 12, devicePixelRatioF()));
        right -= 16;
    }
    QFont font = fontFor(currentThemeData().text.style(shell::TextRole::LabelMedium));
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    // Must come before the name is elided below, since p.fontMetrics() measures with the painter's
    // current font.
    p.setFont(font);
    p.setPen(toQColor(look.textPrimary));
    // The name gets what is left between the avatar and `right`. In the example above the avatar
    // ends at 34, so the text starts at 42 and is 158 - 34 - 8 = 116 wide. The max keeps the width
    // from going negative on a very narrow chip.
    const QRectF text(avatar.right() + 8, 2, std::max(0.0, right - avatar.right() - 8),
                      height() - 4);
    // Without an entry nullopt is passed and systemChipName supplies the name. The string_view
    // only borrows from m_entry, which outlives the call.
    const QString name = toQString(shell::systemChipName(
        m_entry ? std::optional<std::string_view>(m_entry->name) : std::nullopt));
    // The text wraps, so it is cut to twice the width, about two lines: 232 pixels for a text area
    // 116 wide.
    p.drawText(
        text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
        p.fontMetrics().elidedText(name, Qt::ElideRight, static_cast<int>(text.width() * 2)));
}

// Qt sends the release to the widget that got the press, even when the pointer has left it, so the
// bounds check lets a user cancel by dragging off. The base handler is not called: it would ignore
// the event and pass it to the parent, and inside a HomeTopBar that would also run the edit
// action.
void SystemChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap) {
        m_onTap();
    }
}

void SystemChip::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && m_onTap) {
        m_onTap();
        return;
    }
    // Keys not used here go to the base class, which ignores them so that a parent can handle
    // them, such as Escape in a dialog.
    QWidget::keyPressEvent(event);
}

// ---- DeleteSystemButton -------------------------------------------------------------------

DeleteSystemButton::DeleteSystemButton(const QString& name, std::function<void()> onDelete,
                                       QWidget* parent)
    : QToolButton(parent), m_name(name), m_onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("deleteSystemButton"));
    setToolTip(QStringLiteral("Delete"));
    setAccessibleName(QStringLiteral("Delete ") + name);
    setButtonRole(this, ButtonRole::Icon);
    setIcon(widgets::icon(IconKind::Delete, toQColor(currentThemeLook().textTertiary), 16));
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] {
        // The answer arrives after this handler has returned, as the dialog does not block. The
        // QPointer becomes null if the button is destroyed in between, and the answer is then
        // dropped instead of touching a dead object.
        QPointer<DeleteSystemButton> self(this);
        askToDelete(this, m_name, [self](bool yes) {
            if (yes && self && self->m_onDelete) self->m_onDelete();
        });
    });
}

// Builds the prompt, shows it and returns at once; the decision comes later through `answered`.
// The returned pointer is valid only until the dialog closes, because WA_DeleteOnClose then
// deletes it, so a caller that keeps it longer needs a QPointer.
QDialog* DeleteSystemButton::askToDelete(QWidget* parent, const QString& name,
                                         std::function<void(bool)> answered) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("deleteSystemDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    setSurfaceRole(dialog, SurfaceRole::Surface);
    applyThemeData(*dialog, currentThemeData());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(toQString(shell::deleteSystemTitle(toUtf8(name))), dialog);
    title->setObjectName(QStringLiteral("deleteSystemTitle"));
    setTextRole(title, TextColorRole::Primary);
    setTextStyle(title, shell::TextRole::TitleLarge);
    column->addWidget(title);
    auto* body = new QLabel(toQString(shell::kDeleteSystemBody), dialog);
    body->setWordWrap(true);
    setTextRole(body, TextColorRole::Secondary);
    column->addWidget(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(cancel, ButtonRole::Text);
    setTextRole(cancel, TextColorRole::Secondary);
    auto* remove = new QPushButton(QStringLiteral("Delete"), dialog);
    remove->setObjectName(QStringLiteral("deleteButton"));
    setButtonRole(remove, ButtonRole::Danger);
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    // Both buttons, Escape and closing the window all end in finished(), so one connection covers
    // every way out and `answered` runs once per dialog. Only accept(), reached through the Delete
    // button, yields true.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answered = std::move(answered)](int result) {
                         if (answered) answered(result == QDialog::Accepted);
                     });
    // open() shows the dialog without running a nested event loop as exec() would, so the code
    // after the call goes on while the question is still on screen.
    dialog->open();
    return dialog;
}

// ---- SelectionBar -------------------------------------------------------------------------

SelectionBar::SelectionBar(int selectedCount, bool allSelected, std::function<void()> selectAll,
                           std::function<void()> clear, std::function<void()> remove,
                           std::function<void()> done, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("selectionBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* count = new QLabel(QString::number(selectedCount) + QStringLiteral(" selected"), this);
    count->setObjectName(QStringLiteral("selectedCount"));
    setTextRole(count, TextColorRole::Tertiary);
    setTextStyle(count, shell::TextRole::LabelSmall);
    row->addWidget(count);
    row->addSpacing(4);
    // One slot serves two purposes: with everything selected it clears, otherwise it selects all.
    // Only the callback for the chosen case is wired up; the other is dropped with the
    // constructor's arguments.
    m_select = allSelected
                   ? new IconActionButton(QStringLiteral("Clear selection"), IconKind::Deselect,
                                          std::move(clear), std::nullopt, this)
                   : new IconActionButton(QStringLiteral("Select all"), IconKind::SelectAll,
                                          std::move(selectAll), std::nullopt, this);
    row->addWidget(m_select);
    m_delete = new IconActionButton(QStringLiteral("Delete selected"), IconKind::Delete,
                                    std::move(remove), std::nullopt, this);
    if (selectedCount >= 1) {
        m_delete->setIconColor(currentThemeLook().danger);
    } else {
        // Dimmed, but the action still runs.
        m_delete->setIconColor(currentThemeLook().textTertiary);
        m_delete->setIconOpacity(0.4);
    }
    row->addWidget(m_delete);
    row->addWidget(new IconActionButton(QStringLiteral("Done"), IconKind::Close, std::move(done),
                                        std::nullopt, this));
}

// ---- MatchCountLabel ----------------------------------------------------------------------

MatchCountLabel::MatchCountLabel(int64_t position, int64_t count, const QString& singular,
                                 const QString& plural, const QString& query, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The wording is worked out once, here, by the shell function, which takes its strings as
    // UTF-8; a new position or count needs a new widget.
    m_label = new QLabel(toQString(shell::matchCountLabel(position, count, toUtf8(singular),
                                                   toUtf8(plural), toUtf8(query))),
                         this);
    setTextRole(m_label, TextColorRole::Tertiary);
    setTextStyle(m_label, shell::TextRole::LabelSmall);
    layout->addWidget(m_label);
}

QString MatchCountLabel::text() const { return m_label->text(); }

// ---- TransferProgressStrip ----------------------------------------------------------------

TransferProgressStrip::TransferProgressStrip(Direction direction, std::optional<int64_t> done,
                                             std::optional<int64_t> total, const QString& label,
                                             int width, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("transferProgressStrip"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout();
    // Only an upload gets the icon; for the other direction the bar starts at the left edge and
    // takes the whole row.
    if (direction == Direction::Up) {
        auto* upload = new QLabel(this);
        upload->setPixmap(
            iconPixmap(IconKind::CloudUpload, toQColor(currentThemeLook().accent), 16));
        row->addWidget(upload);
        row->addSpacing(6);
    }
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    const auto fraction = shell::transferFraction(done, total);
    if (fraction) {
        // QProgressBar counts in integers, so the fraction is scaled to thousandths for finer
        // steps than whole percents: 0.3337 becomes lround(333.7) = 334.
        m_bar->setRange(0, 1000);
        m_bar->setValue(static_cast<int>(std::lround(*fraction * 1000)));
    } else {
        m_bar->setRange(0, 0);  // endless
    }
    row->addWidget(m_bar, 1);
    column->addLayout(row);
    auto* text = new QLabel(label, this);
    text->setAlignment(Qt::AlignHCenter);
    setTextRole(text, TextColorRole::Secondary);
    setTextStyle(text, shell::TextRole::LabelSmall, 11);
    column->addWidget(text);
    // One element for assistive technology: the label and, when known, the percentage.
    setAccessibleName(label);
    if (fraction) setAccessibleDescription(toQString(shell::percentText(*fraction)));
}

// ---- BannerAvatarHeader -------------------------------------------------------------------

namespace {

// Clips itself and its children to the ellipse that fits its rectangle, a circle when it is
// square. A mask does not scale with the widget, so it is rebuilt on each resize.
class CircleClip : public QWidget {
public:
    explicit CircleClip(QWidget* parent) : QWidget(parent) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        setMask(QRegion(rect(), QRegion::Ellipse));
    }
};

}  // namespace

// Both `banner` and `avatar` must be non-null, as they are used without a check. The banner and
// the texts go through the layout, while the avatar's ring stays outside it and is placed by
// resizeEvent, which lets it overlap the banner.
BannerAvatarHeader::BannerAvatarHeader(QWidget* banner, QWidget* avatar, const QString& title,
                                       const QString& subtitle,
                                       std::optional<shell::Argb> titleColor, QWidget* parent)
    : QWidget(parent), m_banner(banner), m_avatar(avatar) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banner->setParent(this);
    column->addWidget(banner);
    // Room for the part of the avatar that hangs below the banner: the ring reaches 48 down, which
    // leaves 12 clear above the title. Change it together with the 48 in resizeEvent.
    column->addSpacing(60);
    m_ring = new CircleClip(this);
    setSurfaceRole(m_ring, SurfaceRole::Background);
    // The avatar becomes a child of the ring, not of the header, so it moves with the ring and its
    // coordinates in resizeEvent are relative to it.
    avatar->setParent(m_ring);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, this);
        t->setObjectName(QStringLiteral("bannerTitle"));
        setTextStyle(t, shell::TextRole::HeadlineSmall);
        if (titleColor) {
            t->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(*titleColor)));
        } else {
            setTextRole(t, TextColorRole::Primary);
        }
        column->addWidget(t);
    }
    if (!subtitle.isEmpty()) {
        auto* s = new QLabel(subtitle, this);
        setTextRole(s, TextColorRole::Secondary);
        column->addWidget(s);
    }
}

// Places the ring from the banner's geometry, which is current here because Qt lets the layout
// handle a resize before this handler runs.
void BannerAvatarHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A plain QWidget without a layout reports an invalid size hint, and the avatar then falls
    // back to 80 by 80. An avatar that is not square gets a square with its longer side, so that
    // the mask gives a circle.
    const QSize avatar = m_avatar->sizeHint().isValid() ? m_avatar->sizeHint() : QSize(80, 80);
    const int side = std::max(avatar.width(), avatar.height());
    // The avatar reaches 48 below the banner's bottom edge, in a ring 4 wide.
    const int ringSide = side + 8;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a banner of height
    // 200 at the top and an avatar of 80, ringSide is 88 and top is 199 + 1 + 48 - 88 = 160, so
    // the ring covers 160 to 248.
    const int top = m_banner->geometry().bottom() + 1 + 48 - ringSide;
    m_ring->setGeometry(20, top, ringSide, ringSide);
    m_avatar->setGeometry(4, 4, side, side);
    // The avatar needs a mask of its own: the ring's circle is larger, and the square's corners
    // would otherwise cover parts of the 4-pixel band.
    m_avatar->setMask(QRegion(0, 0, side, side, QRegion::Ellipse));
    // Keeps the ring above its siblings, the banner and the texts, which could otherwise cover it.
    m_ring->raise();
}

// ---- LabeledTapSurface --------------------------------------------------------------------

LabeledTapSurface::LabeledTapSurface(const QString& label, QWidget* child,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setAccessibleName(label);
    auto* layout = new QVBoxLayout(this);
    // Children are painted over their parent, so these margins keep the child off the solid focus
    // ring, which reaches 2.5 pixels inwards.
    layout->setContentsMargins(3, 3, 3, 3);
    if (child) {
        child->setParent(this);
        // Hits go to the surface, not to the child.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    refresh();
}

void LabeledTapSurface::setRadius(double radius) {
    m_radius = radius;
    update();
}

void LabeledTapSurface::setActive(bool enabled) {
    m_enabled = enabled;
    refresh();
}

// Brings the focus policy, cursor and ring in line with active(), which needs both the enabled
// flag and a tap action. Anything that changes either must call this afterwards.
void LabeledTapSurface::refresh() {
    setFocusPolicy(active() ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(active() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Qt's own enabled state stays on even when the surface is inactive, since turning it off
    // would disable the child as well. Inactivity shows only through active(), the focus policy
    // and the cursor.
    setEnabled(true);
    // Changing the focus policy does not take away focus the widget already has, so no
    // focusOutEvent would clear the ring; it is cleared here.
    if (!active() && m_focused) {
        m_focused = false;
        update();
    }
}

void LabeledTapSurface::paintEvent(QPaintEvent*) {
    if (!m_focused) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::Argb accent = currentThemeLook().accent;
    // The wide translucent stroke goes first and the solid one over it. Centred 1.5 pixels in, the
    // 4-wide pen reaches 3.5 pixels inwards while the solid one stops at 2.5, which leaves a soft
    // rim of 1 pixel on the inner side.
    p.setPen(QPen(toQColor(shell::withOpacity(accent, 0.55)), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), m_radius, m_radius);
    p.setPen(QPen(toQColor(accent), 2.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), m_radius, m_radius);
}

void LabeledTapSurface::mouseReleaseEvent(QMouseEvent* event) {
    // active() is true only with a tap action set, so m_onTap can be called without a further
    // check; the key handler relies on the same rule.
    if (event->button() == Qt::LeftButton && active() &&
        rect().contains(event->position().toPoint())) {
        m_onTap();
    }
}

void LabeledTapSurface::keyPressEvent(QKeyEvent* event) {
    // Return is the main key and Enter the one on the keypad; Qt gives them different codes, so
    // both are listed.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        active()) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LabeledTapSurface::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // An inactive surface can still receive focus through a direct setFocus() call; the check
    // keeps the ring off then. m_focused thus means that the ring is shown, which is what
    // focusRingShown() reports, and not merely that the widget has focus.
    if (active() && !m_focused) {
        m_focused = true;
        update();
    }
}

void LabeledTapSurface::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (m_focused) {
        m_focused = false;
        update();
    }
}

}  // namespace tambrel::widgets
