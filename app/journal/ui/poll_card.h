#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_queries.h"
#include "journal/journal_records.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::journal::ui {

// One option of a poll card: a bar behind it filling its share of all votes, the label (bold
// when the speaker chose it) and the count at the end; its border is in the accent when the
// speaker chose it. A closed poll marks its winners with a check. Clicking votes.
class PollOptionRow : public QAbstractButton {
    Q_OBJECT
public:
    PollOptionRow(PollOption option, int count, double share, bool mine, bool winner,
                  QWidget* parent = nullptr);

    [[nodiscard]] const PollOption& option() const { return m_option; }
    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] double share() const { return m_share; }
    [[nodiscard]] bool isMine() const { return m_mine; }
    [[nodiscard]] bool isWinner() const { return m_winner; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PollOption m_option;
    int m_count;
    double m_share;
    bool m_mine;
    bool m_winner;
};

// What a poll card may ask of its page: a vote of the speaker for an option, the closing.
struct PollCardActions {
    std::function<void(const std::string& messageId, const std::string& optionId)> vote;
    std::function<void(const std::string& messageId)> close;
};

// The poll inside a message bubble: the question ("Poll" when empty) with the "front" and
// "multi" marks, a row per option with its votes, and the status with "Close" while the poll is
// open. The votes come from pollVotesProvider: three placeholder lines while they load, "Poll
// unavailable" when they cannot be read. Options can be voted for only while the poll is open
// and someone speaks.
//
// Finds its container at once through its parent, else on first show. UI thread only.
class PollCard : public QFrame {
    Q_OBJECT
public:
    PollCard(std::string messageId, Poll poll, std::optional<std::string> speakerId, int64_t nowMs,
             PollCardActions actions, QWidget* parent = nullptr);

    // "loading", "unavailable" or "votes".
    [[nodiscard]] const char* shownState() const { return m_state; }
    [[nodiscard]] QLabel* header() const { return m_header; }
    [[nodiscard]] QStringList badges() const;
    [[nodiscard]] std::vector<PollOptionRow*> rows() const;
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    // Null once the poll is closed.
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bindTo(state::Container& container);
    void showVotes(const PollVotes& votes);

    std::string m_messageId;
    Poll m_poll;
    std::optional<std::string> m_speakerId;
    PollCardActions m_actions;
    const char* m_state = "loading";
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_unavailable = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_rows = nullptr;
    QLabel* m_header = nullptr;
    QWidget* m_badges = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace tambrel::journal::ui
