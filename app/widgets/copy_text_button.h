#pragma once

#include <QtWidgets/QToolButton>
#include <memory>
#include <optional>

#include "core/clock.h"

namespace tambrel::widgets {

// A button that puts a fixed text on the clipboard and says so for a moment: its label (or, as
// an icon button, its tooltip) reads the copied text ("Copied") for 1600 ms after each press,
// with a check mark in place of the copy symbol. A press while acknowledged starts the 1600 ms
// again. The change is announced to assistive technology.
//
// Requires: `clock` outlives the button. UI thread only.
class CopyTextButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int64_t kCopiedMs = 1600;

    struct Options {
        std::optional<QString> label{};  // none: an icon button
        QString copiedText{};
        QString tooltip{};  // of the icon button
        bool filled = false;           // labelled form only
        int iconSize = 18;
    };

    CopyTextButton(QString text, Options options, Clock& clock, QWidget* parent = nullptr);
    CopyTextButton(QString text, Options options, QWidget* parent = nullptr);
    ~CopyTextButton() override;

    [[nodiscard]] bool copied() const { return m_copied; }

private:
    void press();
    void refresh();

    QString m_text;
    Options m_options;
    Clock& m_clock;
    bool m_copied = false;
    Clock::TimerId m_reset = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::widgets
