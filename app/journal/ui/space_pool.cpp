/*
 * Shows the home list of chat spaces and runs the flow that makes a new one. The pool reads three
 * providers through one binding; when they change, it clears the body and fills it again in one of
 * five states, while a tile follows the messages of its own space and updates in place. Both
 * buttons lead to newSpace(), a coroutine that asks for a name, writes through the edit gate and
 * routes to the new space. It can outlast the widget, so it tests a guarded pointer after a wait
 * before it touches a member.
 */
#include "journal/ui/space_pool.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/sync_scope_front_target.h"
#include "history/edit_gate.h"
#include "journal/journal_queries.h"
#include "journal/space_service.h"
#include "journal/ui/journal_texts.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/dialog_done.h"
#include "widgets/editor_app_bar.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {

namespace {

// Empties the layout for the next rebuild(). takeAt(0) hands over the item, which the caller must
// then delete, and gives null once the layout is empty, which ends the loop.
void clearRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        // A layout item does not own its widget, so the widget is removed separately; a stretch
        // has none and only its item goes.
        if (QWidget* w = item->widget()) {
            w->hide();
            // Out of the tree at once, so lookups by object name no longer find the old rows, but
            // deleted only on return to the event loop, so that a widget whose own event is being
            // handled is not destroyed under it.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// The colour is read from the theme once, when the icon is made.
QLabel* chatIcon(int size) {
    auto* icon = new QLabel();
    icon->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Chat,
                            widgets::toQColor(widgets::currentThemeLook().textSecondary), size));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// The flow, held by a pointer that notices the list going away.
QCoro::Task<void> runNewSpace(QPointer<SpacePool> pool) {
    if (!pool) co_return;
    auto flow = pool->newSpace();
    co_await std::move(flow);
}

}  // namespace

// ---- Dialog
// --------------------------------------------------------------------------------------

widgets::TextPromptDialog::Options newChatSpacePrompt() {
    widgets::TextPromptDialog::Options options;
    options.objectName = QStringLiteral("newChatSpaceDialog");
    // A free function has no tr() of its own, so these strings name the full class name as their
    // context, the same one that SpacePool's tr() looks in.
    options.title =
        QCoreApplication::translate("tambrel::journal::ui::SpacePool", "New chat space");
    options.fieldLabel =
        QCoreApplication::translate("tambrel::journal::ui::SpacePool", "Space name");
    options.hint = QCoreApplication::translate("tambrel::journal::ui::SpacePool", "Name");
    options.confirmLabel = QCoreApplication::translate("tambrel::journal::ui::SpacePool", "Create");
    options.offerClear = false;
    options.inputHints = Qt::ImhNone;
    return options;
}

// ---- Tile
// -----------------------------------------------------------------------------------------

QString spacePreviewText(const std::vector<SpaceMessage>& messages) {
    if (messages.empty()) {
        return QCoreApplication::translate("SpacePoolTile", "No messages yet");
    }
    // The last element counts as the newest, so the list must run oldest first.
    const SpaceMessage& newest = messages.back();
    // Tested before the text, so that a poll never falls through to "Empty message".
    if (const Poll* poll = newest.body.poll()) {
        return QStringLiteral("📊 ") + toQString(poll->question);
    }
    // A body without text and a text of blanks both end as an empty string: "  hi " gives "hi",
    // while "   " gives "Empty message".
    const QString text =
        newest.body.text() ? toQString(newest.body.text()->markdown).trimmed() : QString();
    return text.isEmpty() ? QCoreApplication::translate("SpacePoolTile", "Empty message") : text;
}

SpacePoolTile::SpacePoolTile(state::Container& container, Space space, QWidget* parent)
    : QFrame(parent), m_container(container), m_space(std::move(space)) {
    setObjectName(QStringLiteral("spacePoolTile"));
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto* head = new QHBoxLayout();
    head->addWidget(chatIcon(18));
    // The title is read here and not in refresh(), so a changed title shows only once
    // SpacePool::rebuild() makes a new tile.
    const QString title = toQString(m_space.title);
    // One line of the title and two of the newest message, cut with an ellipsis.
    m_title = new widgets::ElidedLabel(title.isEmpty() ? tr("Untitled space") : title, 1, this);
    m_title->setObjectName(QStringLiteral("spacePoolTileTitle"));
    // Plain text, so a title such as "<b>x</b>" is shown as typed and not read as markup.
    m_title->setTextFormat(Qt::PlainText);
    widgets::setTextStyle(m_title, shell::TextRole::TitleSmall);
    head->addWidget(m_title, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("spacePoolTileCount"));
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    head->addWidget(m_count);
    column->addLayout(head);
    m_preview = new widgets::ElidedLabel(QString(), 2, this);
    m_preview->setObjectName(QStringLiteral("spacePoolTilePreview"));
    m_preview->setTextFormat(Qt::PlainText);
    widgets::setTextRole(m_preview, widgets::TextColorRole::Secondary);
    column->addWidget(m_preview);
    // Bound last, because refresh() writes to m_count and m_preview, which must exist by then.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, spaceMessagesProvider(m_space.id));
}

// Shows either the failure or the count and preview. What the error branch changes is set back on
// the other path (visibility, colour, tooltip, text), so failed and good reads may alternate in
// any order.
void SpacePoolTile::refresh() {
    const auto value = m_container.read(spaceMessagesProvider(m_space.id));
    if (value.hasError()) {
        // Neither "No messages yet" nor a count of 0 would be true: the tile says what failed.
        const QString text =
            toQString(shell::friendlyErrorSentence(value.error(), "read this space's messages"));
        // Compared with what the label already says, so that repeated refreshes with the same
        // failure do not fill the log.
        if (m_preview->text() != text) {
            log(LogLevel::Error, "SpacePool", "messages could not be read: " + value.errorText());
        }
        m_count->hide();
        widgets::setTextRole(m_preview, widgets::TextColorRole::Danger);
        m_preview->setText(text);
        // The preview has room for two lines, so the tooltip carries the whole sentence.
        m_preview->setToolTip(text);
        return;
    }
    m_count->show();
    widgets::setTextRole(m_preview, widgets::TextColorRole::Secondary);
    m_preview->setToolTip(QString());
    const std::vector<SpaceMessage> messages =
        value.previous() ? *value.previous() : std::vector<SpaceMessage>{};
    const int n = static_cast<int>(messages.size());
    m_count->setText(QString::number(n));
    // The label shows a bare number, so assistive tools are told what it counts; %n lets a
    // translation choose its plural form.
    m_count->setAccessibleName(tr("%n messages", nullptr, n));
    m_preview->setText(spacePreviewText(messages));
}

void SpacePoolTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Qt keeps sending mouse events to the widget that was pressed, so a release can arrive with
    // the pointer outside. The bounds test lets a person cancel by dragging off the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (shell::Router* router = widgets::routerOf(this)) router->push("/spaces/" + m_space.id);
    }
}

// ---- Pool
// ------------------------------------------------------------------------------------------

SpacePool::SpacePool(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("homeSpacesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto* head = new QHBoxLayout();
    head->addWidget(widgets::sectionLabel(tr("SPACES"), this));
    head->addStretch(1);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("spacePoolAdd"));
    m_add->setToolTip(tr("New space"));
    m_add->setAccessibleName(tr("New space"));
    m_add->setAutoRaise(true);
    m_add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    m_add->setFixedSize(28, 28);
    // Nothing waits for this task. `this` is turned into a QPointer on the way in, so the task can
    // tell when the pool has gone.
    connect(m_add, &QToolButton::clicked, this,
            [this] { startDetached(runNewSpace(this), "journal", "new space"); });
    head->addWidget(m_add);
    column->addLayout(head);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget();
    m_bodyRows = new QVBoxLayout(body);
    m_bodyRows->setContentsMargins(0, 4, 0, 0);
    m_bodyRows->setSpacing(6);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // Bound last, since rebuild() needs m_bodyRows. The speakers are followed as well because the
    // scope filter uses them.
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, chatSpaceListProvider,
                         fronts::subsystemScopeFilterProvider, spaceSpeakersProvider);
}

// Ends the binding while the members are still alive: its callback runs rebuild(), which uses
// m_bodyRows and m_state. The base class destructor would run only after they are gone.
SpacePool::~SpacePool() { delete m_binding; }

// The checks run in order and the first that fits fills the emptied layout and returns: list
// loading, list failed, no spaces, scope loading, and last the tiles. A new state needs its own
// m_state and return at the right place in that order.
void SpacePool::rebuild() {
    clearRows(m_bodyRows);
    const auto listed = m_container.read(chatSpaceListProvider);
    const fronts::ScopeFilterState scopeState =
        m_container.read(fronts::subsystemScopeFilterProvider);
    // While the list reloads it keeps showing the spaces it had.
    if (listed.isLoading() && !listed.previous()) {
        m_state = "loading";
        // A space's tile starts with its mark: the placeholder tiles start with a square for it.
        m_bodyRows->addWidget(new widgets::SkeletonTileList(4, true, false), 1);
        return;
    }
    // A failure replaces the tiles even if an earlier list is still held in previous().
    if (listed.hasError()) {
        m_state = "error";
        log(LogLevel::Error, "SpacePool", "spaces could not be read: " + listed.errorText());
        auto* line = new QLabel(
            tr("Space pool error: ") +
            toQString(shell::friendlyErrorSentence(listed.error(), "read this system's spaces")));
        line->setObjectName(QStringLiteral("spacePoolError"));
        line->setWordWrap(true);
        widgets::setTextRole(line, widgets::TextColorRole::Danger);
        m_bodyRows->addWidget(line);
        m_bodyRows->addStretch(1);
        return;
    }
    // Past the two checks above, the list must hold a value, either fresh or kept during a reload;
    // the dereference relies on it.
    const std::vector<Space>& spaces = *listed.previous();
    if (spaces.empty()) {
        m_state = "empty";
        auto* empty = new QWidget();
        empty->setObjectName(QStringLiteral("spacePoolEmpty"));
        auto* rows = new QVBoxLayout(empty);
        rows->addStretch(1);
        rows->addWidget(chatIcon(40));
        auto* heading = new QLabel(tr("No spaces yet"));
        heading->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
        rows->addWidget(heading);
        auto* text = new QLabel(tr("Start a conversational, multi-author space."));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        rows->addWidget(text);
        auto* button = new QPushButton(tr("New space"));
        button->setObjectName(QStringLiteral("spacePoolNewSpace"));
        button->setIcon(
            widgets::lookIcon(widgets::IconKind::Chat, &shell::ThemeLook::background, 18));
        widgets::setButtonRole(button, widgets::ButtonRole::Filled);
        // Passes the click on to the button in the head, so both share one way into newSpace().
        connect(button, &QPushButton::clicked, m_add, &QToolButton::click);
        rows->addWidget(button, 0, Qt::AlignCenter);
        rows->addStretch(1);
        m_bodyRows->addWidget(empty, 1);
        return;
    }
    // Stays empty when scopeState is empty or holds an error. A scope that is reloading is used
    // with its earlier value.
    std::optional<fronts::SubsystemScopeFilter> scope;
    if (scopeState) {
        if (scopeState->isLoading() && !scopeState->previous()) {
            m_state = "scopeLoading";
            m_bodyRows->addWidget(new widgets::SkeletonTileList(3, false, false), 1);
            return;
        }
        if (!scopeState->hasError()) scope = scopeState->previous();
    }
    // Read only when there is a scope. Speakers that failed or have not arrived stay at the
    // default, so the tiles are not held back for them; the binding rebuilds the list when they
    // change.
    SpaceSpeakers speakers;
    if (scope) {
        const auto value = m_container.read(spaceSpeakersProvider);
        if (value.previous() && !value.hasError()) speakers = *value.previous();
    }
    // Also the state when the filter leaves nothing: with 5 spaces and 0 matches, state() is
    // "spaces" and the notice below appears, while "empty" means there are no spaces at all.
    m_state = "spaces";
    const std::vector<Space> shown = filterSpaces(spaces, scope, speakers);
    for (const Space& space : shown) m_bodyRows->addWidget(new SpacePoolTile(m_container, space));
    if (shown.empty()) {
        auto* none = new QLabel(tr("No spaces in this subsystem."));
        none->setObjectName(QStringLiteral("spaceNoMatchNotice"));
        none->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(none, widgets::TextColorRole::Secondary);
        m_bodyRows->addWidget(none);
    }
    m_bodyRows->addStretch(1);
}

// Gives the id only after the space was written; a cancelled, blank, declined or failed attempt
// gives none.
QCoro::Task<std::optional<std::string>> SpacePool::newSpace() {
    // One dialog at a time. m_dialog turns null by itself when the dialog is deleted, which lets
    // the next call through.
    if (m_dialog) co_return std::nullopt;
    QPointer<SpacePool> self(this);
    m_dialog = new widgets::TextPromptDialog(newChatSpacePrompt(), window());
    m_dialog->setModal(true);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<widgets::TextPromptDialog> dialog = m_dialog;
    std::optional<QString> name;
    // Takes the answer as the dialog finishes, because WA_DeleteOnClose may have removed the
    // dialog by the time the coroutine goes on. `name` is captured by reference and lives in the
    // coroutine frame, so the connection is cut right after the wait.
    const QMetaObject::Connection reading =
        connect(m_dialog, &QDialog::finished, this, [&name, dialog](int) {
            if (dialog && dialog->answer()) name = dialog->answer()->trimmed();
        });
    m_dialog->open();
    m_dialog->field()->setFocus();
    widgets::DialogDone done{QPointer<QDialog>(m_dialog.data())};
    co_await done;
    QObject::disconnect(reading);
    // `name` is unset when the dialog gave no answer and empty after a blank one: "  " trims to ""
    // and creates nothing.
    if (!self || !name || name->isEmpty()) co_return std::nullopt;
    const std::string title = toUtf8(*name);
    std::optional<std::string> created;
    try {
        // Through the edit gate: a system that is not edited here gets no space, and says so.
        auto writing = history::writeGraphOrDecline<std::string>(
            m_container,
            [title](systems::SyncNotifier&, systems::SyncScope scope) -> QCoro::Task<std::string> {
                // target and service live in this coroutine's frame, so they stay valid until
                // createSpace() has finished.
                fronts::SyncScopeFrontTarget target(scope);
                const Clock* clock = scope.ref().read(systems::clockProvider);
                SpaceService service(target, *clock, FrontSwitch{});
                auto creating = service.createSpace(title);
                co_return co_await std::move(creating);
            });
        created = co_await std::move(writing);
    } catch (const std::exception& error) {
        // No store is viewed: nothing to open, and the user is told why.
        logError("journal", std::string("create space: ") + error.what());
        // The failure may come after the pool has gone; then it is only logged.
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(&error, "create the space")));
        }
        co_return std::nullopt;
    }
    // The space may have been written even though the pool has gone; there is then no view left to
    // route from.
    if (!self || !created) co_return std::nullopt;
    if (shell::Router* router = widgets::routerOf(this)) router->push("/spaces/" + *created);
    co_return created;
}

}  // namespace tambrel::journal::ui
