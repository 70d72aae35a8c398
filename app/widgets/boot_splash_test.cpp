#include "widgets/boot_splash.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

// Collects the regions the splash is asked to paint.
class PaintLog : public QObject {
public:
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return false;
    }
};

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// Waits until `log` has seen `paints` more paint events than `from`, for at most `deadlineMs`.
bool waitForPaints(const PaintLog& log, int from, int paints, int deadlineMs = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (log.paints < from + paints && waited.elapsed() < deadlineMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return log.paints >= from + paints;
}

// The rings turn by repainting their square only, and the splash after those partial repaints
// is the picture a full paint gives, in every look and at a size other than the window's.
TEST(BootSplash, TurnsRepaintOnlyTheRingsAndLeaveTheFullPicture) {
    ASSERT_FALSE(lookNotifier().reducedMotion());
    const struct Case {
        DarkLook look;
        QSize size;
    } cases[] = {
        {DarkLook::Warm, {1280, 720}},
        {DarkLook::Navy, {640, 900}},
        {DarkLook::Oled, {401, 333}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.look));
        BootSplash splash(c.look);
        splash.resize(c.size);
        splash.show();
        PaintLog log;
        splash.installEventFilter(&log);
        ASSERT_TRUE(waitForPaints(log, 0, 1)) << "the splash was never painted";
        const QImage before = rendered(splash);

        // What the screen holds from now on: the full picture, then each repaint's region.
        QImage screen = before;
        log.painted = QRegion();
        const int from = log.paints;
        ASSERT_TRUE(waitForPaints(log, from, 3)) << "the rings did not turn";
        const QRegion turned = log.painted;
        EXPECT_TRUE(splash.ringsRect().contains(turned.boundingRect()))
            << "a turn repainted outside the rings";
        EXPECT_LT(turned.boundingRect().width() * turned.boundingRect().height(),
                  c.size.width() * c.size.height() / 2);
        splash.render(&screen, turned.boundingRect().topLeft(), turned);

        const QImage full = rendered(splash);
        EXPECT_NE(full, before) << "the rings stood still";
        EXPECT_EQ(screen, full) << "the partial repaints left a picture a full paint does not";
    }
}

// Without motion nothing repaints by itself; a new look draws the picture anew, as a splash
// made under that look draws it.
TEST(BootSplash, StandsStillWithReducedMotionAndRepaintsForANewLook) {
    // Motion and look as they were, however the test ends.
    struct Restore {
        shell::ThemeData look = lookNotifier().themeData();
        Restore() { lookNotifier().setReducedMotion(true); }
        ~Restore() {
            (void)lookNotifier().setThemeData(look);
            lookNotifier().setReducedMotion(false);
        }
    } restore;
    const shell::ThemeData& saved = restore.look;
    BootSplash splash(DarkLook::Warm);
    splash.resize(800, 600);
    splash.show();
    PaintLog log;
    splash.installEventFilter(&log);
    ASSERT_TRUE(waitForPaints(log, 0, 1));
    const QImage first = rendered(splash);
    // Fifteen turns' time.
    EXPECT_FALSE(waitForPaints(log, log.paints, 1, 500)) << "a still splash repainted by itself";
    EXPECT_EQ(rendered(splash), first);

    shell::ThemeData serif = saved;
    for (shell::TextStyle& style : serif.text.styles) style.family = "DejaVu Serif";
    ASSERT_TRUE(lookNotifier().setThemeData(serif));
    const QImage changed = rendered(splash);
    BootSplash fresh(DarkLook::Warm);
    fresh.resize(splash.size());
    EXPECT_NE(changed, first) << "the splash kept the picture of the old look";
    EXPECT_EQ(changed, rendered(fresh));
}

}  // namespace
}  // namespace tambrel::widgets
