#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <set>
#include <string>

#include "onboarding/example_system.h"

class QLabel;
class QScrollArea;

namespace tambrel::onboarding::ui {

// One example member's card: the face drawn at its size, draggable by its id. While it is
// dragged the card left behind is drawn at a quarter of its opacity.
//
// The face is drawn once into a picture the card keeps and puts on screen at each repaint (a
// window fading over the page repaints it every frame); a new look, font or size draws it anew.
class ExampleMemberCard : public QWidget {
    Q_OBJECT
public:
    // `height` high and `aspect` × `height` wide.
    ExampleMemberCard(ExampleMember member, int height, double aspect, bool live,
                      QWidget* parent = nullptr);
    [[nodiscard]] const std::string& memberId() const { return m_member.id; }
    [[nodiscard]] bool live() const { return m_live; }

    // How many times the face was drawn (into the picture or, while dragged, on screen).
    [[nodiscard]] int facePaints() const { return m_facePaints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void paintFace(QPainter& painter);

    ExampleMember m_member;
    bool m_live;
    bool m_dragging = false;
    QPoint m_pressAt;
    QPixmap m_picture;  // the face at the card's size; null until drawn or once stale
    int m_facePaints = 0;
};

// The mime type an example card carries while dragged: its member id as UTF-8.
inline constexpr const char* kExampleMemberMime = "application/x-tambrel-example-member";

// A live demonstration of the deck on the about-and-credits page: the example system's members
// in a "FRONTING NOW" zone and a "DECK" zone; dragging a card between them fronts it or takes it
// off the front. It changes nothing outside itself, and starts again from the example's live
// members each time it is made.
class ExamplePreview : public QWidget {
    Q_OBJECT
public:
    explicit ExamplePreview(ExampleSystem example, QWidget* parent = nullptr);

    [[nodiscard]] const std::set<std::string>& frontingIds() const { return m_fronting; }
    // What a drop on each zone does.
    void dropOnFront(const std::string& memberId);
    void dropOnDeck(const std::string& memberId);

    [[nodiscard]] QWidget* frontZone() const { return m_frontZone; }
    [[nodiscard]] QWidget* deckZone() const { return m_deckZone; }

private:
    void rebuildZones();

    ExampleSystem m_example;
    std::set<std::string> m_fronting;
    QWidget* m_frontZone = nullptr;
    QWidget* m_frontRow = nullptr;
    QWidget* m_deckZone = nullptr;
    QWidget* m_deckBox = nullptr;
};

}  // namespace tambrel::onboarding::ui
