#include "tags/ui/tag_search_field.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "core/text.h"
#include "tags/tag_search.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::tags::ui {

namespace {
constexpr int kFieldHeight = 44;
}  // namespace

TagSearchField::TagSearchField(const QString& hint, QString singular, QString plural,
                               QWidget* parent)
    : QWidget(parent), m_singular(std::move(singular)), m_plural(std::move(plural)) {
    setObjectName(QStringLiteral("tagSearchField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("tagSearchEdit"));
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(hint);
    m_edit->setMinimumHeight(kFieldHeight);
    m_edit->addAction(widgets::icon(widgets::IconKind::Search,
                                    widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                    18),
                      QLineEdit::LeadingPosition);
    row->addWidget(m_edit, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("tagSearchCount"));
    widgets::setTextRole(m_count, widgets::TextColorRole::Tertiary);
    row->addWidget(m_count);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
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
    m_count->setText(toQString(tagSearchCountText(toUtf8(m_edit->text()), matched, total,
                                                  toUtf8(m_singular), toUtf8(m_plural))));
}

}  // namespace tambrel::tags::ui
