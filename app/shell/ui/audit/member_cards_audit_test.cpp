// Member cards are laid out on the deck rather than opened as routes of their own: here a few
// cards of each face (tall, small tall and row), with light colours and pale tags, are shown in a
// window and checked like a route in each look, the text their chips paint included. Pictures go to
// <build>/screenshots/audit/cards-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>

#include "deck/ui/member_card.h"
#include "shell/ui/audit/window_audit.h"

namespace tambrel::shell::audit {
namespace {

graph::TagRecord tag(const char* id, const char* label, Argb color) {
    graph::TagRecord t;
    t.id = id;
    t.label = label;
    t.color = color;
    return t;
}

graph::Member member(const char* id, const char* name, Argb color) {
    graph::Member m;
    m.id = id;
    m.name = name;
    m.pronouns = "they/them";
    m.color = color;
    return m;
}

class MemberCardsAudit : public WindowAudit<::testing::Test> {
protected:
    MemberCardsAudit() : WindowAudit(QStringLiteral("cards")) {}
};

TEST_F(MemberCardsAudit, ChipsAndNamesReadInEveryLook) {
    // Pale tan, cream and a pale sky: the tag colours whose chips once read white on pale.
    const std::vector<graph::TagRecord> tags = {tag("t1", "Garden", 0xFFD2B48C),
                                                tag("t2", "Cream", 0xFFF3E5C0),
                                                tag("t3", "Sky", 0xFFBFE3F5)};
    struct Placed {
        CardSize size;
        QRect at;
        Argb color;
    };
    const Placed placed[] = {{CardSize::Portrait, {10, 10, 180, 320}, 0xFFFFF59D},
                             {CardSize::Square, {200, 10, 130, 130}, 0xFFE8D9C0},
                             {CardSize::Row, {340, 10, 300, 115}, 0xFFC8E6C9}};
    for (const AuditLook& look : kAuditLooks) {
        useLook(look);
        QWidget window;
        window.resize(660, 340);
        themeWindow(window, look);
        int n = 0;
        for (const Placed& p : placed) {
            auto* card = new deck::ui::MemberCardView(
                member(("m" + std::to_string(++n)).c_str(), "Juniper", p.color), p.size,
                {.tags = tags, .tagDisplayLimit = 3}, &window);
            card->setGeometry(p.at);
        }
        window.show();
        check(window, QStringLiteral("members"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
