#pragma once

#include <QtWidgets/QWidget>

#include <string>

#include "shell/build_info.h"

class QPlainTextEdit;
class QPushButton;

namespace tambrel::shell::ui {

// Stands in for the whole application when start-up failed: "Tambrel could not start", what to
// do, a button that copies the details and the details themselves (build constants, error,
// stack) in a scrollable, selectable monospace text. Always in the built-in warm dark look and
// the default fonts: it reads no settings, so it cannot fail on what made start-up fail.
class StartFailureView : public QWidget {
    Q_OBJECT
public:
    StartFailureView(const std::string& error, const std::string& stack,
                     const BuildInfo& info = buildInfo(), QWidget* parent = nullptr);

    [[nodiscard]] const QString& details() const { return m_details; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPlainTextEdit* detailsView() const { return m_view; }

    // Puts the details on the clipboard as plain text; a clipboard that refuses is not reported.
    void copyDetails();

private:
    QString m_details;
    QPushButton* m_copy;
    QPlainTextEdit* m_view;
};

}  // namespace tambrel::shell::ui
