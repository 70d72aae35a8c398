/*
 * Shows one space, with its thread, menu and composer, and carries out what the user asks of them.
 * No data is read until the page is first shown; then bind() watches the providers, and their
 * changes come back through onSpace, onMessages and refreshComposer, which choose the visible
 * page, refill the lookup maps and update the composer. Writes are coroutines that go through
 * withSpaces, where an empty result means a refusal. The page may be destroyed while one waits, so
 * they copy what they need and check a weak reference to m_alive before touching the page again. A
 * timer closes expired polls once a minute.
 */
#include "journal/ui/space_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/sync_scope_front_target.h"
#include "history/edit_gate.h"
#include "images/image_store_providers.h"
#include "images/ui/image_import_flow.h"
#include "journal/journal_queries.h"
#include "journal/space_access.h"
#include "journal/space_service.h"
#include "journal/ui/new_poll_dialog.h"
#include "journal/ui/space_access_sheet.h"
#include "journal/ui/space_composer.h"
#include "journal/ui/space_message_bubble.h"
#include "journal/ui/space_thread_view.h"
#include "members/member_order.h"
#include "members/ui/member_edit_screen.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/icons.h"
#include "widgets/keyboard_hints.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {

namespace {

constexpr int64_t kSweepMs = 60'000;

// Runs a space operation through the edit gate on the viewed system: the notifier's own space
// service for the active system, else one over the viewed system's scope (which switches no
// front: a poll there decides nothing for the active system). None when the write is refused.
template <typename T>
QCoro::Task<std::optional<T>> withSpaces(state::Container& container,
                                         std::function<QCoro::Task<T>(SpaceService&)> act) {
    // No target address means the active system is being viewed. It is read once here and
    // captured, so the operation uses the service that fitted when it was asked for, even if the
    // view changes while the gate waits.
    const bool active = !container.read(history::containerWriterProvider).targetAddress;
    return history::writeGraph<T>(
        container,
        [act = std::move(act), active](systems::SyncNotifier& notifier,
                                       systems::SyncScope scope) -> QCoro::Task<T> {
            if (active) {
                const std::shared_ptr<SpaceService> service = notifier.service(spaceServiceSlot);
                auto running = act(*service);
                co_return co_await std::move(running);
            }
            fronts::SyncScopeFrontTarget target(scope);
            const Clock* clock = scope.ref().read(systems::clockProvider);
            SpaceService service(target, *clock, FrontSwitch{});
            auto running = act(service);
            // Awaited here instead of handing the task on: target and service live in this
            // coroutine's frame, and the operation works on them until it is done.
            co_return co_await std::move(running);
        });
}

// What a failed read says on the page: the failure in plain words, and that nothing changed.
QString readFailureText(const std::exception_ptr& error, std::string_view action) {
    return toQString(shell::friendlyErrorSentence(error, action)) + u' ' +
           QCoreApplication::translate("SpacePage", "Nothing was changed.");
}

template <typename T>
std::vector<T> loadedOr(const state::AsyncValue<std::vector<T>>& value) {
    // An error gives an empty list even when an earlier value is there, and so does a first load
    // that has brought nothing yet.
    return value.previous() && !value.hasError() ? *value.previous() : std::vector<T>{};
}

// The list itself, shared: no member is copied.
graph::SharedMembers loadedOr(const state::AsyncValue<graph::SharedMembers>& value) {
    return value.previous() && !value.hasError() ? *value.previous() : graph::SharedMembers{};
}

QToolButton* barButton(widgets::IconKind icon, const QString& tip, const char* name,
                       QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    b->setIcon(widgets::lookIcon(icon, &shell::ThemeLook::textPrimary, 20));
    return b;
}

}  // namespace

SpacePage::SpacePage(std::string spaceId, QWidget* parent)
    : QWidget(parent), m_spaceId(std::move(spaceId)) {
    setObjectName(QStringLiteral("spacePage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    build();
}

SpacePage::~SpacePage() {
    *m_alive = false;
    // A timer still running would call back into a page that is gone. 0 stands for no timer, as
    // armSweep's callback sets it.
    if (m_clock && m_sweepTimer != 0) m_clock->cancelTimer(m_sweepTimer);
    // Ended here, while the members its callbacks use still exist.
    delete m_binding;
}

// The container is looked up through the widget tree, so this waits for a show. If none is found,
// the next show tries again; once bound, later shows do nothing more.
void SpacePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

// Stacks three pages: loading, not found and the thread. onSpace picks among them; the thread page
// has a stack of its own for the messages, so a failed or slow message read leaves the title, menu
// and composer in place.
void SpacePage::build() {
    m_pages = new QStackedLayout(this);
    // Gives back the bar and its title label: the thread page adds buttons to the one and keeps
    // the other to set the space's title, while the two other pages keep their fixed "Space".
    const auto titleBar = [this](QWidget* page, const QString& text) {
        auto* bar = new QWidget(page);
        bar->setObjectName(QStringLiteral("spaceTitleBar"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 6, 8, 6);
        QToolButton* back = barButton(widgets::IconKind::Back, tr("Back"), "spaceBack", bar);
        connect(back, &QToolButton::clicked, this, [this] { widgets::popOrGoHome(this); });
        row->addWidget(back);
        auto* title = new QLabel(text, bar);
        title->setObjectName(QStringLiteral("spaceTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setAccessibleDescription(tr("Heading"));
        widgets::setTextStyle(title, shell::TextRole::TitleLarge);
        row->addWidget(title, 1);
        return std::pair{bar, title};
    };

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("spaceLoadingPage"));
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loadingColumn->addWidget(titleBar(m_loading, tr("Space")).first);
    loadingColumn->addWidget(new widgets::SkeletonMessages(m_loading));
    loadingColumn->addStretch(1);
    m_pages->addWidget(m_loading);

    m_notFound = new QWidget(this);
    m_notFound->setObjectName(QStringLiteral("spaceNotFoundPage"));
    auto* missingColumn = new QVBoxLayout(m_notFound);
    missingColumn->setContentsMargins(0, 0, 0, 0);
    missingColumn->addWidget(titleBar(m_notFound, tr("Space")).first);
    auto* missing = new QLabel(tr("Space not found."), m_notFound);
    m_notFoundText = missing;
    missing->setObjectName(QStringLiteral("spaceNotFoundText"));
    missing->setAlignment(Qt::AlignCenter);
    missing->setWordWrap(true);
    missing->setContentsMargins(16, 0, 16, 0);
    widgets::setTextRole(missing, widgets::TextColorRole::Secondary);
    missingColumn->addWidget(missing, 1);
    m_pages->addWidget(m_notFound);

    m_threadPage = new QWidget(this);
    m_threadPage->setObjectName(QStringLiteral("spaceThreadPage"));
    auto* column = new QVBoxLayout(m_threadPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto [bar, title] = titleBar(m_threadPage, tr("Space"));
    m_title = title;
    m_newPollButton =
        barButton(widgets::IconKind::StackedBars, tr("New poll"), "spaceNewPollButton", bar);
    connect(m_newPollButton, &QToolButton::clicked, this, [this] { openNewPollDialog(); });
    bar->layout()->addWidget(m_newPollButton);
    m_menuButton = barButton(widgets::IconKind::MoreVert, tr("Space menu"), "spaceMenuButton", bar);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("spaceMenu"));
    m_menuButton->setMenu(m_menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    bar->layout()->addWidget(m_menuButton);
    column->addWidget(bar);

    m_listHolder = new QWidget(m_threadPage);
    auto* listStack = new QStackedLayout(m_listHolder);
    // The six skeleton bubbles, at the top of the list's area.
    m_listLoading = new QWidget(m_listHolder);
    auto* skeletonColumn = new QVBoxLayout(m_listLoading);
    skeletonColumn->addWidget(new widgets::SkeletonMessages(m_listLoading));
    skeletonColumn->addStretch(1);
    listStack->addWidget(m_listLoading);
    // Messages that cannot be read: said in place of a placeholder that would wait for ever.
    m_messagesError = new QLabel(m_listHolder);
    m_messagesError->setObjectName(QStringLiteral("spaceMessagesError"));
    m_messagesError->setWordWrap(true);
    m_messagesError->setAlignment(Qt::AlignCenter);
    m_messagesError->setContentsMargins(16, 0, 16, 0);
    widgets::setTextRole(m_messagesError, widgets::TextColorRole::Danger);
    listStack->addWidget(m_messagesError);
    m_thread = new SpaceThreadView(m_listHolder);
    m_thread->setObjectName(QStringLiteral("space-messages-") + toQString(m_spaceId));
    // The view asks for rows by index, and both callbacks look that index up in m_messages. The
    // keys given to setRows therefore have to be in the same order as m_messages.
    m_thread->setRowFactory([this](size_t i, QWidget* parent) { return buildBubble(i, parent); },
                            [this](size_t i) { return estimateRow(i); });
    listStack->addWidget(m_thread);
    column->addWidget(m_listHolder, 1);

    m_composer = new SpaceComposer(m_threadPage);
    widgets::keepClearOfSnackBar(m_composer);
    // The open key gives the message field the focus.
    new widgets::OpenKeyListener([this] { m_composer->field()->setFocus(); }, m_threadPage);
    column->addWidget(m_composer);
    m_pages->addWidget(m_threadPage);
    m_pages->setCurrentWidget(m_loading);

    connect(m_composer, &SpaceComposer::sendRequested, this,
            [this] { startDetached(send(), "journal", "send message"); });
    connect(m_composer, &SpaceComposer::speakerRequested, this,
            [this] { startDetached(pickSpeaker(), "journal", "pick speaker"); });
    connect(m_composer, &SpaceComposer::attachRequested, this,
            [this] { startDetached(attachImage(), "journal", "attach image"); });
    connect(m_composer, &SpaceComposer::replyCleared, this, [this] { clearReplyTarget(); });
    connect(m_composer, &SpaceComposer::attachmentRemoved, this,
            [this](const QString& id) { removePendingAttachment(toUtf8(id)); });
    connect(m_composer, &SpaceComposer::proxyDismissed, this, [this] { dismissProxyMatch(); });
    // Each change of the text can make or break a proxy match, so the composer's view is worked
    // out again.
    connect(m_composer, &SpaceComposer::textChanged, this, [this] { refreshComposer(); });
    // Bubbles take their colours while they are built, so a new look needs new rows.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { m_thread->rebuildRows(); });
}

void SpacePage::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    m_clock = container.read(systems::clockProvider);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    // A change of the writer runs onSpace too, which rebuilds the menu; its access entry depends
    // on whether the viewed system can be edited.
    m_binding->rebuildOn([this] { onSpace(); }, spaceByIdProvider(m_spaceId),
                         history::containerWriterProvider);
    // Messages, members and current fronters all feed the bubbles: a member change can rename an
    // author, and a front change can move the speaker and with it the side of a message.
    m_binding->rebuildOn([this] { onMessages(); }, spaceMessagesProvider(m_spaceId),
                         members::membersProvider, fronts::currentFrontersProvider);
    m_binding->watch(proxyTagAuthoringProvider, [this](const bool&) { refreshComposer(); });
    // The first sweep once the page is shown, then one a minute while it is.
    std::weak_ptr<bool> alive = m_alive;
    // The zero delay lets the show finish and puts the first sweep into a later turn of the event
    // loop. Having the page as context drops the call if the page is destroyed first.
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) startDetached(sweepExpiredPolls(), "journal", "close expired polls");
    });
    armSweep();
}

// Each timer fires once and its callback arms the next, so at most one is pending. The next minute
// counts from the start of a sweep, not from its end.
void SpacePage::armSweep() {
    if (!m_clock) return;
    std::weak_ptr<bool> alive = m_alive;
    m_sweepTimer = m_clock->startTimer(kSweepMs, [this, alive] {
        if (!alive.lock()) return;
        // This timer has fired; clearing its id keeps the destructor from cancelling it.
        m_sweepTimer = 0;
        startDetached(sweepExpiredPolls(), "journal", "close expired polls");
        armSweep();
    });
}

QCoro::Task<void> SpacePage::sweepExpiredPolls() {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string id = m_spaceId;
    std::optional<QString> failure;
    try {
        auto sweeping = withSpaces<bool>(*m_container, [id](SpaceService& s) -> QCoro::Task<bool> {
            auto closing = s.closeExpiredPolls(id);
            co_await std::move(closing);
            // The true only marks that the operation ran. withSpaces gives an empty optional for a
            // refusal, and the other bool writes below tell the two apart that way.
            co_return true;
        });
        // Refused: a system that cannot be edited here keeps its polls as they are.
        (void)co_await std::move(sweeping);
    } catch (const std::exception& error) {
        logError("journal", std::string("close expired polls: ") + error.what());
        failure = toQString(shell::friendlyErrorSentence(&error, "close the expired polls"));
    }
    // From here on members are used, so the page has to be still there. An error was logged before
    // this check and is in the log either way.
    if (!alive.lock()) co_return;
    // A failing sweep is said once, not every minute, until a sweep gets through again.
    if (failure && !m_sweepFailureShown) widgets::showFailureSnackBar(this, *failure);
    // With failures at minutes 1 and 2, success at 3 and a failure at 4, the message appears at 1
    // and 4. A refused sweep counts as no failure and clears the flag as well.
    m_sweepFailureShown = failure.has_value();
    // What the polls' status says moves with the clock ("Closes in 4m").
    m_thread->rebuildRows();
}

// Decides between four cases in this order: a failed read, nothing loaded yet, loaded but no such
// space, and a space to show. The error is tested first, so a failed read isn't taken for a first
// load or a missing space.
void SpacePage::onSpace() {
    const auto value = m_container->read(spaceByIdProvider(m_spaceId));
    if (value.hasError()) {
        // The space may well be there: the page says it could not be read, not that it is gone.
        const QString text = readFailureText(value.error(), "read this space");
        // onSpace can run many times during one failure; comparing with the text already set logs
        // the same failure once.
        if (m_notFoundText->text() != text) {
            log(LogLevel::Error, "journal", "space could not be read: " + value.errorText());
        }
        m_space.reset();
        m_state = "notFound";
        m_notFoundText->setText(text);
        m_pages->setCurrentWidget(m_notFound);
        return;
    }
    // Puts the plain text back after a failed read. It also means that the same failure, coming
    // again later, differs from the label's text and is logged again.
    m_notFoundText->setText(tr("Space not found."));
    if (!value.previous()) {
        m_state = "loading";
        m_pages->setCurrentWidget(m_loading);
        return;
    }
    // Two levels: previous() tells whether a value has come, and the value is itself an optional
    // that is empty when there is no such space.
    m_space = *value.previous();
    if (!m_space) {
        m_state = "notFound";
        m_pages->setCurrentWidget(m_notFound);
        return;
    }
    m_state = "thread";
    const QString title = toQString(m_space->title);
    m_title->setText(title.isEmpty() ? tr("Space") : title);
    m_title->setAccessibleName(m_title->text());
    rebuildMenu();
    m_pages->setCurrentWidget(m_threadPage);
}

void SpacePage::rebuildMenu() {
    // Clearing deletes the old entries, which the menu owns, along with their connections, so
    // repeated calls leave no doubles.
    m_menu->clear();
    if (m_space && m_container &&
        spaceAccessOffered(viewedSystemEditable(*m_container), *m_space)) {
        QAction* access = m_menu->addAction(tr("Space access"));
        access->setObjectName(QStringLiteral("spaceMenuAccess"));
        connect(access, &QAction::triggered, this, [this] { openAccessSheet(); });
    }
    QAction* remove = m_menu->addAction(tr("Delete space"));
    remove->setObjectName(QStringLiteral("spaceMenuDelete"));
    connect(remove, &QAction::triggered, this,
            [this] { startDetached(deleteSpace(), "journal", "delete space"); });
}

MessageActionsSheet* SpacePage::actionsSheet() const { return m_actions; }
NewPollDialog* SpacePage::newPollDialog() const { return m_newPoll; }
SpeakerPickerSheet* SpacePage::speakerSheet() const { return m_speakerSheet; }
SpaceAccessSheet* SpacePage::accessSheet() const { return m_accessSheet; }

QStringList SpacePage::menuEntries() const {
    QStringList out;
    for (const QAction* a : m_menu->actions()) out << a->text();
    return out;
}

// Empty before bind(), while the first load runs and after a failed read, so callers need no check
// of their own.
graph::SharedMembers SpacePage::members() const {
    return m_container ? loadedOr(m_container->read(members::membersProvider))
                       : graph::SharedMembers{};
}

void SpacePage::onMessages() {
    // The bubbles find their authors in the page's own share of the list.
    m_members = members();
    // The map points into m_members, so the two have to change together; replacing the list
    // without filling the map again could leave dangling pointers. Of two members with the same id
    // the first one stays, as emplace doesn't overwrite.
    m_memberById.clear();
    m_memberById.reserve(m_members.size());
    for (const graph::Member& m : m_members) m_memberById.emplace(m.id, &m);
    const auto value = m_container->read(spaceMessagesProvider(m_spaceId));
    auto* stack = static_cast<QStackedLayout*>(m_listHolder->layout());
    if (value.hasError()) {
        const QString text = readFailureText(value.error(), "read this space's messages");
        // The label keeps its text after a recovery, so the text alone wouldn't show that a
        // failure is new. Testing the visible widget too logs a failure once each time it comes
        // up.
        if (stack->currentWidget() != m_messagesError || m_messagesError->text() != text) {
            log(LogLevel::Error, "journal", "messages could not be read: " + value.errorText());
        }
        m_messagesError->setText(text);
        stack->setCurrentWidget(m_messagesError);
        refreshComposer();
        return;
    }
    if (!value.previous()) {
        stack->setCurrentWidget(m_listLoading);
        refreshComposer();
        return;
    }
    // The page's own copy. m_messageById points into it, so the map is cleared and filled anew
    // right after the assignment, and nothing may add to or reorder m_messages without doing the
    // same.
    m_messages = *value.previous();
    m_messageById.clear();
    std::vector<std::string> keys;
    keys.reserve(m_messages.size());
    for (const SpaceMessage& m : m_messages) {
        m_messageById.emplace(m.id, &m);
        keys.push_back(m.id);
    }
    // Set ahead of setRows, so new bubbles are built for the right speaker and refreshComposer
    // below finds no difference that would rebuild them a second time.
    m_shownSpeaker = currentSpeaker();
    stack->setCurrentWidget(m_thread);
    m_thread->setRows(std::move(keys));
    refreshComposer();
}

// Called by the thread view for the row at this index of m_messages. The maps are lent by pointer,
// while the callbacks hold a guarded pointer and do nothing once the page is gone.
QWidget* SpacePage::buildBubble(size_t index, QWidget* parent) {
    BubbleContext context;
    context.members = &m_memberById;
    context.messages = &m_messageById;
    // The remembered speaker and not a fresh lookup: the rows agree on whose messages are own
    // until refreshComposer notices a change and rebuilds them.
    context.speakerId = m_shownSpeaker;
    context.nowMs = m_clock ? m_clock->nowMs() : 0;
    QPointer<SpacePage> self(this);
    context.onActions = [self](const SpaceMessage& message) {
        if (self) self->showMessageActions(message);
    };
    context.pollActions.vote = [self](const std::string& messageId, const std::string& optionId) {
        if (self) startDetached(self->vote(messageId, optionId), "journal", "vote");
    };
    context.pollActions.close = [self](const std::string& messageId) {
        if (self) startDetached(self->closePoll(messageId), "journal", "close poll");
    };
    return new SpaceMessageBubble(m_messages[index], context, parent);
}

// A guess at the row's height without building its bubble. A plain poll with three options counts
// 72 + 60 + 3 * 42 = 258; a text reply with pictures counts 72 + 136 + 24 = 232, whatever the
// length of the text or the number of pictures.
int SpacePage::estimateRow(size_t index) const {
    const SpaceMessage& m = m_messages[index];
    const Poll* poll = m.body.poll();
    const int body = poll ? 60 + 42 * static_cast<int>(poll->options.size()) : 0;
    return 72 + body + (m.attachments.empty() ? 0 : 136) + (m.replyToId ? 24 : 0);
}

// Worked out anew on each call from the hand-picked speaker, the fronters and the members, so it
// follows changes in any of them. Before bind() both lists are empty.
std::optional<std::string> SpacePage::currentSpeaker() const {
    std::vector<graph::Member> fronters;
    if (m_container) fronters = loadedOr(m_container->read(fronts::currentFrontersProvider));
    return currentSpeakerId(m_chosenSpeaker, fronters, members());
}

std::optional<ProxyTagMatch> SpacePage::proxyMatch() const {
    if (!m_container) return std::nullopt;
    return composerProxyMatch(m_container->read(proxyTagAuthoringProvider),
                              toUtf8(m_composer->field()->toPlainText()), members(), m_dismissed);
}

// The one place that hands state to the composer; a change of the reply, the pictures, the
// speaker, the text or the sending flag ends up here.
void SpacePage::refreshComposer() {
    ComposerView view;
    view.replyTarget = m_replyTarget;
    view.attachments = m_attachments;
    const std::optional<std::string> speaker = currentSpeaker();
    if (speaker) {
        if (const auto it = m_memberById.find(*speaker); it != m_memberById.end()) {
            view.speaker = *it->second;
        }
    }
    view.proxyMatch = proxyMatch();
    view.sending = m_sending;
    m_composer->setView(view);
    // This runs on each change of the text, so the rows are rebuilt only when the speaker really
    // differs.
    if (speaker != m_shownSpeaker) {
        // Own messages change sides with the speaker.
        m_shownSpeaker = speaker;
        m_thread->rebuildRows();
    }
}

void SpacePage::setReplyTarget(const SpaceMessage& message) {
    if (!canReplyTo(message)) return;
    m_replyTarget = message;
    refreshComposer();
    m_composer->field()->setFocus();
}

void SpacePage::clearReplyTarget() {
    m_replyTarget.reset();
    refreshComposer();
}

void SpacePage::addPendingAttachment(const std::string& pictureId) {
    m_attachments.push_back(pictureId);
    refreshComposer();
}

void SpacePage::removePendingAttachment(const std::string& pictureId) {
    // Removes every entry with this id: a, b, a without a leaves b. addPendingAttachment doesn't
    // look for doubles.
    std::erase(m_attachments, pictureId);
    refreshComposer();
}

void SpacePage::chooseSpeaker(const std::string& memberId) {
    m_chosenSpeaker = memberId;
    refreshComposer();
}

void SpacePage::dismissProxyMatch() {
    if (const std::optional<ProxyTagMatch> match = proxyMatch()) {
        // The dismissal names the tags and the member, not the text. It stays until a message is
        // posted or another match is dismissed.
        m_dismissed = DismissedProxyMatch{match->prefix, match->suffix, match->member.id};
    }
    refreshComposer();
}

QCoro::Task<void> SpacePage::send() {
    // One send at a time: a further request that comes while the first still waits is dropped.
    if (m_sending || !m_container) co_return;
    const std::optional<ProxyTagMatch> match = proxyMatch();
    const QString typed = m_composer->field()->toPlainText();
    // A proxy match supplies both the text and, further down, the author, who then takes
    // precedence over the current speaker.
    const std::string text = match ? match->text : toUtf8(typed);
    // Blank text alone isn't sent, but with a picture waiting it is.
    if (toQString(text).trimmed().isEmpty() && m_attachments.empty()) co_return;
    m_sending = true;
    refreshComposer();
    // Copies of what is being posted. The user can pick another reply target while the post runs,
    // and the copy is what tells the two apart afterwards.
    const std::optional<SpaceMessage> remembered = m_replyTarget;
    const std::vector<std::string> attachments = m_attachments;
    const std::optional<std::string> author =
        match ? std::optional<std::string>(match->member.id) : currentSpeaker();
    const std::optional<std::string> replyTo =
        remembered ? std::optional<std::string>(remembered->id) : std::nullopt;
    const std::string spaceId = m_spaceId;
    std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> failure;
    try {
        auto posting = withSpaces<std::string>(
            *m_container,
            [attachments, author, text, replyTo,
             spaceId](SpaceService& s) -> QCoro::Task<std::string> {
                auto post = s.postSpaceMessage(attachments, author, text, replyTo, spaceId);
                co_return co_await std::move(post);
            });
        const std::optional<std::string> posted = co_await std::move(posting);
        // An empty result is a refusal by the edit gate, not an exception, so it gets its own text
        // and isn't logged.
        if (!posted) failure = tr("Couldn't post the message — this system can't be edited here.");
    } catch (const ReplyDepthExceeded& error) {
        // Caught ahead of the general handler, so the user reads its own reason and nothing is
        // logged here.
        failure = error.reason();
    } catch (const std::exception& error) {
        logError("journal", std::string("post message: ") + error.what());
        failure = toQString(shell::friendlyErrorSentence(&error, "post the message"));
    }
    if (!alive.lock()) co_return;
    if (failure) {
        // The text, the reply target and the pictures stay for another try.
        widgets::showFailureSnackBar(this, *failure);
    } else {
        m_composer->field()->clear();
        // If a reply to A is posted and B is picked meanwhile, the ids differ, so B stays as the
        // target for the next message.
        if (m_replyTarget && remembered && m_replyTarget->id == remembered->id) {
            m_replyTarget.reset();
        }
        m_attachments.clear();
        m_dismissed.reset();
    }
    // Reached after success and failure alike; were it left true, the check at the top would turn
    // away every later send.
    m_sending = false;
    refreshComposer();
}

QCoro::Task<void> SpacePage::pickSpeaker() {
    if (m_speakerSheet) co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_speakerSheet = new SpeakerPickerSheet(members().toVector(), window());
    connect(m_speakerSheet, &SpeakerPickerSheet::speakerChosen, this,
            [this](const QString& id) { chooseSpeaker(toUtf8(id)); });
    m_speakerSheet->open();
    co_return;
}

QCoro::Task<void> SpacePage::attachImage() {
    if (!m_container || m_attaching) co_return;
    // Blocks a second picker until this one is done. It is reset at the very end, after a success
    // or a caught error; the early return is for a page that is gone.
    m_attaching = true;
    std::weak_ptr<bool> alive = m_alive;
    state::Container& container = *m_container;
    const members::ui::ImageFilePicker picker =
        container.read(members::ui::imageFilePickerProvider);
    const images::ImageStorePtr store = container.read(images::viewImageStoreProvider);
    try {
        // Thrown to land in the handler below, so a missing store or picker is logged and told
        // like a failed import.
        if (!store || !picker) throw StateError(QStringLiteral("no image store is open"));
        auto importing = images::ui::pickAndImportPicture(container, this, picker, store, m_spaceId,
                                                          "space", images::ImageRole::Attachment);
        const std::optional<images::ImageImportResult> imported = co_await std::move(importing);
        if (!alive.lock()) co_return;
        if (imported) {
            addPendingAttachment(imported->asset.id);
            // The result can carry an asset and an error together: the picture is attached already
            // and stays so, and the message tells about the failed upload.
            if (imported->error) {
                widgets::showFailureSnackBar(this,
                                             tr("Attached on this device. Remote upload failed: ") +
                                                 toQString(imported->error->message()));
            }
        }
    } catch (const std::exception& error) {
        logError("journal", std::string("attach image: ") + error.what());
        if (alive.lock()) {
            widgets::showFailureSnackBar(
                this, toQString(shell::friendlyErrorSentence(&error, "attach the picture")));
        }
    }
    if (alive.lock()) m_attaching = false;
}

QCoro::Task<void> SpacePage::deleteSpace() {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    auto asking = widgets::askBeforeDelete(
        this, {QStringLiteral("deleteSpaceDialog"), tr("Delete space?"),
               tr("The space and all its messages are removed."), tr("Cancel"), tr("Delete")});
    const bool yes = co_await std::move(asking);
    // The page may go away while the question is open. This check also covers m_container, which
    // is read through the page.
    if (!yes || !alive.lock()) co_return;
    const std::string id = m_spaceId;
    try {
        auto deleting = withSpaces<bool>(*m_container, [id](SpaceService& s) -> QCoro::Task<bool> {
            auto running = s.deleteSpace(id);
            co_await std::move(running);
            co_return true;
        });
        const std::optional<bool> done = co_await std::move(deleting);
        if (!alive.lock()) co_return;
        if (!done) {
            widgets::showFailureSnackBar(
                this, tr("Couldn't delete the space — this system can't be edited here."));
            co_return;
        }
        if (shell::Router* router = widgets::routerOf(this)) router->go("/");
    } catch (const std::exception& error) {
        logError("journal", std::string("delete space: ") + error.what());
        if (alive.lock()) {
            widgets::showFailureSnackBar(
                this, toQString(shell::friendlyErrorSentence(&error, "delete the space")));
        }
    }
}

// Takes the id by value, since the coroutine can go on after the caller's string is gone. The row
// isn't removed here: the thread changes when spaceMessagesProvider does.
QCoro::Task<void> SpacePage::deleteMessage(std::string messageId) {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    auto asking = widgets::askBeforeDelete(
        this, {QStringLiteral("deleteMessageDialog"), tr("Delete message?"),
               tr("The message is removed from this space."), tr("Cancel"), tr("Delete")});
    const bool yes = co_await std::move(asking);
    if (!yes || !alive.lock()) co_return;
    try {
        auto deleting =
            withSpaces<bool>(*m_container, [messageId](SpaceService& s) -> QCoro::Task<bool> {
                auto running = s.deleteSpaceMessage(messageId);
                co_await std::move(running);
                co_return true;
            });
        const std::optional<bool> done = co_await std::move(deleting);
        if (alive.lock() && !done) {
            widgets::showFailureSnackBar(
                this, tr("Couldn't delete the message — this system can't be edited here."));
        }
    } catch (const std::exception& error) {
        logError("journal", std::string("delete message: ") + error.what());
        if (alive.lock()) {
            widgets::showFailureSnackBar(
                this, toQString(shell::friendlyErrorSentence(&error, "delete the message")));
        }
    }
}

QCoro::Task<void> SpacePage::togglePin(std::string messageId) {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    try {
        auto pinning =
            withSpaces<bool>(*m_container, [messageId](SpaceService& s) -> QCoro::Task<bool> {
                auto running = s.toggleMessagePin(messageId);
                co_await std::move(running);
                co_return true;
            });
        const std::optional<bool> done = co_await std::move(pinning);
        if (alive.lock() && !done) {
            widgets::showFailureSnackBar(
                this, tr("Couldn't pin the message — this system can't be edited here."));
        }
    } catch (const std::exception& error) {
        logError("journal", std::string("toggle pin: ") + error.what());
        if (alive.lock()) {
            widgets::showFailureSnackBar(
                this, toQString(shell::friendlyErrorSentence(&error, "pin the message")));
        }
    }
}

void SpacePage::showMessageActions(const SpaceMessage& message) {
    if (m_actions) return;
    m_actions = new MessageActionsSheet(message, window());
    // A copy, because the reference belongs to the bubble, and rows can be rebuilt while the sheet
    // is open, for one by the sweep each minute.
    const SpaceMessage chosen = message;
    connect(m_actions, &MessageActionsSheet::chosen, this, [this, chosen](MessageAction action) {
        switch (action) {
            case MessageAction::Reply:
                setReplyTarget(chosen);
                break;
            case MessageAction::TogglePin:
                startDetached(togglePin(chosen.id), "journal", "toggle pin");
                break;
            case MessageAction::Copy:
                if (const TextMessageBody* text = chosen.body.text()) {
                    QGuiApplication::clipboard()->setText(toQString(text->markdown));
                }
                break;
            case MessageAction::Delete:
                startDetached(deleteMessage(chosen.id), "journal", "delete message");
                break;
        }
    });
    m_actions->open();
}

void SpacePage::openAccessSheet() {
    if (!m_container || !m_space || m_accessSheet) return;
    // Asked again at opening, because the answer may have changed since the menu was built.
    if (!spaceAccessOffered(viewedSystemEditable(*m_container), *m_space)) return;
    m_accessSheet = new SpaceAccessSheet(*m_container, *m_space, window());
    m_accessSheet->open();
}

void SpacePage::openNewPollDialog() {
    if (!m_container || !m_clock || m_newPoll) return;
    // The author is settled when the dialog opens; a speaker chosen or a front changed meanwhile
    // doesn't alter who the poll is from.
    const std::optional<std::string> author = currentSpeaker();
    m_newPoll = new NewPollDialog(members().toVector(), *m_clock, window());
    m_newPoll->setAttribute(Qt::WA_DeleteOnClose);
    NewPollDialog* dialog = m_newPoll;
    // WA_DeleteOnClose defers the deletion to the event loop, so the dialog can still be read
    // while this slot runs.
    connect(dialog, &QDialog::finished, this, [this, dialog, author] {
        // A dialog without a usable option posts nothing.
        if (std::optional<Poll> poll = dialog->result()) {
            startDetached(postPoll(std::move(*poll), author), "journal", "post poll");
        }
    });
    dialog->open();
}

QCoro::Task<void> SpacePage::postPoll(Poll poll, std::optional<std::string> author) {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string spaceId = m_spaceId;
    std::optional<QString> failure;
    try {
        auto posting = withSpaces<std::string>(
            *m_container, [poll, author, spaceId](SpaceService& s) -> QCoro::Task<std::string> {
                auto post = s.postPoll(author, poll, spaceId);
                co_return co_await std::move(post);
            });
        const std::optional<std::string> posted = co_await std::move(posting);
        if (!posted) failure = tr("Couldn't post the poll — this system can't be edited here.");
    } catch (const std::exception& error) {
        logError("journal", std::string("post poll: ") + error.what());
        failure = toQString(shell::friendlyErrorSentence(&error, "post the poll"));
    }
    if (alive.lock() && failure) widgets::showFailureSnackBar(this, *failure);
}

QCoro::Task<void> SpacePage::vote(std::string messageId, std::string optionId) {
    if (!m_container) co_return;
    const std::optional<std::string> voter = currentSpeaker();
    // Without a speaker there is no voter, and the tap does nothing. The voter is taken before the
    // wait, so a change of speaker meanwhile doesn't move the vote.
    if (!voter) co_return;
    std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> failure;
    try {
        auto voting = withSpaces<bool>(
            *m_container, [messageId, optionId, voter](SpaceService& s) -> QCoro::Task<bool> {
                auto running = s.voteInPoll(messageId, optionId, *voter);
                co_await std::move(running);
                co_return true;
            });
        const std::optional<bool> done = co_await std::move(voting);
        if (!done) failure = tr("Couldn't record the vote — this system can't be edited here.");
    } catch (const std::exception& error) {
        logError("journal", std::string("vote: ") + error.what());
        failure = toQString(shell::friendlyErrorSentence(&error, "record the vote"));
    }
    if (alive.lock() && failure) widgets::showFailureSnackBar(this, *failure);
}

// Closes a single poll at the user's request, on the same withSpaces path as the sweep. Success
// shows nothing by itself; the card changes when the rows are rebuilt.
QCoro::Task<void> SpacePage::closePoll(std::string messageId) {
    if (!m_container) co_return;
    std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> failure;
    try {
        auto closing =
            withSpaces<bool>(*m_container, [messageId](SpaceService& s) -> QCoro::Task<bool> {
                auto running = s.closePoll(messageId);
                co_await std::move(running);
                co_return true;
            });
        const std::optional<bool> done = co_await std::move(closing);
        if (!done) failure = tr("Couldn't close the poll — this system can't be edited here.");
    } catch (const std::exception& error) {
        logError("journal", std::string("close poll: ") + error.what());
        failure = toQString(shell::friendlyErrorSentence(&error, "close the poll"));
    }
    if (alive.lock() && failure) widgets::showFailureSnackBar(this, *failure);
}

}  // namespace tambrel::journal::ui
