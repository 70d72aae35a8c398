#include "widgets/look.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFontDatabase>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "shell/skeleton.h"
#include "shell/theme_data.h"
#include "shell/theme_editor.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/look_style.h"
#include "widgets/shimmer_scope.h"

namespace tambrel::widgets {
namespace {

// Every test leaves the look it found.
class LookTest : public ::testing::Test {
protected:
    void TearDown() override { setCurrentThemeData(m_before); }

    const shell::ThemeData m_before = currentThemeData();
    const shell::ThemeData m_light =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light));
};

// A style's font starts at the first family the font database holds: the families the toolkit
// could not match before it are left out (they drew nothing, and each size and weight asked the
// platform about them again), the ones after it stay as fallbacks, and a list with no installed
// family stays whole, so the platform still picks for the first.
TEST_F(LookTest, AFontStartsAtItsFirstInstalledFamily) {
    const QStringList held = QFontDatabase::families();
    ASSERT_FALSE(held.isEmpty()) << "no font is installed";
    const std::string installed = held.front().toStdString();
    const std::string missing = "Tambrel Missing Sans 7c1e";
    const std::string alsoMissing = "Tambrel Missing Serif 52ad";
    ASSERT_FALSE(QFontDatabase::hasFamily(QString::fromStdString(missing)));
    ASSERT_FALSE(QFontDatabase::hasFamily(QString::fromStdString(alsoMissing)));
    struct Case {
        const char* name;
        std::string family;
        std::vector<std::string> fallbacks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"installed first", installed, {missing}, {installed, missing}},
        {"one missing ahead", missing, {installed, alsoMissing}, {installed, alsoMissing}},
        {"two missing ahead", missing, {alsoMissing, installed}, {installed}},
        {"none installed", missing, {alsoMissing}, {missing, alsoMissing}},
        {"platform font", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::TextStyle style;
        style.family = c.family;
        style.fallbacks = c.fallbacks;
        QStringList expected;
        for (const std::string& f : c.expected) expected << QString::fromStdString(f);
        const QFont font = fontFor(style);
        if (expected.isEmpty()) {
            EXPECT_EQ(font.families(), QFont().families());
        } else {
            EXPECT_EQ(font.families(), expected);
        }
    }
}

// Whether a family counts as installed is the font database's own answer for every name it
// could be asked: each family it lists, a family of several foundries by its bare name and
// with a foundry, the toolkit's generic names (listed, yet standing for other families), names
// in another case, and a name nothing holds. Names it lists are answered without asking the
// platform what they stand for, and must still agree.
TEST_F(LookTest, AFamilyIsHeldExactlyWhenTheFontDatabaseHasIt) {
    const QStringList listed = QFontDatabase::families();
    ASSERT_FALSE(listed.isEmpty()) << "no font is installed";
    QStringList names = listed;
    for (const QString& name : listed) {
        const qsizetype foundry = name.indexOf(QLatin1String(" ["));
        if (foundry > 0) names << name.left(foundry);
        names << name.toLower();
    }
    names << QStringLiteral("Serif") << QStringLiteral("Sans Serif") << QStringLiteral("Monospace")
          << QStringLiteral("sans-serif") << QStringLiteral("Tambrel Missing Sans 7c1e");
    const auto fallback = std::find_if(listed.cbegin(), listed.cend(), [](const QString& name) {
        return QFontDatabase::hasFamily(name);
    });
    ASSERT_NE(fallback, listed.cend()) << "no listed family is held";
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        if (name.compare(*fallback, Qt::CaseInsensitive) == 0) continue;
        shell::TextStyle style;
        style.family = name.toStdString();
        style.fallbacks = {fallback->toStdString()};
        const QStringList families = fontFor(style).families();
        ASSERT_FALSE(families.isEmpty());
        EXPECT_EQ(families.front() == name, QFontDatabase::hasFamily(name));
    }
}

// A painted label without a colour of its own takes its text role's colour and keeps it in
// step with the look: written in one look's text colour, a history row read as grey on the
// next look's background.
TEST_F(LookTest, APaintedLabelWithATextRoleFollowsTheLook) {
    const shell::ThemeData dark =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    setCurrentThemeData(m_light);
    QWidget window;
    applyThemeData(window, m_light);
    auto* label =
        new EmojiAwareText(QStringLiteral("create custom field"), {.color = QColor()}, &window);
    setTextRole(label, TextColorRole::Primary);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(label->inkColor(), toQColor(m_light.look.textPrimary));
    ASSERT_TRUE(setCurrentThemeData(dark));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->inkColor(), toQColor(dark.look.textPrimary));
}

// Selected text in a field or a list reads at 4.5:1 on the selection in every built-in look
// (the light look's own on-accent cream stood at 4.47:1 on its gold).
TEST_F(LookTest, SelectedTextReadsOnTheSelectionInEveryLook) {
    for (const shell::ThemeSlot slot : shell::kThemeSlots) {
        SCOPED_TRACE(std::string(shell::storageKey(slot)));
        const QPalette palette = paletteFor(shell::themeDataForLook(shell::basePaletteFor(slot)));
        EXPECT_GE(shell::contrastRatio(fromQColor(palette.color(QPalette::HighlightedText)),
                                       fromQColor(palette.color(QPalette::Highlight))),
                  4.5);
    }
}

TEST_F(LookTest, NotifierBelongsToTheApplicationObject) {
    LookNotifier& notifier = lookNotifier();
    EXPECT_EQ(notifier.parent(), QCoreApplication::instance());
    EXPECT_EQ(&lookNotifier(), &notifier);
    EXPECT_EQ(QCoreApplication::instance()->findChildren<LookNotifier*>().size(), 1);
}

// Reduced motion is a setting of the application's notifier, not of the process: the shimmer of
// a scope follows the notifier it finds through the application object.
TEST_F(LookTest, ReducedMotionIsTheNotifiersAndStillsTheShimmer) {
    QWidget owner;
    auto* scope = new ShimmerScope(&owner);
    ASSERT_FALSE(lookNotifier().reducedMotion());
    lookNotifier().setReducedMotion(true);
    EXPECT_TRUE(QCoreApplication::instance()->findChild<LookNotifier*>()->reducedMotion());
    EXPECT_DOUBLE_EQ(scope->phase(), shell::kStillShimmerPhase);
    lookNotifier().setReducedMotion(false);
}

// A skeleton shown while reduced motion is switched on stops moving once the look is announced,
// and moves again when motion is allowed back, without being hidden and shown.
TEST_F(LookTest, TheShimmerFollowsReducedMotionWhenTheLookIsAnnounced) {
    QWidget owner;
    auto* scope = new ShimmerScope(&owner);
    owner.show();
    EXPECT_TRUE(scope->isRunning());
    lookNotifier().setReducedMotion(true);
    emit lookNotifier().lookChanged();
    EXPECT_FALSE(scope->isRunning());
    EXPECT_DOUBLE_EQ(scope->phase(), shell::kStillShimmerPhase);
    lookNotifier().setReducedMotion(false);
    emit lookNotifier().lookChanged();
    EXPECT_TRUE(scope->isRunning());
    owner.hide();
    EXPECT_FALSE(scope->isRunning());
}

TEST_F(LookTest, OnlyDifferentDataIsInstalledAndAnnounced) {
    ASSERT_NE(m_before, m_light);
    QSignalSpy announced(&lookNotifier(), &LookNotifier::lookChanged);
    EXPECT_TRUE(setCurrentThemeData(m_light));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(currentThemeData(), m_light);
    EXPECT_FALSE(setCurrentThemeData(m_light));
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(LookTest, WidgetsOutsideAnyRootFollowTheLook) {
    // Made under a plain widget, as a dialog's or a test's pieces are: no root view above it.
    QWidget plain;
    auto* button =
        new IconActionButton(QStringLiteral("Done"), IconKind::Close, {}, std::nullopt, &plain);
    const QImage before = button->icon().pixmap(16, 16).toImage();
    ASSERT_NE(m_before.look.accent, m_light.look.accent);
    setCurrentThemeData(m_light);
    EXPECT_NE(button->icon().pixmap(16, 16).toImage(), before);
}

// A size, weight or spacing below zero keeps the role's own; a size of -1 once gave a 1 px font
// (the credits' "Continue →" was drawn as a dotted line).
TEST_F(LookTest, ATextStyleKeepsTheRolesSizeWhereNoneIsGiven) {
    QWidget plain;
    QWidget role(&plain);
    setTextStyle(&role, shell::TextRole::LabelLarge);
    QWidget bold(&plain);
    setTextStyle(&bold, shell::TextRole::LabelLarge, -1, 700);
    EXPECT_GT(role.font().pixelSize(), 1);
    EXPECT_EQ(bold.font().pixelSize(), role.font().pixelSize());
    EXPECT_EQ(bold.font().weight(), QFont::Bold);
    setTextStyle(&bold, shell::TextRole::LabelLarge, 30);
    EXPECT_EQ(bold.font().pixelSize(), 30);
    EXPECT_EQ(bold.font().weight(), role.font().weight());  // no longer the earlier 700
}

// A look switch reaches every live window that applied a look, and reaches it before the switch
// is announced: a widget restyling itself on the announcement reads the new palette, not the old
// one (in the dark look, black text on near black until a restart).
TEST_F(LookTest, ASwitchRestylesLiveWindowsBeforeItIsAnnounced) {
    const shell::ThemeData dark =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    setCurrentThemeData(m_light);
    QWidget window;
    applyThemeData(window, m_light);
    auto* child = new QWidget(&window);
    QWidget popup;  // a second window of its own, as a sheet or a dialog is
    applyThemeData(popup, m_light);
    QColor seenOnAnnouncement;
    QObject::connect(&lookNotifier(), &LookNotifier::lookChanged, child,
                     [&] { seenOnAnnouncement = child->palette().color(QPalette::WindowText); });

    ASSERT_TRUE(setCurrentThemeData(dark));
    const QColor darkText = toQColor(dark.look.textPrimary);
    EXPECT_EQ(seenOnAnnouncement, darkText);
    EXPECT_EQ(window.palette().color(QPalette::Window), toQColor(dark.look.background));
    EXPECT_EQ(popup.palette().color(QPalette::WindowText), darkText);
    EXPECT_EQ(popup.styleSheet(), styleSheetFor(dark));
    EXPECT_TRUE(lookNotifier().follows(&popup));
}

// The bounding box of the pixels of `color` in `image`.
QRect extentOf(const QImage& image, QRgb color) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xFF000000u) == color) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// A menu under a look draws an item's icon at the looks' size, not scaled down to the
// toolkit's small icon size; other widgets keep the platform style's measure.
TEST_F(LookTest, MenusDrawTheirIconsAtTheLooksSize) {
    QWidget window;
    applyThemeData(window, m_light);
    QPixmap square(kMenuIconSize, kMenuIconSize);
    square.fill(QColor(0xFF, 0x00, 0xFF));
    QMenu menu(&window);
    menu.addAction(QIcon(square), QStringLiteral("Park"));
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage picture = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    menu.close();
    EXPECT_EQ(extentOf(picture, qRgb(0xFF, 0x00, 0xFF)).size(),
              QSize(kMenuIconSize, kMenuIconSize));
    QWidget plain(&window);
    QProxyStyle platform(QApplication::style()->name());
    EXPECT_EQ(plain.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &plain),
              platform.pixelMetric(QStyle::PM_SmallIconSize, nullptr, &plain));
}

// How many pixels of `area` in the widget's picture are near `wanted` (the widget's own
// coordinates, scaled to the picture's).
int pixelsNear(QWidget& widget, const QRect& area, const QColor& wanted) {
    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = picture.width() / static_cast<qreal>(widget.width());
    int near = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c =
                picture.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
            const int distance = std::abs(c.red() - wanted.red()) +
                                 std::abs(c.green() - wanted.green()) +
                                 std::abs(c.blue() - wanted.blue());
            if (distance < 60) ++near;
        }
    }
    return near;
}

// A check box's box and a radio button's circle are seen in every look: the edge stands out
// from the surface it lies on (a group of choices is seen as one), and a chosen one carries the
// accent (a checked box is filled with it).
TEST_F(LookTest, CheckBoxesAndRadioButtonsShowTheirMarkInEveryLook) {
    struct Kind {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
        QStyle::SubElement indicator;
        bool filled;
    };
    const Kind kinds[] = {
        {"check box", [](QWidget* w) { return new QCheckBox(QStringLiteral("I understand"), w); },
         QStyle::SE_CheckBoxIndicator, true},
        {"radio button", [](QWidget* w) { return new QRadioButton(QStringLiteral("Public"), w); },
         QStyle::SE_RadioButtonIndicator, false},
    };
    for (const Kind& kind : kinds) {
        for (const shell::ThemeSlot slot : {shell::ThemeSlot::Light, shell::ThemeSlot::Dark,
                                            shell::ThemeSlot::HighContrastDark}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(static_cast<int>(slot)));
            const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
            setCurrentThemeData(data);
            QWidget window;
            applyThemeData(window, data);
            QAbstractButton* box = kind.make(&window);
            box->adjustSize();
            window.resize(box->sizeHint() + QSize(16, 16));
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(kind.indicator, &option, box);
            EXPECT_GT(pixelsNear(*box, indicator, toQColor(data.look.textPrimary)), 4);
            box->setChecked(true);
            EXPECT_GT(pixelsNear(*box, indicator, toQColor(data.look.accent)),
                      kind.filled ? indicator.width() * indicator.height() / 4 : 4);
        }
    }
}

// How far a colour lies from the blend of `a` into `b` nearest it (the sum of the three channels'
// distances): a mark drawn in `b` over a field of `a` stays near 0 even where it is smoothed.
int offBlend(const QColor& c, const QColor& a, const QColor& b) {
    const double d[] = {double(b.red() - a.red()), double(b.green() - a.green()),
                        double(b.blue() - a.blue())};
    const double v[] = {double(c.red() - a.red()), double(c.green() - a.green()),
                        double(c.blue() - a.blue())};
    const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t =
        length == 0 ? 0 : std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / length, 0.0, 1.0);
    double off = 0;
    for (int i = 0; i < 3; ++i) off += std::abs(v[i] - t * d[i]);
    return static_cast<int>(off);
}

// What a picture holds inside `area`: how many pixels are off the blend of the field into the
// ink (a bevel, a gradient, a colour of its own) and how many are the ink itself.
struct MarkCount {
    int off = 0;
    int ink = 0;
};
MarkCount markIn(const QImage& picture, const QRect& area, const QColor& field, const QColor& ink) {
    MarkCount count;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (offBlend(c, field, ink) > 36) ++count.off;
            if (offBlend(c, ink, ink) < 36) ++count.ink;
        }
    }
    return count;
}

// The arrow of a drop-down and the step buttons of a spin box are flat marks of the look on the
// field's own surface, with no bevel of the platform's under them, in every look.
TEST_F(LookTest, DropDownArrowsAndSpinButtonsAreMarksOnTheField) {
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        setCurrentThemeData(data);
        QWidget window;
        applyThemeData(window, data);
        auto* combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("None"), QStringLiteral("Hexagon")});
        combo->setGeometry(10, 10, 200, 36);
        auto* spin = new QSpinBox(&window);
        spin->setRange(0, 100);
        spin->setGeometry(10, 60, 120, 40);
        window.resize(240, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QColor field = toQColor(data.look.surfaceHigh);
        const QColor ink = toQColor(data.look.textSecondary);

        QStyleOptionComboBox comboOption;
        comboOption.initFrom(combo);
        comboOption.subControls = QStyle::SC_All;
        comboOption.editable = false;
        const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &comboOption,
                                                           QStyle::SC_ComboBoxArrow, combo);
        ASSERT_FALSE(arrow.isEmpty());
        // Inside the field's rounded border.
        const QImage comboPicture = combo->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(comboPicture.size(), combo->size());
        const MarkCount comboMark = markIn(
            comboPicture, arrow.intersected(combo->rect().adjusted(4, 4, -6, -4)), field, ink);
        EXPECT_EQ(comboMark.off, 0) << "a bevel or a colour of its own under the arrow";
        EXPECT_GT(comboMark.ink, 4) << "no arrow";

        QStyleOptionSpinBox spinOption;
        spinOption.initFrom(spin);
        spinOption.subControls = QStyle::SC_All;
        spinOption.stepEnabled = QAbstractSpinBox::StepUpEnabled;
        const QImage spinPicture = spin->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const QStyle::SubControl button : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            SCOPED_TRACE(button == QStyle::SC_SpinBoxUp ? "up" : "down");
            const QRect step =
                spin->style()->subControlRect(QStyle::CC_SpinBox, &spinOption, button, spin);
            ASSERT_FALSE(step.isEmpty());
            const MarkCount mark =
                markIn(spinPicture, step.intersected(spin->rect().adjusted(4, 4, -6, -4)), field,
                       button == QStyle::SC_SpinBoxUp ? ink : toQColor(data.look.textTertiary));
            EXPECT_EQ(mark.off, 0) << "a bevel or a colour of its own under the step button";
        }
    }
}

// The month arrows of a calendar are the look's own marks: no coloured stock pictures.
TEST_F(LookTest, CalendarMonthArrowsAreTheLooksMarks) {
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        setCurrentThemeData(data);
        QWidget window;
        applyThemeData(window, data);
        auto* calendar = new QCalendarWidget(&window);
        window.resize(360, 300);
        calendar->resize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QColor ink = toQColor(data.look.textPrimary);
        for (const char* name : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
            SCOPED_TRACE(name);
            auto* button = calendar->findChild<QToolButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr);
            const QImage picture = button->icon().pixmap(QSize(16, 16)).toImage();
            int marked = 0;
            int foreign = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (c.alpha() < 128) continue;
                    ++marked;
                    if (offBlend(c, ink, ink) > 36) ++foreign;
                }
            }
            EXPECT_GT(marked, 4) << "no arrow";
            EXPECT_EQ(foreign, 0) << "an arrow in a colour of its own";
        }
    }
}

// A date picker's answers (a calendar over OK and Cancel, as the birthday, journal and front
// event pickers ask) carry none of the platform's coloured pictures: the look's buttons show no
// icons, and a dialog's standard pictures, wherever asked for, are the look's own marks.
TEST_F(LookTest, DatePickerAnswersCarryNoStockPictures) {
    const shell::ThemeData data =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light));
    setCurrentThemeData(data);
    QWidget window;
    applyThemeData(window, data);
    window.resize(900, 600);
    auto* dialog = new QDialog(&window);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QCalendarWidget(dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    column->addWidget(buttons);
    window.show();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
    for (QAbstractButton* button : buttons->buttons()) {
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    }
    const QColor ink = toQColor(data.look.textPrimary);
    for (const QStyle::StandardPixmap stock :
         {QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton, QStyle::SP_DialogApplyButton,
          QStyle::SP_DialogCloseButton, QStyle::SP_DialogYesButton, QStyle::SP_DialogNoButton}) {
        SCOPED_TRACE(static_cast<int>(stock));
        const QImage picture =
            dialog->style()->standardIcon(stock, nullptr, dialog).pixmap(QSize(16, 16)).toImage();
        int marked = 0;
        int foreign = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                ++marked;
                if (offBlend(c, ink, ink) > 36) ++foreign;
            }
        }
        EXPECT_GT(marked, 4) << "no mark";
        EXPECT_EQ(foreign, 0) << "a picture in colours of its own";
    }
}

// A chosen button in a row of outlined choices is filled, so the choice shows in every look.
TEST_F(LookTest, AChosenOutlinedButtonIsFilledInEveryLook) {
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        setCurrentThemeData(data);
        QWidget window;
        applyThemeData(window, data);
        auto* choice = new QPushButton(QStringLiteral("Voice Fields"), &window);
        choice->setCheckable(true);
        setButtonRole(choice, ButtonRole::Outlined);
        choice->adjustSize();
        window.resize(choice->sizeHint() + QSize(16, 16));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto fillNear = [&] {
            const QImage picture = choice->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Beside the text, inside the border.
            return picture.pixelColor(6 * picture.width() / choice->width(), picture.height() / 2);
        };
        const QColor accent = toQColor(data.look.accent);
        const auto distance = [&](const QColor& c) {
            return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                   std::abs(c.blue() - accent.blue());
        };
        EXPECT_GT(distance(fillNear()), 60);
        choice->setChecked(true);
        EXPECT_LT(distance(fillNear()), 30);
    }
}

// A focused choice list shows it by its outline turning the accent, in every look; the next
// control taking the focus gives it back its border colour.
TEST_F(LookTest, AFocusedChoiceListOutlinesItselfInTheAccent) {
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        setCurrentThemeData(data);
        QWidget window;
        applyThemeData(window, data);
        auto* combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("Navy"), QStringLiteral("Warm")});
        combo->setGeometry(10, 10, 200, 36);
        auto* other = new QSpinBox(&window);
        other->setGeometry(10, 60, 120, 40);
        window.resize(240, 120);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const auto outline = [&] {
            const QImage picture = combo->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The top edge, halfway along: the outline's line, clear of the rounded corners.
            return picture.pixelColor(picture.width() / 2, 0);
        };
        const auto distance = [](const QColor& a, shell::Argb b) {
            const QColor c = toQColor(b);
            return std::abs(a.red() - c.red()) + std::abs(a.green() - c.green()) +
                   std::abs(a.blue() - c.blue());
        };
        other->setFocus();
        ASSERT_TRUE(other->hasFocus());
        EXPECT_LT(distance(outline(), data.look.border), 30);
        combo->setFocus();
        ASSERT_TRUE(combo->hasFocus());
        EXPECT_LT(distance(outline(), data.look.accent), 30);
        other->setFocus();
        EXPECT_LT(distance(outline(), data.look.border), 30);
    }
}

// A window that opens on its own, with no themed window above it (a menu, a drop-down's list, a
// calendar), draws in the look in effect, not the platform's light palette.
TEST_F(LookTest, WindowsOfTheirOwnTakeTheLookInEffect) {
    const shell::ThemeData dark =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    setCurrentThemeData(m_light);
    QWidget window;
    applyThemeData(window, m_light);
    setCurrentThemeData(dark);
    QMenu menu;
    EXPECT_EQ(menu.palette().color(QPalette::WindowText), toQColor(dark.look.textPrimary));
    EXPECT_EQ(menu.palette().color(QPalette::Window), toQColor(dark.look.background));
    setCurrentThemeData(m_light);
    QMenu later;
    EXPECT_EQ(later.palette().color(QPalette::WindowText), toQColor(m_light.look.textPrimary));
}

// A slider's handle is a round knob of kSliderHandle, and its groove shows on both sides of
// it: the filled part in the accent, the rest in the muted text colour.
TEST_F(LookTest, SlidersShowTheirHandleAndBothPartsOfTheGroove) {
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        setCurrentThemeData(data);
        QWidget window;
        applyThemeData(window, data);
        auto* slider = new QSlider(Qt::Horizontal, &window);
        slider->setRange(0, 100);
        slider->setValue(50);
        slider->setGeometry(10, 10, 300, slider->sizeHint().height());
        window.resize(320, 60);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = 0;
        option.maximum = 100;
        option.sliderPosition = 50;
        option.sliderValue = 50;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                             QStyle::SC_SliderHandle, slider);
        EXPECT_EQ(handle.size(), QSize(kSliderHandle, kSliderHandle));
        const QImage picture = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal scale = picture.width() / static_cast<qreal>(slider->width());
        const int y = static_cast<int>((slider->height() / 2) * scale);
        const auto at = [&](int x) {
            return QColor(picture.pixel(static_cast<int>(x * scale), y)).rgb() | 0xFF000000u;
        };
        EXPECT_EQ(at(handle.left() - 20), toQColor(data.look.accent).rgb() | 0xFF000000u);
        EXPECT_EQ(at(handle.right() + 20), toQColor(data.look.textTertiary).rgb() | 0xFF000000u);
    }
}

// An icon in one of the look's colours takes each new look, where a colour read once stays.
TEST_F(LookTest, LookIconsAndIconButtonsFollowTheLook) {
    const shell::ThemeData dark =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    const auto inkOf = [](const QIcon& icon) {
        const QImage picture = icon.pixmap(QSize(20, 20)).toImage();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qAlpha(picture.pixel(x, y)) == 255) return picture.pixel(x, y);
            }
        }
        return QRgb(0);
    };
    setCurrentThemeData(m_light);
    const QIcon icon = lookIcon(IconKind::Settings, &shell::ThemeLook::textTertiary, 20);
    IconActionButton button(QStringLiteral("Settings"), IconKind::Settings, {});
    button.setIconSize(QSize(20, 20));
    button.setIconColorRole(&shell::ThemeLook::textTertiary);
    EXPECT_EQ(inkOf(icon), toQColor(m_light.look.textTertiary).rgb());
    EXPECT_EQ(inkOf(button.icon()), toQColor(m_light.look.textTertiary).rgb());
    setCurrentThemeData(dark);
    EXPECT_EQ(inkOf(icon), toQColor(dark.look.textTertiary).rgb());
    EXPECT_EQ(inkOf(button.icon()), toQColor(dark.look.textTertiary).rgb());
}

}  // namespace
}  // namespace tambrel::widgets
