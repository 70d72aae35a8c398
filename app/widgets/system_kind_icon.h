#pragma once

#include <QtWidgets/QWidget>

#include <optional>

#include "shell/color.h"
#include "widgets/icons.h"

namespace tambrel::widgets {

// The icon of a system's kind, in the given size and colour (the muted text colour by default).
class SystemKindIcon : public QWidget {
    Q_OBJECT
public:
    SystemKindIcon(int kindIndex, int size, std::optional<shell::Argb> color = std::nullopt,
                   QWidget* parent = nullptr);
    [[nodiscard]] IconKind iconKind() const { return systemKindIcon(m_kind); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
    int m_size;
    std::optional<shell::Argb> m_color;
};

}  // namespace tambrel::widgets
