#include "members/ui/member_field_editors.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "graph/member.h"
#include "testing/run_task.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {
namespace {

std::vector<graph::Member> someMembers(int count) {
    std::vector<graph::Member> out;
    for (int i = 0; i < count; ++i) {
        graph::Member m;
        m.id = "m" + std::to_string(i);
        m.name = "Member with a long name " + std::to_string(i);
        out.push_back(m);
    }
    return out;
}

std::vector<QString> chipNames(const MemberPickerField& field) {
    std::vector<QString> names;
    for (QWidget* chip : field.chips()) {
        names.push_back(static_cast<PickedMemberChip*>(chip)->nameLabel()->text());
    }
    return names;
}

// The text is the field's only list: a value put into it from elsewhere (an adopted or restored
// value) shows at once, and the save then writes what the person sees.
TEST(MemberPickerFieldTest, ChipsFollowTheTextWhenItChangesFromOutside) {
    QLineEdit text;
    MemberPickerField field(&text, someMembers(2), {});
    EXPECT_TRUE(field.chips().empty());
    EXPECT_EQ(field.addButton()->text(), QString::fromUtf8("Pick a member…"));
    EXPECT_FALSE(field.addButton()->icon().isNull());

    text.setText(QStringLiteral("member:m1,m0"));
    EXPECT_EQ(chipNames(field),
              (std::vector<QString>{QStringLiteral("Member with a long name 1"),
                                    QStringLiteral("Member with a long name 0")}));
    EXPECT_EQ(field.addButton()->text(), QStringLiteral("Add member"));

    text.clear();
    EXPECT_TRUE(field.chips().empty());
    EXPECT_EQ(field.addButton()->text(), QString::fromUtf8("Pick a member…"));
}

// Many picked members wrap onto further lines inside the field instead of widening it past
// the form.
TEST(MemberPickerFieldTest, ManyChipsWrapWithinTheFieldsWidth) {
    auto window = std::make_unique<QWidget>();
    QLineEdit text(QStringLiteral("member:m0,m1,m2,m3,m4,m5"));
    auto* field = new MemberPickerField(&text, someMembers(6), {}, window.get());
    field->setFixedWidth(320);
    window->resize(400, 600);
    window->show();
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] { return field->chips().size() == 6 && field->chips().back()->isVisible(); }));
    field->resize(320, field->heightForWidth(320));
    field->layout()->activate();
    int lines = 0;
    int lastTop = -1;
    for (QWidget* chip : field->chips()) {
        EXPECT_LE(chip->geometry().right(), field->width());
        if (chip->geometry().top() != lastTop) ++lines;
        lastTop = chip->geometry().top();
    }
    EXPECT_GT(lines, 1);
    EXPECT_GE(field->height(), 54);
}

// A link value's chip wears a drawn icon for what the link is, beside its label.
TEST(LinkChipTest, TheChipWearsTheIconOfItsKindOfLink) {
    struct Case {
        const char* link;
        widgets::IconKind icon;
        const char* label;
    };
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    for (const Case& c : {Case{"https://example.org/a", widgets::IconKind::Globe, "example.org"},
                          Case{"tg://resolve?domain=x", widgets::IconKind::NorthEast, "Telegram"},
                          Case{"not a link", widgets::IconKind::Link, "not a link"}}) {
        LinkChip chip(QString::fromUtf8(c.link), false);
        EXPECT_EQ(chip.icon().pixmap(16).toImage(),
                  widgets::icon(c.icon, muted, 16).pixmap(16).toImage())
            << c.link;
        EXPECT_TRUE(chip.text().startsWith(QString::fromUtf8(c.label))) << c.link;
    }
}

// The PluralKit description's title is muted while there is no such description, so a
// collapsed empty section reads as empty at a glance.
TEST(PkDescriptionSectionTest, TheTitleIsMutedWhileTheTextIsEmpty) {
    PkDescriptionSection empty(QString(), false, [] {});
    EXPECT_EQ(empty.title()->text(), QStringLiteral("PluralKit Description"));
    EXPECT_EQ(empty.title()->property("tbText").toString(), QStringLiteral("secondary"));
    empty.field()->setPlainText(QStringLiteral("Hi"));
    EXPECT_EQ(empty.title()->property("tbText").toString(), QStringLiteral("primary"));
    empty.field()->clear();
    EXPECT_EQ(empty.title()->property("tbText").toString(), QStringLiteral("secondary"));
    PkDescriptionSection written(QStringLiteral("Hello"), false, [] {});
    EXPECT_EQ(written.title()->property("tbText").toString(), QStringLiteral("primary"));
}

// The header's marks are drawn: an arrow down while collapsed and up while expanded, and, while
// the description is what PluralKit sync sends, a sync mark with the word "active"; the note
// under the field then leads with an info mark.
TEST(PkDescriptionSectionTest, TheHeaderDrawsItsArrowAndTheSyncMark) {
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    const auto drawn = [&](const QLabel* label, widgets::IconKind kind) {
        return label->pixmap().toImage() ==
               widgets::iconPixmap(kind, muted, 16, label->devicePixelRatioF()).toImage();
    };
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        QWidget window;
        auto* section = new PkDescriptionSection(
            QString(), sync, [] {}, &window);
        window.show();
        auto* arrow = section->findChild<QLabel*>(QStringLiteral("pkDescriptionArrow"));
        ASSERT_NE(arrow, nullptr);
        EXPECT_TRUE(drawn(arrow, widgets::IconKind::ExpandMore));
        section->header()->click();
        EXPECT_TRUE(section->isExpanded());
        EXPECT_TRUE(drawn(arrow, widgets::IconKind::ExpandLess));
        auto* syncMark = section->findChild<QLabel*>(QStringLiteral("pkDescriptionSync"));
        auto* info = section->findChild<QLabel*>(QStringLiteral("pkDescriptionInfo"));
        if (!sync) {
            EXPECT_TRUE(syncMark == nullptr || !syncMark->isVisible());
            EXPECT_TRUE(info == nullptr || !info->isVisible());
            continue;
        }
        ASSERT_NE(syncMark, nullptr);
        EXPECT_TRUE(syncMark->isVisible());
        EXPECT_TRUE(drawn(syncMark, widgets::IconKind::Sync));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->isVisible());
        EXPECT_TRUE(drawn(info, widgets::IconKind::Info));
        EXPECT_FALSE(section->header()->text().contains(QChar(0x21BB)));
    }
}

// A set birthday is cleared from a drawn close icon at the row's end, not a typed cross that
// takes the font's look.
TEST(BirthdayFieldTest, TheClearButtonIsACloseIcon) {
    QLineEdit text(QStringLiteral("1990-03-05"));
    BirthdayField field(&text, [] {});
    EXPECT_TRUE(field.clearButton()->text().isEmpty());
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    EXPECT_EQ(field.clearButton()->icon().pixmap(16).toImage(),
              widgets::icon(widgets::IconKind::Close, muted, 16).pixmap(16).toImage());
}

// The row's cake is drawn in the muted text colour, not a colour emoji that takes the font's look.
TEST(BirthdayFieldTest, TheRowShowsADrawnCake) {
    QLineEdit text;
    BirthdayField field(&text, [] {});
    auto* cake = field.findChild<QLabel*>(QStringLiteral("birthdayCake"));
    ASSERT_NE(cake, nullptr);
    EXPECT_TRUE(cake->text().isEmpty());
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    EXPECT_EQ(cake->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::Cake, muted, 18, cake->devicePixelRatioF())
                  .toImage());
}

// Tapping the row opens the application's date picker between 1900 and five years ahead, on the
// stored day (a hidden year opens 25 years back); OK writes the day keeping a hidden year hidden,
// Cancel writes nothing.
TEST(BirthdayFieldTest, TheRowOpensTheDatePickerOnTheStoredDay) {
    const QDate today = QDate::currentDate();
    const int back = today.year() - 25;
    struct Case {
        const char* text;
        QDate initial;
        bool ok;
        const char* after;
    };
    const Case cases[] = {
        {"1990-03-05", QDate(1990, 3, 5), true, "1984-07-09"},
        {"0004-12-25", QDate(back, 12, 25), true, "0004-07-09"},
        {"", QDate(back, today.month(), today.day()), true, "1984-07-09"},
        {"1990-03-05", QDate(1990, 3, 5), false, "1990-03-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QWidget window;
        QLineEdit text(QString::fromUtf8(c.text));
        int changes = 0;
        auto* field = new BirthdayField(
            &text, [&changes] { ++changes; }, &window);
        window.show();
        QTest::mouseClick(field->pickButton(), Qt::LeftButton);
        auto* picker = window.findChild<widgets::DatePickerDialog*>();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->calendar()->minimumDate(), QDate(1900, 1, 1));
        EXPECT_EQ(picker->calendar()->maximumDate(), QDate(today.year() + 5, 12, 31));
        EXPECT_EQ(picker->calendar()->selectedDate(), c.initial);
        picker->calendar()->setSelectedDate(QDate(1984, 7, 9));
        QTest::mouseClick(c.ok ? picker->okButton() : picker->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(text.text().toStdString(), c.after);
        EXPECT_EQ(changes, c.ok ? 1 : 0);
    }
}

}  // namespace
}  // namespace tambrel::members::ui
