#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::shell::ui {

// What a location that leads nowhere shows: "Card not found." and a way back to the deck.
class NotFoundPage : public QWidget {
    Q_OBJECT
public:
    explicit NotFoundPage(QWidget* parent = nullptr);
};

}  // namespace tambrel::shell::ui
