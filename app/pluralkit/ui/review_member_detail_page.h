#pragma once

// A member's details opened from the PluralKit review: a local candidate (with "Select", which
// closes the page with acceptance) or a PluralKit member (read only). The back button closes it
// without.

#include <QtGui/QColor>
#include <QtWidgets/QDialog>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QPushButton;

namespace tambrel::pluralkit::ui {

// What the page shows of one member.
struct ReviewMemberDetails {
    bool local = false;
    std::string label;
    std::optional<std::string> pronouns;
    std::optional<std::string> description;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> color;
    std::optional<std::string> pkId;
};

// The member colour of a colour text: the text without its number signs when six hexadecimal
// digits remain, fully opaque; otherwise the look's accent.
[[nodiscard]] QColor reviewMemberColor(const std::optional<std::string>& text);

class ReviewMemberDetailPage : public QDialog {
    Q_OBJECT
public:
    static constexpr int kExpandedHeaderHeight = 380;
    static constexpr int kCollapsedHeaderHeight = 120;

    explicit ReviewMemberDetailPage(ReviewMemberDetails details, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* backButton() const { return m_back; }
    // Null for a PluralKit member.
    [[nodiscard]] QPushButton* selectButton() const { return m_select; }
    [[nodiscard]] QLabel* roleChip() const { return m_role; }
    // Null without a PluralKit id.
    [[nodiscard]] QLabel* pkIdLabel() const { return m_pkId; }

    [[nodiscard]] QFrame* header() const { return m_header; }
    [[nodiscard]] QFrame* colorBar() const { return m_colorBar; }

private:
    void collapseHeaderTo(int height);

    QFrame* m_header = nullptr;
    QFrame* m_colorBar = nullptr;
    QWidget* m_avatar = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_select = nullptr;
    QLabel* m_role = nullptr;
    QLabel* m_pkId = nullptr;
};

}  // namespace tambrel::pluralkit::ui
