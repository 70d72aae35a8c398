#pragma once

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>

namespace tambrel::widgets {

// `block` inset 16 on the left and right, as the blocks of a settings page sit: a new parentless
// holder that takes `block` as its child.
[[nodiscard]] inline QWidget* settingsInset(QWidget* block) {
    auto* holder = new QWidget();
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(block);
    return holder;
}

}  // namespace tambrel::widgets
