#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <string>

class QPlainTextEdit;

namespace tambrel::richtext::ui {

// Member mentions in a plain source field, shown by the member's name: each bare member card
// link ("tambrel:///members/" and an id, at the text's start or after white space) of a member
// `nameOf` knows is shown as that name, underlined, while the text the field stands for keeps
// the link exactly as written. A name left as shown reads back as its link; a name the person
// edits becomes the text they typed; text typed next to a name never joins it. Links of members
// not known (yet) stay as written until refresh() finds their names.
//
// Read the field through storedText() and fill it through setStoredText(), never through the
// field's own plain text. A child of the field; UI thread only.
class MentionNames : public QObject {
    Q_OBJECT
public:
    using NameOf = std::function<std::optional<QString>(const std::string& memberId)>;

    MentionNames(QPlainTextEdit* field, NameOf nameOf);

    // The field's text with every shown name written back as its link.
    [[nodiscard]] QString storedText() const;
    // Fills the field (its undo history starts anew) and shows the names it knows.
    void setStoredText(const QString& text);
    // Shows the names of links not shown by name yet (the members became known, a mention was
    // inserted or pasted). Part of the edit before it in the field's undo history.
    void refresh();

private:
    void convert(bool joinPrevious);
    void keepTypingPlain();

    QPlainTextEdit* m_field;
    NameOf m_nameOf;
    bool m_converting = false;
    int m_nextRun = 0;  // gives each shown name its own format, so two never merge
};

}  // namespace tambrel::richtext::ui
