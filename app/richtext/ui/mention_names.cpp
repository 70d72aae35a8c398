#include "richtext/ui/mention_names.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <vector>

#include "core/text.h"

namespace tambrel::richtext::ui {

namespace {

// What a shown name stands for, kept in its characters' format.
constexpr int kLinkProperty = QTextFormat::UserProperty + 0x4d10;   // the link as written
constexpr int kLabelProperty = QTextFormat::UserProperty + 0x4d11;  // the name as shown
constexpr int kRunProperty = QTextFormat::UserProperty + 0x4d12;    // one per shown name

const QString kMemberLinkPrefix = QStringLiteral("tambrel:///members/");

bool isIdChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ||
           c == QLatin1Char('~') || c == QLatin1Char('%');
}

}  // namespace

MentionNames::MentionNames(QPlainTextEdit* field, NameOf nameOf)
    : QObject(field), m_field(field), m_nameOf(std::move(nameOf)) {
    // After the edit that brought a link in is done (its caret set): then it is shown by name.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_converting) return;
        QPointer<MentionNames> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->refresh();
        });
    });
    connect(m_field, &QPlainTextEdit::cursorPositionChanged, this, [this] { keepTypingPlain(); });
}

QString MentionNames::storedText() const {
    QString out;
    const QTextDocument* doc = m_field->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block != doc->begin()) out += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            const QString text = fragment.text();
            out +=
                format.hasProperty(kLinkProperty) && text == format.stringProperty(kLabelProperty)
                    ? format.stringProperty(kLinkProperty)
                    : text;
        }
    }
    // As the field's own plain text reads.
    out.replace(QChar::Nbsp, QLatin1Char(' '));
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

void MentionNames::setStoredText(const QString& text) {
    if (text == storedText()) return;
    m_converting = true;
    m_field->setPlainText(text);
    m_converting = false;
    // Showing the names is no edit of the person's: not in the undo history.
    QTextDocument* doc = m_field->document();
    doc->setUndoRedoEnabled(false);
    convert(false);
    doc->setUndoRedoEnabled(true);
}

void MentionNames::refresh() { convert(true); }

void MentionNames::convert(bool joinPrevious) {
    if (m_converting || !m_nameOf) return;
    struct Found {
        int start;
        int length;
        QString link;
        QString name;
    };
    std::vector<Found> found;
    const QTextDocument* doc = m_field->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.charFormat().hasProperty(kLinkProperty)) continue;
            const QString text = fragment.text();
            for (qsizetype at = text.indexOf(kMemberLinkPrefix); at >= 0;
                 at = text.indexOf(kMemberLinkPrefix, at + 1)) {
                const int position = fragment.position() + static_cast<int>(at);
                // Bare links only: a link inside markdown's brackets is shown as written.
                if (position > block.position() && !doc->characterAt(position - 1).isSpace()) {
                    continue;
                }
                qsizetype end = at + kMemberLinkPrefix.size();
                while (end < text.size() && isIdChar(text[end])) ++end;
                if (end == at + kMemberLinkPrefix.size()) continue;
                const QString link = text.mid(at, end - at);
                const std::optional<QString> name =
                    m_nameOf(toUtf8(link.mid(kMemberLinkPrefix.size())));
                if (!name || name->isEmpty()) continue;
                found.push_back({position, static_cast<int>(end - at), link, *name});
            }
        }
    }
    if (found.empty()) return;
    m_converting = true;
    QTextCursor cursor(m_field->document());
    if (joinPrevious) {
        cursor.joinPreviousEditBlock();
    } else {
        cursor.beginEditBlock();
    }
    // From the end, so the positions found before stay right.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        cursor.setPosition(it->start);
        cursor.setPosition(it->start + it->length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setFontUnderline(true);
        format.setProperty(kLinkProperty, it->link);
        format.setProperty(kLabelProperty, it->name);
        format.setProperty(kRunProperty, ++m_nextRun);
        cursor.insertText(it->name, format);
    }
    cursor.endEditBlock();
    m_converting = false;
    keepTypingPlain();
}

void MentionNames::keepTypingPlain() {
    // Typing beside a shown name would take its format and so become part of the name.
    if (m_field->textCursor().charFormat().hasProperty(kLinkProperty) ||
        m_field->currentCharFormat().hasProperty(kLinkProperty)) {
        m_field->setCurrentCharFormat(QTextCharFormat());
    }
}

}  // namespace tambrel::richtext::ui
