// The small shared pieces driven through real events offscreen: copy buttons, the raw view,
// tag counters, the timeline tool button and the start-up cover.
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QTranslator>
#include <QtCore/QVariantAnimation>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QLinearGradient>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/state/state_container.h"
#include "shell/import_result.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/boot_splash.h"
#include "widgets/copy_json_button.h"
#include "widgets/copy_text_button.h"
#include "widgets/hydration_cover.h"
#include "widgets/look.h"
#include "widgets/pk_color.h"
#include "widgets/raw_data_view.h"
#include "widgets/tag_count_strip.h"
#include "widgets/timeline_tool_button.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

TEST(CopyJsonButton, CopiesOnTapAndClearsAfterTheFirstResetOfEachTap) {
    FakeClock clock;
    int asked = 0;
    CopyJsonButton button([&] { return QStringLiteral("text %1").arg(++asked); }, clock);
    button.resize(button.sizeHint());
    button.show();
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy JSON"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("text 1"));
    EXPECT_TRUE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copied"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Copied"));
    clock.advance(1500);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("text 2"));
    // The first tap's reset still clears the mark when it fires.
    clock.advance(500);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy JSON"));
    clock.advance(2000);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(CopyJsonButton, ADestroyedButtonLeavesNoTimerBehind) {
    FakeClock clock;
    {
        CopyJsonButton button([] { return QStringLiteral("gone"); }, clock);
        button.click();
        EXPECT_EQ(clipboardText(), QStringLiteral("gone"));
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(5000);
}

TEST(CopyPulse, ShrinksThenOvershootsAndSettles) {
    EXPECT_DOUBLE_EQ(copyPulseScale(0), 1.0);
    EXPECT_LT(copyPulseScale(0.05), 0.9);
    EXPECT_GT(copyPulseScale(0.2), 1.0);
    EXPECT_NEAR(copyPulseScale(1.0), 1.0, 0.01);
    EXPECT_DOUBLE_EQ(copySpring(0), 0.0);
    EXPECT_NEAR(copySpring(1), 1.0, 0.01);
}

TEST(CopyTextButton, APressWithinTheWindowKeepsCopiedForAnotherWindow) {
    FakeClock clock;
    CopyTextButton button(QStringLiteral("https://example.invalid/a.png"),
                          {.label = std::nullopt,
                           .copiedText = QStringLiteral("Copied"),
                           .tooltip = QStringLiteral("Copy avatar URL")},
                          clock);
    button.show();
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy avatar URL"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://example.invalid/a.png"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copied"));
    clock.advance(1000);
    QTest::mouseClick(&button, Qt::LeftButton);
    clock.advance(1000);
    EXPECT_TRUE(button.copied());
    clock.advance(600);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy avatar URL"));
}

TEST(CopyTextButton, LabelledFormSwapsItsLabelAndDisabledDoesNothing) {
    FakeClock clock;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    CopyTextButton button(
        QStringLiteral("id-1"),
        {.label = QStringLiteral("Copy id"), .copiedText = QStringLiteral("Copied")}, clock);
    button.show();
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    button.setEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.text(), QStringLiteral("Copied"));
    EXPECT_EQ(clipboardText(), QStringLiteral("id-1"));
    {
        CopyTextButton removed(QStringLiteral("x"), {.copiedText = QStringLiteral("Copied")},
                               clock);
        removed.click();
    }
    clock.advance(2000);
    EXPECT_EQ(button.text(), QStringLiteral("Copy id"));
}

TEST(RawDataView, TheLazyListBuildsTheCappedRowsAndItsButtonCopiesTheText) {
    FakeClock clock;
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "row " + std::to_string(i) + "\n";
    RawDataView view(Json(text), {.lazy = true, .listMargins = QMargins(8, 8, 8, 8)}, clock);
    view.resize(400, 300);
    view.show();
    drainEvents();
    ASSERT_NE(view.list(), nullptr);
    EXPECT_EQ(view.list()->model()->rowCount(), 20001);
    EXPECT_EQ(view.list()->model()->index(20000, 0).data().toString(),
              QStringLiteral("… truncated"));
    ASSERT_NE(view.copyButton(), nullptr);
    // Floating over the top right corner, inside the margins.
    EXPECT_EQ(view.copyButton()->geometry().right(), 400 - 8 - 4 - 1);
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QString::fromStdString(text));
}

TEST(RawDataView, FramedAndBareColumns) {
    FakeClock clock;
    RawDataView framed(parseJson(R"({"a":1})"), {.framed = true}, clock);
    ASSERT_NE(framed.column(), nullptr);
    EXPECT_TRUE(framed.column()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_NE(framed.copyButton(), nullptr);
    framed.copyButton()->click();
    EXPECT_EQ(clipboardText(), QStringLiteral("{\n  \"a\": 1\n}"));
    RawDataView bare(Json("plain"), {.framed = false}, clock);
    EXPECT_EQ(bare.copyButton(), nullptr);
    EXPECT_EQ(bare.rowCount(), 1);
}

TEST(TagCounts, ShowOnlyTheCountsThatSaySomething) {
    EXPECT_EQ(tagCounts(3, 3, 0, 0), (std::vector<TagCount>{{"DIRECT", 3}}));
    EXPECT_EQ(
        tagCounts(3, 5, 2, 1),
        (std::vector<TagCount>{{"DIRECT", 3}, {"SUBTREE", 5}, {"CHILD TAGS", 2}, {"ARCHIVED", 1}}));
    TagCountStrip strip(3, 5, 2, 1);
    strip.resize(120, 200);
    strip.show();
    drainEvents();
    const auto chips = strip.chips();
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[1]->label(), QStringLiteral("SUBTREE"));
    EXPECT_EQ(chips[1]->value(), QStringLiteral("5"));
    // A narrow strip wraps: the second chip starts a row below the first.
    EXPECT_GT(chips[1]->geometry().top(), chips[0]->geometry().top());
}

// The counts' words are read in the language of the screen.
TEST(TagCounts, TheirWordsAreTranslated) {
    class Shouting final : public QTranslator {
    public:
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString::fromLatin1(source).toLower() + QLatin1Char('!');
        }
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    TagCountStrip strip(3, 5, 2, 1);
    QCoreApplication::removeTranslator(&shouting);
    QStringList labels;
    for (const TagCountChip* chip : strip.chips()) labels << chip->label();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("direct!"), QStringLiteral("subtree!"),
                                   QStringLiteral("child tags!"), QStringLiteral("archived!")}));
}

TEST(TimelineToolButton, ARoundButtonThatRunsItsAction) {
    int runs = 0;
    TimelineToolButton button(IconKind::Search, QStringLiteral("Now"), [&] { ++runs; });
    button.show();
    EXPECT_EQ(button.size(), QSize(34, 34));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Now"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Now"));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(17, 17));
    // The corner lies outside the circle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(runs, 1);
    TimelineToolButton tinted(IconKind::Search, QStringLiteral("Zoom"), {}, QColor(Qt::red));
    EXPECT_EQ(tinted.iconColor(), QColor(Qt::red));
}

TEST(PluralKitColor, SixHexDigitsAfterDroppingNumberSigns) {
    EXPECT_EQ(pluralKitColor("#ff8800"), 0xFFFF8800u);
    EXPECT_EQ(pluralKitColor("ff8800"), 0xFFFF8800u);
    EXPECT_EQ(pluralKitColor("##FF8800"), 0xFFFF8800u);
    EXPECT_FALSE(pluralKitColor("ff88").has_value());
    EXPECT_FALSE(pluralKitColor("#f80").has_value());
    EXPECT_FALSE(pluralKitColor("zzzzzz").has_value());
}

using Hydration = state::AsyncValue<std::optional<shell::MemberView>>;

TEST(HydrationCover, ShowsOnlyWhileTheFirstLoadRuns) {
    EXPECT_TRUE(hydrationCoverShown(Hydration::loading()));
    EXPECT_FALSE(hydrationCoverShown(Hydration::data(std::nullopt)));
    EXPECT_FALSE(
        hydrationCoverShown(Hydration::error(std::make_exception_ptr(std::runtime_error("x")))));
    EXPECT_FALSE(hydrationCoverShown(Hydration::loading(
        std::optional<std::optional<shell::MemberView>>(std::in_place, std::nullopt))));
}

TEST(HydrationCover, FadesOutOverItsHostAndLetsClicksThrough) {
    QWidget host;
    host.resize(300, 200);
    int clicks = 0;
    auto* below = new TimelineToolButton(
        IconKind::Search, QStringLiteral("Below"), [&] { ++clicks; }, std::nullopt, &host);
    below->move(10, 10);
    auto* cover = new HydrationCover(&host);
    host.show();
    drainEvents();
    EXPECT_EQ(cover->geometry(), host.rect());
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->layoutDirection(), Qt::LeftToRight);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(27, 27));
    EXPECT_EQ(clicks, 0);
    cover->setCovering(false);
    // Pointer input passes from the moment it starts to go.
    QWidget* hit = host.childAt(27, 27);
    EXPECT_EQ(hit, below);
    QTest::mouseClick(below, Qt::LeftButton, {}, QPoint(17, 17));
    EXPECT_EQ(clicks, 1);
    host.resize(500, 400);
    drainEvents();
    EXPECT_EQ(cover->geometry(), host.rect());
}

// The boot hydration through a container: it fails, and the cover goes anyway.
TEST(HydrationCover, AFailedHydrationHidesTheCover) {
    state::Container root({shell::importResultProvider.overrideWith(
        [](state::Ref) -> QCoro::Task<std::optional<shell::MemberView>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            throw std::runtime_error("hydration failed");
        })});
    QWidget host;
    auto* cover = new HydrationCover(&host);
    cover->bind(root);
    EXPECT_TRUE(cover->covering());
    tambrel::testing::waitUntil([&] { return !cover->covering(); });
    EXPECT_FALSE(cover->covering());
}

// The screen beneath a cover: one opaque picture that counts its paints and changes when clicked.
class PageBeneath : public QWidget {
public:
    explicit PageBeneath(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    int paints = 0;
    int clicks = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        QLinearGradient shade(0, 0, width(), height());
        shade.setColorAt(0, clicks ? QColor(0x20, 0x80, 0x30) : QColor(0x20, 0x30, 0x90));
        shade.setColorAt(1, QColor(0xF0, 0xD0, 0x40));
        p.fillRect(rect(), shade);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Clicked %1 times").arg(clicks));
    }
    void mousePressEvent(QMouseEvent*) override {
        ++clicks;
        update();
    }
};

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// What the window shows on the (offscreen) screen: the pixels its frames left there.
QImage onScreen(QWidget& window) {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The splash as it shows at `opacity` over `beneath`: its own picture blended over the screen.
QImage blended(const QImage& beneath, double opacity) {
    BootSplash splash(DarkLook::Warm);
    splash.resize(beneath.size());
    // As an opacity effect draws a widget: into a clear picture, then that at the opacity.
    QPixmap picture(beneath.size());
    picture.fill(Qt::transparent);
    splash.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage out = beneath.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.setOpacity(opacity);
    p.drawPixmap(0, 0, picture);
    return out;
}

// A host window with a page filling it and the cover over both, shown; motion on.
struct CoveredPage {
    QWidget host;
    PageBeneath* page = new PageBeneath(&host);
    HydrationCover* cover = nullptr;
    PaintCount splashPaints;

    CoveredPage() {
        host.resize(420, 320);
        page->setGeometry(host.rect());
        cover = new HydrationCover(&host);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        cover->splash()->installEventFilter(&splashPaints);
    }

    QVariantAnimation* fade() const {
        return cover->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Waits for the next frame that paints the splash.
    [[nodiscard]] bool nextFrame() {
        const int from = splashPaints.paints;
        return QTest::qWaitFor([&] { return splashPaints.paints > from; });
    }
};

// Reduced motion as it was, however a test ends.
struct MotionRestore {
    ~MotionRestore() { lookNotifier().setReducedMotion(false); }
};

// While the cover covers fully, its turning rings repaint only the splash: the page beneath is
// never painted under it.
TEST(HydrationCover, TurningRingsLeaveThePageBeneathUnpainted) {
    ASSERT_FALSE(lookNotifier().reducedMotion());
    CoveredPage covered;
    drainEvents();
    const int before = covered.page->paints;
    for (int turn = 0; turn < 3; ++turn) ASSERT_TRUE(covered.nextFrame());
    EXPECT_EQ(covered.page->paints, before);
}

// Each step of the fade-out blends the splash over the screen beneath as it stands, and shows
// the very pixels the live screen under the fading splash shows, without painting that screen
// again for each step; once the cover is gone the live screen shows.
TEST(HydrationCover, FadesOutOverOnePictureOfTheScreenBeneath) {
    MotionRestore restore;
    ASSERT_FALSE(lookNotifier().reducedMotion());
    CoveredPage covered;
    const QImage beneath = covered.page->grab().toImage();
    covered.cover->setCovering(false);
    QVariantAnimation* fade = covered.fade();
    ASSERT_NE(fade, nullptr);
    fade->pause();
    // The rings stand still from here on, so that every step has one picture to match.
    lookNotifier().setReducedMotion(true);
    ASSERT_TRUE(covered.nextFrame());
    const int pagePaints = covered.page->paints;
    double last = 1;
    for (const int ms : {0, 40, 120, 200, 280, 360, 399}) {
        SCOPED_TRACE(ms);
        fade->setCurrentTime(ms);
        ASSERT_TRUE(covered.nextFrame());
        const double opacity = covered.cover->opacity();
        EXPECT_LE(opacity, last);
        last = opacity;
        EXPECT_EQ(onScreen(covered.host), blended(beneath, opacity));
    }
    EXPECT_LT(last, 0.05);
    EXPECT_EQ(covered.page->paints, pagePaints) << "a step of the fade painted the page again";

    fade->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !covered.cover->isVisible(); }));
    EXPECT_FALSE(covered.cover->showsPictureBeneath());
    // The live page again: painted anew by itself, and all the screen shows.
    covered.page->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return covered.page->paints > pagePaints; }));
    EXPECT_EQ(onScreen(covered.host),
              covered.page->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// Each step of the fade shows the same pixels wherever the cover lies in its window and however
// much of the splash's rings its size leaves inside it.
TEST(HydrationCover, EachStepBlendsAsTheSplashWouldWhereverTheCoverLies) {
    const struct Case {
        const char* what;
        QSize size;
        QPoint at;  // the host's place in its window
    } cases[] = {
        {"filling its window", QSize(420, 320), QPoint(0, 0)},
        {"the rings cut by the top edge", QSize(151, 97), QPoint(0, 0)},
        {"inside a larger window", QSize(300, 240), QPoint(37, 23)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MotionRestore restore;
        ASSERT_FALSE(lookNotifier().reducedMotion());
        QWidget window;
        window.resize(c.size + QSize(2 * c.at.x(), 2 * c.at.y()));
        auto* host = new QWidget(&window);
        host->setGeometry(QRect(c.at, c.size));
        auto* page = new PageBeneath(host);
        page->setGeometry(host->rect());
        auto* cover = new HydrationCover(host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        PaintCount splashPaints;
        cover->splash()->installEventFilter(&splashPaints);
        const auto nextFrame = [&] {
            const int from = splashPaints.paints;
            return QTest::qWaitFor([&] { return splashPaints.paints > from; });
        };
        const QImage beneath = page->grab().toImage();
        cover->setCovering(false);
        auto* fade = cover->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(fade, nullptr);
        fade->pause();
        lookNotifier().setReducedMotion(true);
        for (const int ms : {40, 200, 360}) {
            SCOPED_TRACE(ms);
            fade->setCurrentTime(ms);
            ASSERT_TRUE(nextFrame());
            EXPECT_EQ(onScreen(window).copy(QRect(c.at, c.size)),
                      blended(beneath, cover->opacity()));
        }
    }
}

// What happens beneath during the fade shows at once: a click on the page (which still takes
// every pointer event) and a new size of the window are in the next step's picture.
TEST(HydrationCover, AChangeBeneathTheFadeShowsInItsNextStep) {
    const struct Case {
        const char* what;
        std::function<void(CoveredPage&)> change;
    } cases[] = {
        {"a click on the page",
         [](CoveredPage& c) {
             QWidget* hit = c.host.childAt(30, 30);
             ASSERT_EQ(hit, c.page);
             QTest::mouseClick(hit, Qt::LeftButton, {}, QPoint(30, 30));
             EXPECT_EQ(c.page->clicks, 1);
         }},
        {"a new size",
         [](CoveredPage& c) {
             c.host.resize(500, 360);
             c.page->setGeometry(c.host.rect());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MotionRestore restore;
        ASSERT_FALSE(lookNotifier().reducedMotion());
        CoveredPage covered;
        covered.cover->setCovering(false);
        QVariantAnimation* fade = covered.fade();
        ASSERT_NE(fade, nullptr);
        fade->pause();
        lookNotifier().setReducedMotion(true);
        fade->setCurrentTime(120);
        ASSERT_TRUE(covered.nextFrame());

        c.change(covered);
        ASSERT_TRUE(covered.nextFrame());
        EXPECT_TRUE(covered.cover->showsPictureBeneath());
        const double opacity = covered.cover->opacity();
        EXPECT_EQ(onScreen(covered.host), blended(covered.page->grab().toImage(), opacity));
    }
}

// Taking the picture of the screen beneath while the splash still covers fully repaints
// nothing: the screen shows the same splash until the fade's first step.
TEST(HydrationCover, ThePictureBeneathRepaintsNothingUnderAFullSplash) {
    MotionRestore restore;
    ASSERT_FALSE(lookNotifier().reducedMotion());
    CoveredPage covered;
    drainEvents();
    covered.cover->setCovering(false);
    QVariantAnimation* fade = covered.fade();
    ASSERT_NE(fade, nullptr);
    fade->pause();
    ASSERT_EQ(covered.cover->opacity(), 1.0);
    // Every paint the splash is asked for from here on but its turning rings'.
    struct BeyondTheRings : QObject {
        BootSplash* splash = nullptr;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint &&
                !splash->ringsRect().contains(static_cast<QPaintEvent*>(event)->rect())) {
                ++paints;
            }
            return false;
        }
    } beyond;
    beyond.splash = qobject_cast<BootSplash*>(covered.cover->splash());
    ASSERT_NE(beyond.splash, nullptr);
    beyond.splash->installEventFilter(&beyond);
    // The window's next frame: the picture is taken as it starts.
    QEvent frame(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&covered.host, &frame);
    ASSERT_TRUE(covered.cover->showsPictureBeneath());
    const int pagePaints = covered.page->paints;
    ASSERT_TRUE(covered.nextFrame());
    drainEvents();
    // Once, into the picture (where it draws nothing), and never on the screen.
    EXPECT_EQ(beyond.paints, 1) << "the full splash was painted again for the picture";
    EXPECT_EQ(covered.page->paints, pagePaints);
    lookNotifier().setReducedMotion(true);
    ASSERT_TRUE(covered.nextFrame());
    EXPECT_EQ(onScreen(covered.host), blended(covered.page->grab().toImage(), 1.0));

    // The fade's next step shows the picture through the splash.
    fade->setCurrentTime(200);
    ASSERT_TRUE(covered.nextFrame());
    EXPECT_EQ(onScreen(covered.host),
              blended(covered.page->grab().toImage(), covered.cover->opacity()));
}

// The picture is taken of what shows: a widget beneath that is not shown yet is not moved or
// sized for it, and still gets both when it is first shown, even when that is while the picture
// is drawn.
TEST(HydrationCover, ThePictureLeavesWidgetsNotShownAsTheyWere) {
    const struct Case {
        const char* what;
        bool shownWhilePainted;
    } cases[] = {{"shown afterwards", false}, {"shown while the page is painted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(lookNotifier().reducedMotion());
        CoveredPage covered;
        drainEvents();
        auto* notShown = new QLabel(QStringLiteral("Not shown yet"), covered.page);
        struct GeometryEvents : QObject {
            int moves = 0;
            int resizes = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Move) ++moves;
                if (event->type() == QEvent::Resize) ++resizes;
                return false;
            }
        } events;
        notShown->installEventFilter(&events);
        // Shows the label from within the page's next paint.
        struct ShowOnPaint : QObject {
            QWidget* target = nullptr;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint && target)
                    std::exchange(target, nullptr)->show();
                return false;
            }
        } showOnPaint;
        if (c.shownWhilePainted) {
            showOnPaint.target = notShown;
            covered.page->installEventFilter(&showOnPaint);
        }
        covered.cover->setCovering(false);
        QVariantAnimation* fade = covered.fade();
        ASSERT_NE(fade, nullptr);
        fade->pause();
        QEvent frame(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&covered.host, &frame);
        ASSERT_TRUE(covered.cover->showsPictureBeneath());
        covered.page->removeEventFilter(&showOnPaint);
        EXPECT_EQ(notShown->isVisible(), c.shownWhilePainted);
        if (c.shownWhilePainted) {
            // Its own show may have sized it again as well.
            EXPECT_EQ(events.moves, 1);
            EXPECT_GE(events.resizes, 1);
            continue;
        }
        EXPECT_EQ(events.moves, 0);
        EXPECT_EQ(events.resizes, 0);
        notShown->show();
        EXPECT_EQ(events.moves, 1);
        EXPECT_EQ(events.resizes, 1);
    }
}

// A scroll area places its scroll bar a turn of the event loop after its content's size changed
// (as a page just laid out as the cover starts to go): the picture is taken with the bar in its
// place, so that nothing beneath moves after it and the window is drawn for the fade once.
TEST(HydrationCover, AScrollBarStillToBePlacedIsInTheOnePicture) {
    MotionRestore restore;
    ASSERT_FALSE(lookNotifier().reducedMotion());
    QWidget host;
    host.resize(420, 320);
    auto* area = new QScrollArea(&host);
    area->setGeometry(host.rect());
    area->setWidgetResizable(true);
    auto* content = new PageBeneath(area);
    area->setWidget(content);
    auto* cover = new HydrationCover(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    drainEvents();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_FALSE(bar->isVisible());
    // The content outgrows the area: the bar's range is set, its placing still to come.
    content->setMinimumHeight(2000);
    bar->setRange(0, 2000 - area->viewport()->height());
    ASSERT_FALSE(bar->isVisible());

    cover->setCovering(false);
    QVariantAnimation* fade =
        cover->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    fade->pause();
    QEvent frame(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&host, &frame);
    ASSERT_TRUE(cover->showsPictureBeneath());
    EXPECT_TRUE(bar->isVisible()) << "the picture was taken before the scroll bar was placed";
    const int contentPaints = content->paints;
    EXPECT_GE(contentPaints, 1);
    // The bar's own turn comes and the fade goes on: the picture stands.
    drainEvents();
    for (const int ms : {100, 200, 300}) {
        fade->setCurrentTime(ms);
        QCoreApplication::sendEvent(&host, &frame);
        drainEvents();
    }
    EXPECT_EQ(content->paints, contentPaints) << "the window beneath was drawn again for the fade";
    EXPECT_TRUE(cover->showsPictureBeneath());
}

}  // namespace
}  // namespace tambrel::widgets
