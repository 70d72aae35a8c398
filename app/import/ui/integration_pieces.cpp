/*
 * Builds the small widgets that integration screens put together, with the colours and translated
 * texts these need from the integration catalogue. Two widgets follow shared state: the progress
 * line listens to the sync notifier, and the data summary recounts when the active store or its
 * graph version changes. The token check button is driven by its text field instead: an edit
 * resets it, and a tap, key or retest starts a detached check whose result counts only if the
 * button and that run are still current. Label and mark colours on a source's fill come from one
 * contrast rule, so text and icons on a button match.
 */
#include "import/ui/integration_pieces.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "import/integration_token_check.h"
#include "import/ui/sync_failed_sentence.h"
#include "shell/settings_actions.h"
#include "shell/theme_editor.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {

namespace {

// The catalogue's texts are translated under one context of their own.
constexpr const char* kCatalogueContext = "IntegrationCatalogue";

// A label colour readable on `fill`: near-black or white when either reads at 4.5:1, else
// black, which a mid pink such as Florality's needs.
QColor readableOn(const QColor& fill) {
    // Near-black and white both miss 4.5 in a narrow band of mid tones. By the WCAG formula a fill
    // of relative luminance 0.2 gives white 1.05 / 0.25 = 4.2 and near-black about 4.1, while pure
    // black gives 0.25 / 0.05 = 5.0, so the last line picks black.
    constexpr double kReadable = 4.5;
    const shell::Argb on = fill.rgba();
    const QColor nearBlack(0x1A, 0x1A, 0x1A);
    const QColor white(Qt::white);
    const double onDark = shell::contrastRatio(nearBlack.rgba(), on);
    const double onLight = shell::contrastRatio(white.rgba(), on);
    // When both pass, the higher ratio wins, and a tie goes to near-black.
    if (onDark >= kReadable || onLight >= kReadable) return onDark >= onLight ? nearBlack : white;
    const QColor black(Qt::black);
    return shell::contrastRatio(black.rgba(), on) > onLight ? black : white;
}

// Writes a colour for a style sheet with its own alpha, which QColor::name() would drop. #8899aa
// at 0.25 becomes "rgba(136, 153, 170, 0.25)". QString::arg formats the number with a decimal
// point whatever the locale, as the style sheet syntax needs.
QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(alpha, 0, 'f', 2);
}

}  // namespace

// The opener's result is what openHelpPage goes by, so a replacement must return false when the
// page did not open.
const state::Provider<UrlOpener> integrationUrlOpenerProvider{
    "integrationUrlOpenerProvider", [](state::Ref&) {
        return UrlOpener([](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); });
    }};

// An empty address is a source without a help page and does nothing. The failure text is looked up
// under the IntegrationSection context, since a free function has no tr() of its own; a
// translation has to keep the %1, because the address is filled in after the lookup.
void openHelpPage(QWidget* context, state::Container& container, std::string_view url) {
    if (url.empty()) return;
    const QString page = toQString(std::string(url));
    if (!container.read(integrationUrlOpenerProvider)(page)) {
        widgets::showFailureSnackBar(
            context, QCoreApplication::translate("tambrel::importing::ui::IntegrationSection",
                                                 "Couldn't open the help page — no browser "
                                                 "answered. Open %1 yourself.")
                         .arg(page));
    }
}

// The parent owns the returned label. Wrapping is on by default here, so a caller that needs a
// single line has to turn it off again.
QLabel* textLine(const QString& text, QWidget* parent, widgets::TextColorRole role,
                 shell::TextRole style) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextStyle(label, style);
    widgets::setTextRole(label, role);
    return label;
}

QColor sourceColor(IntegrationSource source) {
    // QColor::fromRgb ignores the alpha bits, so the colour is opaque whatever the catalogue entry
    // holds there; callers set their own alpha for tints.
    return QColor::fromRgb(integrationCatalogue(source).colour);
}

QString catalogueText(std::string_view text) {
    // A string_view need not end in a null character, which translate() relies on, hence the copy.
    // A text without a translation comes back unchanged.
    const std::string copy(text);
    return QCoreApplication::translate(kCatalogueContext, copy.c_str());
}

QString catalogueName(IntegrationSource source) {
    return catalogueText(integrationCatalogue(source).name);
}

// ---- IntegrationSourceLogo -------------------------------------------------------------------

IntegrationSourceLogo::IntegrationSourceLogo(IntegrationSource source, int side, QWidget* parent)
    : QWidget(parent),
      m_source(source),
      m_initials(toQString(sourceInitials(integrationCatalogue(source).name))) {
    setObjectName(QStringLiteral("integrationSourceLogo"));
    setFixedSize(side, side);
    setAccessibleName(catalogueName(source));
}

void IntegrationSourceLogo::setDimmed(bool dimmed) {
    m_dimmed = dimmed;
    update();
}

void IntegrationSourceLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's opacity multiplies with the tint's alpha: a dimmed square is filled at 0.55 *
    // 0.08 = 0.044, and the initials are drawn at 0.55.
    if (m_dimmed) painter.setOpacity(0.55);
    QColor tint = sourceColor(m_source);
    tint.setAlphaF(m_dimmed ? 0.08 : 0.16);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(square, tint);
    QFont font = this->font();
    font.setBold(true);
    // Two fifths of the side in whole pixels, but at least 10: a side of 36 gives 14, a side of 20
    // would give 8 and is raised to 10.
    font.setPixelSize(std::max(10, height() * 2 / 5));
    painter.setFont(font);
    // The initials take the source colour, lightened on dark looks so that they stay legible.
    QColor ink = sourceColor(m_source);
    const QColor background = widgets::toQColor(widgets::currentThemeLook().surface);
    // The theme's surface decides which of the two corrections can apply, so at most one does. The
    // ink ranges overlap on purpose of contrast: a lightness of 0.5 is lightened on a dark surface
    // and darkened on a light one.
    if (background.lightnessF() < 0.5 && ink.lightnessF() < 0.55) ink = ink.lighter(160);
    if (background.lightnessF() >= 0.5 && ink.lightnessF() > 0.45) ink = ink.darker(170);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, m_initials);
}

QColor sourceButtonInk(IntegrationSource source) { return readableOn(sourceColor(source)); }

// The colours are written into the style sheet as they are at the time of the call, so the
// disabled label colour is that of the theme in force then. The focus border uses the label
// colour, which is already known to stand out from the fill.
void setSourceButtonLook(QPushButton* button, IntegrationSource source) {
    const QColor fill = sourceColor(source);
    const QColor label = readableOn(fill);
    const QColor look = widgets::toQColor(widgets::currentThemeLook().textTertiary);
    button->setMinimumHeight(44);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                       " border-radius: 10px; padding: 8px 16px;"
                       " font-weight: 700; }"
                       "QPushButton:disabled { background: %3; color: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(fill.name(), label.name(), rgba(fill, 0.25), look.name(), label.name()));
}

// ---- SyncProgressLine ------------------------------------------------------------------------

SyncProgressLine::SyncProgressLine(state::Container& container, IntegrationSource source,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("syncProgressLine"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    const QColor color = sourceColor(source);
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none;"
                       " border-radius: 2px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 2px; }")
            .arg(rgba(color, 0.18), color.name()));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("syncProgressText"));
    m_text->setWordWrap(true);
    widgets::setTextStyle(m_text, shell::TextRole::BodySmall);
    widgets::setTextRole(m_text, widgets::TextColorRole::Secondary);
    column->addWidget(m_bar);
    column->addWidget(m_text);
    // The listener holds a QPointer and no bare this, so a state delivered around the widget's
    // destruction finds null. The bar and the label must exist before listen() is called, because
    // the first state is delivered at once and show() writes to both.
    QPointer<SyncProgressLine> self(this);
    state::ListenOptions options;
    // Without this a line built in the middle of a job would stay blank until the job's next
    // state.
    options.fireImmediately = true;
    m_watch = std::make_unique<state::Subscription>(container.listen(
        systems::syncNotifierProvider,
        [self](const systems::SyncJobState& s) {
            if (self) self->show(s);
        },
        options));
}

SyncProgressLine::~SyncProgressLine() = default;

// Maps a job state to words without touching the widget, which is why it can be static. Idle,
// completed and failed give none, and show() takes that as the sign to hide the bar and the label.
std::optional<QString> SyncProgressLine::textFor(const systems::SyncJobState& state) {
    using systems::SyncJobKind;
    switch (state.kind) {
        case SyncJobKind::SyncImportProgress: {
            QString text =
                state.message.empty() ? tr("Fetching members…") : syncProgressLabel(state.message);
            // The count is added only with both numbers present and a total of at least 1, so a
            // total of 0 never reads "0 / 0". With done 40 and total 120 an empty message gives
            // "Fetching members…  40 / 120".
            if (state.done && state.total && *state.total >= 1) {
                text += QStringLiteral("  %1 / %2").arg(*state.done).arg(*state.total);
            }
            return text;
        }
        case SyncJobKind::SyncApplying:
            if (state.switchCount) {
                return tr("Fetching front history…") + QStringLiteral("  ") +
                       tr("%1 switches").arg(*state.switchCount);
            }
            return tr("Fetching front history…");
        case SyncJobKind::SyncStarted:
            return tr("Checking token…");
        case SyncJobKind::SyncAwaitingReview:
            return tr("Waiting for your review…");
        case SyncJobKind::SyncIdle:
        case SyncJobKind::SyncCompleted:
        case SyncJobKind::SyncFailed:
            break;
    }
    return std::nullopt;
}

QString SyncProgressLine::text() const { return m_text->text(); }

// Hides or shows the bar and the label but leaves the widget's own visibility to its owner. Inside
// this class the name hides QWidget::show(), so a call without a state does not compile here.
void SyncProgressLine::show(const systems::SyncJobState& state) {
    const std::optional<QString> text = textFor(state);
    m_text->setText(text.value_or(QString()));
    m_bar->setVisible(text.has_value());
    m_text->setVisible(text.has_value());
    // The same condition as in textFor, so the bar is determinate exactly when the text carries a
    // count.
    const bool counted = state.kind == systems::SyncJobKind::SyncImportProgress && state.done &&
                         state.total && *state.total >= 1;
    if (counted) {
        m_bar->setRange(0, static_cast<int>(*state.total));
        // QProgressBar ignores a value outside its range and would keep the old one, so done is
        // capped: 130 of 120 shows a full bar.
        m_bar->setValue(static_cast<int>(std::min(*state.done, *state.total)));
    } else {
        // A range of 0 to 0 is Qt's busy indicator, used when there is nothing to count.
        m_bar->setRange(0, 0);
    }
}

// ---- TokenCheckButton ------------------------------------------------------------------------

TokenCheckButton::TokenCheckButton(state::Container& container, TokenApi api, QLineEdit* field,
                                   std::function<void(const QString&)> onFailure, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_api(api),
      m_field(field),
      m_onFailure(std::move(onFailure)),
      m_lastText(field->text().toStdString()) {
    setObjectName(QStringLiteral("tokenCheckButton"));
    setFixedSize(46, 46);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Test token"));
    setToolTip(tr("Test token"));
    // The retest calls back into this button for the field's text and for the check. It is a
    // member, so it goes away together with the button that its lambdas point to.
    m_retest = std::make_unique<shell::IntegrationTokenRetest>(
        *container.read(systems::clockProvider), [this] { return m_field->text().toStdString(); },
        [this] { test(); });
    connect(field, &QLineEdit::textChanged, this, &TokenCheckButton::onTextChanged);
}

TokenCheckButton::~TokenCheckButton() { *m_alive = false; }

// The order matters: going back to idle first disowns a check still running for the old text, then
// the old failure line is cleared, and then the retest gets the old and the new text to compare.
// m_lastText moves on last, or the two would be equal.
void TokenCheckButton::onTextChanged(const QString& text) {
    if (m_status != Status::Idle) setStatus(Status::Idle);
    if (m_onFailure) m_onFailure(QString());
    std::string now = text.toStdString();
    m_retest->retestIntegrationToken(m_lastText, now);
    m_lastText = std::move(now);
}

// The status is otherwise shown only by a mark and a colour, so it is also put in words for screen
// readers; idle clears the words.
void TokenCheckButton::setStatus(Status status) {
    m_status = status;
    setAccessibleDescription(status == Status::Passed    ? tr("Token works")
                             : status == Status::Failed  ? tr("Token refused")
                             : status == Status::Testing ? tr("Testing")
                                                         : QString());
    update();
}

// Starts a check of the trimmed text. The tap, the keys and the retest all come here, so the
// guards against a running check, a disabled button and a blank field stand here once for the
// three.
void TokenCheckButton::test() {
    if (m_status == Status::Testing || !isEnabled()) return;
    std::string token = m_field->text().trimmed().toStdString();
    if (token.empty()) return;
    setStatus(Status::Testing);
    if (m_onFailure) m_onFailure(QString());
    std::weak_ptr<bool> alive = m_alive;
    // Numbers the run so that an old result cannot pass for a new one. Check 1 starts, the text
    // changes, check 2 starts: when 1 returns the status is Testing again, but m_runs is 2 and its
    // own number is 1, so it is dropped.
    const uint64_t run = ++m_runs;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would die with the temporary lambda.
    startDetached(
        [](TokenCheckButton* self, std::weak_ptr<bool> guard, uint64_t mine,
           state::Container* container, TokenApi api, std::string secret) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto checking = checkIntegrationToken(*container, api, std::move(secret));
                co_await std::move(checking);
            } catch (...) {
                failure = std::current_exception();
            }
            // Gone, or the text changed meanwhile (the status went back to idle), or a later
            // check of a later text runs now (it speaks for the field): drop it.
            if (guard.expired() || self->m_status != Status::Testing || self->m_runs != mine) {
                co_return;
            }
            // The status is set before the failure line is sent, so a listener that looks at
            // status() already sees Failed.
            self->setStatus(failure ? Status::Failed : Status::Passed);
            if (failure && self->m_onFailure) {
                self->m_onFailure(toQString(tokenCheckFailureText(failure)));
            }
        }(this, alive, run, &m_container, m_api, std::move(token)),
        "TokenCheckButton", "token check");
}

void TokenCheckButton::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor tint = widgets::toQColor(m_status == Status::Passed   ? look.live
                                          : m_status == Status::Failed ? look.danger
                                                                       : look.accent);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    QColor fill = tint;
    fill.setAlphaF(0.14);
    QPainterPath square;
    // The 1 px inset leaves room for the 2 px focus ring, which is drawn centred on this path and
    // so reaches exactly to the widget's edge.
    square.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    painter.fillPath(square, fill);
    if (hasFocus()) {
        painter.setPen(QPen(tint, 2));
        painter.drawPath(square);
    }
    // The floating point rectangle gives the true middle, 23 for a side of 46; QRect::center()
    // would round to 22 and shift the marks.
    const QPointF c = QRectF(rect()).center();
    switch (m_status) {
        case Status::Idle: {
            // A broadcast mark: a dot with two arcs on either side.
            painter.setPen(QPen(tint, 2, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(tint);
            painter.drawEllipse(c, 2.5, 2.5);
            painter.setBrush(Qt::NoBrush);
            // drawArc takes sixteenths of a degree, counted anticlockwise from three o'clock. The
            // first arc runs from -45 to 45 degrees on the right, the second from 135 to 225 on
            // the left, at radii 7 and 12.
            for (double r : {7.0, 12.0}) {
                const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
                painter.drawArc(arc, -45 * 16, 90 * 16);
                painter.drawArc(arc, 135 * 16, 90 * 16);
            }
            break;
        }
        case Status::Testing: {
            painter.setPen(QPen(tint, 2.5, Qt::SolidLine, Qt::RoundCap));
            // Starts at twelve o'clock and runs 270 degrees anticlockwise, which leaves the upper
            // right quarter open.
            painter.drawArc(QRectF(c.x() - 8, c.y() - 8, 16, 16), 90 * 16, 270 * 16);
            break;
        }
        case Status::Passed:
        case Status::Failed: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawEllipse(c, 11, 11);
            painter.setPen(QPen(readableOn(tint), 2.5, Qt::SolidLine, Qt::RoundCap));
            if (m_status == Status::Passed) {
                painter.drawPolyline(
                    QPolygonF({c + QPointF(-5, 0), c + QPointF(-1.5, 4), c + QPointF(5.5, -4)}));
            } else {
                painter.drawLine(c + QPointF(-4.5, -4.5), c + QPointF(4.5, 4.5));
                painter.drawLine(c + QPointF(4.5, -4.5), c + QPointF(-4.5, 4.5));
            }
            break;
        }
    }
}

void TokenCheckButton::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Releasing outside the button does nothing, so a press can be called off by dragging away.
    if (rect().contains(event->position().toPoint())) test();
}

void TokenCheckButton::keyPressEvent(QKeyEvent* event) {
    // The widget is a plain QWidget and has no key activation of its own. Other keys go on to the
    // base class, so that keys such as Escape still reach the parent.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        test();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TokenCheckButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

// ---- IntegrationDataSummary ------------------------------------------------------------------

IntegrationDataSummary::IntegrationDataSummary(state::Container& container,
                                               IntegrationSource source, QWidget* parent)
    : QWidget(parent), m_container(container), m_source(source) {
    setObjectName(QStringLiteral("integrationDataSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("integrationDataSummaryText"));
    m_text->setWordWrap(true);
    widgets::setTextStyle(m_text, shell::TextRole::BodySmall, 11);
    column->addWidget(m_text);
    // The binding belongs to this widget, so recounting stops when the widget is destroyed.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { recount(); }, systems::activeStoreProvider,
                       systems::graphVersionProvider);
}

// Kinds with a count of zero are left out, and one has its own wording. 12 members and 1 tag with
// nothing else give "12 members · 1 tag"; when all five counts are zero the line says that there
// is no data.
QString IntegrationDataSummary::textFor(const IntegrationDataCounts& counts) {
    QStringList parts;
    if (counts.members > 0) {
        parts << (counts.members == 1 ? tr("1 member") : tr("%1 members").arg(counts.members));
    }
    if (counts.groups > 0) {
        parts << (counts.groups == 1 ? tr("1 group") : tr("%1 groups").arg(counts.groups));
    }
    if (counts.tags > 0) parts << (counts.tags == 1 ? tr("1 tag") : tr("%1 tags").arg(counts.tags));
    if (counts.customFronts > 0) {
        parts << (counts.customFronts == 1 ? tr("1 custom front")
                                           : tr("%1 custom fronts").arg(counts.customFronts));
    }
    if (counts.frontEvents > 0) {
        parts << (counts.frontEvents == 1 ? tr("1 front event")
                                          : tr("%1 front events").arg(counts.frontEvents));
    }
    return parts.isEmpty() ? tr("No data yet.") : parts.join(QStringLiteral(" · "));
}

// isHidden() is true only for a widget that was itself hidden or not yet shown on its own, unlike
// isVisible(), which also depends on the parents. A hidden summary therefore answers with an empty
// text and not with the counts of an earlier store.
QString IntegrationDataSummary::text() const { return isHidden() ? QString() : m_text->text(); }

void IntegrationDataSummary::recount() {
    const systems::StoreRef store = m_container.read(systems::activeStoreProvider);
    // Without an active store the widget hides itself, which takes it out of the layout; the next
    // recount with a store shows it again.
    if (!store) {
        hide();
        return;
    }
    const IntegrationDataCounts counts =
        countIntegrationData(*store, sourceProvenanceNames(m_source));
    m_text->setText(textFor(counts));
    widgets::setTextRole(m_text, counts.empty() ? widgets::TextColorRole::Tertiary
                                                : widgets::TextColorRole::Secondary);
    show();
}

}  // namespace tambrel::importing::ui
