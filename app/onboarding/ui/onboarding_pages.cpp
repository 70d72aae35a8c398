/*
 * Two onboarding stages live here: the first sets a pending identity and moves straight on, the
 * second offers the ways to bring a system in. The second stage's cards report to one
 * OnboardingFlow, whose change callback runs rebuild(), and rebuild() sets what is enabled, dimmed
 * and shown from the flow's state. Leaving goes through cancel while nothing was brought in and
 * through finish otherwise. Work that outlasts a call runs as a detached coroutine, which checks
 * that the page or card still exists before it touches it again.
 */
#include "onboarding/ui/onboarding_pages.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/secure_storage/secure_storage.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "devmode/ui/unlock_gesture.h"
#include "import/integration_catalogue.h"
#include "import/ui/import_from_file_card.h"
#include "import/ui/integrations_page.h"
#include "members/ui/side_deck_tiles.h"
#include "online/auto_backup.h"
#include "online/ui/lan_restore_card.h"
#include "online/ui/online_restore_card.h"
#include "recovery/pending_identity.h"
#include "recovery/recovery_keys.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "shell/import_result.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "table/clock_tween.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// The widest the onboarding pages' content grows; wider windows centre it.
constexpr int kContentWidth = 600;

// The sync status button's width (44) and its distance from the window's edge (16), with a gap
// of 8, less the page's own margin of 16.
constexpr int kCornerButtonRoom = 44 + 16 + 8 - 16;
constexpr double kDimmedOpacity = 0.45;

// Without a snack bar host above the widget the message is dropped, so nothing may depend on its
// having been seen.
void showSnack(const QWidget* over, const QString& message) {
    auto* host = widgets::SnackBarHost::of(over);
    if (!host) return;
    widgets::SnackBarDef def;
    def.text = message;
    host->show(std::move(def));
}

// The reason after "Create failed: ". A keyring that cannot be reached (locked, its prompt
// cancelled, or none set up) is told in the user's words: its own text names the desktop's
// internals (a D-Bus object path), which help nobody at this screen.
QString createFailureReason(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is learnt, and it needs a pointer that is
    // not null. Other errors fall through the empty catch to the general wording below.
    try {
        std::rethrow_exception(error);
    } catch (const SecureStorageUnavailableError&) {
        return QCoreApplication::translate(
            "StartFreshCard",
            "Tambrel could not reach your desktop's keyring to keep this system's keys — unlock "
            "the keyring (or set one up in your desktop's passwords settings) and try again.");
    } catch (...) {
    }
    return QString::fromStdString(secureContextMessage(shownReason(error)));
}

// A card's fade toward the opacity its state calls for, on the window's clock (at once under
// reduced motion). At full opacity the effect is switched off, so the card draws as usual.
class OpacityFade : public QObject {
public:
    // The fade of `widget`, made on first use. Found by its name: the class has no meta-object
    // of its own to be told from other children by.
    static OpacityFade* of(QWidget* widget) {
        if (auto* fade = find(widget)) return fade;
        return new OpacityFade(widget);
    }
    // The static cast rests on the name alone, so no other direct child may carry it. The search
    // stays with direct children, so that the fade of a card nested inside this widget is not
    // taken for its own.
    static OpacityFade* find(const QWidget* widget) {
        return static_cast<OpacityFade*>(
            widget->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly));
    }
    // Asking for the target already set does nothing, so frequent refreshes don't restart a
    // running fade. A new target starts from the opacity shown now: a fade from 1.0 to 0.45 that
    // is turned back halfway, at 0.725, rises from 0.725 without a jump.
    void fadeTo(double target, int ms) {
        if (target == m_target) return;
        m_target = target;
        const double from = m_effect->opacity();
        const int duration = widgets::lookNotifier().reducedMotion() ? 0 : ms;
        // Replacing the tween drops the one before it, so that two fades don't write to the same
        // effect.
        m_tween = std::make_unique<table::ClockTween>(clockFor(m_widget));
        m_tween->start(duration, [this, from, target](double t) {
            const double opacity = from + (target - from) * t;
            m_effect->setOpacity(opacity);
            m_effect->setEnabled(opacity < 1.0);
        });
    }
    [[nodiscard]] double opacity() const { return m_effect->opacity(); }

private:
    static constexpr const char* kName = "onboardingOpacityFade";

    explicit OpacityFade(QWidget* widget)
        : QObject(widget), m_widget(widget), m_effect(new QGraphicsOpacityEffect(widget)) {
        setObjectName(QLatin1String(kName));
        m_effect->setOpacity(1.0);
        m_effect->setEnabled(false);
        // A widget has one graphics effect and owns it; setting this one deletes an effect set
        // earlier. A card that fades must therefore not use an effect of its own.
        widget->setGraphicsEffect(m_effect);
    }
    // The container's clock lets a test drive the fade. A widget with no container, or a container
    // with no clock, falls back to the system's clock.
    static Clock& clockFor(QWidget* widget) {
        if (state::Container* container = tambrel::ui::containerOf(widget)) {
            if (Clock* clock = container->read(systems::clockProvider)) return *clock;
        }
        return systemClock();
    }

    QWidget* m_widget;
    QGraphicsOpacityEffect* m_effect;
    // Matches the effect's first opacity, so asking a fresh fade for 1.0 starts nothing.
    double m_target = 1.0;
    std::unique_ptr<table::ClockTween> m_tween;
};

// A card the page holds back: 45 % over 150 ms; its own "cannot be used" look: its own fade.
constexpr int kDimMs = 150;

// `ms` counts just when the target changes. The first call installs the effect on the widget, even
// when it asks for full opacity.
void setDimmed(QWidget* widget, double opacity, int ms = kDimMs) {
    OpacityFade::of(widget)->fadeTo(opacity, ms);
}

QLabel* label(const QString& content, QWidget* parent, shell::TextRole role,
              widgets::TextColorRole color) {
    auto* l = new QLabel(content, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(l, role);
    widgets::setTextRole(l, color);
    return l;
}

// A way of bringing a system in that a later part of Tambrel provides: shown, so the user
// sees what is coming, but it takes no taps.
QString statusText(OnboardingStatus status) {
    // Summary gives an empty text, since rebuild() shows that status as a list of lines instead.
    switch (status) {
        case OnboardingStatus::RestoreRunning:
            return QCoreApplication::translate(
                "OnboardingSystemsPage",
                "Restore in progress — stay on this screen until it finishes. Leaving now "
                "would abandon it half-done.");
        case OnboardingStatus::ImportRunning:
            return QCoreApplication::translate(
                "OnboardingSystemsPage",
                "Import in progress — stay on this screen until it finishes. Leaving now would "
                "abandon it half-done.");
        case OnboardingStatus::SyncRunning:
            return QCoreApplication::translate(
                "OnboardingSystemsPage",
                "Sync in progress — stay on this screen until it finishes. Cancel abandons the "
                "sync.");
        case OnboardingStatus::FirstRunHint:
            return QCoreApplication::translate(
                "OnboardingSystemsPage",
                "Restore a backup, connect an account, import other apps' export file(s), or "
                "start fresh to continue.");
        case OnboardingStatus::AddNewHint:
            return QCoreApplication::translate(
                "OnboardingSystemsPage",
                "Import a backup or connect an account above to add a system, or tap Cancel to "
                "leave this flow.");
        case OnboardingStatus::Summary:
            break;
    }
    return {};
}

// The lines come in the order written here, not in the order the choices were made. Some choices
// merely qualify another: the custom server and set-up choices change the wording of the online
// line, and the merged choice that of the file line. On their own they add no line.
QStringList summaryLines(const OnboardingFlow& flow) {
    QStringList lines;
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("OnboardingSummary", text);
    };
    if (flow.hasChoice(choice::kFresh)) lines << tr("Started a fresh system");
    for (const auto& source : flow.integrationSources()) {
        lines << tr("Synced ") + QString::fromStdString(source);
    }
    if (flow.hasChoice(choice::kOnline)) {
        // Only what happened: a restore from a typed server never reached Tambrel Online.
        const bool custom = flow.hasChoice(choice::kOnlineCustomServer);
        if (flow.hasChoice(choice::kOnlineSetUp)) {
            lines << (custom ? tr("Backed up a system to the server you typed")
                             : tr("Set up Tambrel Online for a system"));
        } else {
            lines << (custom ? tr("Restored from the server you typed")
                             : tr("Signed back in to Tambrel Online"));
        }
    }
    for (const auto& key : flow.choices()) {
        // `rfind(prefix, 0) == 0` asks whether the key starts with the prefix. Each device
        // restored from has a key of its own, and the break keeps them to a single line.
        if (key.rfind(choice::kLanPrefix, 0) == 0) {
            lines << tr("Restored from a device on this network");
            break;
        }
    }
    if (flow.hasChoice(choice::kFile)) {
        lines << (flow.hasChoice(choice::kFileMerged)
                      ? tr("Merged a file into a system already on this device")
                      : tr("Imported a backup file"));
    }
    return lines;
}

QString summaryClosing() {
    return QCoreApplication::translate(
        "OnboardingSummary",
        "Tap DONE when this looks right — you can add more later in Settings.");
}

}  // namespace

// ---- OnboardingPage ---------------------------------------------------------------------------

OnboardingPage::OnboardingPage(shell::Router& router, bool addNew, QWidget* parent)
    : QWidget(parent), m_router(router), m_addNew(addNew) {
    setObjectName(QStringLiteral("onboardingPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
}

void OnboardingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window hidden and shown again sends another show event; without this flag the second stage
    // would be pushed twice.
    if (m_started) return;
    m_started = true;
    QPointer<OnboardingPage> self(this);
    // Moving on waits for the next turn of the event loop, so that the router doesn't change its
    // pages from inside this page's show event.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        state::Container* container = tambrel::ui::containerOf(self);
        if (!container) return;
        // The identity has to be set before the push: the next stage sends a visit without one
        // back here.
        container->notifier(recovery::pendingIdentityProvider)
            .set(recovery::PendingIdentity::deviceOnly());
        self->m_router.push(self->m_addNew ? "/onboarding/systems?addNew=1"
                                           : "/onboarding/systems");
    });
}

// ---- OnboardingStatusView ---------------------------------------------------------------------

OnboardingStatusView::OnboardingStatusView(QWidget* parent) : QWidget(parent) {
    // The view holds two alternatives in one column, a status sentence and a summary. showStatus()
    // and showSummary() each hide the other's part.
    setObjectName(QStringLiteral("onboardingStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("onboardingStatusText"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(m_status, shell::TextRole::BodySmall);
    column->addWidget(m_status);
    m_summary = new QWidget(this);
    m_summary->setObjectName(QStringLiteral("onboardingSummary"));
    auto* summary = new QVBoxLayout(m_summary);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(2);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(2);
    summary->addLayout(m_rows);
    m_closing = new QLabel(m_summary);
    m_closing->setWordWrap(true);
    m_closing->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(m_closing, shell::TextRole::BodySmall);
    summary->addWidget(m_closing);
    m_summary->hide();
    column->addWidget(m_summary);
}

void OnboardingStatusView::showStatus(const QString& text) {
    // Forgetting the lines makes the next summary that has any build its rows again, as the list
    // then differs from the one kept.
    m_lines.clear();
    m_summary->hide();
    m_status->setText(text);
    m_status->show();
}

void OnboardingStatusView::showSummary(const QStringList& lines, const QString& closing) {
    m_status->hide();
    // With nothing to sum up, the summary shows nothing.
    m_summary->setVisible(!lines.isEmpty());
    // The visibility is set before this return, so an unchanged summary still reappears after a
    // status, while repeated refreshes keep the rows they have.
    if (lines == m_lines && m_closing->text() == closing) return;
    m_lines = lines;
    m_closing->setText(closing);
    // takeAt() hands over the item, and deleting a layout doesn't delete the widgets in it, so
    // each row is emptied by hand. A row has four parts: two stretches, whose widget() is null and
    // harmless to delete, and the mark and the text. The row is itself the item, so the last
    // delete removes it.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* part = row->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item;
    }
    const QColor check = widgets::toQColor(widgets::currentThemeLook().live);
    for (const QString& line : lines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        row->addStretch(1);
        auto* mark = new QLabel(m_summary);
        mark->setObjectName(QStringLiteral("onboardingSummaryMark"));
        mark->setPixmap(
            widgets::iconPixmap(widgets::IconKind::Check, check, 14, devicePixelRatioF()));
        row->addWidget(mark);
        auto* text = new QLabel(line, m_summary);
        text->setObjectName(QStringLiteral("onboardingSummaryLine"));
        widgets::setTextStyle(text, shell::TextRole::BodySmall);
        row->addWidget(text);
        row->addStretch(1);
        m_rows->addLayout(row);
    }
}

// isVisibleTo() asks whether the label would show if this view did, so the answer holds while the
// page is off screen too. Two summary lines and the closing sentence come back as three lines of
// text; a summary without lines gives an empty string.
QString OnboardingStatusView::text() const {
    if (m_status->isVisibleTo(this)) return m_status->text();
    if (m_lines.isEmpty()) return {};
    return m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + m_closing->text();
}

// ---- StartFreshSheet --------------------------------------------------------------------------

StartFreshSheet::StartFreshSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("startFreshSheet"));
    setWindowTitle(tr("Start a fresh system"));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    auto* head = new QHBoxLayout();
    head->setSpacing(12);
    auto* tile = new QLabel(this);
    tile->setObjectName(QStringLiteral("startFreshSheetTile"));
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    const auto& look = widgets::currentThemeLook();
    QColor wash = widgets::toQColor(look.accent);
    wash.setAlphaF(0.15F);
    // The selector names this label, so the background and the rounded corners reach no other
    // widget.
    tile->setStyleSheet(QStringLiteral("QLabel#startFreshSheetTile { background: %1; "
                                       "border-radius: 10px; }")
                            .arg(wash.name(QColor::HexArgb)));
    tile->setPixmap(widgets::iconPixmap(widgets::IconKind::Sparkle, widgets::toQColor(look.accent),
                                        22, devicePixelRatioF()));
    head->addWidget(tile);
    auto* title = new QLabel(tr("Start a fresh system"), this);
    title->setObjectName(QStringLiteral("startFreshSheetTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, -1, 600);
    head->addWidget(title, 1);
    column->addLayout(head);
    auto* hint = new QLabel(tr("Empty system, no integrations. Name it anything you like."), this);
    hint->setWordWrap(true);
    widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
    column->addWidget(hint);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("systemNameField"));
    m_name->setPlaceholderText(tr("System name"));
    m_name->setAccessibleName(tr("System name"));
    column->addWidget(m_name);
    m_create = new QPushButton(tr("CREATE"), this);
    m_create->setObjectName(QStringLiteral("startFreshCreate"));
    widgets::setButtonRole(m_create, widgets::ButtonRole::Filled);
    // textChanged doesn't fire for the empty text the field starts with, so the button has to be
    // disabled here. Spaces alone don't enable it.
    m_create->setEnabled(false);
    column->addWidget(m_create);
    connect(m_name, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_create->setEnabled(!text.trimmed().isEmpty()); });
    // Submitting the field only leaves it; the name goes in through CREATE.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_name->clearFocus(); });
    connect(m_create, &QPushButton::clicked, this, [this] {
        const QString name = m_name->text().trimmed();
        if (name.isEmpty()) return;
        // Stored before accept(), because the card reads chosenName() while it handles the
        // accepted signal. The name is trimmed: "  Ash " is kept as "Ash".
        m_chosen = name;
        accept();
    });
}

// ---- StartFreshCard ---------------------------------------------------------------------------

StartFreshCard::StartFreshCard(OnboardingFlow& flow, QWidget* parent)
    : QWidget(parent), m_flow(flow) {
    setObjectName(QStringLiteral("startFreshCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new QFrame();
    m_box->setObjectName(QStringLiteral("startFreshBox"));
    m_box->setMinimumHeight(90);
    widgets::setSurfaceRole(m_box, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(m_box);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addStretch(1);
    m_mark = new QLabel(m_box);
    m_mark->setObjectName(QStringLiteral("startFreshMark"));
    head->addWidget(m_mark);
    m_spinner = new members::ui::BusySpinner(18, m_box);
    m_spinner->hide();
    head->addWidget(m_spinner);
    m_title = label(QString(), m_box, shell::TextRole::TitleSmall, widgets::TextColorRole::Primary);
    m_title->setWordWrap(false);
    head->addWidget(m_title);
    head->addStretch(1);
    m_caption =
        label(QString(), m_box, shell::TextRole::BodySmall, widgets::TextColorRole::Tertiary);
    column->addLayout(head);
    column->addWidget(m_caption);
    auto* surface = new widgets::LabeledTapSurface(
        QString(), m_box, [this] { tap(); }, this);
    surface->setRadius(14);
    m_surface = surface;
    layout->addWidget(surface);
}

// Works out the card's look from the flow, with the first case that holds winning: a fresh system
// was made, a service already brought one in, no identity is pending, or the card is ready.
// Running creation then overrides the title and the caption. `dimmed` is the page holding the card
// back while something else runs; it changes the opacity and the taps but not the words.
void StartFreshCard::refresh(bool dimmed) {
    const bool chosen = m_flow.hasChoice(choice::kFresh);
    const auto service = m_flow.serviceThatBroughtIn();
    const bool broughtIn = !chosen && service.has_value();
    // A missing identity counts just when nothing was created or brought in, so the three special
    // cases exclude each other.
    const bool noIdentity = !chosen && !service && !m_flow.hasPendingIdentity();
    const auto& look = widgets::currentThemeLook();
    // One service by its name; more than one in words of this screen.
    const QString serviceName = m_flow.integrationSources().size() > 1
                                    ? tr("the services you connected")
                                    : QString::fromStdString(service.value_or(std::string()));
    QString accessible;
    widgets::IconKind mark = widgets::IconKind::Sparkle;
    shell::Argb markColour = look.accent;
    int markSize = 28;
    if (chosen) {
        accessible = tr("Fresh system created");
        m_title->setText(tr("Fresh system created"));
        m_caption->clear();
        mark = widgets::IconKind::Check;
        markColour = look.live;
        markSize = 20;
    } else if (broughtIn) {
        accessible =
            tr("Start fresh unavailable, ") + serviceName + tr(" already brought a system in");
        m_title->setText(tr("No need to start fresh"));
        m_caption->setText(serviceName + tr(" already brought a system in"));
        markColour = look.textTertiary;
        markSize = 24;
    } else {
        accessible = noIdentity ? tr("Start fresh unavailable, pick an identity first")
                                : tr("Start fresh, empty system, no integration");
        m_title->setText(tr("Start fresh"));
        m_caption->setText(noIdentity ? tr("Pick an identity first")
                                      : tr("Empty system, no integration"));
        if (noIdentity) markColour = look.textTertiary;
    }
    m_mark->setPixmap(
        widgets::iconPixmap(mark, widgets::toQColor(markColour), markSize, devicePixelRatioF()));
    // The mark and the spinner share one place in the heading, so exactly one of them is shown.
    m_mark->setVisible(!m_busy);
    m_spinner->setVisible(m_busy);
    if (m_busy) {
        m_title->setText(tr("Creating…"));
        m_caption->clear();
    }
    // A hidden caption takes no room, whereas an empty label would still leave a gap under the
    // title.
    m_caption->setVisible(!m_caption->text().isEmpty());
    // Once created, the card's edge takes the check's colour.
    QColor edge = widgets::toQColor(look.live);
    edge.setAlphaF(0.55F);
    const QString boxSheet = chosen && !m_busy
                                 ? QStringLiteral("QFrame#startFreshBox { border: 1px solid %1; }")
                                       .arg(edge.name(QColor::HexArgb))
                                 : QString();
    // Setting a sheet, even the one it has, polishes the box and everything in it again under
    // the window's own sheet: longer than a frame on a page that refreshes the card often.
    if (m_box->styleSheet() != boxSheet) m_box->setStyleSheet(boxSheet);
    m_surface->setAccessibleName(accessible);
    // tap() checks this flag as well as the surface, so a tap that gets past the surface still
    // finds the card closed. A system already created closes it for good: one visit makes one
    // fresh system.
    m_enabled = !dimmed && !m_busy && !broughtIn && !noIdentity && !chosen;
    // The cast holds because the constructor puts a LabeledTapSurface in this member.
    static_cast<widgets::LabeledTapSurface*>(m_surface)->setActive(m_enabled);
    // Held back by the page: its dim; unusable by its own state: a 50 % fade over 180 ms.
    const bool unusable = broughtIn || noIdentity;
    if (dimmed) {
        setDimmed(this, kDimmedOpacity);
    } else {
        // Into or out of its own look takes 180 ms; back from the page's dim, 150 ms.
        setDimmed(this, unusable ? 0.5 : 1.0, (unusable || m_ownFade) ? 180 : kDimMs);
    }
    // Written last, because the choice of duration above needs the value left by the call before.
    m_ownFade = !dimmed && unusable;
}

// Uses find() and not of(), so that reading the opacity never installs an effect; a card without a
// fade is at full opacity. During a fade this is the value of the moment, not the target.
double StartFreshCard::shownOpacity() const {
    const OpacityFade* fade = OpacityFade::find(this);
    return fade ? fade->opacity() : 1.0;
}

// A second tap while the sheet is open, or while a system is being created, does nothing. The
// identity is asked for again, since the flow may have changed after the last refresh.
void StartFreshCard::tap() {
    if (!m_enabled || m_busy || m_sheet) return;
    if (!m_flow.hasPendingIdentity()) return;
    m_sheet = new StartFreshSheet(this);
    // The sheet deletes itself on closing, but through the event loop, so the accepted handler can
    // still read the name from it.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<StartFreshCard> self(this);
    connect(m_sheet, &QDialog::accepted, this, [self] {
        if (!self || !self->m_sheet) return;
        const QString name = self->m_sheet->chosenName();
        if (!name.isEmpty()) self->create(name);
    });
    // open() returns at once, unlike exec(), so the name arrives through the signal and the page
    // goes on running beneath.
    m_sheet->open();
}

void StartFreshCard::create(QString name) {
    // Set before refresh(), which then shows the spinner and closes the card to taps until the
    // coroutine is done.
    m_busy = true;
    refresh(false);
    std::weak_ptr<bool> alive = m_alive;
    QPointer<StartFreshCard> self(this);
    OnboardingFlow* flow = &m_flow;
    // The lambda takes what it needs as parameters, not captures. Parameters are copied into the
    // coroutine's frame, while captures would stay in the lambda object, which is gone once this
    // statement ends, well before the coroutine resumes.
    startDetached(
        [](OnboardingFlow* f, std::string n, std::weak_ptr<bool> life,
           QPointer<StartFreshCard> card) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto starting = f->startFresh(std::move(n));
                co_await std::move(starting);
            } catch (...) {
                failure = std::current_exception();
                // Logged before the check on the card, so a failure leaves a trace even when the
                // user has gone elsewhere meanwhile.
                logError("onboarding", "start fresh failed: " + errorMessage(failure));
            }
            // From here on the card is touched, so both the token and the pointer must still hold;
            // otherwise the result is dropped quietly.
            if (life.expired() || !card) co_return;
            card->m_busy = false;
            if (failure) {
                widgets::showFailureSnackBar(card,
                                             tr("Create failed: ") + createFailureReason(failure));
            }
            // The busy flag is already cleared, so this call shows what the flow now says: the
            // created state, or after a failure the card ready for another try.
            card->refresh(false);
        }(flow, name.toStdString(), alive, self),
        "onboarding", "start fresh");
}

// ---- OnboardingSystemsPage ---------------------------------------------------------------------

OnboardingSystemsPage::OnboardingSystemsPage(shell::Router& router, uint64_t pageKey, bool addNew,
                                             QWidget* parent)
    : QWidget(parent), m_router(router), m_pageKey(pageKey), m_addNew(addNew) {
    setObjectName(QStringLiteral("onboardingSystemsPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
}

OnboardingSystemsPage::~OnboardingSystemsPage() {
    // The token goes first, so that waiting coroutines see the page as gone. The flow is null when
    // the page was never shown or had no container. The guard has to be removed, because its
    // callback holds a pointer to this page.
    m_alive.reset();
    if (m_flow) m_flow->leftWithoutAnswer();
    m_router.setPopGuard(m_pageKey, std::nullopt);
}

void OnboardingSystemsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second start() would replace the flow, along with the choices recorded in it, and build
    // the page's widgets over again.
    if (m_started) return;
    m_started = true;
    start();
}

void OnboardingSystemsPage::start() {
    state::Container* container = tambrel::ui::containerOf(this);
    // Without a container there is no flow and the page stays empty; the other methods check
    // m_flow for this case.
    if (!container) return;
    m_flow = std::make_unique<OnboardingFlow>(*container, m_addNew);

    // A visit without an identity (a link straight to this stage) goes back to stage 1.
    if (!m_flow->hasPendingIdentity()) {
        QPointer<OnboardingSystemsPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->m_router.go(self->m_addNew ? "/onboarding?addNew=1" : "/onboarding");
        });
        // Returns before any widget is made. rebuild() recognises a page in this state by its
        // missing m_status.
        return;
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 8);
    auto* top = new QHBoxLayout();
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("onboardingBack"));
    m_back->setText(QStringLiteral("←"));
    m_back->setToolTip(tr("Back"));
    m_back->setAccessibleName(tr("Back"));
    connect(m_back, &QToolButton::clicked, this, [this] { leaveOnboarding(); });
    top->addWidget(m_back);
    top->addStretch(1);
    outer->addLayout(top);

    // The page's content, at most 600 wide, in the middle of a wide window.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("onboardingSystemsContent"));
    content->setMaximumWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* centred = new QHBoxLayout();
    centred->addStretch(1);
    // The factor of 100 against 1 gives the content nearly all the width until it reaches its
    // maximum; then the side stretches share the rest. A page 1000 wide has 968 inside its
    // margins, which leaves roughly 184 on each side.
    centred->addWidget(content, 100);
    centred->addStretch(1);
    outer->addLayout(centred, 1);

    auto* heading = label(tr("INTEGRATIONS"), content, shell::TextRole::LabelSmall,
                          widgets::TextColorRole::Tertiary);
    widgets::setTextStyle(heading, shell::TextRole::LabelSmall, 12, 700, 4);
    column->addWidget(heading);
    auto* title = label(tr("Connect your systems"), content, shell::TextRole::TitleLarge,
                        widgets::TextColorRole::Primary);
    title->setAccessibleDescription(tr("heading"));
    column->addWidget(title);

    auto* area = new QScrollArea(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(area);
    m_cards = new QVBoxLayout(body);
    m_cards->setSpacing(16);
    m_connect = new importing::ui::ConnectServiceCard(
        *container,
        [this](importing::IntegrationSource source) {
            if (m_flow) {
                m_flow->recordServiceConnected(
                    std::string(importing::integrationCatalogue(source).name));
            }
        },
        true, body);
    m_cards->addWidget(m_connect);
    m_startFresh = new StartFreshCard(*m_flow, body);
    m_cards->addWidget(m_startFresh);
    m_cards->addWidget(onlineCard(body));
    m_cards->addWidget(lanSection(body));
    importing::ui::ImportFromFileCard::Options fileOptions;
    fileOptions.imported = m_flow->hasChoice(choice::kFile);
    fileOptions.onImported = [this] {
        if (!m_flow) return;
        if (m_importFile && m_importFile->lastImportMerged()) {
            // The merge is recorded ahead of the file itself. A refresh between the two calls
            // finds no file choice and shows no file line, so the summary never says "Imported"
            // for a file that was merged.
            m_flow->recordBroughtIn(choice::kFileMerged);
        }
        m_flow->recordBroughtIn(choice::kFile);
    };
    // A file handed to the program opened this visit; declined, it closes again, back to the
    // system that was open, as CANCEL would.
    fileOptions.onHandedInDeclined = [this] {
        // When the visit has already brought something in, declining the file leaves the page
        // open, so that the other results aren't cancelled with it.
        if (m_flow && m_flow->choices().empty()) cancelOnboarding();
    };
    m_importFile = new importing::ui::ImportFromFileCard(*container, std::move(fileOptions), body);
    // Developer mode's way in: hold the card, then slide to an edge. A short press is the card's
    // own tap.
    devmode::ui::installWizmodeUnlock(m_importFile, *container, [card = QPointer(m_importFile)] {
        if (card) card->pickImportFile();
    });
    m_cards->addWidget(m_importFile);
    m_cards->addStretch(1);
    area->setWidget(body);
    column->addWidget(area, 1);

    // A recovery key for the system made last, before the user leaves onboarding.
    m_protect =
        new QPushButton(widgets::icon(widgets::IconKind::Lock,
                                      widgets::toQColor(widgets::currentThemeLook().accent), 18),
                        tr("PROTECT THIS SYSTEM"), this);
    m_protect->setObjectName(QStringLiteral("onboardingProtect"));
    widgets::setButtonRole(m_protect, widgets::ButtonRole::Text);
    // The container and the address are looked up at the click, not when the button is made, so
    // the sheet opens for whichever system came in last. Without an address the click does
    // nothing.
    connect(m_protect, &QPushButton::clicked, this, [this] {
        state::Container* found = tambrel::ui::containerOf(this);
        if (!m_flow || !found || !m_flow->lastAddress()) return;
        recovery::ui::showAddRecoveryKeySheet(this, *found, *m_flow->lastAddress());
    });
    outer->addWidget(m_protect, 0, Qt::AlignHCenter);

    m_status = new OnboardingStatusView(this);
    outer->addWidget(m_status);
    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(tr("CANCEL"), this);
    m_cancel->setObjectName(QStringLiteral("onboardingCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Outlined);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelOnboarding(); });
    m_done = new QPushButton(tr("DONE"), this);
    m_done->setObjectName(QStringLiteral("onboardingDone"));
    // A message about a choice never hides the buttons that finish or leave the page.
    widgets::keepClearOfSnackBar(m_done);
    widgets::keepClearOfSnackBar(m_cancel);
    widgets::setButtonRole(m_done, widgets::ButtonRole::Filled);
    connect(m_done, &QPushButton::clicked, this, [this] { finishOnboarding(); });
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_done, 2);
    // The root view's sync status button sits in the window's bottom right corner, over the
    // end of this row: the row stops short of it.
    buttons->addSpacing(kCornerButtonRoom);
    outer->addLayout(buttons);

    // Installed after the last button is made: rebuild() checks m_status alone, yet it also uses
    // m_cancel and m_done, which are created after it.
    m_flow->setOnChanged([this] { rebuild(); });
    // The guard refuses to let the page simply be popped and passes the request to
    // onBackRequested(), so going back follows the same rules as the page's own buttons.
    m_router.setPopGuard(m_pageKey,
                         shell::PopGuard{[] { return false; }, [this] { onBackRequested(); }});
    // Run once by hand, because the callback reports later changes and not the state the flow
    // starts in.
    rebuild();

    if (m_flow->preparing()) {
        std::weak_ptr<bool> alive = m_alive;
        OnboardingFlow* flow = m_flow.get();
        // The raw flow pointer is good just as long as the page lives, so the token is checked
        // before it is used. The preparation is given a step that waits for the import result
        // provider, and until it is over rebuild() holds the file card back.
        QTimer::singleShot(0, this, [container, flow, alive] {
            if (alive.expired()) return;
            startDetached(flow->prepareAddNew([container]() -> QCoro::Task<void> {
                auto hydration = container->future(shell::importResultProvider);
                (void)co_await std::move(hydration);
            }),
                          "onboarding", "add-new preparation");
        });
    }
}

// Brings the widgets in line with the flow, and changes nothing in the flow itself. It runs on
// each change the flow reports, once at the end of start(), and when a cancel begins. It can be
// called at any time: before the page is built it returns at once.
void OnboardingSystemsPage::rebuild() {
    if (!m_flow || !m_status) return;
    const OnboardingFlow& flow = *m_flow;
    const bool busy = flow.busy();
    m_back->setEnabled(!busy);
    m_startFresh->refresh(busy);
    // While something is coming in, no service starts bringing in another system; the file card
    // waits out a sync or the preparation, though not its own import.
    m_connect->setEnabled(!busy);
    if (m_importFile) {
        m_importFile->setImported(flow.hasChoice(choice::kFile));
        // Narrower than `busy`: during the card's own import `busy` may be true while this is
        // false, so the card stays lit and can show its progress.
        const bool held = flow.syncBusy() || flow.preparing();
        m_importFile->setEnabled(!held);
        setDimmed(m_importFile, held ? kDimmedOpacity : 1.0);
    }
    if (m_online) {
        // The card is held back by other work, not by its own. While it restores, its busy() is
        // true and it stays lit as the cards around it dim.
        const bool held = busy && !m_online->busy();
        m_online->setDimmed(held);
        setDimmed(m_online, held ? kDimmedOpacity : 1.0);
    }
    if (m_lan) m_lan->setDimmed(busy);
    const OnboardingStatus status = flow.status();
    if (status == OnboardingStatus::Summary) {
        m_status->showSummary(summaryLines(flow), summaryClosing());
    } else {
        m_status->showStatus(statusText(status));
    }
    // A system that came with a recovery key (a phrase restored from its kit, say) is protected
    // already; the button is for one that has none yet.
    bool protectedAlready = false;
    if (state::Container* container = tambrel::ui::containerOf(this);
        container != nullptr && flow.lastAddress()) {
        try {
            const auto keyStatus =
                container->read(recovery::recoveryStatusProvider(*flow.lastAddress()));
            // A status not known yet counts as unprotected, as does a system whose keys are on
            // this device alone; both keep the button on offer.
            protectedAlready = keyStatus && *keyStatus != recovery::RecoveryStatus::DeviceOnly;
        } catch (const std::exception&) {
            protectedAlready = false;  // unknown: the offer stays
        }
    }
    // Needs three things: something was brought in, there is an address to protect, and that
    // system has no recovery key so far.
    m_protect->setVisible(!flow.choices().empty() && flow.lastAddress().has_value() &&
                          !protectedAlready);
    m_protect->setEnabled(!flow.syncBusy() && !flow.preparing());
    m_cancel->setVisible(flow.offersCancel());
    // m_cancelling closes both buttons while a cancel is under way, so that the visit can't be
    // finished or cancelled a second time in between.
    m_cancel->setEnabled(!flow.importInFlight() && !m_cancelling);
    m_done->setEnabled(flow.canFinish() && !m_cancelling);
}

// Reached when the user goes back by other means than the page's own buttons. While work is
// running the answer is a message and the page stays; any work other than an import gets the sync
// wording.
void OnboardingSystemsPage::onBackRequested() {
    if (!m_flow) return;
    if (m_flow->busy()) {
        showSnack(this, m_flow->importInFlight()
                            ? tr("Import still running — leaving now would abandon it half-done.")
                            : tr("Sync still running — hold on until it finishes."));
        return;
    }
    leaveOnboarding();
}

QWidget* OnboardingSystemsPage::onlineCard(QWidget* parent) {
    state::Container* container = tambrel::ui::containerOf(this);
    online::ui::OnlineRestoreCard::Hooks hooks;
    hooks.addNew = m_addNew;
    // The flow is told when the card starts and stops working, so that the rest of the page is
    // held back meanwhile.
    hooks.busy = [this](bool busy) {
        if (m_flow) m_flow->setRestoring(busy);
    };
    hooks.restored = [this](const WillowAddress&, const online::ui::OnlineCardResult& result) {
        if (!m_flow) return;
        using Kind = online::ui::OnlineCardResult::Kind;
        // A system the setup made whose backup did not happen is a fresh one of this device;
        // the card stays open for a later try.
        if (result.kind == Kind::MadeHere) {
            m_flow->recordBroughtIn(choice::kFresh);
            return;
        }
        // The base choice is recorded along with its qualifiers. A system set up on a typed server
        // gets all three, and the summary then reads "Backed up a system to the server you typed";
        // a plain restore records the first alone.
        m_flow->recordBroughtIn(choice::kOnline);
        if (result.customServer) m_flow->recordBroughtIn(choice::kOnlineCustomServer);
        if (result.kind == Kind::SetUp) m_flow->recordBroughtIn(choice::kOnlineSetUp);
        if (m_online) m_online->setDone(true);
    };
    m_online = new online::ui::OnlineRestoreCard(*container, std::move(hooks), parent);
    return m_online;
}

QWidget* OnboardingSystemsPage::lanSection(QWidget* parent) {
    state::Container* container = tambrel::ui::containerOf(this);
    online::ui::LanRestoreCard::Hooks hooks;
    hooks.addNew = m_addNew;
    hooks.busy = [this](bool busy) {
        if (m_flow) m_flow->setRestoring(busy);
    };
    hooks.restored = [this](const WillowAddress&, const bridge::LanPeer& peer) {
        if (!m_flow) return;
        // The peer's public key makes the choice distinct for each device. Restoring from two
        // devices records two choices, and markDone() with the same key marks the one that was
        // used.
        m_flow->recordBroughtIn(std::string(choice::kLanPrefix) + peer.publicKeyHex);
        if (m_lan) m_lan->markDone(peer.publicKeyHex);
    };
    m_lan = new online::ui::LanRestoreSection(*container, std::move(hooks), parent);
    return m_lan;
}

void OnboardingSystemsPage::finishOnboarding() {
    if (!m_flow || m_flow->busy()) return;
    // When the flow refuses to finish, the page stays and no backup starts.
    if (!m_flow->finish()) return;
    // The systems go to the saved sync servers once; a system that could not reach one is
    // told about, and the scheduler carries on later.
    if (state::Container* container = tambrel::ui::containerOf(this)) {
        // The backup outlives this page, which the router replaces below. It therefore holds the
        // window, not the page, for its message, and says nothing if the window has closed by
        // then. Finishing doesn't wait for the backup, and a failed one doesn't undo it.
        QPointer<QWidget> window(this->window());
        startDetached(
            [](state::Container* c, QPointer<QWidget> w) -> QCoro::Task<void> {
                auto backingUp = online::runContainerAutoBackup(*c);
                const online::AutoBackupResult result = co_await std::move(backingUp);
                if (!result.failed.empty() && w) {
                    widgets::showFailureSnackBar(
                        w, QCoreApplication::translate("OnboardingSystemsPage",
                                                       online::kAutoBackupRetryMessage));
                }
            }(container, window),
            "onboarding", "the automatic backup");
    }
    // Home replaces the stack; while the credits are unseen the redirect shows them first.
    m_router.go("/");
}

void OnboardingSystemsPage::cancelOnboarding() {
    // An import in flight can't be cancelled, and a second request is ignored while the first is
    // under way. A running sync does not block this: its status text promises that Cancel abandons
    // it.
    if (!m_flow || m_cancelling || m_flow->importInFlight()) return;
    m_cancelling = true;
    // Disables both buttons now, before the flow has done anything that would report a change.
    rebuild();
    std::weak_ptr<bool> alive = m_alive;
    // Copied out, so that the coroutine reaches the router without going through the page, which
    // the pops below may delete.
    shell::Router* router = &m_router;
    startDetached(
        [](OnboardingFlow* flow, shell::Router* r, std::weak_ptr<bool> life) -> QCoro::Task<void> {
            auto cancelling = flow->cancel();
            const std::string target = co_await std::move(cancelling);
            if (life.expired()) co_return;
            // A visit pushed over another screen closes back to it; one that replaced the stack
            // (the first run) goes where the flow says.
            const auto& pages = r->pages();
            // Looks for a page outside onboarding anywhere in the stack. The comparison is with
            // the exact path or the path plus a slash, so a route that merely begins with the same
            // letters doesn't count as part of it.
            const bool below = std::any_of(pages.begin(), pages.end(), [](const auto& page) {
                const std::string& path = page.match.location.path;
                return path != "/onboarding" && path.rfind("/onboarding/", 0) != 0;
            });
            if (below) {
                // With "/", "/settings", "/onboarding" and "/onboarding/systems" on the stack, two
                // pages are popped and "/settings" is on top again. The path is read anew on each
                // turn, as each pop changes the current page.
                while (r->canPop()) {
                    const std::string& path = r->current().match.location.path;
                    if (path != "/onboarding" && path.rfind("/onboarding/", 0) != 0) break;
                    r->pop();
                }
            } else {
                r->go(target);
            }
        }(m_flow.get(), router, alive),
        "onboarding", "cancel");
}

// The back button and the back gesture both end here. Going back after bringing something in keeps
// it, just as DONE would; with nothing brought in, it cancels the visit. Both ways have their own
// checks, so a call while work is running may do nothing.
void OnboardingSystemsPage::leaveOnboarding() {
    if (!m_flow) return;
    if (m_flow->choices().empty()) {
        cancelOnboarding();
    } else {
        finishOnboarding();
    }
}

}  // namespace tambrel::onboarding::ui
