#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>

class QLabel;

namespace tambrel::widgets {

// "2 / 7 match" while searching, else "7 members".
class MatchCountLabel : public QWidget {
    Q_OBJECT
public:
    MatchCountLabel(int64_t position, int64_t count, const QString& singular, const QString& plural,
                    const QString& query, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;

private:
    QLabel* m_label;
};

}  // namespace tambrel::widgets
