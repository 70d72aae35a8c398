#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::shell::ui {

// What home and the first-run route show while their own screens (the deck, onboarding) are not
// in this build: what the build can do yet and what it cannot, so a fresh profile never lands on
// a page that leads nowhere.
class EarlyBuildPage : public QWidget {
    Q_OBJECT
public:
    explicit EarlyBuildPage(QWidget* parent = nullptr);
};

}  // namespace tambrel::shell::ui
