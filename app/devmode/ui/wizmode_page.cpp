/*
 * Fills the developer page and keeps it in step with the stored settings. The constructor makes an
 * empty frame; the rows are added when the page is first shown with a container in reach, since
 * they read their models from it. A tap on an override row runs a coroutine that asks for an
 * address, saves it and then redraws the rows from the preference store. The help card has its own
 * path: a tap flips a flag and starts a tween, and each step of the tween sets the chevron,
 * opacity and box height together, so a new tap can start from the values last drawn.
 */
#include "devmode/ui/wizmode_page.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/ui/container_lookup.h"
#include "devmode/perf_hud.h"
#include "devmode/ui/debug_export.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "table/clock_tween.h"
#include "table/table_motion.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_page.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {

namespace {

// The other kinds share the cloud icon, and so does a kind added later without a case of its own.
widgets::IconKind iconOf(EndpointOverride kind) {
    switch (kind) {
        case EndpointOverride::WakeRelay:
            return widgets::IconKind::Sync;
        case EndpointOverride::Vault:
            return widgets::IconKind::Lock;
        default:
            return widgets::IconKind::Cloud;
    }
}

// These names do two jobs: tile() finds a row by them, and refreshOverrides() puts them into the
// style sheet selector that draws the row's border. Two kinds with one name would break the
// lookup.
const char* objectNameOf(EndpointOverride kind) {
    switch (kind) {
        case EndpointOverride::PluralKit:
            return "wizmodePkOverride";
        case EndpointOverride::Tallowquill:
            return "wizmodeTallowquillOverride";
        case EndpointOverride::Mossvane:
            return "wizmodeMossvaneOverride";
        case EndpointOverride::WakeRelay:
            return "wizmodeWakeOverride";
        case EndpointOverride::Vault:
            return "wizmodeVaultOverride";
    }
    // Reached for a value that is none of the named kinds. The switch has no default, so a
    // compiler that warns about unhandled enum values can point at a kind left out.
    return "";
}

// The help card's body, Tambrel's own words.
QString helpMarkdown() {
    // A free function has no tr(), so the page's class is named by hand as the translation
    // context. The whole text is one lookup key: changing a word here means that its translations
    // no longer match.
    return QCoreApplication::translate(
        "tambrel::devmode::ui::WizmodePage",
        "### What is Wizmode?\n\n"
        "An internal test tool. We use it to \"fuzz test\" Tambrel: old-school procedural "
        "generation, the world-building technique of roguelike games, makes whole systems "
        "that reach the corners ordinary data never does.\n\n"
        "### Don't expect support here\n\n"
        "Wizmode ships in every build, release builds included, but it is meant for the people "
        "who make Tambrel and for dedicated testers. Please don't ask for support with its "
        "features.\n\n"
        "### P.S. Feel free to reach out\n\n"
        "If something here turns out useful for your day-to-day system editing, tell us by "
        "e-mail at hello@tambrel.app, and we may lift it into the main application.\n\n"
        "— the Tambrel makers");
}

}  // namespace

// ---- Override prompt ----------------------------------------------------------------------------

widgets::TextPromptDialog::Options endpointOverridePrompt(const EndpointOverrideRow& row,
                                                          const QString& current) {
    widgets::TextPromptDialog::Options options;
    options.title = row.title;
    options.explanation = row.help;
    options.hint = QString::fromStdString(row.fallback);
    options.initialText = current;
    options.objectName = QStringLiteral("endpointOverrideDialog");
    // An empty answer means the text is accepted; otherwise the answer is the reason for the
    // refusal. The lambda captures nothing, so the options may outlive the row they were made
    // from.
    options.check = [](const QString& text) {
        const OverrideUrlCheck check = checkOverrideUrl(text.toStdString());
        return check.accepted() ? QString() : overrideRefusal(check.problem);
    };
    return options;
}

// ---- Page ---------------------------------------------------------------------------------------

WizmodePage::WizmodePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wizmodePage"));
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("wizmodeBody"));
    // bind() adds its rows to this layout and finds the body widget again as the layout's parent.
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(8);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new widgets::SettingsPage(tr("WIZMODE"), {body}, false, this);
    outer->addWidget(m_frame);
}

// Null until bind() has made the tiles, and null for a name that no tile carries.
widgets::SettingsLinkTile* WizmodePage::tile(const QString& objectName) const {
    return findChild<widgets::SettingsLinkTile*>(objectName);
}

void WizmodePage::showEvent(QShowEvent* event) {
    // The container is looked up here and not in the constructor. If none is found the page stays
    // empty and the next show tries again; once bound, later shows skip this, so the rows are not
    // added twice.
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    QWidget::showEvent(event);
}

// Must run once per page: it appends rows without clearing the layout. It keeps the container's
// address, which has to stay valid for as long as the page uses it.
void WizmodePage::bind(state::Container& container) {
    m_container = &container;
    QWidget* body = m_body->parentWidget();

    auto* fuzz = widgets::SettingsLinkTile::toRoute(widgets::IconKind::Extension, tr("Fuzz"),
                                                    "/wizmode/fuzz", body);
    fuzz->setObjectName(QStringLiteral("wizmodeFuzz"));
    fuzz->setSubtitle(tr("look between the gaps; the schema shows through"));
    m_body->addWidget(fuzz);
    auto* conjure = widgets::SettingsLinkTile::toRoute(widgets::IconKind::Palette,
                                                       tr("Conjure from color"), "/create", body);
    conjure->setObjectName(QStringLiteral("wizmodeConjure"));
    conjure->setSubtitle(tr("pick one color, get a streaming side-system"));
    m_body->addWidget(conjure);

    // The row is moved into m_overrides at the end of each pass, so its title is read before that
    // and its kind is copied for the tap handler.
    for (EndpointOverrideRow& row : endpointOverrideRows()) {
        const EndpointOverride kind = row.kind;
        auto* tile = new widgets::SettingsLinkTile(
            iconOf(kind), row.title,
            [this, kind] {
                startDetached(editEndpointOverride(kind), "wizmode", "edit an endpoint override");
            },
            body);
        tile->setObjectName(QLatin1String(objectNameOf(kind)));
        m_body->addWidget(tile);
        m_overrides.emplace_back(std::move(row), tile);
    }

    std::shared_ptr<PerfHud> hud = container.read(perfHudModelProvider);
    // The handler holds its own shared pointer to the model, so the model lives at least as long
    // as the handler does.
    m_hud = new widgets::SettingsSwitchCard(
        tr("Performance HUD"), hud->enabled(),
        [hud](bool on) { startDetached(hud->setEnabled(on), "wizmode", "switch the HUD"); }, body);
    m_hud->setObjectName(QStringLiteral("wizmodePerfHud"));
    // Brings changes made elsewhere back to the switch. The switch is the connection's context
    // object, so the connection ends when it is destroyed.
    connect(hud.get(), &PerfHud::enabledChanged, m_hud, [this](bool on) { m_hud->setValue(on); });
    m_body->addWidget(m_hud);
    auto* hudText = new QLabel(
        tr("FPS, frametime, 1% lows, build/raster split, frame pacing graph, and a per-frame "
           "counter for screen recordings. Stalls are named by what was running. Included in "
           "the exported log."),
        body);
    hudText->setObjectName(QStringLiteral("wizmodePerfHudText"));
    hudText->setWordWrap(true);
    hudText->setContentsMargins(16, 0, 16, 4);
    widgets::setTextRole(hudText, widgets::TextColorRole::Tertiary);
    widgets::setTextStyle(hudText, shell::TextRole::BodyMedium);
    m_body->addWidget(hudText);

    // The export handler checks this pointer first, so a call after the page is gone does nothing.
    QPointer<WizmodePage> self(this);
    auto* exportTile = new widgets::SettingsLinkTile(
        widgets::IconKind::File, tr("Export debug log"),
        [self] {
            if (self && self->m_container) {
                startDetached(confirmDebugExport(self, *self->m_container), "wizmode",
                              "export the debug log");
            }
        },
        body);
    exportTile->setObjectName(QStringLiteral("wizmodeExport"));
    exportTile->setSubtitle(tr("recent in-memory log → .tlog blob (debug only)"));
    m_body->addWidget(exportTile);

    // The help card: a tap anywhere on it opens or folds the body.
    m_body->addSpacing(16);
    m_help = new QFrame(body);
    m_help->setObjectName(QStringLiteral("wizmodeHelp"));
    m_help->setCursor(Qt::PointingHandCursor);
    // A QFrame has no clicked signal, so the page watches the card's mouse releases in
    // eventFilter().
    m_help->installEventFilter(this);
    widgets::setSurfaceRole(m_help, widgets::SurfaceRole::Card);
    auto* helpColumn = new QVBoxLayout(m_help);
    helpColumn->setContentsMargins(16, 12, 16, 12);
    helpColumn->setSpacing(0);
    auto* headerRow = new QHBoxLayout();
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* header = new QPushButton(
        widgets::lookIcon(widgets::IconKind::Sparkle, &shell::ThemeLook::accent, 18),
        tr("You found wizard mode! Learn more?"), m_help);
    header->setObjectName(QStringLiteral("wizmodeHelpHeader"));
    widgets::setButtonRole(header, widgets::ButtonRole::Text);
    header->setMinimumHeight(40);
    // The button accepts its own left clicks, so they do not travel on to the card. One click on
    // the header therefore toggles once, through this connection and not also through the event
    // filter.
    connect(header, &QPushButton::clicked, this, [this] { toggleHelp(); });
    headerRow->addWidget(header, 1, Qt::AlignLeft);
    m_helpChevron = new QLabel(m_help);
    m_helpChevron->setObjectName(QStringLiteral("wizmodeHelpChevron"));
    // A click on the chevron goes through to the card beneath and toggles it there.
    m_helpChevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_helpChevron->setFixedSize(20, 20);
    headerRow->addWidget(m_helpChevron);
    helpColumn->addLayout(headerRow);
    // The body sits in a box whose height grows and shrinks with it, so the card opens and
    // folds instead of jumping.
    m_helpClip = new QWidget(m_help);
    m_helpClip->setObjectName(QStringLiteral("wizmodeHelpClip"));
    auto* clipColumn = new QVBoxLayout(m_helpClip);
    clipColumn->setContentsMargins(0, 8, 0, 0);
    m_helpBody = new QLabel(helpMarkdown(), m_helpClip);
    m_helpBody->setObjectName(QStringLiteral("wizmodeHelpBody"));
    m_helpBody->setTextFormat(Qt::MarkdownText);
    m_helpBody->setWordWrap(true);
    // The opacity lives in this effect and nowhere else; helpBodyOpacity() reads it back as the
    // start of the next fade.
    m_helpFade = new QGraphicsOpacityEffect(m_helpBody);
    m_helpBody->setGraphicsEffect(m_helpFade);
    clipColumn->addWidget(m_helpBody);
    clipColumn->addStretch(1);
    helpColumn->addWidget(m_helpClip);
    m_body->addWidget(m_help);
    Clock* clock = container.read(systems::clockProvider);
    // The tween falls back to the system clock when the container has none to give. Its existence
    // also tells setHelpExpanded() that the card has been built.
    m_helpTween = std::make_unique<table::ClockTween>(clock ? *clock : systemClock());
    // Draws the folded state without a tween. The chevron, the fade effect and the box with its
    // layout must exist by now, since all of them are used without a null check.
    applyHelpMotion(0, 0, 0);

    // The override tiles have no subtitle until this call.
    refreshOverrides();
}

// Defined here because the header only declares ClockTween, and destroying the unique_ptr needs
// the complete type.
WizmodePage::~WizmodePage() = default;

bool WizmodePage::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the release and not on the press, and only with the pointer still over the card, so
    // dragging off the card before letting go cancels the tap. Other buttons go on to the base
    // class.
    if (watched == m_help && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_help->rect().contains(mouse->position().toPoint())) {
            toggleHelp();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Before bind() this changes nothing, because setHelpExpanded() returns early while there is no
// tween.
void WizmodePage::toggleHelp() { setHelpExpanded(!m_helpExpanded); }

double WizmodePage::helpBodyOpacity() const { return m_helpFade ? m_helpFade->opacity() : 0.0; }

// Reports the height limit and not the laid-out height: 0 while folded, the share in pixels while
// moving, and QWIDGETSIZE_MAX once fully open, when no limit applies. isHidden() asks about the
// box itself, so the answer does not depend on whether the page is on screen.
int WizmodePage::helpBodyShownHeight() const {
    return m_helpClip && !m_helpClip->isHidden() ? m_helpClip->maximumHeight() : 0;
}

void WizmodePage::setHelpExpanded(bool expanded) {
    if (!m_helpTween) return;
    // Set before the tween starts, since applyHelpMotion() reads it to decide whether the box is
    // shown: when opening, the box must be visible from the first step, while its share is still
    // 0.
    m_helpExpanded = expanded;
    // The chevron turns and the box changes size over 220 ms; the body cross-fades over 240 ms.
    // A tap halfway goes back from where the card stands.
    constexpr int kSizeMs = 220;
    // The tween runs for the longer of the two times, and the turn and the resize are scaled to
    // finish sooner.
    constexpr int kFadeMs = 240;
    // Start values are taken from what is drawn now. A card folded again at a turn of 0.6 runs
    // from 0.6 to 0, so at an eased value of 0.5 it stands at 0.3.
    const double turnFrom = m_helpTurn;
    const double revealFrom = m_helpReveal;
    const double fadeFrom = helpBodyOpacity();
    const double to = expanded ? 1.0 : 0.0;
    // With reduced motion the tween is given no duration.
    const int ms = widgets::lookNotifier().reducedMotion() ? 0 : kFadeMs;
    QPointer<WizmodePage> self(this);
    m_helpTween->start(ms, [self, turnFrom, revealFrom, fadeFrom, to](double t) {
        if (!self) return;
        // At t = 0.5, 120 ms have passed and sized is 0.5 * 240 / 220, about 0.55. From t of about
        // 0.92 on, the clamp holds it at 1 while the fade finishes. The multiplication by t comes
        // first, which keeps the division in floating point.
        const double sized = std::min(1.0, t * kFadeMs / kSizeMs);
        const double eased = table::easeInOutCubic(sized);
        self->applyHelpMotion(turnFrom + (to - turnFrom) * eased,
                              fadeFrom + (to - fadeFrom) * table::easeInOutCubic(t),
                              revealFrom + (to - revealFrom) * eased);
    });
}

// The one place that writes the turn, the reveal and the opacity. Turn and reveal are kept in
// members because the drawn widgets cannot give them back exactly.
void WizmodePage::applyHelpMotion(double turn, double fade, double reveal) {
    m_helpTurn = turn;
    m_helpReveal = reveal;
    m_helpFade->setOpacity(fade);
    // The colour is read anew on each call, so the arrow has the theme's colour as of the last
    // motion.
    const QColor colour = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    const QPixmap arrow = widgets::iconPixmap(widgets::IconKind::ExpandMore, colour, 20,
                                              m_helpChevron->devicePixelRatioF());
    // The pixmap is sized in device pixels and then told its ratio, so the painter works in
    // logical units: a 40-pixel arrow at a ratio of 2 is 20 units wide.
    QPixmap turned(arrow.size());
    turned.setDevicePixelRatio(arrow.devicePixelRatio());
    turned.fill(Qt::transparent);
    {
        // The painter's scope ends before the pixmap is handed to the label, so painting is
        // finished by then.
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Turns the arrow about its centre: the origin moves to the middle of the 20-unit square,
        // the rotation applies there, and the arrow is drawn from half its size up and left. A
        // turn of 0.5 gives 90 degrees.
        painter.translate(10, 10);
        painter.rotate(180.0 * turn);
        painter.drawPixmap(QPointF(-10, -10), arrow);
    }
    m_helpChevron->setPixmap(turned);
    // The folded body takes no room and is not read out; while it moves it is cut to its share.
    m_helpClip->setVisible(m_helpExpanded || reveal > 0.0);
    // A body folded away since the card was last laid out has no width of its own yet: it
    // takes the card's, less the card's side margins.
    const QMargins margins = m_help->layout()->contentsMargins();
    const int width = m_helpClip->width() > 0 ? m_helpClip->width()
                                              : m_help->width() - margins.left() - margins.right();
    // The wrapped text's height depends on the width. The lower bound of 1 covers a card not laid
    // out yet, where the subtraction above can give zero or less.
    const int full = m_helpClip->layout()->heightForWidth(std::max(1, width));
    // heightForWidth() gives -1 when the layout does not support it; the size hint is used then.
    const int height = full > 0 ? full : m_helpClip->sizeHint().height();
    // A full height of 300 at a reveal of 0.5 is cut to 150. Once fully open the limit is lifted,
    // so the text can wrap to more lines when the page gets narrower.
    m_helpClip->setMaximumHeight(reveal >= 1.0 ? QWIDGETSIZE_MAX
                                               : static_cast<int>(std::lround(height * reveal)));
}

// Runs at the end of bind() and after a saved change. It sets both the marked and the unmarked
// look, so a cleared override loses its border again.
void WizmodePage::refreshOverrides() {
    if (m_container == nullptr) return;
    PreferenceStore* preferences = nullptr;
    try {
        preferences = m_container->read(preferenceStoreProvider);
    } catch (...) {
        // If the store cannot be read, the rows are still filled in, as if no override were set.
        preferences = nullptr;
    }
    for (auto& [row, tile] : m_overrides) {
        std::optional<std::string> current;
        if (preferences != nullptr) current = currentOverride(*preferences, row);
        tile->setSubtitle(overrideSubtitle(row, current));
        tile->setProperty("overrideSet", current.has_value());
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        QColor border = accent;
        border.setAlphaF(0.4);
        // The selector names the tile, because QLabel is also a QFrame and a bare QFrame rule
        // would put borders on labels inside. HexArgb keeps the transparency: an alpha of 0.4
        // becomes the leading 66 in the colour.
        tile->setStyleSheet(current ? QStringLiteral("QFrame#%1 { border: 1px solid %2; "
                                                     "border-radius: 12px; }")
                                          .arg(tile->objectName(), border.name(QColor::HexArgb))
                                    : QString());
    }
    // The layer's banner follows what is in effect.
    if (auto hud = m_container->read(widgets::perfHudProvider)) emit hud->bannerChanged();
}

// Ends without a change if the page is not bound, a dialog is already open, the kind has no row or
// the dialog gives no answer. The page may be destroyed while this waits, so after the awaits it
// is reached only through the guarded pointer.
QCoro::Task<void> WizmodePage::editEndpointOverride(EndpointOverride kind) {
    if (m_container == nullptr || m_dialog) co_return;
    auto it = std::find_if(m_overrides.begin(), m_overrides.end(),
                           [kind](const auto& entry) { return entry.first.kind == kind; });
    if (it == m_overrides.end()) co_return;
    // A copy, because m_overrides goes away with the page while the key is still needed after the
    // dialog closes.
    const EndpointOverrideRow row = it->first;
    // This pointer is used again after the dialog, so the store has to outlive the wait.
    PreferenceStore* preferences = m_container->read(preferenceStoreProvider);
    QString current;
    try {
        if (auto stored = preferences->getString(row.key))
            current = QString::fromStdString(*stored);
    } catch (...) {
        current.clear();  // a value of another type shows as none
    }
    QPointer<WizmodePage> self(this);
    // The dialog's parent is the top-level window and not the page. m_dialog turns null when the
    // dialog deletes itself, which allows the next one to open.
    m_dialog = new widgets::TextPromptDialog(endpointOverridePrompt(row, current), window());
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so its answer is copied out as it finishes. The shared
    // holder keeps that answer valid for both the handler and this coroutine.
    auto result = std::make_shared<std::optional<QString>>();
    connect(m_dialog.data(), &QDialog::finished, m_dialog.data(),
            [dialog = m_dialog.data(), result] { *result = dialog->answer(); });
    // open() returns at once; the coroutine waits on the next lines without blocking the event
    // loop.
    m_dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(m_dialog.data())};
    co_await done;
    // Still empty if the dialog closed without an answer or was destroyed before it finished. An
    // empty string inside the optional is an answer and goes on to the save.
    if (!*result) co_return;
    try {
        QCoro::Task<void> saving = saveEndpointOverride(*preferences, row.key, **result);
        co_await std::move(saving);
    } catch (const Error& error) {
        // A failed save leaves the rows as they were. Exceptions of types other than Error pass on
        // to whoever awaits the task.
        if (self) widgets::showFailureSnackBar(self, error.reason());
        co_return;
    }
    if (self) self->refreshOverrides();
}

}  // namespace tambrel::devmode::ui
