#include "widgets/key_caps.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>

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

}  // namespace
}  // namespace tambrel::widgets
