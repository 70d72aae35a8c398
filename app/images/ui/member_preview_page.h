#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>

#include "shell/color.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::images::ui {

class MemberAvatar;

// What the opener of a member preview passes: a member of this system ("Local member", which
// the user may select) or one read from PluralKit ("PluralKit member", view only).
struct MemberPreview {
    // The member's id in the shown system, when it has one there: its stored avatar is then
    // looked up in that system's image store.
    std::string memberId{};
    std::string name{};
    std::optional<std::string> displayName{};
    std::optional<std::string> pronouns{};
    std::optional<std::string> avatarUrl{};
    std::optional<std::string> localAvatar{};  // a picture file on this device
    std::optional<std::string> description{};
    std::optional<std::string> color{};  // "#rrggbb"
    QString kindLabel{};
    std::optional<std::string> pkId{};
    bool selectable = false;
};

// The display name then the name in brackets when they differ, else the name (both trimmed).
[[nodiscard]] std::string previewShownName(const MemberPreview& preview);
// The colour text as a PluralKit colour, else the look's accent.
[[nodiscard]] shell::Argb previewColor(const MemberPreview& preview, shell::Argb accent);

// The full page of one member shown before the user links it: a tall header with the avatar on
// the member's colour, the kind label, the shown name, the pronouns and a colour bar; below,
// "ABOUT" with the description and the PluralKit id. The back button closes it without a
// result; "Select" (selectable members only) closes it with true; Escape is back.
class MemberPreviewPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 380;

    explicit MemberPreviewPage(MemberPreview preview, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* backButton() const { return m_back; }
    [[nodiscard]] QPushButton* selectButton() const { return m_select; }  // null unless selectable
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* pkIdLabel() const { return m_pkId; }  // null without an id
    [[nodiscard]] MemberAvatar* avatar() const { return m_avatar; }

signals:
    // The page closed: true when the member was selected, none when it was left.
    void closed(std::optional<bool> result);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(std::optional<bool> result);

    QToolButton* m_back = nullptr;
    QPushButton* m_select = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_pkId = nullptr;
    MemberAvatar* m_avatar = nullptr;
    bool m_done = false;
};

// Opens the preview over the whole window of `context` and calls `onClosed` once with its
// result when it closes; the page then goes.
MemberPreviewPage* openMemberPreview(QWidget* context, MemberPreview preview,
                                     std::function<void(std::optional<bool>)> onClosed);

}  // namespace tambrel::images::ui
