/*
 * Paints marks with iconPixmap in black at 24 logical pixels and judges the resulting images,
 * either by counting the pixels that carry ink or by comparing two marks with each other. No
 * stored picture is involved, so a redrawn mark still passes as long as it leaves enough ink and
 * differs from its partner. The tests share no state and can run in any order. A QPixmap needs a
 * living QGuiApplication, which the tests do not create themselves.
 */
#include "widgets/icons.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

namespace tambrel::widgets {
namespace {

// Each of these marks draws strokes inside its square: a kind the painter misses would leave the
// pixmap blank.
TEST(Icons, ThePictureMarksDrawSomething) {
    // Kept by hand: a kind added to IconKind is not checked here until it is also listed. Kinds
    // such as Search and Edit are not in the list.
    const IconKind kinds[] = {IconKind::Devices,
                              IconKind::Sync,
                              IconKind::CloudOff,
                              IconKind::CloudDone,
                              IconKind::LinkOff,
                              IconKind::StarOutline,
                              IconKind::Collections,
                              IconKind::Download,
                              IconKind::MoreVert,
                              IconKind::PushPin,
                              IconKind::Send,
                              IconKind::Reply,
                              IconKind::BrokenImage,
                              IconKind::Sparkle,
                              IconKind::LockOpen,
                              IconKind::Scissors,
                              IconKind::SyncProblem,
                              IconKind::Remove,
                              IconKind::PriceTag,
                              IconKind::StackedLayers,
                              IconKind::ErrorOutline,
                              IconKind::ArrowDownward,
                              IconKind::Forum,
                              IconKind::Map,
                              IconKind::Help,
                              IconKind::StickyNote,
                              IconKind::Move,
                              IconKind::CheckCircle,
                              IconKind::Wifi,
                              IconKind::Phone,
                              IconKind::GridView,
                              IconKind::Pause,
                              IconKind::History,
                              IconKind::ServerRack,
                              IconKind::ServerRackOutline,
                              IconKind::ChevronLeft,
                              IconKind::MoreHoriz,
                              IconKind::UnfoldMore,
                              IconKind::KeyboardReturn,
                              IconKind::NorthEast,
                              IconKind::ContentPaste,
                              IconKind::Person,
                              IconKind::Warning,
                              IconKind::Build,
                              IconKind::GlobeOff,
                              IconKind::CheckCircleFilled,
                              IconKind::AddCircle,
                              IconKind::Letters,
                              IconKind::BugReport,
                              IconKind::Speed,
                              IconKind::PersonAdd,
                              IconKind::EditNote,
                              IconKind::Visibility,
                              IconKind::VisibilityOff,
                              IconKind::CallSplit,
                              IconKind::RemoveCircle,
                              IconKind::Cake,
                              IconKind::EditCalendar,
                              IconKind::Archive,
                              IconKind::AddPhoto};
    for (const IconKind kind : kinds) {
        // Ink has to be told by alpha: a black stroke and a fully transparent pixel can both hold
        // zero in red, green and blue.
        const QImage image = iconPixmap(kind, Qt::black, 24).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            // The comparison adds 0 or 1, so a faint antialiased edge pixel counts as much as a
            // solid one.
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
        }
        // Nine inked pixels are the least that pass, and an empty image counts 0 and fails. EXPECT
        // lets the loop go on, so one run reports each blank kind. The number printed is the
        // kind's position in the enum from 0, for example 12 for LockOpen, and it shifts when a
        // kind is inserted before it.
        EXPECT_GT(inked, 8) << static_cast<int>(kind);
    }
}

// The status field's note mark is its own, not the plain pencil of the edit actions.
TEST(Icons, TheEditNoteDiffersFromTheEditPencil) {
    // Colour and size are the same on both sides, so a difference can only come from the shape.
    // One differing pixel is enough.
    EXPECT_NE(iconPixmap(IconKind::Edit, Qt::black, 24).toImage(),
              iconPixmap(IconKind::EditNote, Qt::black, 24).toImage());
}

// Parting in two is told from trading places.
TEST(Icons, TheSplitDiffersFromTheSwap) {
    // A blank mark would also count as different; for CallSplit that case is caught by its place
    // in the list of the first test.
    EXPECT_NE(iconPixmap(IconKind::CallSplit, Qt::black, 24).toImage(),
              iconPixmap(IconKind::Swap, Qt::black, 24).toImage());
}

// The open lock is told from the closed one by its shape, not only by the colour it is drawn in.
TEST(Icons, TheOpenLockDiffersFromTheClosedOne) {
    // Both are drawn in black, so this fails if LockOpen falls back to the strokes of Lock.
    EXPECT_NE(iconPixmap(IconKind::Lock, Qt::black, 24).toImage(),
              iconPixmap(IconKind::LockOpen, Qt::black, 24).toImage());
}

}  // namespace
}  // namespace tambrel::widgets
