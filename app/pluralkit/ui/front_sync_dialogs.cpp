/*
 * Builds and opens the two questions front sync puts to the user, and turns other sync news into
 * snack bars. bindFrontSyncDialogs watches providers in the container: a pending value opens a
 * dialog over the host, and that dialog keeps its own copy of the value. A button click starts a
 * detached coroutine that disables the buttons, awaits the front sync call for that answer, then
 * either closes the dialog or shows the failure in it with the buttons enabled again. The conflict
 * dialog also watches its provider, so it closes when the conflict goes away by another route.
 */
#include "pluralkit/ui/front_sync_dialogs.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_front_pushes.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/sync_failure_sentence.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {

namespace {

// Opacity of the answer buttons while an answer runs; setBusy puts them back to 1.0 afterwards.
constexpr double kBusyOpacity = 0.6;

// A button that says what it does on its first line and what follows on a second, which wraps
// at the dialog's width rather than widening it.
QPushButton* twoLineButton(const QString& title, const QString& line, QWidget* parent) {
    // The button has no text of its own, since both lines are child labels. Its accessible name
    // and description must therefore be set by hand, or a screen reader would find nothing to say.
    auto* b = new QPushButton(parent);
    b->setAccessibleName(title);
    b->setMinimumHeight(52);
    auto* column = new QVBoxLayout(b);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(2);
    auto* head = new QLabel(title, b);
    head->setObjectName(QStringLiteral("choiceTitle"));
    QFont strong = head->font();
    strong.setWeight(QFont::DemiBold);
    head->setFont(strong);
    auto* rest = new QLabel(line, b);
    // lineOf finds the second line again by this object name, so the two strings must stay equal.
    rest->setObjectName(QStringLiteral("choiceLine"));
    rest->setWordWrap(true);
    for (QLabel* label : {head, rest}) {
        label->setAlignment(Qt::AlignCenter);
        // Lets clicks and hovering pass through the labels to the button beneath; without it the
        // text would cover most of the button's clickable area.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    // A push button is of fixed height; this one grows with its wrapped line.
    QSizePolicy policy = b->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    // sizePolicy() returns a copy, so the changed policy has to be set back to take effect.
    b->setSizePolicy(policy);
    b->setAccessibleDescription(line);
    return b;
}

// Expects a button made by twoLineButton. On any other button findChild returns null, and setLine
// and localDescription use the result without checking it.
QLabel* lineOf(const QPushButton* b) { return b->findChild<QLabel*>(QStringLiteral("choiceLine")); }

// Changes the visible line and the accessible description together, so that what is read aloud
// stays the same as what is shown.
void setLine(QPushButton* b, const QString& line) {
    lineOf(b)->setText(line);
    b->setAccessibleDescription(line);
}

}  // namespace

// ---- The conflict -------------------------------------------------------------------------

FrontSyncConflictDialog::FrontSyncConflictDialog(state::Container& container,
                                                 fronts::PendingFrontConflict conflict,
                                                 QWidget* parent)
    : QDialog(parent), m_container(container), m_conflict(std::move(conflict)) {
    // The order of this constructor matters: the buttons go into m_buttons before the effects, the
    // provider watch and readWriteBack, all of which work on the finished buttons.
    setObjectName(QStringLiteral("frontSyncConflictDialog"));
    setWindowTitle(tr("Sync conflict"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Sync conflict"), this);
    QFont big = title->font();
    // Scales from the font in use rather than setting a fixed size: a 10 pt base gives a 13 pt
    // title.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    // Read once, so a change of terminology while the dialog is open does not reword it.
    const Terminology words = container.read(terminologyProvider);
    auto* lead = new QLabel(
        tr("Tambrel and PluralKit ") + toQString(words.frontWordLower()) + tr(" disagree."), this);
    QFont semi = lead->font();
    semi.setWeight(QFont::DemiBold);
    lead->setFont(semi);
    layout->addWidget(lead);
    auto* text = new QLabel(
        tr("Both sides changed since the last sync. Choose which history to keep."), this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* cards = new QHBoxLayout();
    // The last argument names the side. It picks the card's object name and is the key under which
    // names() later finds that card's chips.
    cards->addWidget(
        card(tr("PluralKit"), m_conflict.pkSwitchTimeMs, m_conflict.pkFronterIds, true));
    cards->addWidget(card(tr("Tambrel (this device)"), m_conflict.localFrontStartMs,
                          m_conflict.localPkIds, false));
    layout->addLayout(cards);

    auto* usePk = twoLineButton(tr("USE PLURALKIT'S HISTORY"),
                                tr("Overwrite this device with PK's state."), this);
    // Enter picks PluralKit's history unless another button has the focus.
    usePk->setDefault(true);
    usePk->setObjectName(QStringLiteral("usePkHistory"));
    // Until the write-back switch is read, the device's answer reads as a push.
    auto* useLocal = twoLineButton(tr("USE TAMBREL'S HISTORY"),
                                   tr("Push this device's state to PluralKit."), this);
    useLocal->setObjectName(QStringLiteral("useLocalHistory"));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("conflictError"));
    m_error->setWordWrap(true);
    // Hidden, the label takes no room in the layout; resolve shows it only after a failure.
    m_error->hide();
    auto* disable = twoLineButton(tr("DISABLE FRONT SYNC"),
                                  tr("Keep both sides as-is and stop syncing."), this);
    disable->setObjectName(QStringLiteral("disableFrontSync"));
    disable->setFlat(true);
    layout->addWidget(usePk);
    layout->addWidget(useLocal);
    layout->addWidget(m_error);
    layout->addWidget(disable);
    // The one table of answers: button() looks buttons up here, setBusy walks it, and the loop
    // below gives each entry its effect and click handler. A new answer needs an entry here to get
    // any of these.
    m_buttons = {{FrontConflictChoice::AcceptPk, usePk},
                 {FrontConflictChoice::AcceptLocal, useLocal},
                 {FrontConflictChoice::Disable, disable}};
    for (const auto& [choice, b] : m_buttons) {
        // Each button needs an effect of its own, as a widget takes ownership of the effect it is
        // given. setBusy casts graphicsEffect() without a check, so no button in the map may be
        // left without one.
        auto* effect = new QGraphicsOpacityEffect(b);
        effect->setOpacity(1.0);
        b->setGraphicsEffect(effect);
        // The choice is copied into the handler, because the loop's names are gone by the time of
        // a click.
        connect(b, &QPushButton::clicked, this, [this, c = choice] {
            startDetached(resolve(c), "FrontSync", "a conflict answer");
        });
    }

    // Closes when the conflict is answered or cleared elsewhere.
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->watch(fronts::pendingFrontConflictProvider,
                   [this](const std::optional<fronts::PendingFrontConflict>& pending) {
                       // The visibility check means that an empty value arriving before the dialog
                       // is opened does nothing, instead of accepting a dialog nobody has seen.
                       if (!pending && isVisible()) accept();
                   });
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    // Started last because the coroutine may run on at once and reword a button, which must
    // already be in m_buttons.
    startDetached(readWriteBack(), "FrontSync", "the write-back switch");
}

QCoro::Task<void> FrontSyncConflictDialog::readWriteBack() {
    // The dialog can be closed and deleted during the await. The QPointer then turns null, and the
    // coroutine ends without touching members.
    QPointer<FrontSyncConflictDialog> self(this);
    const bool writeBack = co_await isPkWritebackEnabledForActiveSystem(m_container);
    if (!self) co_return;
    // Only the "off" case changes anything: the constructor has already worded the button as a
    // push, which is right when write-back is on.
    if (!writeBack) {
        setLine(m_buttons.at(FrontConflictChoice::AcceptLocal),
                tr("Keep this device's state. Writeback is off, so PluralKit won't be updated."));
    }
}

// Builds one side's card: a heading, the time if there is one, and a chip for each fronter. The
// names are looked up once, so an open card does not follow later renames.
QWidget* FrontSyncConflictDialog::card(const QString& label, int64_t timeMs,
                                       const std::vector<std::string>& ids, bool pkSide) {
    auto* box = new QWidget(this);
    box->setObjectName(pkSide ? QStringLiteral("pkCard") : QStringLiteral("localCard"));
    auto* v = new QVBoxLayout(box);
    auto* heading = new QLabel(label, box);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    v->addWidget(heading);
    // A time of 0 leaves the row out; formatted, it would show a date around the start of 1970.
    if (timeMs != 0) v->addWidget(new QLabel(formatTime(timeMs), box));
    auto* chips = new QWidget(box);
    chips->setObjectName(QStringLiteral("chips"));
    auto* flow = new QVBoxLayout(chips);
    flow->setContentsMargins(0, 0, 0, 0);
    const auto registry = m_container.read(systems::systemRegistryProvider);
    const auto active = registry->activeAddress();
    // With no active system the store is null. conflictFronters is still called and given that
    // null.
    const auto store = active ? registry->storeFor(*active) : nullptr;
    // Each fronter in the app's language, sorted as shown.
    QStringList shown;
    // Three wordings are possible for an id such as "abcde": "PK:abcde" when there was no store to
    // look in, the fronter's name when one was found, and "Unknown (abcde)" when the store was
    // there but gave no name.
    for (const ConflictFronter& f : conflictFronters(store.get(), ids)) {
        if (f.noStore) {
            shown << QStringLiteral("PK:") + toQString(f.pkId);
        } else {
            shown << (f.name ? toQString(*f.name) : tr("Unknown (%1)").arg(toQString(f.pkId)));
        }
    }
    // Sorting comes after the wording, so it follows the text the user sees, "Unknown" entries
    // included. Without a store the entries keep the order in which they came.
    if (store) shown.sort();
    if (shown.empty()) {
        auto* none = new QLabel(tr("(no fronters)"), chips);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        // The placeholder is marked with a property other than "chip", so names() skips it and
        // returns an empty list for a side without fronters.
        none->setProperty("noFronters", true);
        flow->addWidget(none);
    }
    // Each name on a small pill tinted with the accent, as wide as its text.
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The accent at 16% fills the pill and at 40% draws its border. The colours are written into
    // the style sheet as text, so these pills keep them for as long as the card exists.
    const QString pill = QStringLiteral(
                             "QLabel { background: %1; border: 1px solid %2; border-radius: 9px; "
                             "padding: 1px 8px; color: %3; }")
                             .arg(widgets::cssColor(shell::withOpacity(look.accent, 0.16)),
                                  widgets::cssColor(shell::withOpacity(look.accent, 0.4)),
                                  widgets::cssColor(look.textPrimary));
    for (const QString& name : shown) {
        auto* chip = new QLabel(name, chips);
        QFont small = chip->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        chip->setFont(small);
        // names() tells chips from other labels by this property.
        chip->setProperty("chip", true);
        chip->setStyleSheet(pill);
        // Without the left alignment the layout would stretch each pill across the whole card.
        flow->addWidget(chip, 0, Qt::AlignLeft);
    }
    v->addWidget(chips);
    // Keeps the contents at the top when the card beside it is taller.
    v->addStretch();
    m_chips[pkSide] = chips;
    return box;
}

QPushButton* FrontSyncConflictDialog::button(FrontConflictChoice choice) const {
    // at() throws std::out_of_range for a choice that has no button, rather than adding a null
    // entry as operator[] would.
    return m_buttons.at(choice);
}

QString FrontSyncConflictDialog::errorText() const {
    return m_error->isVisible() || !m_error->text().isEmpty() ? m_error->text() : QString();
}

// Reads the names back from the chip labels themselves, so the list is what is on the card, in the
// same order of creation.
QStringList FrontSyncConflictDialog::names(bool pkSide) const {
    QStringList out;
    for (auto* label : m_chips.at(pkSide)->findChildren<QLabel*>()) {
        if (label->property("chip").toBool()) out << label->text();
    }
    return out;
}

QString FrontSyncConflictDialog::localDescription() const {
    return lineOf(m_buttons.at(FrontConflictChoice::AcceptLocal))->text();
}

QString FrontSyncConflictDialog::formatTime(int64_t ms) {
    // The zone is that of the device: 0 ms reads "1970-01-01 01:00" where local time was then one
    // hour ahead of UTC.
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm"));
}

// All the buttons are switched together, so no click can start a second answer while one is
// running. The opacity effect dims the whole button, child labels included.
void FrontSyncConflictDialog::setBusy(bool busy) {
    m_busy = busy;
    for (const auto& [choice, b] : m_buttons) {
        b->setEnabled(!busy);
        static_cast<QGraphicsOpacityEffect*>(b->graphicsEffect())
            ->setOpacity(busy ? kBusyOpacity : 1.0);
    }
}

// Runs one answer from start to end. The old error is cleared first, so a retry does not run under
// the sentence of the attempt before it.
QCoro::Task<void> FrontSyncConflictDialog::resolve(FrontConflictChoice choice) {
    const std::shared_ptr<bool> alive = m_alive;
    setBusy(true);
    m_error->clear();
    m_error->hide();
    std::exception_ptr failure;
    try {
        auto answering = resolveFrontConflict(m_container, choice);
        co_await std::move(answering);
    } catch (...) {
        // The exception is kept and handled after the try block, so success and failure share the
        // step that enables the buttons again.
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    setBusy(false);
    if (failure) {
        m_error->setText(toQString(shell::friendlyErrorSentence(failure, "push to PluralKit")));
        m_error->show();
        // Leaves the dialog open on failure, so the user can try again or choose another answer.
        co_return;
    }
    accept();
}

// ---- The edit confirmation ------------------------------------------------------------------

PendingPkOverwriteDialog::PendingPkOverwriteDialog(state::Container& container,
                                                   PendingPkOverwrite pending, QWidget* parent)
    : QDialog(parent), m_container(container), m_pending(std::move(pending)) {
    setObjectName(QStringLiteral("pendingPkOverwriteDialog"));
    // The count picks the wording: one step gives "Change a PluralKit switch?", three give "Change
    // 3 PluralKit switches?". The body below follows the same rule.
    const int n = static_cast<int>(m_pending.steps.size());
    const QString title =
        n == 1 ? tr("Change a PluralKit switch?") : tr("Change %1 PluralKit switches?").arg(n);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(title, this);
    QFont big = m_title->font();
    big.setBold(true);
    m_title->setFont(big);
    m_body = new QLabel(
        n == 1 ? tr("You edited a switch that wasn't made in Tambrel. Send that edit to PluralKit, "
                    "or keep it on this device only?")
               : tr("You edited %1 switches that weren't made in Tambrel. Send those edits to "
                    "PluralKit, or keep them on this device only?")
                     .arg(n),
        this);
    m_body->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("overwriteError"));
    m_error->setWordWrap(true);
    m_error->hide();
    m_keep = new QPushButton(tr("Keep here only"), this);
    m_update = new QPushButton(tr("Update PluralKit"), this);
    // Enter sends the edit unless the other button has the focus.
    m_update->setDefault(true);
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(m_keep);
    row->addWidget(m_update);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addWidget(m_error);
    layout->addLayout(row);
    connect(m_keep, &QPushButton::clicked, this,
            [this] { startDetached(answer(false), "FrontSync", "keeping an edit here"); });
    connect(m_update, &QPushButton::clicked, this,
            [this] { startDetached(answer(true), "FrontSync", "sending an edit"); });
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

QString PendingPkOverwriteDialog::titleText() const { return m_title->text(); }
QString PendingPkOverwriteDialog::bodyText() const { return m_body->text(); }
QString PendingPkOverwriteDialog::errorText() const { return m_error->text(); }

// Both buttons end here: true sends the pending edits, false keeps them on this device. Either way
// the dialog closes on success and stays open with a sentence on failure.
QCoro::Task<void> PendingPkOverwriteDialog::answer(bool update) {
    const std::shared_ptr<bool> alive = m_alive;
    m_keep->setEnabled(false);
    m_update->setEnabled(false);
    m_error->clear();
    m_error->hide();
    std::exception_ptr failure;
    // Starts as true because only confirmPkOverwrite reports whether anything was sent; keeping
    // the edit here must not bring up the "Nothing was sent" message below.
    bool sent = true;
    try {
        if (update) {
            auto running = confirmPkOverwrite(m_container, m_pending);
            sent = co_await std::move(running);
        } else {
            auto running = keepPkOverwriteLocal(m_container, m_pending);
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    m_keep->setEnabled(true);
    m_update->setEnabled(true);
    if (failure) {
        m_error->setText(toQString(shell::friendlyErrorSentence(failure, "update PluralKit")));
        m_error->show();
        co_return;
    }
    // Write-back went off (or the token went) while the question stood: said where the dialog
    // was asked from, since it closes.
    if (!sent) {
        widgets::showFailureSnackBar(
            parentWidget() != nullptr ? parentWidget() : this,
            tr("Nothing was sent to PluralKit: this system's write-back is off or it has no "
               "token. The edit stays on this device, and you'll be asked again."));
    }
    // Reached when nothing was sent as well: that is not an error to retry here, so the dialog
    // closes and the snack bar explains.
    accept();
}

// ---- The host ---------------------------------------------------------------------------------

void bindFrontSyncDialogs(QWidget* host, state::Container& container) {
    // The handlers below hold the container by reference, so it must outlive this binding.
    auto* binding = new ::tambrel::ui::ProviderBinding(host, container);
    // The shared pointer gives every copy of the handler the same slot. The QPointer in it turns
    // null when the dialog is deleted, which lets the next conflict open a new one.
    auto conflictDialog = std::make_shared<QPointer<FrontSyncConflictDialog>>();
    binding->watch(fronts::pendingFrontConflictProvider,
                   [host, &container,
                    conflictDialog](const std::optional<fronts::PendingFrontConflict>& pending) {
                       // While a dialog is up, a further value opens no second one.
                       if (!pending || *conflictDialog) return;
                       auto* dialog = new FrontSyncConflictDialog(container, *pending, host);
                       // Closing must delete the dialog, not just hide it; otherwise the slot
                       // would stay filled and no later conflict would be shown.
                       dialog->setAttribute(Qt::WA_DeleteOnClose);
                       *conflictDialog = dialog;
                       // open() is modal to the host's window and returns at once, so the
                       // provider's callback is not held up until the user answers.
                       dialog->open();
                   });
    // Works like the conflict slot but is separate from it, so one kind of question does not block
    // the other.
    auto overwriteDialog = std::make_shared<QPointer<PendingPkOverwriteDialog>>();
    binding->watch(
        pendingPkOverwriteProvider,
        [host, &container, overwriteDialog](const std::optional<PendingPkOverwrite>& pending) {
            if (!pending || *overwriteDialog) return;
            auto* dialog = new PendingPkOverwriteDialog(container, *pending, host);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            *overwriteDialog = dialog;
            dialog->open();
        });
    // The PluralKit settings show a stopped sync until it is dismissed; the snack bar tells of
    // it once wherever the user is, since the settings may not be open.
    binding->watch(pkAutoDisconnectNoticeProvider,
                   [host](const std::optional<PkAutoDisconnectNotice>& notice) {
                       // An empty value means there is no notice, for example once it has been
                       // dismissed. Otherwise the flag chooses between a disconnected token and a
                       // pause.
                       if (!notice) return;
                       widgets::showAppSnackBar(
                           host, notice->autoDisconnected
                                     ? QObject::tr("PluralKit no longer accepts this system's "
                                                   "token, so it was disconnected.")
                                     : QObject::tr("PluralKit sync is paused for an hour after "
                                                   "repeated refusals."));
                   });
    // A push that failed behind the user's back, such as deleting a paired switch.
    binding->watch(pkPushFailureProvider, [host](const std::optional<SyncFailure>& failure) {
        if (failure) widgets::showAppSnackBar(host, syncFailureSentence(*failure));
    });
}

}  // namespace tambrel::pluralkit::ui
