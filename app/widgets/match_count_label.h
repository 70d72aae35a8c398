#pragma once

#include <QtWidgets/QWidget>
#include <cstdint>

class QLabel;

namespace tambrel::widgets {

// "2 / 7 match" while searching, else "7 members". A host whose search moves on gives it the
// new position, count and query; the nouns stay.
class MatchCountLabel : public QWidget {
    Q_OBJECT
public:
    MatchCountLabel(int64_t position, int64_t count, const QString& singular, const QString& plural,
                    const QString& query, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;
    void setCounts(int64_t position, int64_t count, const QString& query);

private:
    QString m_singular;
    QString m_plural;
    QLabel* m_label;
};

}  // namespace tambrel::widgets
