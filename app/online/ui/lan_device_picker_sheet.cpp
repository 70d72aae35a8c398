/*
 * Shows a bottom sheet of the devices a network scan found and hands the one the user picks to the
 * caller. The scan's state lives in lanPeerScanProvider, not in the sheet: scan() starts the task
 * there, and a ProviderBinding runs rebuild(), which draws spinner, messages or rows from what it
 * reads. A PeerRow holds only a callback, which stores the pick, emits devicePicked and closes the
 * sheet. pickLanDevice connects that signal to the caller's function and lets the sheet delete
 * itself, so the pointer it returns must not be used once the sheet has closed.
 */
#include "online/ui/lan_device_picker_sheet.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/ui/provider_binding.h"
#include "online/lan_discovery.h"
#include "online/ui/sync_servers_texts.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"

namespace tambrel::online::ui {

namespace {

constexpr double kTopRadius = 20;

QLabel* text(const QString& value, widgets::TextColorRole role, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

// One found device; a click picks it.
class PeerRow : public QFrame {
public:
    PeerRow(const bridge::LanPeer& peer, std::function<void()> onTap, QWidget* parent)
        : QFrame(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("lanPeerRow"));
        setCursor(Qt::PointingHandCursor);
        // Tab can reach the row this way; without focus, keyPressEvent would never run.
        setFocusPolicy(Qt::StrongFocus);
        widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 12, 6);
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("lanPeerMark"));
        icon->setPixmap(widgets::iconPixmap(widgets::IconKind::Devices,
                                            widgets::toQColor(look.textSecondary), 20));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* name =
            text(QString::fromStdString(peer.deviceName), widgets::TextColorRole::Primary, this);
        name->setObjectName(QStringLiteral("lanPeerName"));
        name->setWordWrap(false);
        texts->addWidget(name);
        // The url goes through maskUrlToken before any widget gets it, so the label and the
        // tooltip show the same form. LanRestoreCard copies from the same firstSortedUrl choice.
        const QString url = maskUrlToken(firstSortedUrl(peer.urls));
        auto* address = text(QString(), widgets::TextColorRole::Secondary, this);
        address->setObjectName(QStringLiteral("lanPeerUrl"));
        address->setWordWrap(false);
        address->setFont(widgets::codeFont());
        // Elision measures with the label's own metrics, so the code font has to be set first. A
        // url wider than 260 pixels ends in an ellipsis; the tooltip keeps the full text.
        address->setText(address->fontMetrics().elidedText(url, Qt::ElideRight, 260));
        address->setToolTip(url);
        texts->addWidget(address);
        line->addLayout(texts, 1);
        // The key is what the device announced about itself; nothing has checked it, so the
        // badge says so rather than looking like proof of identity.
        auto* badge = new QLabel(peerKeyBadge(peer.publicKeyHex), this);
        badge->setObjectName(QStringLiteral("lanPeerKey"));
        badge->setFont(widgets::codeFont());
        badge->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 4px; "
                                            "padding: 1px 4px;")
                                 .arg(widgets::toQColor(look.border).name()));
        const QString claim = LanDevicePickerSheet::tr("Key this device announces: %1 (unverified)")
                                  .arg(peerKeyBadge(peer.publicKeyHex));
        // A screen reader gets the same sentence as the tooltip, so the key is not read out
        // without the word unverified.
        badge->setToolTip(claim);
        badge->setAccessibleName(claim);
        auto* badgeColumn = new QVBoxLayout();
        badgeColumn->setSpacing(0);
        badgeColumn->addWidget(badge, 0, Qt::AlignRight);
        auto* unverified =
            text(LanDevicePickerSheet::tr("unverified"), widgets::TextColorRole::Tertiary, this);
        unverified->setObjectName(QStringLiteral("lanPeerKeyUnverified"));
        unverified->setWordWrap(false);
        QFont small = unverified->font();
        small.setPointSizeF(8);
        unverified->setFont(small);
        badgeColumn->addWidget(unverified, 0, Qt::AlignRight);
        line->addLayout(badgeColumn);
        setAccessibleName(QString::fromStdString(peer.deviceName));
    }

protected:
    // Acts on release and only inside the row, so a press can be called off by dragging away
    // before letting go.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onTap();
        }
    }
    // The handled keys stop here: passed on, Enter would reach the dialog, which may answer it by
    // pressing its default button. Other keys go to the base class, so Escape still closes the
    // sheet.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            m_onTap();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

}  // namespace

LanDevicePickerSheet::LanDevicePickerSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_container(container) {
    setObjectName(QStringLiteral("lanDevicePickerSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    auto* header = new widgets::SettingsHeader(tr("DEVICES ON THIS NETWORK"), this);
    // On the sheet's raised surface the settings pages' deep accent is too faint to read.
    widgets::setTextRole(header, widgets::TextColorRole::Secondary);
    column->addWidget(header);
    m_body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(6);
    auto* scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    // The sheet paints its own surface; the scroll area must not cover it.
    scroller->setAttribute(Qt::WA_TranslucentBackground);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(m_body);
    m_body->setAutoFillBackground(false);  // setWidget turns it on
    column->addWidget(scroller, 1);
    m_scanAgain = new QPushButton(tr("SCAN AGAIN"), this);
    m_scanAgain->setObjectName(QStringLiteral("scanAgain"));
    m_scanAgain->setIcon(widgets::icon(widgets::IconKind::Restart,
                                       widgets::toQColor(widgets::currentThemeLook().accent), 18));
    widgets::setButtonRole(m_scanAgain, widgets::ButtonRole::Text);
    connect(m_scanAgain, &QPushButton::clicked, this, [this] { scan(); });
    column->addWidget(m_scanAgain, 0, Qt::AlignLeft);

    // Opening the sheet is asking for a scan; started first so the sheet opens on "scanning".
    if (!m_container.read(lanPeerScanProvider).scanning) scan();
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // rebuild() uses m_body and m_scanAgain, so the binding comes after both exist.
    binding->rebuildOn([this] { rebuild(); }, lanPeerScanProvider);
}

// Returns without waiting for the task. Progress and result come back as changes of
// lanPeerScanProvider, which run rebuild().
void LanDevicePickerSheet::scan() {
    startDetached(m_container.notifier(lanPeerScanProvider).scan(), "lan", "scan the network");
}

// Draws the whole body anew from the provider's state. Peers win over everything else: with two
// peers and a scan running, both rows are drawn without a spinner, and only the disabled button
// tells of the scan. With no peers it is the spinner while scanning, otherwise the error, if there
// is one, followed by the no-devices text.
void LanDevicePickerSheet::rebuild() {
    auto* layout = m_body->layout();
    widgets::clearLayoutLater(layout);
    const LanDiscoveryState& state = m_container.read(lanPeerScanProvider);
    m_scanAgain->setEnabled(!state.scanning);
    if (state.peers.empty()) {
        if (state.scanning) {
            auto* spinner = new QProgressBar(m_body);
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setMaximumHeight(4);
            layout->addWidget(spinner);
            auto* scanning =
                text(tr("Scanning your network…"), widgets::TextColorRole::Secondary, m_body);
            scanning->setObjectName(QStringLiteral("lanScanning"));
            scanning->setAlignment(Qt::AlignHCenter);
            layout->addWidget(scanning);
        } else {
            if (state.error) {
                auto* error =
                    text(lanScanErrorText(*state.error), widgets::TextColorRole::Danger, m_body);
                error->setObjectName(QStringLiteral("lanScanError"));
                layout->addWidget(error);
            }
            auto* none = text(noDevicesFoundText(), widgets::TextColorRole::Secondary, m_body);
            none->setObjectName(QStringLiteral("lanNoDevices"));
            layout->addWidget(none);
        }
    }
    for (const bridge::LanPeer& peer : state.peers) {
        // The callback keeps its own copy of the peer, because the loop variable refers into the
        // provider's state, which a later scan may replace while the row is still on screen.
        layout->addWidget(new PeerRow(
            peer,
            [this, peer] {
                // Stored before the signal so that a listener can already read picked(); accept()
                // comes last so that listeners run while the sheet is still open.
                m_picked = peer;
                emit devicePicked(peer);
                accept();
            },
            m_body));
    }
    // The cast holds because the constructor gave m_body a QVBoxLayout; QLayout itself has no
    // addStretch. The stretch takes the spare height, so a few rows stay at the top.
    static_cast<QVBoxLayout*>(layout)->addStretch(1);
}

void LanDevicePickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void LanDevicePickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed after the base class has run, as QDialog's own show handling may move the dialog
    // relative to its parent.
    widgets::placeAsBottomSheet(*this, 320);
}

// Does not block: open() returns at once and the answer arrives through onPicked, which must hold
// a callable, since it is called without a test. A null context gives a sheet without a parent.
LanDevicePickerSheet* pickLanDevice(QWidget* context, state::Container& container,
                                    std::function<void(const bridge::LanPeer&)> onPicked) {
    auto* sheet =
        new LanDevicePickerSheet(container, context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    QObject::connect(
        sheet, &LanDevicePickerSheet::devicePicked, sheet,
        [onPicked = std::move(onPicked)](const bridge::LanPeer& peer) { onPicked(peer); });
    sheet->open();
    return sheet;
}

}  // namespace tambrel::online::ui
