#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "journal/journal_records.h"
#include "journal/space_composer_rules.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace tambrel::journal::ui {

class WrapLayout;

// What the composer shows; the page holds it and hands it over after every change.
struct ComposerView {
    std::optional<SpaceMessage> replyTarget;
    std::vector<std::string> attachments;
    std::optional<graph::Member> speaker;
    std::optional<ProxyTagMatch> proxyMatch;
    bool sending = false;
};

// The foot of the space page: the reply banner, the pictures waiting to go, the speaker and
// proxy chips, and the input row (attach, the message field, send). It holds no state of its
// own beyond the text: what the user asks for goes out as signals, and the page answers with
// setView. Enter sends (unless a send runs); Shift+Enter breaks the line.
//
// The input row is a plain horizontal layout (inputRow()) that more controls may join.
class SpaceComposer : public QWidget {
    Q_OBJECT
public:
    explicit SpaceComposer(QWidget* parent = nullptr);

    void setView(const ComposerView& view);

    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    [[nodiscard]] QHBoxLayout* inputRow() const { return m_inputRow; }
    [[nodiscard]] QToolButton* attachButton() const { return m_attach; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QToolButton* speakerChip() const { return m_speaker; }
    [[nodiscard]] QWidget* proxyChip() const { return m_proxy; }
    [[nodiscard]] QLabel* proxyLabel() const { return m_proxyLabel; }
    [[nodiscard]] QToolButton* proxyDismissButton() const { return m_proxyDismiss; }
    [[nodiscard]] QWidget* replyBanner() const { return m_reply; }
    [[nodiscard]] QLabel* replyLabel() const { return m_replyLabel; }
    [[nodiscard]] QWidget* attachmentsRow() const { return m_attachments; }

signals:
    void sendRequested();
    void speakerRequested();
    void attachRequested();
    void replyCleared();
    void attachmentRemoved(const QString& pictureId);
    void proxyDismissed();
    void textChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitField();

    QWidget* m_reply;
    QLabel* m_replyLabel;
    QWidget* m_attachments;
    WrapLayout* m_attachmentsWrap;
    std::vector<std::string> m_shownAttachments;
    QToolButton* m_speaker;
    QWidget* m_speakerAvatarSlot;
    std::optional<std::string> m_shownSpeakerId;
    bool m_shownSpeakerSet = false;
    QWidget* m_proxy;
    QWidget* m_proxyAvatarSlot;
    QLabel* m_proxyLabel;
    QToolButton* m_proxyDismiss;
    std::optional<std::string> m_shownProxyId;
    QHBoxLayout* m_inputRow;
    QToolButton* m_attach;
    QPlainTextEdit* m_field;
    QToolButton* m_send;
    bool m_sending = false;
};

// "Speaking as": a search over the members (name, display name, pronouns) with the count found
// over the count given, one row per member; a tap closes the sheet with that member. Closing
// it otherwise chooses nothing. Modal; deletes itself when closed.
class SpeakerPickerSheet : public QDialog {
    Q_OBJECT
public:
    explicit SpeakerPickerSheet(std::vector<graph::Member> members, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    [[nodiscard]] const std::vector<graph::Member>& shown() const { return m_shown; }
    [[nodiscard]] const std::optional<std::string>& chosen() const { return m_chosen; }
    void choose(size_t row);

signals:
    void speakerChosen(const QString& memberId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    std::vector<graph::Member> m_members;
    std::vector<graph::Member> m_shown;
    std::optional<std::string> m_chosen;
    QLineEdit* m_search;
    QLabel* m_count;
    QLabel* m_empty;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
};

// "Replying to " and the quote of the message ("message" when it has no text).
[[nodiscard]] QString replyBannerText(const SpaceMessage& target);

}  // namespace tambrel::journal::ui
