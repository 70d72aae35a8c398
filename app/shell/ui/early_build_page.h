#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace tambrel::shell::ui {

// What home and the first-run route show while their own screens (the deck, onboarding) are not
// in this build: what the build can do yet and what it cannot, so a fresh profile never lands on
// a page that leads nowhere.
class EarlyBuildPage : public QWidget {
    Q_OBJECT
public:
    explicit EarlyBuildPage(QWidget* parent = nullptr);

    // Opens the settings home: until the deck with its top bar is in the build, this is the
    // way from home to the settings.
    [[nodiscard]] QPushButton* settingsButton() const { return m_settings; }

private:
    QPushButton* m_settings;
};

}  // namespace tambrel::shell::ui
