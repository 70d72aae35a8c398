#include "widgets/key_caps.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

// What a row of caps shows, left to right.
QStringList shownPieces(const QWidget& caps) {
    QStringList pieces;
    for (const QLabel* label : caps.findChildren<QLabel*>()) pieces << label->text();
    return pieces;
}

// "Ctrl+x, Ctrl+k" draws Ctrl + x then Ctrl + k; one key is one cap and nothing else.
TEST(KeySequenceCaps, ChordsAreJoinedByPlusAndSequencesByThen) {
    struct Case {
        std::vector<std::vector<QString>> keys;
        QStringList shown;
        int caps;
    } cases[] = {
        {{{"Ctrl", "x"}, {"Ctrl", "k"}}, {"Ctrl", "+", "x", "then", "Ctrl", "+", "k"}, 4},
        {{{"g"}, {"g"}}, {"g", "then", "g"}, 2},
        {{{"Tab"}}, {"Tab"}, 1},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        QWidget parent;
        QWidget* caps = newKeySequenceCaps(c.keys, 150, {}, &parent);
        EXPECT_EQ(caps->parentWidget(), &parent);
        EXPECT_EQ(caps->width(), 150);
        EXPECT_EQ(shownPieces(*caps), c.shown);
        EXPECT_EQ(caps->findChildren<KeyCap*>(QStringLiteral("keyCap")).size(), c.caps);
        EXPECT_EQ(caps->findChildren<QLabel*>(QStringLiteral("keySeparator")).size(),
                  c.shown.size() - c.caps);
    }
}

TEST(KeySequenceCaps, PiecesTakeTheNamesTheScreenGives) {
    QWidget parent;
    QWidget* caps = newKeySequenceCaps(
        {{"h"}, {"left"}}, 150, {QStringLiteral("tableCap"), QStringLiteral("tableThen")}, &parent);
    EXPECT_EQ(caps->findChildren<KeyCap*>(QStringLiteral("tableCap")).size(), 2);
    EXPECT_EQ(caps->findChildren<QLabel*>(QStringLiteral("tableThen")).size(), 1);
}

// A cap is drawn as a key, with the look's border around it, whatever the screen named it.
TEST(KeyCap, IsDrawnAsAKeyUnderAnyName) {
    for (const QString& name : {QStringLiteral("keyCap"), QStringLiteral("shortcutTableKeyCap")}) {
        QWidget window;
        auto* cap = new KeyCap(QStringLiteral("Esc"), &window);
        cap->setObjectName(name);
        window.resize(200, 80);
        window.show();
        QApplication::processEvents();
        const QImage drawn = cap->grab().toImage();
        const QColor border = toQColor(currentThemeLook().border);
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 0).rgb(), border.rgb()) << name.toStdString();
        EXPECT_EQ(drawn.pixelColor(0, drawn.height() / 2).rgb(), border.rgb())
            << name.toStdString();
    }
}

// A row's caps share one rule on their box: each is drawn as a cap made on its own is, under
// the look's own style sheet and under any name, and again so when the look changes.
TEST(KeySequenceCaps, TheCapsOfARowAreDrawnAsACapOnItsOwn) {
    // The look as it was, however the test ends.
    struct Restore {
        shell::ThemeData look = lookNotifier().themeData();
        ~Restore() { (void)lookNotifier().setThemeData(look); }
    } restore;
    QWidget window;
    applyThemeData(window, lookNotifier().themeData());
    auto* column = new QVBoxLayout(&window);
    auto* alone = new KeyCap(QStringLiteral("Esc"), &window);
    column->addWidget(alone, 0, Qt::AlignLeft | Qt::AlignTop);
    QWidget* row =
        newKeySequenceCaps({{"Esc"}, {"Ctrl", "x"}}, 200,
                           {QStringLiteral("rowCap"), QStringLiteral("rowThen")}, &window);
    column->addWidget(row);
    column->addStretch(1);
    window.resize(300, 160);
    window.show();
    QApplication::processEvents();
    const auto check = [&](const char* when) {
        const QList<KeyCap*> caps = row->findChildren<KeyCap*>(QStringLiteral("rowCap"));
        ASSERT_EQ(caps.size(), 3) << when;
        ASSERT_EQ(caps[0]->size(), alone->size()) << when;
        EXPECT_EQ(caps[0]->grab().toImage(), alone->grab().toImage()) << when;
        const QImage drawn = caps[2]->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 0).rgb(),
                  toQColor(currentThemeLook().border).rgb())
            << when;
    };
    check("at first");
    shell::ThemeData other = restore.look;
    other.look.border = 0xFFC03030;
    other.look.surfaceHigh = 0xFF204060;
    ASSERT_TRUE(lookNotifier().setThemeData(other));
    QApplication::processEvents();
    check("after a new look");
}

}  // namespace
}  // namespace tambrel::widgets
