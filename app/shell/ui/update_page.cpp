/*
 * Draws the update settings page by emptying one host widget and building its contents anew
 * whenever a watched provider or the look changes. bind() joins the page to a container, normally
 * from the first show that finds one, and rebuild() then reads that container and lays out the
 * cards. Presses start detached tasks on the check notifier, the track choice or the restart
 * channel, and notifier changes come back through rebuild(). The button and tile pointers
 * therefore hold only until the next rebuild, and whatever must outlast one has to live in a
 * provider or be carried across it, as the focus is.
 */
#include "shell/ui/update_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/update_state.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/look_radio.h"
#include "widgets/settings_header.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

namespace {

// The context has to match the one trackLabel() and trackDescription() mark their texts with.
// Under another context the lookup finds no entry and the source text is shown untranslated.
QString trackText(const char* source) {
    return QCoreApplication::translate("tambrel::shell::UpdateTrack", source);
}

QLabel* wrapped(const QString& text, widgets::TextColorRole role, const char* name,
                QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    widgets::setSurfaceRole(frame, widgets::SurfaceRole::Card);
    return frame;
}

}  // namespace

// ---- Track tile -------------------------------------------------------------------------------

UpdateTrackTile::UpdateTrackTile(BetaTrack track, bool selected, std::function<void()> onSelect,
                                 QWidget* parent)
    : QFrame(parent), m_selected(selected), m_onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("updateTrack:") + QLatin1String(trackChannel(track).data()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(2);
    m_radio = widgets::lookRadioButton(trackText(trackLabel(track)), this);
    m_radio->setObjectName(QStringLiteral("updateTrackRadio"));
    m_radio->setChecked(selected);
    // Qt refuses to uncheck the checked button of an auto-exclusive group, even a group of one.
    // With that left on, the click handler below could not take the mark off an unselected tile
    // again.
    m_radio->setAutoExclusive(false);
    widgets::setTextStyle(m_radio, TextRole::BodyLarge);
    column->addWidget(m_radio);
    auto* description = wrapped(trackText(trackDescription(track)),
                                widgets::TextColorRole::Tertiary, "updateTrackDescription", this);
    widgets::setTextStyle(description, TextRole::BodyMedium);
    description->setContentsMargins(28, 0, 0, 0);
    column->addWidget(description);
    // clicked comes from a press or click(), not from setChecked(), so putting the mark back
    // inside the handler does not run it a second time.
    connect(m_radio, &QRadioButton::clicked, this, [this] {
        // The radio shows the stored choice, never a press the page has not taken yet.
        m_radio->setChecked(m_selected);
        if (m_onSelect) m_onSelect();
    });
}

void UpdateTrackTile::paintEvent(QPaintEvent*) {
    const auto& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = m_selected ? 1.5 : 1.0;
    QPen pen(widgets::toQColor(m_selected ? look.accent : look.border), width);
    painter.setPen(pen);
    painter.setBrush(widgets::toQColor(look.surface));
    // The painter centres the stroke on the outline, so half the pen would fall outside the widget
    // and be clipped. A selected tile has a 1.5 pen and moves the rectangle in by 0.75 on each
    // side.
    const qreal inset = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
}

// Makes the whole tile a target, not just the radio. A click the radio takes is accepted there and
// does not arrive here, so one click runs m_onSelect once. Releasing outside the tile counts as a
// change of mind and chooses nothing.
void UpdateTrackTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onSelect) {
        m_onSelect();
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- Page -------------------------------------------------------------------------------------

// The page's entries change with its state, so they live in one block of the page, inset as
// the page's other blocks are.
UpdatePage::UpdatePage(QWidget* parent) : UpdatePage(new QWidget(), parent) {}

// The host is made before this constructor runs because the base class takes it in its list of
// blocks, and bases are initialised before members. The layout installed here stays for the page's
// whole life; rebuild() empties it but does not replace it.
UpdatePage::UpdatePage(QWidget* host, QWidget* parent)
    : widgets::SettingsPage(tr("UPDATES"), {host}, false, parent), m_host(host) {
    setObjectName(QStringLiteral("updatePage"));
    auto* layout = new QVBoxLayout(m_host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
}

// The container is looked up from the widget tree, so this waits until the page is shown in one.
// When none is found m_binding stays null and the next show tries again.
void UpdatePage::showEvent(QShowEvent* event) {
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    SettingsPage::showEvent(event);
}

void UpdatePage::bind(state::Container& container) {
    // The first container wins: a later call, with the same or another container, changes nothing.
    // The page keeps a plain pointer to it, so the container has to outlive the page and the tasks
    // its buttons start.
    if (m_binding != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, availableUpdateTracksProvider,
                         selectedBetaTrackProvider, updateCheckProvider, storeUpdateProvider);
    // The marks are pictures in the look's colours: drawn again with each new look.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
}

void UpdatePage::addHeader(QVBoxLayout& column, const QString& text) {
    column.addWidget(new widgets::SettingsHeader(text, m_host));
}

// Makes a button that looks the same size idle and busy. When busy the caption gives way to a
// spinner, while the accessible name keeps the label so that assistive tools can still name the
// button.
QPushButton* UpdatePage::busyButton(const QString& label, bool busy, bool filled,
                                    const char* name) {
    auto* button = new QPushButton(busy ? QString() : label, m_host);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(label);
    widgets::setButtonRole(button,
                           filled ? widgets::ButtonRole::Filled : widgets::ButtonRole::Text);
    // Measured from the label and not from the button's own text, which is empty while busy. A
    // label 90 wide gives a minimum of 122 in both states, so the row does not jump when the
    // spinner comes and goes.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(label) + 32);
    if (busy) {
        button->setEnabled(false);
        auto* inside = new QHBoxLayout(button);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addWidget(new widgets::SmallSpinner(16, button), 0, Qt::AlignCenter);
    }
    return button;
}

// Builds the card for the present check state and sets only the button pointers that state shows;
// the others stay null from rebuild(). The card is a child of the host, and the caller has to add
// it to the layout.
QWidget* UpdatePage::checkCard() {
    const UpdateCheckState& s = m_container->notifier(updateCheckProvider).state();
    const auto service = m_container->read(codePushUpdaterProvider);
    const bool available = service && service->isAvailable();
    auto* box = card(m_host);
    box->setObjectName(QStringLiteral("updateCheckCard"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    // This lambda may capture by reference because it runs only inside checkCard(). The click
    // handler within it outlives the call, so it takes its own copy of the container pointer and
    // does not touch the page.
    auto makeCheck = [&] {
        m_check = busyButton(tr("Check for updates"), s.phase == UpdatePhase::Checking, false,
                             "updateCheckButton");
        if (!available) m_check->setEnabled(false);
        state::Container* container = m_container;
        connect(m_check, &QPushButton::clicked, this, [container] {
            startDetached(container->notifier(updateCheckProvider).checkNow(), "update",
                          "update check");
        });
        return m_check;
    };

    // A message takes precedence over the status. After a failed install the status can still be
    // Outdated, yet the card shows the failure with the check button, and Install returns once a
    // new run has cleared the message.
    if (s.message) {
        column->addWidget(wrapped(toQString(*s.message), widgets::TextColorRole::Warning,
                                  "updateCheckMessage", box));
        column->addWidget(makeCheck(), 0, Qt::AlignLeft);
        return box;
    }
    // Laid out only by the states with a row; the others let it go.
    auto line = std::make_unique<QHBoxLayout>();
    switch (s.status) {
        case UpdateStatus::UpToDate:
            line->addWidget(wrapped(tr("You're up to date on this track."),
                                    widgets::TextColorRole::Primary, "updateCheckText", box),
                            1);
            line->addWidget(makeCheck());
            column->addLayout(line.release());
            break;
        case UpdateStatus::Outdated: {
            line->addWidget(wrapped(tr("An update is available."), widgets::TextColorRole::Primary,
                                    "updateCheckText", box),
                            1);
            m_install = busyButton(tr("Install"), s.phase == UpdatePhase::Applying, true,
                                   "updateInstallButton");
            state::Container* container = m_container;
            connect(m_install, &QPushButton::clicked, this, [this, container] {
                // Disabled from the press on: a second press never starts a second install.
                if (m_install) m_install->setEnabled(false);
                startDetached(container->notifier(updateCheckProvider).installNow(), "update",
                              "update install");
            });
            line->addWidget(m_install);
            column->addLayout(line.release());
            break;
        }
        case UpdateStatus::RestartRequired: {
            column->addWidget(wrapped(tr("Update installed — restart to finish."),
                                      widgets::TextColorRole::Primary, "updateCheckText", box));
            column->addWidget(
                wrapped(tr("The patch is already downloaded and waiting, whenever suits you."),
                        widgets::TextColorRole::Tertiary, "updateRestartHint", box));
            // Without a restart component (the desktop build has none) there is nothing the
            // button could do: the page says how to finish instead.
            if (!m_container->read(restartChannelProvider)) {
                column->addWidget(wrapped(restartByHandText(), widgets::TextColorRole::Secondary,
                                          "updateRestartByHand", box));
                break;
            }
            m_restart = new QPushButton(tr("Restart now"), box);
            m_restart->setObjectName(QStringLiteral("updateRestartButton"));
            m_restart->setIcon(
                widgets::lookIcon(widgets::IconKind::Restart, &ThemeLook::accent, 18));
            widgets::setButtonRole(m_restart, widgets::ButtonRole::Text);
            connect(m_restart, &QPushButton::clicked, this, [this] { restart(); });
            column->addWidget(m_restart, 0, Qt::AlignRight);
            break;
        }
        // The reason for a missing service is given by rebuild() at the top of the page, so the
        // card holds just the button, which makeCheck() disables in that case.
        case UpdateStatus::Unavailable:
            column->addWidget(makeCheck(), 0, Qt::AlignLeft);
            break;
    }
    return box;
}

// Replaces everything in the host from the container's current values; nothing is updated in
// place. The steps run in a fixed order: note the focus, empty the layout, drop the old pointers,
// build, then give the focus back.
void UpdatePage::rebuild() {
    if (m_container == nullptr) return;
    QString focused;
    // Noted by object name because the focused widget goes away with the old contents. Focus
    // outside this page is not noted, so a rebuild behind another page does not pull the focus
    // over.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) focused = f->objectName();
    widgets::clearLayoutLater(m_host->layout());
    // The cast holds because the private constructor gives the host a QVBoxLayout and nothing here
    // swaps it.
    auto* column = static_cast<QVBoxLayout*>(m_host->layout());
    // Cleared before building, since each state creates only some of these. Without this the
    // accessors would hand out buttons from the previous contents.
    m_check = nullptr;
    m_install = nullptr;
    m_restart = nullptr;
    m_tiles.clear();

    const auto service = m_container->read(codePushUpdaterProvider);
    const bool available = service && service->isAvailable();
    const UpdateCheckState& s = m_container->notifier(updateCheckProvider).state();
    const auto look = widgets::currentThemeLook();

    if (!available) {
        column->addWidget(wrapped(
            tr("Over-the-air updates are not available on this build. Builds made without an "
               "update server never receive them; that is expected."),
            widgets::TextColorRole::Secondary, "updateUnavailable", m_host));
    }

    addHeader(*column, tr("CURRENT VERSION"));
    auto* current = card(m_host);
    auto* currentLine = new QHBoxLayout(current);
    currentLine->setContentsMargins(16, 12, 16, 12);
    currentLine->setSpacing(12);
    auto* mark = new QLabel(current);
    mark->setPixmap(widgets::iconPixmap(widgets::IconKind::Download, widgets::toQColor(look.accent),
                                        22, devicePixelRatioF()));
    currentLine->addWidget(mark);
    // Tests whether a patch is present, not its value: patch 0 reads "Patch 0", and only an absent
    // number reads as the base release.
    currentLine->addWidget(wrapped(s.currentPatch ? tr("Patch %1").arg(*s.currentPatch)
                                                  : tr("Base release (no patch installed)"),
                                   widgets::TextColorRole::Primary, "updateCurrentPatch", current),
                           1);
    column->addWidget(current);

    const std::vector<BetaTrack> offered = m_container->read(availableUpdateTracksProvider);
    // A single offered track leaves nothing to choose, so the section is left out entirely.
    if (offered.size() > 1) {
        addHeader(*column, tr("UPDATE TRACK"));
        const BetaTrack selected = m_container->read(selectedBetaTrackProvider);
        state::Container* container = m_container;
        // The order is fixed here and does not follow the provider's list. An offer of Private,
        // Stable is shown as Stable, then Private, with no tile for Beta.
        for (BetaTrack track : {BetaTrack::Stable, BetaTrack::Beta, BetaTrack::Private}) {
            if (std::find(offered.begin(), offered.end(), track) == offered.end()) continue;
            auto* tile = new UpdateTrackTile(
                track, track == selected,
                [container, track] {
                    // Captures the container and the track but neither tile nor page, because
                    // storing the choice leads to a rebuild that replaces the tile while the task
                    // may still be running.
                    startDetached(selectUpdateTrack(*container, track), "update", "track choice");
                },
                m_host);
            m_tiles.push_back(tile);
            column->addWidget(tile);
        }
    }

    addHeader(*column, tr("CHECK FOR UPDATES"));
    column->addWidget(checkCard());

    if (s.nextPatch) {
        addHeader(*column, tr("PATCH NOTES"));
        auto* notes = card(m_host);
        auto* notesColumn = new QVBoxLayout(notes);
        notesColumn->setContentsMargins(16, 12, 16, 12);
        // In the primary text colour: the accent on the light look's card is too faint to read
        // (4.17:1).
        auto* title = wrapped(tr("Patch %1").arg(*s.nextPatch), widgets::TextColorRole::Primary,
                              "updatePatchTitle", notes);
        widgets::setTextStyle(title, TextRole::BodyLarge, -1, 600);
        notesColumn->addWidget(title);
        // The temporary string from patchNotes() lives until the end of this full statement, so
        // the pointer from c_str() is still valid while translate() reads it.
        notesColumn->addWidget(
            wrapped(QCoreApplication::translate("tambrel::shell::PatchNotes",
                                                patchNotes(*s.nextPatch).c_str()),
                    widgets::TextColorRole::Secondary, "updatePatchNotes", notes));
        column->addWidget(notes);
    }
    if (!focused.isEmpty()) {
        // A state change may have removed the widget that had the focus, for example Install once
        // a restart is due; then nothing is found and the focus is left alone.
        if (auto* again = findChild<QWidget*>(focused)) again->setFocus();
    }
}

QString UpdatePage::restartByHandText() const {
    return tr(
        "Tambrel can't restart itself on this device. Close it and open it again to "
        "finish the update.");
}

void UpdatePage::restart() {
    if (m_container == nullptr) return;
    // The lambda captures nothing on purpose. Its closure dies when restart() returns while the
    // coroutine goes on, whereas parameters are copied into the coroutine's frame. The QPointer
    // turns null if the page is destroyed during the wait.
    auto run = [](RestartChannel channel, QPointer<UpdatePage> self) -> QCoro::Task<void> {
        // requestAppRestart() takes the channel by reference, which stays valid because it refers
        // to this coroutine's own copy.
        QCoro::Task<RestartResult> asking = requestAppRestart(channel);
        const RestartResult result = co_await std::move(asking);
        if (result.success || !self) co_return;
        if (result.message) log("UpdatePage", "restart failed: " + *result.message);
        QString shown;
        // The fixed not-registered text is a marker for this page and is swapped for the
        // translated instructions; any other message is shown as it came.
        if (result.message == kRestartNotRegistered) {
            shown = self->restartByHandText();
        } else if (result.message) {
            shown = toQString(*result.message);
        } else {
            // Reached when the answer reports failure without a message, such as an object holding
            // only a false "success".
            shown = tr("Couldn't restart automatically — reopen the app yourself to finish.");
        }
        widgets::showAppSnackBar(self, shown);
    };
    startDetached(run(m_container->read(restartChannelProvider), QPointer(this)), "update",
                  "restart");
}

}  // namespace tambrel::shell::ui
