/*
 * Shows one small line of match or member counts. The text is built anew from the counts, the
 * query and the two stored nouns on each update, and the inner label is the one place that keeps
 * the result.
 */
#include "widgets/match_count_label.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "core/text.h"
#include "shell/nav_frame_text.h"
#include "widgets/look.h"

namespace tambrel::widgets {

MatchCountLabel::MatchCountLabel(int64_t position, int64_t count, const QString& singular,
                                 const QString& plural, const QString& query, QWidget* parent)
    : QWidget(parent), m_singular(singular), m_plural(plural) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    setTextRole(m_label, TextColorRole::Tertiary);
    setTextStyle(m_label, shell::TextRole::LabelSmall);
    layout->addWidget(m_label);
    // Must follow the creation of m_label, because setCounts writes straight through that pointer.
    setCounts(position, count, query);
}

QString MatchCountLabel::text() const { return m_label->text(); }

void MatchCountLabel::setCounts(int64_t position, int64_t count, const QString& query) {
    m_label->setText(toQString(shell::matchCountLabel(position, count, toUtf8(m_singular),
                                                      toUtf8(m_plural), toUtf8(query))));
}

}  // namespace tambrel::widgets
