/*
 * Puts the rich text view in a real window whose outside services are fakes, then reads back its
 * document, its painted pixels and the effects of mouse clicks. Most tests follow one path: choose
 * a flavour through the preferences, set a text, let the event loop settle, then compare the
 * result. Taps are observed at their far ends: the member callback, the router's location, the
 * snack bar and the addresses handed to the platform. The window must carry its container and
 * router before it is shown, since the view looks for its container at that moment. A second,
 * smaller fixture calls the link function directly from a plain widget.
 */
#include "richtext/ui/rich_text_view.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QTextBlock>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "images/image_store_providers.h"
#include "shell/internal_links.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::richtext::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Encodes a plain red picture in memory. PNG keeps colours exactly, so a test can compare a drawn
// pixel with pure red to know that this picture, and not a placeholder, is on screen.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// Receives the addresses handed to the platform.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QString> urls;
public slots:
    // QDesktopServices calls this by its name, given as the string "open", so it has to stay a
    // slot that takes one QUrl; renaming it means changing both fixtures.
    void open(const QUrl& url) { urls.push_back(url.toString()); }
};

// The last two are schemes the view must refuse. They are caught as well, so that a wrongly
// forwarded address shows up in the recorded list instead of reaching the real platform.
constexpr const char* kSchemes[] = {"http", "https", "mailto", "file", "javascript"};

// A view in a window on a router, with a snack-bar host, the device preferences, an active
// system whose PluralKit id is "pkA", an empty image store and a fake picture download.
class RichTextViewTest : public ::testing::Test {
protected:
    // The order matters: the container is built from the preferences and the image store, and the
    // window needs both container and router attached before the view in it is shown.
    void SetUp() override {
        prefs.open();
        images = std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
        graph::SystemProfile profile;
        profile.pkSystemId = "pkA";
        RichTextPictureFetch fetch =
            [this](std::string url) -> QCoro::Task<std::optional<std::string>> {
            // Recorded before the answer is chosen, so downloads that yield nothing are listed
            // too, in the order they were asked for.
            fetched.push_back(url);
            std::optional<std::string> bytes;
            // One address has a picture, twice as wide as high so that scaling can be checked by
            // its ratio. Any other address gives no bytes, which the view has to treat as a failed
            // picture.
            if (url == "https://pics.example/ok.png") bytes = pngBytes(80, 40);
            co_return bytes;
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::systemProvider.overrideWithValue(std::optional(profile)),
            images::viewImageStoreProvider.overrideWithValue(images->defaultStore()),
            richTextPictureFetchProvider.overrideWithValue(fetch)});
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        window = std::make_unique<QWidget>();
        window->resize(480, 640);
        ::tambrel::ui::setContainerOf(window.get(), container.get());
        widgets::markRouterHost(window.get(), *router);
        snacks = new widgets::SnackBarHost(window.get(), clock);
        auto* column = new QVBoxLayout(window.get());
        // Made without a parent; adding it to the layout makes the window its parent. That gives
        // the view its path of ancestors to the container and leaves the window to delete it.
        view = new RichTextView;
        column->addWidget(view);
        // The stretch takes up the spare height of the 640 pixel window, so the view is not pulled
        // taller than its text.
        column->addStretch(1);
        graph::Member ada;
        ada.id = "m1";
        // Lower case on purpose for the mention row that writes "@Ada": it must still find this
        // member.
        ada.name = "ada";
        view->setMembers({ada});
        window->show();
        drainEvents();
        for (const char* scheme : kSchemes) {
            // These handlers belong to the whole process, not to this window, so each one set here
            // has to be unset in TearDown.
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    // Handlers go first because they point at the catcher inside this fixture. The window goes
    // before the container because the view keeps a plain pointer to it. After that `view` and
    // `snacks` must not be used.
    void TearDown() override {
        for (const char* scheme : kSchemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        window.reset();
        container.reset();
        drainEvents();
        prefs.flush();
    }

    // Changes the flavour through the preference the view follows, not on the view itself, and
    // fails the test when the write is refused. On return the view has had time to rebuild.
    void setFlavor(MarkdownFlavor flavor) {
        EXPECT_TRUE(runTask(container->notifier(markdownFlavorProvider).set(flavor)));
        settle();
    }
    // Runs four rounds because the work of one round can queue more for the next, such as a
    // rebuild that starts a fetch. The fake clock moves 4 x 50 = 200 ms in all; it drives the
    // snack-bar host, while Qt's own timers keep real time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    // Gives an empty string when no bar is up, so an empty `snack` in the case tables means that
    // no message may appear.
    QString snackText() {
        widgets::AppSnackBar* bar = snacks->current();
        return bar ? bar->definition().text : QString();
    }
    // Clicks the middle of the last run that carries a link.
    void clickLastLink() {
        QTextDocument* doc = view->document();
        int at = -1;
        // Each later link overwrites `at`, so the last one in document order wins. A run at
        // position 3 with length 4 gives 3 + 4 / 2 = 5, a place well inside it.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().isAnchor()) at = f.position() + f.length() / 2;
            }
        }
        // A fatal check ends this helper but not the test that called it, so the caller's own
        // checks still run after a text without a link.
        ASSERT_GE(at, 0) << "no link in " << view->text().toStdString();
        QTextCursor cursor(doc);
        cursor.setPosition(at);
        // cursorRect answers in viewport coordinates, which is why the click is sent to the
        // viewport and not to the view.
        const QPoint point = view->cursorRect(cursor).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
        drainEvents();
    }
    // The name must match the source as written in the text, with its size suffix. An unknown
    // resource comes back as a null image, whose height is 0.
    QImage pictureNamed(const QString& name) {
        return view->document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    }

    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    std::unique_ptr<state::Container> container;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* snacks = nullptr;
    RichTextView* view = nullptr;
    UrlCatcher catcher;
    std::vector<std::string> fetched;
};

TEST_F(RichTextViewTest, FollowsTheFlavourAtOnce) {
    view->setText(QStringLiteral("a __b__ c"));
    settle();
    EXPECT_EQ(view->flavor(), MarkdownFlavor::SimplyPlural);
    // Searches the first paragraph for a run that reads exactly "b"; the answer is also false when
    // there is no such run.
    const auto underlinedB = [&] {
        for (auto it = view->document()->begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().text() == QStringLiteral("b")) {
                return it.fragment().charFormat().fontUnderline();
            }
        }
        return false;
    };
    EXPECT_TRUE(underlinedB());
    // The text is not set again, so the view has to rebuild by itself when the preference changes.
    // In CommonMark the double underscores mean bold, not underline.
    setFlavor(MarkdownFlavor::CommonMark);
    EXPECT_EQ(view->flavor(), MarkdownFlavor::CommonMark);
    EXPECT_FALSE(underlinedB());
    setFlavor(MarkdownFlavor::Mfm);
    EXPECT_EQ(view->flavor(), MarkdownFlavor::Mfm);
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("a b c"));
    // The view is as tall as its text.
    EXPECT_GT(view->height(), 0);
    EXPECT_LT(view->height(), 80);
}

TEST_F(RichTextViewTest, TapsGoWhereTheySay) {
    // Flavour, text and callback are the input; the rest is what the tap must leave behind. At
    // most one of the four results differs from its resting state ("/" for the location, empty for
    // the others), and refused links leave all four at rest.
    struct Case {
        MarkdownFlavor flavor;
        const char* text;
        bool callback;
        std::vector<std::string> members;
        std::string location;
        QString snack;
        std::vector<QString> urls;
    } cases[] = {
        {MarkdownFlavor::Gfm, "chip tambrel:///members/m1", true, {"m1"}, "/", {}, {}},
        {MarkdownFlavor::Gfm, "chip tambrel:///members/m1", false, {}, "/member/m1", {}, {}},
        {MarkdownFlavor::Gfm, "<tambrel:///members/m1>", true, {"m1"}, "/", {}, {}},
        {MarkdownFlavor::Gfm, "<tambrel:///tags/t1>", true, {}, "/tag/t1", {}, {}},
        {MarkdownFlavor::Gfm, "<tambrel://pkA/members/m2>", true, {"m2"}, "/", {}, {}},
        {MarkdownFlavor::Gfm,
         "<tambrel://other/members/m1>",
         true,
         {},
         "/",
         QString::fromUtf8(shell::kLinkIntoOtherSystem.data()),
         {}},
        {MarkdownFlavor::CommonMark,
         "<tambrel:///front-events/f1>",
         true,
         {},
         "/",
         QString::fromUtf8(shell::kLinkCannotOpen.data()),
         {}},
        {MarkdownFlavor::SimplyPlural, "[m](member:m7)", true, {"m7"}, "/", {}, {}},
        {MarkdownFlavor::SimplyPlural,
         "see https://e.com/a.",
         true,
         {},
         "/",
         {},
         {QStringLiteral("https://e.com/a")}},
        {MarkdownFlavor::Gfm, "[x](javascript:alert(1))", true, {}, "/", {}, {}},
        {MarkdownFlavor::Gfm, "[x](file:///etc/passwd)", true, {}, "/", {}, {}},
        {MarkdownFlavor::Mfm, "hi @Ada", true, {"m1"}, "/", {}, {}},
        {MarkdownFlavor::Mfm, "[Ada](tambrel:///members/m1)", false, {}, "/member/m1", {}, {}},
        {MarkdownFlavor::Mfm,
         "<https://e.com/m>",
         true,
         {},
         "/",
         {},
         {QStringLiteral("https://e.com/m")}},
        // In MFM a link that cannot be opened says nothing.
        {MarkdownFlavor::Mfm, "[x](tambrel://other/members/m1)", true, {}, "/", {}, {}},
    };
    for (const auto& c : cases) {
        setFlavor(c.flavor);
        // One view, router and snack bar serve all rows, so what the previous row left behind is
        // cleared before the next tap.
        router->go("/");
        snacks->hideCurrent();
        catcher.urls.clear();
        // The callback holds a reference to this row's list, so the next row has to replace the
        // callback before it taps anything.
        std::vector<std::string> members;
        view->setOnMemberTap(c.callback ? MemberTapCallback([&members](const std::string& id) {
            members.push_back(id);
        })
                                        : MemberTapCallback());
        view->setText(QString::fromUtf8(c.text));
        settle();
        // A chip that cannot be opened carries no link at all.
        if (view->links().empty()) {
            // Without a tappable run there is nothing to click, and clickLastLink would fail. Such
            // a row passes when it expected neither a member nor a message.
            EXPECT_TRUE(c.members.empty() && c.snack.isEmpty()) << c.text;
            continue;
        }
        clickLastLink();
        EXPECT_EQ(members, c.members) << c.text;
        EXPECT_EQ(router->location(), c.location) << c.text;
        EXPECT_EQ(snackText(), c.snack) << c.text;
        EXPECT_EQ(catcher.urls, c.urls) << c.text;
    }
}

TEST_F(RichTextViewTest, OneTapRevealsEveryBlurredRun) {
    setFlavor(MarkdownFlavor::Mfm);
    view->setText(QStringLiteral("$[blur one] and $[blur two]"));
    settle();
    EXPECT_TRUE(view->blurred());
    // The hidden text is drawn through the blur: ink, but no fully opaque glyph pixel.
    const auto inkAround = [&](int* opaque) {
        // Renders onto a transparent image, so any pixel with some alpha was painted by the view.
        QImage shot(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        view->viewport()->render(&shot);
        int ink = 0;
        *opaque = 0;
        // A new cursor stands at position 0, so the sampled strip covers the start of the first
        // blurred run: 20 pixels to the right, and 4 above and below the line. It is clamped to
        // the image in the loops.
        const QRect first = view->cursorRect(QTextCursor(view->document())).adjusted(0, -4, 20, 4);
        for (int y = std::max(0, first.top()); y < std::min(shot.height(), first.bottom()); ++y) {
            for (int x = std::max(0, first.left()); x < std::min(shot.width(), first.right());
                 ++x) {
                const int a = shot.pixelColor(x, y).alpha();
                if (a > 0) ++ink;
                if (a == 255) ++*opaque;
            }
        }
        return ink;
    };
    int opaque = 0;
    EXPECT_GT(inkAround(&opaque), 0);
    EXPECT_EQ(opaque, 0);
    // The click lands on the second run while the ink is sampled at the first, which proves that
    // one tap uncovers both.
    clickLastLink();
    EXPECT_FALSE(view->blurred());
    EXPECT_GT(inkAround(&opaque), 0);
    EXPECT_GT(opaque, 0);
    // No run may keep a fully transparent text colour once revealed, or it would stay invisible
    // without the blur.
    for (auto it = view->document()->begin().begin(); !it.atEnd(); ++it) {
        EXPECT_NE(it.fragment().charFormat().foreground().color().alpha(), 0)
            << it.fragment().text().toStdString();
    }
    // The runs stay tappable after the reveal, and a second tap hides them again.
    clickLastLink();
    EXPECT_TRUE(view->blurred());
}

TEST_F(RichTextViewTest, MovingFunctionsRunWhileShownUnlessMotionIsReduced) {
    setFlavor(MarkdownFlavor::Mfm);
    // Turned and mirrored text that stands still needs no frames, so the timer must stay off for
    // it.
    view->setText(QStringLiteral("$[rotate.deg=30 still] $[flip mirrored]"));
    settle();
    EXPECT_FALSE(view->animating());
    view->setText(QStringLiteral("a $[spin round] b"));
    settle();
    EXPECT_TRUE(view->animating());
    window->hide();
    // Checked without running the event loop: hiding the window must stop the timer at once, not
    // on a later turn.
    EXPECT_FALSE(view->animating());
    window->show();
    drainEvents();
    EXPECT_TRUE(view->animating());

    // Set before the text, so that the rebuild for the new text already sees the reduced motion.
    widgets::lookNotifier().setReducedMotion(true);
    view->setText(QStringLiteral("a $[jelly soft] b"));
    settle();
    EXPECT_FALSE(view->animating());
    // This setting is reached through a free function and not through the fixture's container, so
    // it is put back for the tests that run later.
    widgets::lookNotifier().setReducedMotion(false);
}

TEST_F(RichTextViewTest, MovedContentIsDrawnAndTappedWhereItShows) {
    setFlavor(MarkdownFlavor::Mfm);
    std::vector<std::string> opened;
    view->setOnMemberTap([&](const std::string& id) { opened.push_back(id); });
    view->setText(QStringLiteral("$[position.x=4 @ada]"));
    settle();
    QTextCursor cursor(view->document());
    // A cursor reports the format of the character before it, so position 2 gives both a place and
    // a format inside the mention.
    cursor.setPosition(2);
    const QRect laidOut = view->cursorRect(cursor);
    const int fontSize = cursor.charFormat().intProperty(QTextFormat::FontPixelSize);
    // With a font size of 0 the shown place would equal the laid-out one and the test would
    // compare a spot with itself.
    ASSERT_GT(fontSize, 0);
    // At a font size of 16 the content shows 4 x 16 = 64 pixels to the right of its place in the
    // layout.
    const QPoint shown = laidOut.center() + QPoint(4 * fontSize, 0);

    const auto inkNear = [&](QPoint at) {
        QImage shot(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        view->viewport()->render(&shot);
        int ink = 0;
        // The sampled box is two font sizes wide and one high. The two places lie four font sizes
        // apart, so their boxes cannot overlap.
        for (int y = at.y() - fontSize / 2; y < at.y() + fontSize / 2; ++y) {
            for (int x = at.x() - fontSize; x < at.x() + fontSize; ++x) {
                if (shot.rect().contains(x, y) && shot.pixelColor(x, y).alpha() > 0) ++ink;
            }
        }
        return ink;
    };
    // The text leaves its place empty and shows four font sizes to the right.
    EXPECT_EQ(inkNear(laidOut.center()), 0);
    EXPECT_GT(inkNear(shown), 0);

    // The layout has no link at this point. The tap opens the member only if the view maps the
    // point back through the move it drew.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, shown);
    drainEvents();
    EXPECT_EQ(opened, std::vector<std::string>{"m1"});
}

TEST_F(RichTextViewTest, CodeBlocksAreFramedWhole) {
    struct Case {
        MarkdownFlavor flavor;
        const char* text;
    } cases[] = {
        {MarkdownFlavor::Gfm, "before\n\n```\none\ntwo\nthree\n```\n\nafter"},
        {MarkdownFlavor::Mfm, "before\n```\none\ntwo\nthree\n```\nafter"},
    };
    for (const auto& c : cases) {
        setFlavor(c.flavor);
        view->setText(QString::fromUtf8(c.text));
        settle();
        const std::vector<QRectF> frames = view->codeBlockFrames();
        // Three lines of code must give one frame, not one per line. The check is fatal because
        // the lines below index the first frame.
        ASSERT_EQ(frames.size(), 1u) << c.text;
        const QString plain = view->document()->toPlainText();
        const auto rectOf = [&](const char* word) {
            QTextCursor cursor(view->document());
            // Plain text holds one character per document position, paragraph ends included, so an
            // index in it can be used as a cursor position.
            cursor.setPosition(plain.indexOf(QString::fromLatin1(word)));
            return QRectF(view->cursorRect(cursor));
        };
        // Every line of the code inside one frame that runs to the text's right edge; the
        // text around it outside.
        for (const char* line : {"one", "two", "three"}) {
            EXPECT_TRUE(frames[0].contains(rectOf(line).center())) << line;
        }
        EXPECT_FALSE(frames[0].contains(rectOf("before").center()));
        EXPECT_FALSE(frames[0].contains(rectOf("after").center()));
        EXPECT_NEAR(frames[0].right(), view->viewport()->width(), 2) << c.text;
        EXPECT_LT(frames[0].left(), rectOf("one").left());
    }
}

TEST_F(RichTextViewTest, RubyReadingIsDrawnAboveItsBase) {
    setFlavor(MarkdownFlavor::Mfm);
    // Counts painted pixels in the first 60 columns between the top of the view and the top of the
    // base text's line, where nothing but a reading should be drawn.
    const auto inkAboveBase = [&](const QString& text) {
        view->setText(text);
        settle();
        QImage shot(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        view->viewport()->render(&shot);
        QTextCursor cursor(view->document());
        cursor.setPosition(1);
        const QRect base = view->cursorRect(cursor);
        int ink = 0;
        for (int y = 0; y < base.top(); ++y) {
            for (int x = 0; x < 60; ++x) ink += shot.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        }
        return ink;
    };
    EXPECT_GT(inkAboveBase(QStringLiteral("$[ruby AB reading]")), 0);
    // The counter-check: without a reading the same area stays empty, so the ink found before
    // cannot come from the base letters.
    EXPECT_EQ(inkAboveBase(QStringLiteral("$[ruby AB]")), 0);
}

TEST_F(RichTextViewTest, BorderKeepsItsPaddingAroundTheText) {
    setFlavor(MarkdownFlavor::Mfm);
    struct Case {
        const char* style;
        int width;
        // The inset does not grow evenly with the width: solid at 6 expects 6, double at 9 expects
        // 12 and dashed at 4 expects 6.
        double inset;  // frame and padding between the frame's outer edge and the text
    } cases[] = {
        {"solid", 6, 6}, {"double", 9, 12}, {"groove", 8, 12}, {"ridge", 8, 12}, {"dashed", 4, 6},
    };
    // Accepts shades near the requested red, so that softened edges still count as frame while
    // text in another colour does not.
    const auto isFrame = [](const QColor& c) {
        return c.alpha() > 0 && c.red() > 200 && c.green() < 100 && c.blue() < 100;
    };
    for (const auto& c : cases) {
        view->setText(QStringLiteral("$[border.style=%1,width=%2,color=f00 hi]")
                          .arg(QString::fromLatin1(c.style))
                          .arg(c.width));
        settle();
        QImage shot(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        view->viewport()->render(&shot);
        const auto rectAt = [&](int position) {
            QTextCursor cursor(view->document());
            cursor.setPosition(position);
            return view->cursorRect(cursor);
        };
        // The document holds the room before the run, the run "hi" and the room after it.
        const QRect frameStart = rectAt(0);
        const QRect textStart = rectAt(1);
        const QRect textEnd = rectAt(3);
        // Position 0 is the room before the run, 1 to 3 span "hi", and 4 is the end. For the
        // double frame the text must start 12 pixels after position 0 and the end must lie 12
        // pixels after position 3, give or take one.
        EXPECT_NEAR(textStart.left() - frameStart.left(), c.inset, 1) << c.style;
        EXPECT_NEAR(rectAt(4).left() - textEnd.left(), c.inset, 1) << c.style;
        // Up and down the frame stays clear of the text's line, drawn above and below it.
        int onText = 0;
        int above = 0;
        int below = 0;
        // Leaves out a pixel at each end, so that the upright sides of the frame are not mistaken
        // for its top or bottom edge.
        for (int x = textStart.left() + 1; x < textEnd.left() - 1; ++x) {
            for (int y = 0; y < shot.height(); ++y) {
                if (!isFrame(shot.pixelColor(x, y))) continue;
                if (y >= textStart.top() && y <= textStart.bottom()) ++onText;
                if (y < textStart.top()) ++above;
                if (y > textStart.bottom()) ++below;
                // The view is as tall as its text, frame included.
                EXPECT_LT(y, view->heightForWidth(view->width())) << c.style;
            }
        }
        EXPECT_EQ(onText, 0) << c.style;
        EXPECT_GT(above, 0) << c.style;
        EXPECT_GT(below, 0) << c.style;
    }
}

TEST_F(RichTextViewTest, AnOpenableChipLightsItsTapAreaUnderThePointer) {
    view->setText(QStringLiteral("see tambrel:///members/m1 and tambrel://other/members/m2 end"));
    settle();
    // The text has two chips, but the one into another system cannot be opened and gets no entry,
    // so the member's chip has index 0.
    ASSERT_EQ(view->links().size(), 1u);
    const std::vector<QRectF> chip = view->linkBounds(0);
    // There is a box per laid-out line, so one box also confirms that the chip was not wrapped.
    ASSERT_EQ(chip.size(), 1u);
    const QString plain = view->document()->toPlainText();
    const auto pointAt = [&](const QString& word) {
        QTextCursor cursor(view->document());
        // One past the start of the word, so the point lies inside it and not on its edge.
        cursor.setPosition(plain.indexOf(word) + 1);
        return view->cursorRect(cursor).center();
    };
    // The chip's box holds its dot and its label, and nothing after it.
    EXPECT_TRUE(chip[0].contains(pointAt(QStringLiteral("ada"))));
    EXPECT_TRUE(chip[0].contains(pointAt(QString(QChar::ObjectReplacementCharacter))));
    EXPECT_FALSE(chip[0].contains(pointAt(QStringLiteral("and"))));

    QTest::mouseMove(view->viewport(), pointAt(QStringLiteral("ada")));
    drainEvents();
    EXPECT_EQ(view->hoveredChip(), 0);
    // A chip that cannot open does not light.
    QTest::mouseMove(view->viewport(), pointAt(QStringLiteral("@m2")));
    drainEvents();
    EXPECT_EQ(view->hoveredChip(), -1);
    // Goes back onto the chip first, so that the last check sees the light go out and not merely
    // stay out.
    QTest::mouseMove(view->viewport(), pointAt(QStringLiteral("ada")));
    drainEvents();
    QTest::mouseMove(view->viewport(), pointAt(QStringLiteral("end")));
    drainEvents();
    EXPECT_EQ(view->hoveredChip(), -1);
}

TEST_F(RichTextViewTest, PicturesOnlyFromTheStoreAndHttps) {
    // Covers a sized and an unsized form of one good address, a failing download, two refused
    // schemes and an unknown stored picture. They are checked first while loading and again once
    // settled.
    view->setText(
        QStringLiteral("![](https://pics.example/ok.png#40x30) ![](https://pics.example/gone.png) "
                       "![](file:///etc/hosts) ![](http://pics.example/ok.png) ![](asset:nowhere) "
                       "![](https://pics.example/ok.png)"));
    // While a download runs the picture holds its place with the loading frame.
    EXPECT_EQ(pictureNamed(QStringLiteral("https://pics.example/gone.png")).height(), 120 + 16);
    settle();
    // The size suffix is cut off before the download, and the two written forms of the same
    // address are fetched separately. The file, plain http and stored sources never reach the
    // download.
    EXPECT_EQ(fetched, (std::vector<std::string>{"https://pics.example/ok.png",
                                                 "https://pics.example/gone.png",
                                                 "https://pics.example/ok.png"}));
    // With a size the picture is drawn at it (plus its margin above and below).
    EXPECT_EQ(pictureNamed(QStringLiteral("https://pics.example/ok.png#40x30")).size(),
              QSize(40, 30 + 16));
    // Without one a web picture takes the available width, its aspect kept.
    const QImage wide = pictureNamed(QStringLiteral("https://pics.example/ok.png"));
    // The picture itself is 80 wide, so a width above 300 shows that it was stretched to the text
    // and not drawn at its own size.
    EXPECT_GT(wide.width(), 300);
    // Without the 16 pixels of margin the 80 x 40 picture keeps its ratio: a width of 440 goes
    // with a height of 220, within one pixel of rounding.
    EXPECT_NEAR(wide.height() - 16, wide.width() / 2, 1);
    // Failed and refused pictures show the missing frame, 120 high.
    for (const char* name : {"https://pics.example/gone.png", "file:///etc/hosts",
                             "http://pics.example/ok.png", "asset:nowhere"}) {
        // This is the height of the loading frame as well, so the text around a picture does not
        // jump when its download fails.
        EXPECT_EQ(pictureNamed(QString::fromUtf8(name)).height(), 120 + 16) << name;
    }
}

TEST_F(RichTextViewTest, StoredPictureAppearsWhenItReachesTheStore) {
    view->setText(QStringLiteral("![](asset:img1#50x50)"));
    settle();
    // Nothing is stored under this id yet, but the placeholder already takes the requested size,
    // so the layout stays put when the picture arrives.
    EXPECT_EQ(pictureNamed(QStringLiteral("asset:img1#50x50")).size(), QSize(50, 50 + 16));
    images::ImageAsset asset;
    asset.id = "img1";
    asset.ownerType = "member";
    asset.ownerId = "m1";
    asset.format = images::ImageFormat::Png;
    asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
    // The text is not set again: the view has to notice the new asset by following the store.
    runTask(images->defaultStore()->putAsset(asset, pngBytes(10, 20)));
    // The picture is read and decoded on a worker: wait for it, within a bound.
    const auto shownNow = [&] { return pictureNamed(QStringLiteral("asset:img1#50x50")); };
    // The worker runs in real time, which the fake clock cannot hurry, so this polls for up to ten
    // seconds and settles the event loop on each try.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shownNow().pixelColor(25, 8 + 25) == QColor(Qt::red);
        },
        10000));
    // The stored picture fitted inside 50 x 50: 25 wide, 50 high, centred.
    const QImage shown = shownNow();
    EXPECT_EQ(shown.size(), QSize(50, 50 + 16));
    // The 10 x 20 picture is scaled by 2.5 to 25 x 50 and covers about x 12 to 37 of the 50.
    // Column 25 is therefore red and column 5 is empty. The 8 skips the upper half of the margin.
    EXPECT_EQ(shown.pixelColor(25, 8 + 25), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(5, 8 + 25).alpha(), 0);
}

TEST(RichTextViewAlone, ShowsItsTextWithoutWhatItFollows) {
    // A container with nothing set up (no preferences, no systems) and none at all.
    state::Container bare;
    // Declared after the container and so destroyed before it, together with the view inside.
    QWidget window;
    ::tambrel::ui::setContainerOf(&window, &bare);
    auto* view = new RichTextView(QStringLiteral("a ++b++\nc"), &window);
    QWidget loose;
    auto* alone = new RichTextView(QStringLiteral("a ++b++\nc"), &loose);
    window.show();
    loose.show();
    drainEvents();
    // Both views must fall back to the same flavour, in which "++" marks underlining and so does
    // not appear in the plain text, while the line break is kept.
    for (RichTextView* v : {view, alone}) {
        EXPECT_EQ(v->flavor(), MarkdownFlavor::SimplyPlural);
        EXPECT_EQ(v->document()->toPlainText(), QStringLiteral("a b\nc"));
    }
    ::tambrel::ui::setContainerOf(&window, nullptr);
}

// The link tap on its own, without a view: where each kind of link goes.
class OpenInternalLinkTest : public ::testing::Test {
protected:
    // There is no container and no rich text view here. The router and the snack-bar host are
    // attached to the window, and links are opened from a child widget that has to find them
    // through its ancestors.
    void SetUp() override {
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        window.resize(320, 240);
        widgets::markRouterHost(&window, *router);
        snacks = new widgets::SnackBarHost(&window, clock);
        page = new QWidget(&window);
        window.show();
        drainEvents();
        for (const char* scheme : kSchemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    void TearDown() override {
        for (const char* scheme : kSchemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QString snackText() {
        widgets::AppSnackBar* bar = snacks->current();
        return bar ? bar->definition().text : QString();
    }

    tambrel::testing::FakeClock clock;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    // Declared after the router and the clock, so it is destroyed before them, along with the
    // child page.
    QWidget window;
    widgets::SnackBarHost* snacks = nullptr;
    QWidget* page = nullptr;
    UrlCatcher catcher;
};

TEST_F(OpenInternalLinkTest, EachKindOfLinkGoesWhereItSays) {
    // Some rows pin down edge cases: "member:" passes an empty id on to the callback, and
    // "member:m1" without a callback does nothing, while a card link to the same member then opens
    // its page.
    struct Case {
        const char* target;
        bool callback;
        std::vector<std::string> members;
        std::string location;
        QString snack;
        std::vector<QString> urls;
    } cases[] = {
        {"member:m1", true, {"m1"}, "/", {}, {}},
        {"member:", true, {""}, "/", {}, {}},
        {"member:m1", false, {}, "/", {}, {}},
        {"tambrel:///members/m1", true, {"m1"}, "/", {}, {}},
        {"tambrel://here/members/m1", true, {"m1"}, "/", {}, {}},
        {"tambrel:///members/m1", false, {}, "/member/m1", {}, {}},
        {"tambrel:///tags/t1", true, {}, "/tag/t1", {}, {}},
        {"tambrel://elsewhere/members/m1",
         true,
         {},
         "/",
         QString::fromUtf8(shell::kLinkIntoOtherSystem.data()),
         {}},
        {"tambrel:///front-events/f1",
         true,
         {},
         "/",
         QString::fromUtf8(shell::kLinkCannotOpen.data()),
         {}},
        {"tambrel:nothing", true, {}, "/", {}, {}},
        {"https://example.com/a?b=c",
         true,
         {},
         "/",
         {},
         {QStringLiteral("https://example.com/a?b=c")}},
        {"mailto:a@example.com", true, {}, "/", {}, {QStringLiteral("mailto:a@example.com")}},
        {"javascript:alert(1)", true, {}, "/", {}, {}},
        {"file:///etc/passwd", true, {}, "/", {}, {}},
        {"", true, {}, "/", {}, {}},
    };
    for (const auto& c : cases) {
        router->go("/");
        snacks->hideCurrent();
        drainEvents();
        catcher.urls.clear();
        std::vector<std::string> members;
        MemberTapCallback callback;
        // Left empty when the row wants no callback; an empty function is how a caller says that
        // it has none.
        if (c.callback) callback = [&members](const std::string& id) { members.push_back(id); };
        // With "here" as the active system, a card link that names "here" counts as the reader's
        // own, just like one with no system, and "elsewhere" counts as foreign.
        openInternalLink(page, c.target, callback, "here");
        drainEvents();
        EXPECT_EQ(members, c.members) << c.target;
        EXPECT_EQ(router->location(), c.location) << c.target;
        EXPECT_EQ(snackText(), c.snack) << c.target;
        EXPECT_EQ(catcher.urls, c.urls) << c.target;
    }
    // A page on no router cannot open a card's page and says so.
    QWidget loose;
    auto* looseSnacks = new widgets::SnackBarHost(&loose, clock);
    // This widget has a snack-bar host but no router. The message is read right after the call,
    // without running the event loop, so it has to be up by the time the function returns.
    openInternalLink(&loose, "tambrel:///tags/t1", {}, "");
    ASSERT_NE(looseSnacks->current(), nullptr);
    EXPECT_EQ(looseSnacks->current()->definition().text,
              QString::fromUtf8(shell::kLinkCannotOpen.data()));
}

}  // namespace
}  // namespace tambrel::richtext::ui

#include "rich_text_view_test.moc"
