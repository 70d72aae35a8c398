#pragma once

#include <QtWidgets/QLabel>

namespace tambrel::widgets {

// The mark of a staged front change on a card: "+ FRONT" on the accent or "− FRONT" on the
// danger colour, tiny extra-bold near-black text, rounded 4, with a soft glow of its fill.
class StagedFrontBadge : public QLabel {
    Q_OBJECT
public:
    explicit StagedFrontBadge(bool stagedToFront, QWidget* parent = nullptr);
    [[nodiscard]] bool stagedToFront() const { return m_toFront; }

private:
    void applyLook();
    bool m_toFront;
};

}  // namespace tambrel::widgets
