#pragma once

#include <QtWidgets/QLabel>

namespace tambrel::widgets {

// The heading above a group of settings blocks: the label at 11, weight 600, letter spacing 2,
// in the look's accentDeep, inset 16 at the sides, 28 above and 12 below; announced as a
// heading.
class SettingsHeader : public QLabel {
    Q_OBJECT
public:
    explicit SettingsHeader(const QString& label, QWidget* parent = nullptr);
};

}  // namespace tambrel::widgets
