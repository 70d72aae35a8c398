#pragma once

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "graph/member.h"
#include "journal/journal_records.h"
#include "journal/ui/poll_card.h"

class QLabel;
class QPushButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::journal::ui {

// What every bubble of one thread is given: the members and messages by id (owned by the page,
// alive while the bubbles are), who speaks now, the time polls are read at, what a long press
// asks for, and what a poll card asks for.
struct BubbleContext {
    const std::unordered_map<std::string, const graph::Member*>* members = nullptr;
    const std::unordered_map<std::string, const SpaceMessage*>* messages = nullptr;
    std::optional<std::string> speakerId;
    int64_t nowMs = 0;
    std::function<void(const SpaceMessage&)> onActions;
    PollCardActions pollActions;
};

// One picture of a message: the stored picture fitted into 320 by 320 with rounded corners, or
// a 180 by 120 box with a broken-picture mark while there are no bytes for it.
class MessageAttachmentImage : public QWidget {
    Q_OBJECT
public:
    explicit MessageAttachmentImage(std::string pictureId, QWidget* parent = nullptr);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::string m_id;
    QImage m_picture;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

// One message of the thread: avatar, author line (with a pin mark when pinned), and the bubble
// with the quote of the message it answers, its body and its pictures. The speaker's own
// messages sit on the end side, tinted. A long press (or the context menu) asks for the
// message's actions.
class SpaceMessageBubble : public QWidget {
    Q_OBJECT
public:
    SpaceMessageBubble(const SpaceMessage& message, const BubbleContext& context,
                       QWidget* parent = nullptr);

    [[nodiscard]] const SpaceMessage& message() const { return m_message; }
    [[nodiscard]] bool isOwn() const { return m_own; }
    [[nodiscard]] QString authorText() const;
    [[nodiscard]] QString quoteText() const;  // empty: no quote
    [[nodiscard]] bool hasAuthorAvatar() const { return m_hasAvatar; }
    // The card of a poll message; null for a text message.
    [[nodiscard]] PollCard* pollCard() const { return m_pollCard; }
    void openActions();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SpaceMessage m_message;
    std::function<void(const SpaceMessage&)> m_onActions;
    bool m_own = false;
    bool m_hasAvatar = false;
    QLabel* m_author = nullptr;
    QLabel* m_quote = nullptr;
    PollCard* m_pollCard = nullptr;
    QTimer m_hold;
};

enum class MessageAction { Reply, TogglePin, Copy, Delete };

// The actions of one message as a sheet along the bottom: "Reply" (not for a reply), "Pin" or
// "Unpin", "Copy" (a text message), "Delete". A choice closes the sheet, then `chosen` is
// emitted. Deletes itself when closed.
class MessageActionsSheet : public QDialog {
    Q_OBJECT
public:
    explicit MessageActionsSheet(const SpaceMessage& message, QWidget* parent = nullptr);
    [[nodiscard]] QPushButton* button(MessageAction action) const;

signals:
    void chosen(tambrel::journal::ui::MessageAction action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unordered_map<int, QPushButton*> m_buttons;
};

}  // namespace tambrel::journal::ui
