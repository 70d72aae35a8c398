/*
 * Draws the card that turns the LAN server on and off and shows how others can reach it. The
 * switch only asks lanServerProvider for a change; what the card displays comes back from that
 * provider through rebuild(), which remakes the body for an error, an idle or a running server.
 * Mirror results arrive separately through lanMirrorProvider and go to
 * LanMirrorStatusList::setStatus(). Both paths decide whether the list is visible, so they have to
 * agree on the rule: the server runs and the list has rows.
 */
#include "online/ui/lan_sync_card.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/ui/provider_binding.h"
#include "online/lan_server.h"
#include "online/ui/sync_servers_texts.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/qr_code.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::online::ui {

namespace {

// Word wrap is on for every label made here; a caller that needs a single line turns it off
// afterwards.
QLabel* text(const QString& value, widgets::TextColorRole role, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

// Reads the theme in force at the time of the call. A pixmap painted with the result keeps that
// colour until its widget is made again.
QColor lookColor(shell::Argb shell::ThemeLook::*field) {
    return widgets::toQColor(widgets::currentThemeLook().*field);
}

// The line under the header when the server would not start. Our own errors carry a reason
// meant for the screen; anything else is a technical text, logged and replaced by a sentence.
QString serverFailureLine(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is found, so `error` must not be null.
    // Both branches pass their text through maskUrlToken, because an error may quote an address
    // and the text ends up on screen or in the log.
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return lanServerErrorText(maskUrlToken(shownReason(e)));
    } catch (...) {
        log(LogLevel::Warning, "LanSyncCard",
            "the LAN server failed: " + maskUrlToken(errorMessage(error)).toStdString());
        return lanServerFailedText();
    }
}

// The mirror names a target's trouble in a few fixed words; they reach the screen in its
// language. A reason outside that set is shown as it came.
constexpr const char* kMirrorReasons[] = {
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "timed out"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "sync did not finish"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "server did not accept the whole backup"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "received data could not be verified"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "connection closed"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "unreachable"),
    QT_TRANSLATE_NOOP("LanMirrorStatusList", "sync failed"),
};

// The comparison is by content and exact. "timed out" finds its entry and is translated under the
// LanMirrorStatusList context, the same one the table's entries are marked with; "timed out after
// 5 s" matches nothing and is returned unchanged.
QString mirrorFailureText(const std::string& reason) {
    for (const char* known : kMirrorReasons) {
        if (reason == known) return LanMirrorStatusList::tr(known);
    }
    return QString::fromStdString(reason);
}

// One address of the running server; a tap copies it.
class UrlRow : public QFrame {
public:
    UrlRow(const QString& url, QWidget* parent) : QFrame(parent), m_url(url) {
        setObjectName(QStringLiteral("lanUrlRow"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(LanSyncCard::tr("Copy %1").arg(url));
        // The label below may be cut short, so the tooltip and the accessible name carry the whole
        // address.
        setAccessibleName(url);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 2, 0, 2);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("lanUrl"));
        widgets::setTextRole(label, widgets::TextColorRole::Primary);
        // The font has to be set before the text is elided: the 280 pixel limit is measured with
        // the label's current font metrics.
        label->setFont(widgets::codeFont());
        label->setText(label->fontMetrics().elidedText(url, Qt::ElideRight, 280));
        line->addWidget(label, 1);
        auto* icon = new QLabel(this);
        icon->setPixmap(widgets::iconPixmap(widgets::IconKind::Copy,
                                            lookColor(&shell::ThemeLook::textSecondary), 16));
        line->addWidget(icon);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the row cancels the tap, as it does on a button.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
            return;
        }
        QGuiApplication::clipboard()->setText(m_url);
        widgets::showAppSnackBar(this, copiedUrlText(m_url));
    }

private:
    QString m_url;
};

}  // namespace

LanMirrorStatusList::LanMirrorStatusList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lanMirrorStatusList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Its card shows it, while the server runs and there is something to list.
    setVisible(false);
}

// Flattens the status into one list, this device's own server first if it has one, then the others
// in their given order. A status equal to the one shown returns early, so repeated identical
// reports do not remake the widgets.
void LanMirrorStatusList::setStatus(const LanMirrorStatus& status) {
    std::vector<LanMirrorStatusEntry> rows;
    if (status.local) rows.push_back(*status.local);
    rows.insert(rows.end(), status.others.begin(), status.others.end());
    if (rows == m_rows) return;
    m_rows = rows;
    widgets::clearLayoutLater(layout());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The local entry can only be row 0, and only when status.local is set. Another server
        // that happens to carry the same label therefore keeps it as its name instead of reading
        // "This device".
        const LanMirrorStatusEntry& row = rows[i];
        // This device's own server goes by the mirror's fixed name, read in the screen's
        // language; the others by the name the user gave them, or their address.
        const bool own = status.local && i == 0 && row.label == kThisDeviceLabel;
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("lanMirrorRow"));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(line);
        icon->setObjectName(QStringLiteral("lanMirrorMark"));
        // An entry without a failure counts as in step; the mark, its colour and the state text
        // below all follow from that one optional.
        icon->setPixmap(widgets::iconPixmap(
            row.failure ? widgets::IconKind::SyncProblem : widgets::IconKind::CheckCircle,
            row.failure ? lookColor(&shell::ThemeLook::warning)
                        : lookColor(&shell::ThemeLook::textTertiary),
            14));
        h->addWidget(icon);
        auto* url = new QLabel(line);
        url->setObjectName(QStringLiteral("lanMirrorName"));
        widgets::setTextRole(url, widgets::TextColorRole::Secondary);
        url->setFont(widgets::codeFont());
        const QString name = own ? LanMirrorStatusList::tr("This device") : maskUrlToken(row.label);
        url->setText(url->fontMetrics().elidedText(name, Qt::ElideRight, 200));
        h->addWidget(url, 1);
        auto* state = text(
            row.failure ? mirrorFailureText(*row.failure) : LanMirrorStatusList::tr("in step"),
            row.failure ? widgets::TextColorRole::Warning : widgets::TextColorRole::Tertiary, line);
        state->setObjectName(QStringLiteral("lanMirrorState"));
        // Undoes the wrapping text() turned on, so the state stays on one line beside the name.
        state->setWordWrap(false);
        h->addWidget(state);
        layout()->addWidget(line);
    }
}

LanSyncCard::LanSyncCard(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("lanSyncCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("lanSyncMark"));
    header->addWidget(m_icon);
    auto* title = text(tr("Sync over LAN"), widgets::TextColorRole::Primary, this);
    title->setObjectName(QStringLiteral("lanSyncTitle"));
    header->addWidget(title, 1);
    auto* spinner = new QProgressBar(this);
    // An empty range makes QProgressBar show a busy animation instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 4);
    spinner->setAccessibleName(tr("Switching"));
    spinner->setObjectName(QStringLiteral("lanSwitching"));
    m_spinner = spinner;
    header->addWidget(m_spinner);
    m_switch = new widgets::SwitchToggle(this);
    m_switch->setObjectName(QStringLiteral("lanServerSwitch"));
    m_switch->setAccessibleName(tr("Sync over LAN"));
    // The handler does not set the switch's final position. rebuild() does that from the server's
    // state, so a start that fails puts the switch back to off.
    connect(m_switch, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        auto& lan = m_container.notifier(lanServerProvider);
        // The server follows the switch even when the file cannot keep it; that is said.
        widgets::startPreferenceWrite(this, on ? lan.enable() : lan.disable(), "lan",
                                      on ? "turn the LAN server on" : "turn the LAN server off");
    });
    header->addWidget(m_switch);
    column->addLayout(header);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    column->addWidget(m_body);

    // Made once: the QR symbol and the mirror rows are kept across rebuilds.
    m_qr = new QrCodeView(this);
    m_qr->setObjectName(QStringLiteral("lanQrCode"));
    m_mirror = new LanMirrorStatusList(this);

    // Bound last, because both callbacks use the widgets made above, m_qr and m_mirror included.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, lanServerProvider);
    binding->watch(lanMirrorProvider, [this](const LanMirrorStatus& status) {
        m_mirror->setStatus(status);
        // Data holding an empty optional means the server is off. While it is off the list sits
        // outside any layout, as a direct child of the card, so showing it then would lay it over
        // the other controls.
        const bool running = m_container.read(lanServerProvider).hasData() &&
                             m_container.read(lanServerProvider).value().has_value();
        m_mirror->setVisible(running && m_mirror->hasRows());
    });
}

void LanSyncCard::rebuild() {
    const LanServerNotifier::Value& value = m_container.read(lanServerProvider);
    const bool switching = value.isLoading();
    const bool running = value.hasData() && value.value().has_value();
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The selector names the card's own object. A bare QFrame rule would also draw the border
    // around the labels and address rows inside, since those are QFrames too.
    setStyleSheet(
        QStringLiteral("QFrame#lanSyncCard { border: 1px solid %1; border-radius: 12px; }")
            .arg(widgets::toQColor(running ? look.accent : look.border).name()));
    m_icon->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Wifi, widgets::toQColor(running ? look.accent : look.textTertiary), 20));
    // The spinner stands in for the switch while the server switches. Hiding a focused switch
    // would hand the focus to the next control, which may remove a server: the spinner holds it
    // meanwhile and gives it back to the switch when it returns.
    if (switching) {
        // In both branches the order is show, move the focus, then hide: the receiver must be
        // visible to take the focus, and the other must still be visible to have it.
        m_spinner->setVisible(true);
        if (m_switch->hasFocus()) m_spinner->setFocus(Qt::OtherFocusReason);
        m_switch->setVisible(false);
    } else {
        m_switch->setVisible(true);
        if (m_spinner->hasFocus()) m_switch->setFocus(Qt::OtherFocusReason);
        m_spinner->setVisible(false);
    }
    m_switch->setChecked(running);

    // The QR view and the mirror list stay alive; everything else is made anew.
    auto* body = static_cast<QVBoxLayout*>(m_body->layout());
    // Both views must leave the body before it is cleared, or they would be removed along with the
    // labels and the member pointers would dangle.
    body->removeWidget(m_qr);
    body->removeWidget(m_mirror);
    m_qr->setParent(this);
    m_mirror->setParent(this);
    m_qr->hide();
    m_mirror->hide();
    widgets::clearLayoutLater(body);

    if (value.hasError()) {
        auto* error =
            text(serverFailureLine(value.error()), widgets::TextColorRole::Danger, m_body);
        error->setObjectName(QStringLiteral("lanServerError"));
        body->addWidget(error);
    } else if (!running && !switching) {
        auto* idle = text(tr("Your devices sync directly over Wi-Fi / Tailscale."),
                          widgets::TextColorRole::Tertiary, m_body);
        idle->setObjectName(QStringLiteral("lanServerOff"));
        body->addWidget(idle);
    }
    // Past this point value.value() holds a server, which the dereference below relies on. An
    // error or idle line added above ends the body here, with the QR view and mirror list left
    // hidden.
    if (!running) return;

    const LanServerInfo& info = *value.value();
    auto* serving = text(servingAsText(QString::fromStdString(info.deviceName)),
                         widgets::TextColorRole::Secondary, m_body);
    serving->setObjectName(QStringLiteral("lanServingAs"));
    body->addWidget(serving);
    // A discovery problem is only a warning: the addresses and the QR code are still shown, so
    // another device can connect by those.
    if (info.mdnsError) {
        auto* warning = text(mdnsWarningText(QString::fromStdString(*info.mdnsError)),
                             widgets::TextColorRole::Warning, m_body);
        warning->setObjectName(QStringLiteral("lanMdnsWarning"));
        body->addWidget(warning);
    }
    for (const std::string& url : info.urls) {
        body->addWidget(new UrlRow(maskUrlToken(url), m_body));
    }
    // The symbol carries a single address, picked by firstSortedUrl, while the rows above list all
    // of them in the order given.
    m_qr->setText(maskUrlToken(firstSortedUrl(info.urls)));
    m_qr->setParent(m_body);
    body->addWidget(m_qr, 0, Qt::AlignHCenter);
    // Needed after the move: the view was hidden explicitly above, and setParent() hides a widget
    // as well.
    m_qr->show();
    auto* instruction = text(lanInstructionText(), widgets::TextColorRole::Secondary, m_body);
    instruction->setObjectName(QStringLiteral("lanInstruction"));
    instruction->setAlignment(Qt::AlignHCenter);
    body->addWidget(instruction);
    m_mirror->setParent(m_body);
    body->addWidget(m_mirror);
    m_mirror->setVisible(m_mirror->hasRows());
}

}  // namespace tambrel::online::ui
