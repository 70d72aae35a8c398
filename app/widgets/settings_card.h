#pragma once

#include <QtCore/QMargins>
#include <QtWidgets/QFrame>

#include <vector>

namespace tambrel::widgets {

// An elevated card of settings rows: the rows inset by `inner`, no outer margin.
class SettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit SettingsCard(std::vector<QWidget*> rows, QMargins inner = QMargins(16, 12, 16, 12),
                          QWidget* parent = nullptr);
};

}  // namespace tambrel::widgets
