/*
 * Checks the singulars through QCoreApplication::translate, so that installing, the table lookup
 * and Qt's own number replacement are tested together. One table pairs texts and counts with what
 * should be shown, including texts the translator does not list.
 */
#include "widgets/english_plurals.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

namespace tambrel::widgets {
namespace {

QString counted(const char* text, int n) {
    return QCoreApplication::translate("Any", text, nullptr, n);
}

TEST(EnglishPlurals, ACountOfOneTakesTheSingular) {
    EnglishPlurals::install();
    EnglishPlurals::install();  // once is enough
    EXPECT_TRUE(EnglishPlurals::installed());
    // The count 21 keeps the plural because only exactly 1 is singular, not every number ending in
    // 1.
    const struct Case {
        const char* text;
        int n;
        const char* shown;
    } cases[] = {
        {"%n entries", 0, "0 entries"},
        {"%n entries", 1, "1 entry"},
        {"%n entries", 2, "2 entries"},
        {"%n spaces", 1, "1 space"},
        {"%n tags", 1, "1 tag"},
        {"%n cards", 21, "21 cards"},
        {"%n messages", 1, "1 message"},
        {"%n systems", 1, "1 system"},
        {"%n passkeys", 1, "1 passkey"},
        {"%n server overrides", 1, "1 server override"},
        {"%n selected", 1, "1 selected"},  // a text it does not list stays as written
        {"%n unlisted things", 1, "1 unlisted things"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(counted(c.text, c.n).toStdString(), c.shown) << c.text << " " << c.n;
    }
    // Qt fills in %n during the translation and leaves %1 for arg(), so the singular must keep
    // both placeholders.
    EXPECT_EQ(counted("%1, %n results", 1).arg(QStringLiteral("Tags")).toStdString(),
              "Tags, 1 result");
    // Texts without a count are never touched.
    EXPECT_EQ(QCoreApplication::translate("Any", "%n entries").toStdString(), "%n entries");
}

}  // namespace
}  // namespace tambrel::widgets
