/*
 * Builds a search line edit with a match count beside it and keeps the two in step. A change of
 * text runs one handler that shows or hides the clear button, redraws the count and then emits the
 * widget's own textChanged signal. The matching itself is left to whoever listens; the result
 * comes back through setCounts, which stores it for later redraws.
 */
#include "tags/ui/tag_search_field.h"

#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>

#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/match_count_label.h"

namespace tambrel::tags::ui {

namespace {
constexpr int kFieldHeight = 44;
}  // namespace

TagSearchField::TagSearchField(const QString& hint, QString singular, QString plural,
                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tagSearchField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("tagSearchEdit"));
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(hint);
    m_edit->setMinimumHeight(kFieldHeight);
    m_edit->addAction(
        widgets::icon(widgets::IconKind::Search,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
        QLineEdit::LeadingPosition);
    // While a query is typed, the close button at the field's end clears it.
    m_clear = m_edit->addAction(
        widgets::icon(widgets::IconKind::Close,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
        QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("tagSearchClear"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setVisible(false);
    // QLineEdit::clear emits textChanged when there was text, so a click passes through the same
    // handler as typing and the button hides itself.
    connect(m_clear, &QAction::triggered, m_edit, &QLineEdit::clear);
    row->addWidget(m_edit, 1);
    m_count = new widgets::MatchCountLabel(0, 0, singular, plural, QString(), this);
    m_count->setObjectName(QStringLiteral("tagSearchCount"));
    row->addWidget(m_count);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.trimmed().isEmpty());
        // The label is given the query as well as the numbers, so the last counts are sent again
        // with the new text. This comes before the emit, so that fresh counts set by a directly
        // connected slot are not overwritten by the old ones.
        setCounts(m_matched, m_total);
        emit textChanged(text);
    });
    setCounts(0, 0);
}

QString TagSearchField::text() const { return m_edit->text(); }

QString TagSearchField::countText() const { return m_count->text(); }

void TagSearchField::setCounts(size_t matched, size_t total) {
    m_matched = matched;
    m_total = total;
    m_count->setCounts(static_cast<int64_t>(matched), static_cast<int64_t>(total), m_edit->text());
}

}  // namespace tambrel::tags::ui
