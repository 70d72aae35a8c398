#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>
#include <optional>

class QProgressBar;

namespace tambrel::widgets {

// The progress of an online backup or restore: an upload icon when backing up, a bar (endless
// without counts) and a centred label.
class TransferProgressStrip : public QWidget {
    Q_OBJECT
public:
    enum class Direction { Up, Down };
    TransferProgressStrip(Direction direction, std::optional<int64_t> done,
                          std::optional<int64_t> total, const QString& label, int width,
                          QWidget* parent = nullptr);
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }

private:
    QProgressBar* m_bar;
};

}  // namespace tambrel::widgets
