#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "journal/journal_records.h"
#include "journal/space_composer_rules.h"

class QLabel;
class QMenu;
class QStackedLayout;
class QToolButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::journal::ui {

class SpaceComposer;
class SpaceThreadView;
class MessageActionsSheet;
class SpeakerPickerSheet;
class SpaceAccessSheet;
class NewPollDialog;

// "/spaces/:id": one chat space. A title bar with the space's title, the "New poll" button and
// its menu ("Space access" for a space of the user's own editable system, "Delete space"), the
// thread of its messages
// (newest at the bottom, only the bubbles in sight built), and the composer. The page keeps
// the reply target, the chosen speaker, the pictures waiting to go and the dismissed proxy
// match while it is open; nothing of it is stored. While it is shown it closes the space's
// expired polls at once and every 60 s on the container's clock, and reads the polls' status
// again each time; a sweep that fails says so once, until one gets through again.
//
// Every write goes through the edit gate to the viewed system. Deleting the space or a message
// asks first. Polls are posted, voted in and closed as the page's speaker; a refused write says
// so on screen. A failed post keeps the text, reply target and pictures; a reply to a reply says
// why it was refused.
//
// Finds its container on first show (or is bound). UI thread only.
class SpacePage : public QWidget {
    Q_OBJECT
public:
    explicit SpacePage(std::string spaceId, QWidget* parent = nullptr);
    ~SpacePage() override;

    void bind(state::Container& container);

    // "loading", "notFound" or "thread".
    [[nodiscard]] const char* shownState() const { return m_state; }
    [[nodiscard]] const std::string& spaceId() const { return m_spaceId; }
    [[nodiscard]] const std::vector<SpaceMessage>& messages() const { return m_messages; }
    [[nodiscard]] SpaceThreadView* thread() const { return m_thread; }
    [[nodiscard]] SpaceComposer* composer() const { return m_composer; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menuButton; }
    [[nodiscard]] QToolButton* newPollButton() const { return m_newPollButton; }
    // The "New poll" dialog while it is open.
    [[nodiscard]] NewPollDialog* newPollDialog() const;
    // The entries the menu offers now, in order.
    [[nodiscard]] QStringList menuEntries() const;
    [[nodiscard]] MessageActionsSheet* actionsSheet() const;
    [[nodiscard]] SpeakerPickerSheet* speakerSheet() const;
    [[nodiscard]] SpaceAccessSheet* accessSheet() const;
    [[nodiscard]] bool sweepScheduled() const { return m_sweepTimer != 0; }

    // The page state the composer works on.
    [[nodiscard]] const std::optional<SpaceMessage>& replyTarget() const { return m_replyTarget; }
    // Takes effect only for a message that is not itself a reply.
    void setReplyTarget(const SpaceMessage& message);
    void clearReplyTarget();
    [[nodiscard]] const std::vector<std::string>& pendingAttachments() const {
        return m_attachments;
    }
    void addPendingAttachment(const std::string& pictureId);
    void removePendingAttachment(const std::string& pictureId);
    [[nodiscard]] std::optional<std::string> currentSpeaker() const;
    void chooseSpeaker(const std::string& memberId);
    [[nodiscard]] std::optional<ProxyTagMatch> proxyMatch() const;
    void dismissProxyMatch();
    [[nodiscard]] bool isSending() const { return m_sending; }

    // The page's actions.
    QCoro::Task<void> send();
    QCoro::Task<void> pickSpeaker();
    QCoro::Task<void> attachImage();
    QCoro::Task<void> deleteSpace();
    QCoro::Task<void> deleteMessage(std::string messageId);
    QCoro::Task<void> togglePin(std::string messageId);
    void showMessageActions(const SpaceMessage& message);
    void openAccessSheet();
    // Opens the "New poll" dialog for the page's members; a poll it gives is posted as the
    // speaker of the moment the dialog opened.
    void openNewPollDialog();
    QCoro::Task<void> postPoll(Poll poll, std::optional<std::string> author);
    // A vote of the current speaker; nothing while nobody speaks.
    QCoro::Task<void> vote(std::string messageId, std::string optionId);
    QCoro::Task<void> closePoll(std::string messageId);
    // One sweep of the expired polls, as the timer runs it.
    QCoro::Task<void> sweepExpiredPolls();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void onSpace();
    void onMessages();
    void refreshLook();
    void refreshComposer();
    void rebuildMenu();
    void armSweep();
    [[nodiscard]] QWidget* buildBubble(size_t index, QWidget* parent);
    [[nodiscard]] int estimateRow(size_t index) const;
    [[nodiscard]] graph::SharedMembers members() const;

    std::string m_spaceId;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    Clock* m_clock = nullptr;
    Clock::TimerId m_sweepTimer = 0;
    bool m_sweepFailureShown = false;
    const char* m_state = "loading";
    std::optional<Space> m_space;

    std::vector<SpaceMessage> m_messages;
    std::unordered_map<std::string, const SpaceMessage*> m_messageById;
    graph::SharedMembers m_members;  // the list m_memberById points into
    std::unordered_map<std::string, const graph::Member*> m_memberById;
    std::optional<std::string> m_shownSpeaker;

    std::optional<SpaceMessage> m_replyTarget;
    bool m_sending = false;
    std::vector<std::string> m_attachments;
    std::optional<std::string> m_chosenSpeaker;
    std::optional<DismissedProxyMatch> m_dismissed;

    QStackedLayout* m_pages = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_notFound = nullptr;
    QLabel* m_notFoundText = nullptr;
    QWidget* m_threadPage = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_menuButton = nullptr;
    QToolButton* m_newPollButton = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_listHolder = nullptr;
    QWidget* m_listLoading = nullptr;
    QLabel* m_messagesError = nullptr;
    SpaceThreadView* m_thread = nullptr;
    SpaceComposer* m_composer = nullptr;
    QPointer<MessageActionsSheet> m_actions;
    QPointer<SpeakerPickerSheet> m_speakerSheet;
    QPointer<SpaceAccessSheet> m_accessSheet;
    QPointer<NewPollDialog> m_newPoll;
    bool m_attaching = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::journal::ui
