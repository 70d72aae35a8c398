#include "widgets/focus_ring.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <memory>

#include "shell/color.h"
#include "shell/theme_data.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/timeline_tool_button.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

// A control that takes focus and paints no ring of its own, as the deck's cards do.
class PlainCard : public QWidget {
public:
    explicit PlainCard(QWidget* parent) : QWidget(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(120, 160);
    }
};

double luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct LookCase {
    const char* name;
    shell::ThemeSlot slot;
};
constexpr LookCase kLooks[] = {{"Light", shell::ThemeSlot::Light},
                               {"Dark", shell::ThemeSlot::Dark},
                               {"HighContrastLight", shell::ThemeSlot::HighContrastLight},
                               {"HighContrastDark", shell::ThemeSlot::HighContrastDark}};

class FocusRingTest : public ::testing::TestWithParam<LookCase> {
protected:
    void SetUp() override {
        m_before = currentThemeData();
        setCurrentThemeData(shell::themeDataForLook(shell::basePaletteFor(GetParam().slot)));
        window = std::make_unique<QWidget>();
        window->resize(480, 400);
        setSurfaceRole(window.get(), SurfaceRole::Background);
        auto* column = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        column->addWidget(field);
        auto* area = new QScrollArea(window.get());
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus);
        auto* page = new QWidget;
        auto* cards = new QVBoxLayout(page);
        first = new PlainCard(page);
        second = new PlainCard(page);
        cards->addWidget(first);
        cards->addWidget(second);
        cards->addSpacing(600);
        area->setWidget(page);
        column->addWidget(area, 1);
        applyThemeData(*window, currentThemeData());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        field->setFocus(Qt::MouseFocusReason);
        drainEvents();
    }
    void TearDown() override {
        window.reset();
        setCurrentThemeData(m_before);
    }
    FocusRing* ring() const { return window->findChild<FocusRing*>(); }
    static void tab(QWidget* from) { QTest::keyClick(from, Qt::Key_Tab); }

    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    PlainCard* first = nullptr;
    PlainCard* second = nullptr;

private:
    shell::ThemeData m_before;
};

// Tab onto a card: a ring is drawn around it, over the window, in colours that stand out from
// what lies behind it; the pixels just outside the card differ from the background there.
TEST_P(FocusRingTest, TabShowsARingAroundACardThatStandsOutFromItsBackground) {
    ASSERT_NE(ring(), nullptr);
    EXPECT_FALSE(ring()->isVisible()) << "a focused text field shows its caret, not a ring";
    tab(field);
    ASSERT_EQ(QApplication::focusWidget(), first);
    drainEvents();
    ASSERT_EQ(ring()->target(), first);
    ASSERT_TRUE(ring()->isVisible());
    const QRect card(first->mapTo(window.get(), QPoint(0, 0)), first->size());
    EXPECT_TRUE(ring()->geometry().contains(card.adjusted(-FocusRing::kOutset, -FocusRing::kOutset,
                                                          FocusRing::kOutset, FocusRing::kOutset)));

    const QImage without = [&] {
        ring()->hide();
        QImage image = window->grab().toImage();
        ring()->show();
        return image;
    }();
    const QImage with = window->grab().toImage();
    const double dpr = with.devicePixelRatio();
    // The best contrast the ring reaches against the background along the card's left side.
    double best = 1;
    for (int dx = 1; dx <= FocusRing::kOutset + FocusRing::kWidth; ++dx) {
        const QPoint at((card.left() - dx) * dpr, card.center().y() * dpr);
        best = std::max(best, contrast(with.pixelColor(at), without.pixelColor(at)));
    }
    EXPECT_GE(best, 3.0) << GetParam().name;

    // The ring moves on with the focus, and follows its card when the page scrolls.
    tab(first);
    ASSERT_EQ(QApplication::focusWidget(), second);
    drainEvents();
    EXPECT_EQ(ring()->target(), second);
    const QRect next(second->mapTo(window.get(), QPoint(0, 0)), second->size());
    EXPECT_TRUE(ring()->geometry().intersects(next));
}

TEST_P(FocusRingTest, APointerPressTakesTheRingAwayAndTheLooksOwnRingsAreLeftAlone) {
    tab(field);
    drainEvents();
    ASSERT_TRUE(ring()->isVisible());
    QTest::mouseClick(second, Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(ring()->isVisible());
    EXPECT_EQ(ring()->target(), nullptr);

    auto* button = new QPushButton(QStringLiteral("Save"), window.get());
    setButtonRole(button, ButtonRole::Filled);
    button->show();
    button->setFocus(Qt::TabFocusReason);
    drainEvents();
    EXPECT_EQ(ring()->target(), nullptr) << "the look's buttons draw their own focus border";
}

// How many pixels of two pictures of one place differ by 3:1 at least.
int changedAtThreeToOne(const QImage& before, const QImage& after) {
    int changed = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0) ++changed;
        }
    }
    return changed;
}

// A button of each of the look's roles, given the focus by Tab on each surface it is laid on (a
// tip's raised band, a card, a dialog), shows it: what the window shows of it and around it
// changes by 3:1 over at least a line along half its edges. The high-contrast looks' focus colour
// is their raised surface, in which the look's focus border did not show on any surface.
TEST_P(FocusRingTest, EveryButtonRoleShowsTheFocusOnEverySurface) {
    struct Role {
        const char* name;
        ButtonRole role;
        bool tool;
        bool checked;
    };
    const Role roles[] = {{"text", ButtonRole::Text, false, false},
                          {"danger", ButtonRole::Danger, false, false},
                          {"outlined", ButtonRole::Outlined, false, false},
                          {"outlined, chosen", ButtonRole::Outlined, false, true},
                          {"outlined tool", ButtonRole::Outlined, true, false},
                          {"icon", ButtonRole::Icon, true, false}};
    const std::pair<const char*, SurfaceRole> surfaces[] = {{"background", SurfaceRole::Background},
                                                            {"raised", SurfaceRole::Raised},
                                                            {"card", SurfaceRole::Card},
                                                            {"dialog", SurfaceRole::Dialog}};
    for (const auto& [surfaceName, surface] : surfaces) {
        auto* band = new QWidget(window.get());
        setSurfaceRole(band, surface);
        band->setGeometry(0, 0, 480, 120);
        for (const Role& r : roles) {
            SCOPED_TRACE(std::string(surfaceName) + ", " + r.name);
            QAbstractButton* button = nullptr;
            if (r.tool) {
                auto* tool = new QToolButton(band);
                tool->setText(QStringLiteral("Vim"));
                tool->setIcon(QIcon());
                button = tool;
            } else {
                button = new QPushButton(QStringLiteral("Got it"), band);
            }
            setButtonRole(button, r.role);
            button->setCheckable(r.checked);
            button->setChecked(r.checked);
            button->setGeometry(40, 30, 120, 44);
            band->show();
            button->show();
            field->setFocus(Qt::MouseFocusReason);
            drainEvents();
            const QRect around = QRect(button->mapTo(window.get(), QPoint(0, 0)), button->size())
                                     .adjusted(-5, -5, 5, 5);
            const QImage before = window->grab(around).toImage();
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const QImage after = window->grab(around).toImage();
            EXPECT_GE(changedAtThreeToOne(before, after), button->width() + button->height());
            delete button;
        }
        delete band;
    }
}

// A switch and a timeline's round tool button show the focus as the window's ring around them,
// which stands out on any surface in every look (their own edges in the accent did not).
TEST_P(FocusRingTest, ASwitchAndAToolButtonTakeTheWindowsRing) {
    auto* toggle = new SwitchToggle(window.get());
    auto* tool = new TimelineToolButton(IconKind::Fullscreen, QStringLiteral("Full screen"), {},
                                        std::nullopt, window.get());
    toggle->move(20, 20);
    tool->move(120, 20);
    for (QWidget* control : {static_cast<QWidget*>(toggle), static_cast<QWidget*>(tool)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->show();
        field->setFocus(Qt::MouseFocusReason);
        drainEvents();
        control->setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_EQ(ring()->target(), control);
        EXPECT_TRUE(ring()->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, FocusRingTest, ::testing::ValuesIn(kLooks),
                         tambrel::testing::ByCaseName());

SnackBarDef message(const QString& text) {
    SnackBarDef def;
    def.text = text;
    return def;
}

// A snack bar floats above the controls marked to stay clear of it, and sits at the bottom when
// none is in its way.
TEST(SnackBarPlacement, FloatsAboveTheButtonsItMustNotCover) {
    testing::FakeClock clock;
    QWidget window;
    window.resize(600, 500);
    auto* done = new QPushButton(QStringLiteral("DONE"), &window);
    done->setGeometry(20, 440, 560, 44);
    SnackBarHost host(&window, clock);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    host.show(message(QStringLiteral("Something to say")));
    ASSERT_NE(host.current(), nullptr);
    EXPECT_TRUE(host.current()->geometry().intersects(done->geometry()))
        << "unmarked, the button is not looked after";

    keepClearOfSnackBar(done);
    host.show(
        message(QStringLiteral("Create failed: a long reason that wraps over more than "
                               "one line of the bar, so the bar is taller than one line")));
    const QRect bar = host.current()->geometry();
    EXPECT_FALSE(bar.intersects(done->geometry()));
    EXPECT_LT(bar.bottom(), done->geometry().top());
    EXPECT_GE(bar.top(), 0);

    done->hide();
    host.show(message(QStringLiteral("Again")));
    EXPECT_EQ(host.current()->geometry().bottom(), window.height() - 12 - 1);
}

}  // namespace
}  // namespace tambrel::widgets
