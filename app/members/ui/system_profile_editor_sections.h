#pragma once

// The seed panel of the system profile editor, for a generated system.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "graph/member.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::members::ui {

// "Seed": the cute phrase of a generated system and, when known, its full seed code with a copy
// button. Shows nothing without a phrase.
class SystemSeedPanel : public QFrame {
    Q_OBJECT
public:
    SystemSeedPanel(const std::optional<std::string>& cutePhrase,
                    const std::optional<std::string>& fullCode, QWidget* parent = nullptr);
    [[nodiscard]] QToolButton* copyButton() const { return m_copy; }

private:
    QToolButton* m_copy = nullptr;
};

}  // namespace tambrel::members::ui
