#pragma once

#include <QtWidgets/QWidget>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace tambrel::widgets {
class CopyTextButton;
}

namespace tambrel::members::ui {

// The text of a picked or published link when PluralKit can keep it (images::kPkImageUrlMaxLength); otherwise the
// empty text, after telling why in the app snack bar over `context` (when it has one).
[[nodiscard]] std::string checkPkUrlLength(const QWidget* context, const std::string& link);

// What the editor works out for one picture link at each redraw.
struct ImageUrlFieldState {
    // The member shows another picture than this link: it is drawn struck through.
    bool replaced = false;
    // The refused host's label ("Discord", "catbox") of a link that was not saved before.
    std::optional<std::string> refusedLabel;
    // Whether the member is saved yet (the refusal's advice differs), and the member word.
    bool memberSaved = true;
    std::string memberWord = "member";
};

// The link field of one picture: a single-line field ("Image URL") with a copy button, struck
// through with the note "Selected image replaces this URL on your profile." while replaced, and
// with error borders and the refusal under it while the link points to a refused host.
// It only shows; the editor owns the text and works out the state.
class ImageUrlField : public QWidget {
    Q_OBJECT
public:
    ImageUrlField(const QString& text, const QString& hint, QWidget* parent = nullptr);

    void setState(const ImageUrlFieldState& state);
    [[nodiscard]] QLineEdit* edit() const { return m_edit; }
    [[nodiscard]] QLabel* note() const { return m_note; }
    [[nodiscard]] QWidget* refusal() const { return m_refusal; }
    [[nodiscard]] QLabel* refusalText() const { return m_refusalText; }
    [[nodiscard]] widgets::CopyTextButton* copyButton() const { return m_copy; }

private:
    void refreshCopy();

    QLineEdit* m_edit;
    QHBoxLayout* m_line;
    widgets::CopyTextButton* m_copy = nullptr;
    QLabel* m_note;
    QWidget* m_refusal;
    QLabel* m_refusalText;
    bool m_replaced = false;
};

// The refusal shown under a refused picture link, as the save refuses it.
[[nodiscard]] QString refusedLinkMessage(const std::string& label, bool memberSaved,
                                         const std::string& memberWord);

// "Discord image links require login to Discord to use and refresh", in the error colour, with
// a warning sign before it.
[[nodiscard]] QWidget* discordLinkWarning(QWidget* parent);

}  // namespace tambrel::members::ui
