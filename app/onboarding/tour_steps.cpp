/*
 * Builds the guided tour's steps in the user's words and works out where the pointing picture can
 * stand beside a step's target. Each step names a preferred pointing direction, and placeMascot
 * tries that direction before the others. Placing the picture and checking it afterwards use the
 * same fingertip fractions, so both agree on where it points. No state is kept between calls.
 */
#include "onboarding/tour_steps.h"

#include <QtCore/QCoreApplication>
#include <algorithm>

#include "core/text.h"

namespace tambrel::onboarding {

namespace {

// The English text is the lookup key within the context "GuidedTour". Placeholders are filled in
// after this call, so the key stays the same for all users and a translation may reorder them.
QString t(const char* text) { return QCoreApplication::translate("GuidedTour", text); }

// The gap between the picture and its target.
constexpr double kMascotGap = 8;

// Unlike QRectF::intersects, this also reports a rectangle of zero size that lies strictly inside
// the other.
bool overlaps(const QRectF& a, const QRectF& b) {
    // Rectangles that only touch do not overlap.
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() &&
           b.top() < a.bottom();
}

}  // namespace

// Gives the fingertip as a share of the picture's width and height, measured from its top left
// corner, so it holds at any drawn size.
QPointF mascotPointFraction(MascotDirection direction) {
    switch (direction) {
        case MascotDirection::Up:
            return {92.0 / 260, 17.0 / 320};
        case MascotDirection::Down:
            return {83.0 / 260, 250.0 / 320};
        case MascotDirection::Left:
            return {4.0 / 260, 169.0 / 320};
        case MascotDirection::Right:
            return {255.0 / 260, 169.0 / 320};
    }
    // Reached only by a value outside the four directions; the centre is a neutral answer.
    return {0.5, 0.5};
}

// For a picture of 130 by 160 at (10, 20) pointing up, the tip lies 46 right and 8.5 down from the
// corner, at (56, 28.5).
QPointF mascotTipPoint(const QRectF& rect, MascotDirection direction) {
    const QPointF f = mascotPointFraction(direction);
    return rect.topLeft() + QPointF(f.x() * rect.width(), f.y() * rect.height());
}

QString mascotName() { return t("Dozi"); }

// The list order is the order of the steps. The words are copied into the texts, so changed
// terminology needs a new list. Where several words go into one text they are passed to a single
// arg call, which fills all places at once: a user's word that itself contains "%2" is not
// expanded again.
std::vector<TourStep> buildTourSteps(const Terminology& words) {
    const QString front = toQString(words.frontWordLower());
    const QString member = toQString(words.memberWordLower());
    const QString members = toQString(words.memberWordLower(true));
    const QString system = toQString(words.systemWordLower());
    // Taken as stored, while the other words are lowered to fit inside a sentence.
    const QString deck = toQString(words.deckLabel);
    using D = MascotDirection;
    using B = BubbleSide;
    // Values for a step's last field: the first five steps carry none, the deck step "members" and
    // the other four "front".
    const std::optional<std::string> none;
    const std::optional<std::string> onFront = std::string("front");
    const std::optional<std::string> onMembers = std::string("members");
    return {
        {"previous", t("Meet %1").arg(mascotName()),
         t("I\u2019m %1! I\u2019ll show you around. Use these arrows to move between containers. "
           "Hold a card over an arrow to carry it along.")
             .arg(mascotName()),
         D::Left, B::Above, none},
        {"picker", t("Choose a container"),
         t("This shows your place on the table. Open it to choose a container by name."), D::Down,
         B::Above, none},
        {"next", t("Keep exploring"),
         t("Move to the next container with this arrow. You can also swipe across the table."),
         D::Right, B::Above, none},
        {"overview", t("Arrange your table"),
         t("Open the table overview to rearrange containers. Hold a stack and drag it to another "
           "slot. Collapse an open container with its stack button."),
         D::Down, B::Above, none},
        {"add", t("Add a container"),
         t("Open another container here, or reopen one you closed. Linked views show the same "
           "cards."),
         D::Left, B::Above, none},
        {"front", t("Your %1").arg(front),
         t("This row shows who is %1. Drag a %2 card into the row to add them.").arg(front, member),
         D::Up, B::Below, onFront},
        {"local", t("Local %1").arg(front),
         t("Local shows who is %1 in the part of your %2 you are viewing. Drag a %3 card here to "
           "add them.")
             .arg(front, system, member),
         D::Up, B::Below, onFront},
        {"global", t("Global %1").arg(front),
         t("Global shows who is %1 across your %2. When local and global match, they share one "
           "row.")
             .arg(front, system),
         D::Up, B::Below, onFront},
        {"deck", t("Your %1").arg(deck),
         t("Find your %1 here. Hold a card and drag it into the %2 row above, or carry it to "
           "another container with an arrow.")
             .arg(members, front),
         D::Up, B::Below, onMembers},
        {"fusion", t("Combine %1 cards").arg(front),
         t("Drop a card on the center of another %1 card to make a custom front. Drop near either "
           "edge to put it before or after that card.")
             .arg(front),
         // In the front container: while the tour holds one open for the steps before, the
         // deck hides its own front row, so the cards to fuse are there.
         D::Right, B::Below, onFront},
    };
}

// A 500 wide window gives 140; up to 400 the result is 112, and from about 643 it stays at 180.
double mascotFirstWidth(double windowWidth) { return std::clamp(windowWidth * 0.28, 112.0, 180.0); }

// Tries each direction in turn and returns the first spot where the picture lies inside the area,
// its tip points at the target, and it covers neither target nor bubble. Pointing up means
// standing below the target. For a 130 by 160 picture and a target from (300, 100) to (400, 140),
// up gives the top left corner (304, 148) and the tip (350, 156.5).
std::optional<MascotPlacement> placeMascot(QSizeF size, MascotDirection preferred,
                                           const QRectF& area, const QRectF& target,
                                           const QRectF& bubble) {
    const double w = size.width();
    const double h = size.height();
    // Also guards the clamps below, whose upper bound must not fall under the lower one.
    if (w > area.width() || h > area.height()) return std::nullopt;
    // The preferred direction leads and is not tried twice: Left gives Left, Up, Down, Right.
    std::vector<MascotDirection> order{preferred};
    for (MascotDirection d : {MascotDirection::Up, MascotDirection::Down, MascotDirection::Left,
                              MascotDirection::Right}) {
        if (d != preferred) order.push_back(d);
    }
    const QPointF centre = target.center();
    for (MascotDirection d : order) {
        const QPointF f = mascotPointFraction(d);
        double left = 0;
        double top = 0;
        switch (d) {
            case MascotDirection::Up:
                left = centre.x() - f.x() * w;
                top = target.bottom() + kMascotGap;
                break;
            case MascotDirection::Down:
                left = centre.x() - f.x() * w;
                top = target.top() - kMascotGap - h;
                break;
            case MascotDirection::Left:
                left = target.right() + kMascotGap;
                top = centre.y() - f.y() * h;
                break;
            case MascotDirection::Right:
                left = target.left() - kMascotGap - w;
                top = centre.y() - f.y() * h;
                break;
        }
        // Keeping the picture inside the area can pull its tip off the target. With a target from
        // 0 to 40, the 130 wide picture pointing up would start at -26; moved to 0, its tip is at
        // 46, past the target, and the direction is rejected below.
        left = std::clamp(left, area.left(), area.right() - w);
        top = std::clamp(top, area.top(), area.bottom() - h);
        const QRectF rect(left, top, w, h);
        // Measured on the moved rectangle, since the position computed earlier may no longer hold.
        const QPointF tip = mascotTipPoint(rect, d);
        const bool withinX = tip.x() >= target.left() && tip.x() <= target.right();
        const bool withinY = tip.y() >= target.top() && tip.y() <= target.bottom();
        bool points = false;
        switch (d) {
            case MascotDirection::Up:
                points = tip.y() >= target.bottom() && withinX;
                break;
            case MascotDirection::Down:
                points = tip.y() <= target.top() && withinX;
                break;
            case MascotDirection::Left:
                points = tip.x() >= target.right() && withinY;
                break;
            case MascotDirection::Right:
                points = tip.x() <= target.left() && withinY;
                break;
        }
        if (!points) continue;
        // The tip test says nothing about the rest of the picture, which may still cover the
        // target or the bubble.
        if (overlaps(rect, target) || overlaps(rect, bubble)) continue;
        return MascotPlacement{rect, d};
    }
    // No direction fits; callers get the same empty result as for a picture larger than the area.
    return std::nullopt;
}

}  // namespace tambrel::onboarding
