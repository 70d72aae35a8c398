/*
 * Lets the user pick a seed colour and makes a system from it. The page holds the seed, an
 * optional theme override and a busy flag; each change to them ends in refresh(), which works out
 * the inferred theme and accent again and writes the result to the tiles and buttons. Starting a
 * create sets the busy flag, which locks the controls, and runs a detached coroutine. That
 * coroutine may outlive the page, so it reaches page and router through guarded pointers. Success
 * leaves for the home route, and failure unlocks the page and shows a snack bar.
 */
#include "devmode/ui/create_from_color_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "devmode/create_from_color.h"
#include "shell/color.h"
#include "shell/router.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {

namespace {

QColor textOn(const QColor& background) {
    return widgets::toQColor(shell::contrastingTextColor(widgets::fromQColor(background)));
}

// The theme the tile switches to from `current` (none: follow the colour).
std::optional<GenerationTheme> nextOverride(std::optional<GenerationTheme> current,
                                            GenerationTheme inferred) {
    // The cycle skips a step that would change nothing at first. With GensokyoForge inferred it
    // runs none, VocaloidFields, none; with another theme inferred it runs none, GensokyoForge,
    // VocaloidFields, none.
    if (!current) {
        return inferred == GenerationTheme::GensokyoForge ? GenerationTheme::VocaloidFields
                                                          : GenerationTheme::GensokyoForge;
    }
    if (*current == GenerationTheme::GensokyoForge) return GenerationTheme::VocaloidFields;
    return std::nullopt;
}

}  // namespace

QString CreateFromColorPage::themeName(GenerationTheme theme) {
    return QCoreApplication::translate("GenerationTheme", themeDisplayName(theme));
}

// ---- Tiles ------------------------------------------------------------------------------------

SeedColorTile::SeedColorTile(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("seedColorTile"));
    // Its focus shows in its own edge: the window's ring leaves it alone.
    widgets::drawsOwnFocusRing(this);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(140);
    // With a fixed vertical policy the height comes from sizeHint(), 140, while the width follows
    // the column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(tr("TAP TO CHANGE"));
    setAccessibleName(tr("Seed color"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    // The widget takes ownership of the effect, and setColor() finds it again through
    // graphicsEffect(), so no member is kept for it.
    setGraphicsEffect(shadow);
}

void SeedColorTile::setColor(const QColor& color) {
    m_color = color;
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) {
        // The shadow is the tile's own colour at 40 % opacity, so it has to change together with
        // the fill.
        QColor soft = color;
        soft.setAlphaF(0.4f);
        shadow->setColor(soft);
    }
    update();
}

QSize SeedColorTile::sizeHint() const { return {320, 140}; }

void SeedColorTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The box is inset by 1 because the focus edge is drawn 2 wide, centred on the path: half of
    // it falls outside the box and would be cut off at the widget's border.
    box.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    p.fillPath(box, m_color);
    if (hasFocus()) {
        p.setPen(QPen(textOn(m_color), 2));
        p.drawPath(box);
    }
    QFont f = font();
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(f);
    p.setPen(textOn(m_color));
    p.drawText(rect(), Qt::AlignCenter, text());
}

ThemeAccentTile::ThemeAccentTile(bool swatch, QWidget* parent)
    : QAbstractButton(parent), m_swatch(swatch) {
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeAccentTile::show(const QString& label, const QString& value, const QColor& accent,
                           bool tappable) {
    m_label = label;
    m_value = value;
    m_accent = accent;
    m_tappable = tappable;
    // Painting uses the label and value separately; the joined text, such as "Accent: #39c5bb",
    // serves as the accessible name.
    setText(label + QStringLiteral(": ") + value);
    setAccessibleName(text());
    // A tile that is not tappable is disabled, so it sends no clicks. paintEvent() does not look
    // at the enabled state, so the colours stay the same and just the swap icon goes.
    setEnabled(tappable);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    // Its focus shows as the window's ring around it: an accent edge of its own stood out too
    // little from its resting border in the high-contrast looks.
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize ThemeAccentTile::sizeHint() const { return {160, 72}; }

void ThemeAccentTile::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath box;
    box.addRoundedRect(r, 14, 14);
    p.fillPath(box, widgets::toQColor(look.surface));
    p.setPen(QPen(widgets::toQColor(look.border), 1));
    p.drawPath(box);

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    small.setBold(true);
    p.setFont(small);
    p.setPen(widgets::toQColor(look.textSecondary));
    const QRectF inner = r.adjusted(14, 10, -14, -10);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, m_label.toUpper());
    // The value takes the lower half of the inner area. At a height of 72 the inner area runs from
    // 11 to 61, so the lower half is 36 to 61, and a swatch 24 high sits from 36.5 to 60.5.
    const QRectF lower(inner.left(), inner.center().y(), inner.width(), inner.height() / 2);
    if (m_swatch) {
        QPainterPath swatch;
        swatch.addRoundedRect(QRectF(lower.left(), lower.center().y() - 12, lower.width(), 24), 6,
                              6);
        p.fillPath(swatch, m_accent);
        return;
    }
    QFont big = font();
    big.setBold(true);
    p.setFont(big);
    // The theme's name in the accent, lifted towards the text colour when the accent would not
    // read on the surface.
    QColor ink = m_accent;
    const QColor surface = widgets::toQColor(look.surface);
    // This compares HSL lightness, from 0 to 1, and is not a contrast ratio. An accent of #39C5BB
    // has a lightness of about 0.50: on a white surface the difference is 0.50 and the accent
    // stays, on a surface of 0.20 it is 0.30 and the text colour replaces it outright.
    const double contrast = std::abs(ink.lightnessF() - surface.lightnessF());
    if (contrast < 0.35) ink = widgets::toQColor(look.textPrimary);
    p.setPen(ink);
    QRectF valueRect = lower;
    if (m_tappable) {
        const int s = 18;
        p.drawPixmap(
            QPointF(lower.right() - s, lower.center().y() - s / 2.0),
            widgets::iconPixmap(widgets::IconKind::Swap, widgets::toQColor(look.textSecondary), s,
                                devicePixelRatioF()));
        // The icon's 18 and a gap of 6 are taken from the value's width before eliding, so a long
        // theme name ends in dots and does not run under the icon.
        valueRect.setRight(lower.right() - s - 6);
    }
    p.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_value, Qt::ElideRight, int(valueRect.width())));
}

// ---- Page -------------------------------------------------------------------------------------

CreateFromColorPage::CreateFromColorPage(CreateSystemAction create, QWidget* parent)
    : QWidget(parent), m_action(std::move(create)), m_seed(QColor(0x39, 0xC5, 0xBB)) {
    setObjectName(QStringLiteral("createFromColorPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The app bar.
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    m_close = new QToolButton(bar);
    m_close->setObjectName(QStringLiteral("createCloseButton"));
    m_close->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 20));
    m_close->setIconSize(QSize(20, 20));
    m_close->setMinimumSize(40, 40);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Icon);
    connect(m_close, &QToolButton::clicked, this, [this] { widgets::goHome(this); });
    auto* title = new QLabel(tr("Create system"), bar);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    barRow->addWidget(m_close);
    barRow->addWidget(title, 1);
    outer->addWidget(bar);

    // The content.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(16);
    auto* heading = new QLabel(tr("Pick a seed color."), content);
    widgets::setTextStyle(heading, shell::TextRole::HeadlineSmall);
    heading->setWordWrap(true);
    auto* intro = new QLabel(
        tr("A system will be conjured from this color alone - theme + accent inferred, members "
           "streamed deterministically. Pick the same color later, get the same members."),
        content);
    intro->setWordWrap(true);
    widgets::setTextRole(intro, widgets::TextColorRole::Secondary);
    m_seedTile = new SeedColorTile(content);
    // The click handlers test the busy flag themselves as well, so a call that does not come
    // through a disabled tile is ignored too.
    connect(m_seedTile, &QAbstractButton::clicked, this, [this] { pickColor(); });

    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(12);
    m_themeTile = new ThemeAccentTile(false, content);
    m_themeTile->setObjectName(QStringLiteral("createThemeTile"));
    connect(m_themeTile, &QAbstractButton::clicked, this, [this] { cycleTheme(); });
    m_accentTile = new ThemeAccentTile(true, content);
    m_accentTile->setObjectName(QStringLiteral("createAccentTile"));
    tiles->addWidget(m_themeTile, 1);
    tiles->addWidget(m_accentTile, 1);

    m_create = new QPushButton(content);
    m_create->setObjectName(QStringLiteral("createSystemButton"));
    m_create->setMinimumHeight(48);
    m_create->setIconSize(QSize(18, 18));
    connect(m_create, &QPushButton::clicked, this, [this] { startCreate(); });
    // While the system is made, a turning circle stands before the button's words.
    m_spinner = new widgets::SmallSpinner(18, m_create);
    m_spinner->setObjectName(QStringLiteral("createSpinner"));
    // The spinner lies on the button as its child; without this it would take the mouse events
    // that fall on it.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    // The spinner is placed by hand, outside any layout, so it has to follow the button's size
    // through eventFilter().
    m_create->installEventFilter(this);

    auto* note =
        new QLabel(tr("Read-only by default - flip to authoring in System Settings."), content);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    widgets::setTextRole(note, widgets::TextColorRole::Tertiary);

    column->addWidget(heading);
    column->addWidget(intro);
    column->addSpacing(8);
    column->addWidget(m_seedTile);
    column->addLayout(tiles);
    column->addSpacing(8);
    column->addWidget(m_create);
    column->addWidget(note);
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new widgets::ReadableWidthBox(content, 600, 760, 600));
    outer->addWidget(scroll, 1);
    // This has to come last: refresh() uses the tiles, the create button, the spinner and the
    // close button without null checks.
    refresh();
}

GenerationTheme CreateFromColorPage::effectiveTheme() const {
    // A manual choice wins; without one the theme follows the seed colour.
    return m_override.value_or(inferThemeFromColor(widgets::fromQColor(m_seed)).theme);
}

void CreateFromColorPage::setSeedColor(const QColor& color) {
    m_seed = color.toRgb();
    // A manual theme was chosen for the old colour, so a new seed goes back to the inferred one,
    // even when the same colour is picked again.
    m_override.reset();
    refresh();
}

void CreateFromColorPage::cycleTheme() {
    if (m_busy) return;
    // The theme is inferred afresh from the seed here, since the page stores the override and not
    // the inferred theme.
    m_override = nextOverride(m_override, inferThemeFromColor(widgets::fromQColor(m_seed)).theme);
    refresh();
}

void CreateFromColorPage::refresh() {
    // The accent comes from the seed alone; an override changes the theme's name and label but not
    // the accent or the button's colour.
    const ThemeInference inferred = inferThemeFromColor(widgets::fromQColor(m_seed));
    const QColor accent = widgets::toQColor(inferred.accent);
    const GenerationTheme theme = effectiveTheme();
    m_seedTile->setColor(m_seed);
    m_seedTile->setEnabled(!m_busy);
    // The themes are compared, not whether an override is set, so an override equal to the
    // inferred theme is labelled "Theme" as well.
    const QString label = theme == inferred.theme ? tr("Theme") : tr("Theme (manual)");
    m_themeTile->show(label, themeName(theme), accent, !m_busy);
    // The accent follows from the seed and cannot be chosen, so this tile is never tappable.
    m_accentTile->show(tr("Accent"), accent.name(), accent, false);
    const QColor ink = textOn(accent);
    m_create->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 12px; font-weight: 700;"
                                           " letter-spacing: 1.5px; padding: 0 24px; }")
                                .arg(accent.name(), ink.name()));
    if (m_busy) {
        m_create->setText(tr("CONJURING…"));
        // The icon is cleared while busy because the spinner takes its place, and because
        // placeSpinner() reckons with the words alone being centred in the button.
        m_create->setIcon(QIcon());
    } else {
        m_create->setText(tr("CREATE SYSTEM"));
        m_create->setIcon(widgets::icon(widgets::IconKind::Sparkle, ink, 18));
    }
    m_spinner->setColor(ink);
    m_spinner->setVisible(m_busy);
    // The words must be set before this, since the spinner's place is measured from the button's
    // current text.
    placeSpinner();
    m_create->setEnabled(!m_busy);
    m_close->setEnabled(!m_busy);
}

QWidget* CreateFromColorPage::createSpinner() const { return m_spinner; }

void CreateFromColorPage::placeSpinner() {
    // The words stay centred in the button; the circle stands 8 before them.
    const int words = m_create->fontMetrics().horizontalAdvance(m_create->text());
    // In a button 400 wide with words 120 wide, the words start at 140, and a circle 18 wide
    // stands at 114, ending 8 before them. In a button too narrow for that, the position stops at
    // 0 so that the circle is not cut off on the left.
    const int x = (m_create->width() - words) / 2 - 8 - m_spinner->width();
    m_spinner->move(std::max(0, x), (m_create->height() - m_spinner->height()) / 2);
}

bool CreateFromColorPage::eventFilter(QObject* watched, QEvent* event) {
    // The button gets its real width from the layout, after refresh() has already run in the
    // constructor, so the place is worked out again on resize and on show. The event is not
    // consumed and still reaches the button.
    if (watched == m_create && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeSpinner();
    return QWidget::eventFilter(watched, event);
}

void CreateFromColorPage::pickColor() {
    if (m_busy) return;
    // The page may be gone by the time the dialog answers, so the callback holds it through a
    // guarded pointer. An answer without a colour leaves the seed and the override as they are.
    QPointer<CreateFromColorPage> self(this);
    widgets::showColorPickerDialog(this, tr("Seed color"), widgets::fromQColor(m_seed),
                                   [self](std::optional<shell::Argb> picked) {
                                       if (self && picked)
                                           self->setSeedColor(widgets::toQColor(*picked));
                                   });
}

void CreateFromColorPage::setBusy(bool busy) {
    m_busy = busy;
    // The controls take their locked or unlocked state from the flag in refresh(), so the flag is
    // set first.
    refresh();
}

void CreateFromColorPage::startCreate() {
    if (m_busy) return;
    // A copy is taken so that the coroutine owns its action; the member would go with the page.
    CreateSystemAction action = m_action;
    // An action given to the constructor is used as it is; without one the create runs on the
    // container found from this widget. Finding no container ends here, before the page turns
    // busy, so the button can be pressed again.
    if (!action) {
        state::Container* container = tambrel::ui::containerOf(this);
        if (container == nullptr) {
            widgets::showFailureSnackBar(this, tr("Could not create system."));
            return;
        }
        // The container is captured as a plain pointer, so it has to outlive the create, which can
        // go on after the page has closed.
        action = [container](QColor seed, std::optional<GenerationTheme> theme) {
            return createFromSeedColor(*container, widgets::fromQColor(seed), theme);
        };
    }
    // The page turns busy before the coroutine starts. A QCoro task runs at once up to its first
    // suspension, so a create that fails straight away unlocks the page inside the call below;
    // setting the flag after that would leave the page locked.
    setBusy(true);
    QPointer<CreateFromColorPage> self(this);
    QPointer<shell::Router> router(widgets::routerOf(this));
    // The lambda captures nothing on purpose: the closure is a local that dies when startCreate()
    // returns, while the suspended coroutine would still read captures from it. Parameters are
    // copied or moved into the coroutine's frame and live as long as it does.
    auto run = [](QPointer<CreateFromColorPage> page, QPointer<shell::Router> nav,
                  CreateSystemAction create, QColor seed,
                  std::optional<GenerationTheme> theme) -> QCoro::Task<void> {
        try {
            auto created = co_await create(seed, theme);
            // The page can be destroyed during the wait. In that case nothing is shown and the
            // router is left alone, so a user who has already gone elsewhere is not moved; the
            // create itself is not undone.
            if (!page) co_return;
            // An empty result is a failure without a reason, so the message is the general one;
            // failures with a reason arrive as exceptions.
            if (!created) {
                page->setBusy(false);
                widgets::showFailureSnackBar(page, tr("Could not create system."));
                co_return;
            }
            // The page stays busy: it is left for the new system's deck.
            if (nav) nav->go("/");
        } catch (...) {
            if (!page) co_return;
            // The page is unlocked before the message is shown, so the user can try again with the
            // same seed and theme.
            page->setBusy(false);
            QString why;
            try {
                // Rethrowing inside the handler sorts the exception by type: an Error gives its
                // own reason, and anything else is turned into text by errorMessage(). Neither
                // leaves this block, so the snack bar is reached in both cases.
                throw;
            } catch (const Error& e) {
                why = e.reason();
            } catch (...) {
                why = QString::fromStdString(errorMessage(std::current_exception()));
            }
            widgets::showFailureSnackBar(page, tr("Create failed: ") + why);
        }
    };
    // The seed and the override are passed by value as they stand now, so later changes to the
    // page do not reach a create that is under way.
    startDetached(run(self, router, std::move(action), m_seed, m_override), "devmode",
                  "creating a system from a colour");
}

void addCreateFromColorScreen(tambrel::ui::ScreenRegistry& screens) {
    // The page is made without an action, so creates started from this route use the container
    // found from the page at the time of the click.
    screens.add("/create",
                [](const tambrel::ui::ScreenRequest&) { return new CreateFromColorPage(); });
}

}  // namespace tambrel::devmode::ui
