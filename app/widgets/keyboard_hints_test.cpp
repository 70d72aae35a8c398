#include "widgets/keyboard_hints.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

// The open key's cap stands over the edit button's lower right corner, lets the pointer through
// to the button, and takes no room while navigation is off.
TEST(HintedEditButton, TheCapSitsOnTheCornerAndClicksGoThroughToTheButton) {
    struct Case {
        KeyboardNavStyle style;
        const char* key;  // empty: no cap
    };
    const Case cases[] = {
        {KeyboardNavStyle::Off, ""},
        {KeyboardNavStyle::Vim, "o"},
        {KeyboardNavStyle::Emacs, "Ctrl-m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int opened = 0;
        HintedEditButton hinted(QStringLiteral("Edit tag"), [&] { ++opened; },
                                HintedEditButton::Style::Accent);
        hinted.show();
        hinted.badge()->setStyle(c.style);
        drainEvents();
        QToolButton* button = hinted.button();
        EXPECT_EQ(button->geometry(),
                  QRect(0, 0, HintedEditButton::kButtonSize, HintedEditButton::kButtonSize));
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Edit tag"));
        EXPECT_EQ(hinted.badge()->text(), QString::fromLatin1(c.key));
        if (*c.key == '\0') {
            EXPECT_EQ(hinted.size(),
                      QSize(HintedEditButton::kButtonSize, HintedEditButton::kButtonSize));
            EXPECT_TRUE(hinted.badge()->size().isEmpty());
        } else {
            const QRect cap = hinted.badge()->geometry();
            const QPoint corner(HintedEditButton::kButtonSize - 4, HintedEditButton::kButtonSize - 4);
            EXPECT_TRUE(cap.contains(corner));
            // The whole cap is inside the box, so none of it is cut off.
            EXPECT_TRUE(hinted.rect().contains(cap));
            // A press on the cap reaches the button under it.
            QWidget* under = hinted.childAt(corner);
            EXPECT_EQ(under, button);
            if (under != nullptr) QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&hinted, corner));
            EXPECT_EQ(opened, 1);
        }
    }
}

// A push button keeps its label as its text and grows by the cap, which follows the label.
TEST(KeyHintPushButton, TheCapFollowsTheLabelInsideTheButton) {
    KeyHintPushButton button(KeyboardHintAction::save);
    button.setText(QStringLiteral("Save"));
    button.show();
    drainEvents();
    const int plainWidth = button.sizeHint().width();
    EXPECT_TRUE(button.badge()->size().isEmpty());
    button.badge()->setStyle(KeyboardNavStyle::Emacs);
    button.resize(button.sizeHint());
    drainEvents();
    EXPECT_EQ(button.badge()->text(), QStringLiteral("Ctrl-s"));
    EXPECT_EQ(button.text(), QStringLiteral("Save"));
    EXPECT_GE(button.sizeHint().width(), plainWidth + button.badge()->width());
    EXPECT_TRUE(button.rect().contains(button.badge()->geometry()));
    const int labelEnd = (button.width() - button.badge()->width() +
                          button.fontMetrics().horizontalAdvance(button.text())) / 2;
    EXPECT_GE(button.badge()->x(), labelEnd);
    button.badge()->setStyle(KeyboardNavStyle::Off);
    drainEvents();
    EXPECT_EQ(button.sizeHint().width(), plainWidth);
}

}  // namespace
}  // namespace tambrel::widgets
