#pragma once

#include <QtWidgets/QWidget>
#include <cstddef>

class QAction;
class QLineEdit;

namespace tambrel::widgets {
class MatchCountLabel;
}

namespace tambrel::tags::ui {

// The search field of the tag sheets: a line edit with a search mark and the hint, and beside
// it the shared match count ("2 / 7 match" while searching, else "7 tags").
class TagSearchField : public QWidget {
    Q_OBJECT
public:
    TagSearchField(const QString& hint, QString singular, QString plural,
                   QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const { return m_edit; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] QString countText() const;
    [[nodiscard]] widgets::MatchCountLabel* countLabel() const { return m_count; }
    // The close button at the field's end, shown while the query is not blank.
    [[nodiscard]] QAction* clearAction() const { return m_clear; }
    void setCounts(size_t matched, size_t total);

signals:
    void textChanged(const QString& text);

private:
    QLineEdit* m_edit;
    QAction* m_clear;
    widgets::MatchCountLabel* m_count;
    size_t m_matched = 0;
    size_t m_total = 0;
};

}  // namespace tambrel::tags::ui
