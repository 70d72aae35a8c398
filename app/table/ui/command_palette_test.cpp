#include "table/ui/command_palette.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTranslator>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "fronts/tag_providers.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"
#include "systems/clock_provider.h"
#include "table/ui/keyboard_cheat_sheet.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/english_plurals.h"
#include "widgets/icons.h"
#include "widgets/key_caps.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

using tambrel::testing::drainEvents;

graph::Member member(std::string id, std::string name) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

class CommandPaletteTest : public ::testing::Test {
protected:
    void SetUp() override {
        widgets::EnglishPlurals::install();  // as the application does at start
        prefs.open();
        std::vector<graph::Member> members;
        for (int i = 0; i < 60; ++i) members.push_back(member("m" + std::to_string(i), "Rowan"));
        members.push_back(member("id/with space", "Luna"));
        graph::TagRecord tag;
        tag.id = "t1";
        tag.label = "Rowan tag";
        journal::JournalEntry entry;
        entry.id = "j1";
        entry.title = "Luna's day";
        entry.content = "**Walk** with tambrel:///members/id%2Fwith%20space";
        // Its title and its text each take more than a line of the palette.
        journal::JournalEntry notes;
        notes.id = "j2";
        notes.title =
            "Tidepool notes from the long morning along the kestrel cliffs, the harbour wall and "
            "the old lighthouse";
        notes.content =
            "Counted anemones, limpets and two crabs in the upper pools before the tide turned "
            "back over the rocks";
        graph::FrontEvent live;  // no member: whoever fronted is not known
        live.id = "f1";
        live.isLive = true;
        live.customStatus = "heron walk";
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            members::membersProvider.overrideWithValue(members),
            fronts::allTagsProvider.overrideWithValue(std::vector<graph::TagRecord>{tag}),
            journal::journalEntriesProvider.overrideWithValue(
                std::vector<journal::JournalEntry>{entry, notes}),
            fronts::frontHistoryProvider.overrideWithValue(std::vector<graph::FrontEvent>{live}),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        root.resize(900, 700);
        root.show();
        palette = openCommandPalette(
            &root, *container, [this](std::string route) { opened.push_back(route); },
            [this] { ++closes; });
        for (int i = 0; i < 4; ++i) drainEvents();
        // Past the entrance.
        clock.advance(CommandPalette::kEntranceMs);
    }
    void TearDown() override {
        delete palette;
        drainEvents();
        container.reset();
        prefs.flush();
    }
    void type(const QString& text) {
        palette->field()->setText(text);
        drainEvents();
    }
    void press(int key) {
        QTest::keyClick(palette->field(), static_cast<Qt::Key>(key));
        drainEvents();
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    QWidget root;
    QPointer<CommandPalette> palette;
    std::vector<std::string> opened;
    int closes = 0;
};

// The palette enters over 140 ms: the barrier and the panel fade in along the ease-out curve
// while the panel grows from 97 % to its size about its centre, which stays where it is.
TEST_F(CommandPaletteTest, ItFadesInAndGrowsAboutItsCentre) {
    delete palette;
    drainEvents();
    palette = openCommandPalette(
        &root, *container, [](std::string) {}, [] {});
    drainEvents();
    const auto centreOf = [&] { return QRectF(palette->panel()->geometry()).center(); };
    EXPECT_EQ(palette->entrance(), 0.0);
    ASSERT_NE(palette->panel()->graphicsEffect(), nullptr);
    EXPECT_NEAR(palette->panel()->width(), 600 * CommandPalette::kEntranceScale, 1.0);
    clock.advance(70);
    EXPECT_GT(palette->entrance(), 0.5);  // the ease-out is past half way at half time
    EXPECT_LT(palette->entrance(), 1.0);
    const QPointF centre = centreOf();
    EXPECT_LT(palette->panel()->width(), 600);
    clock.advance(70);
    EXPECT_EQ(palette->entrance(), 1.0);
    EXPECT_EQ(palette->panel()->graphicsEffect(), nullptr);
    EXPECT_EQ(palette->panel()->width(), 600);
    EXPECT_LE((centreOf() - centre).manhattanLength(), 1.0);
    // The field has the focus from the first frame on.
    EXPECT_EQ(QApplication::focusWidget(), palette->field());
}

TEST_F(CommandPaletteTest, OpensEmptyWithTheFieldFocusedAndExplainsBlankAndMissingResults) {
    ASSERT_TRUE(palette);
    EXPECT_TRUE(palette->field()->hasFocus());
    EXPECT_TRUE(palette->emptyText()->isVisible());
    EXPECT_EQ(palette->emptyText()->text(),
              QStringLiteral("Start typing to search across your system."));
    EXPECT_LE(palette->panel()->width(), 600);
    EXPECT_EQ(palette->panel()->y(), 80);
    type(QStringLiteral("nobody at all"));
    EXPECT_EQ(palette->emptyText()->text(), QStringLiteral("No matches."));
    // Broken queries are no error either.
    for (const char* broken : {"and", "a )", "luna AND", "((("}) {
        type(QString::fromUtf8(broken));
        EXPECT_TRUE(palette->emptyText()->isVisible()) << broken;
        EXPECT_EQ(palette->emptyText()->text(), QStringLiteral("No matches.")) << broken;
    }
}

// The highlight moves from the tile it leaves to the selected one over a short while, and at
// once when animations are off; a list made anew shows its selection at once.
TEST_F(CommandPaletteTest, TheHighlightMovesToTheSelectedTile) {
    type(QStringLiteral("rowan"));
    EXPECT_DOUBLE_EQ(palette->highlightOf(0), 1.0);
    EXPECT_DOUBLE_EQ(palette->highlightOf(1), 0.0);
    press(Qt::Key_Down);
    EXPECT_LT(palette->highlightOf(1), 1.0);
    EXPECT_GT(palette->highlightOf(0), 0.0);
    clock.advance(CommandPalette::kHighlightMs);
    EXPECT_DOUBLE_EQ(palette->highlightOf(1), 1.0);
    EXPECT_DOUBLE_EQ(palette->highlightOf(0), 0.0);

    widgets::lookNotifier().setReducedMotion(true);
    press(Qt::Key_Down);
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_DOUBLE_EQ(palette->highlightOf(2), 1.0);
    EXPECT_DOUBLE_EQ(palette->highlightOf(1), 0.0);

    press(Qt::Key_Down);
    type(QStringLiteral("rowan t"));
    EXPECT_DOUBLE_EQ(palette->highlightOf(0), 1.0);
}

TEST_F(CommandPaletteTest, SectionsAreCappedAndHeadedAndTheSelectionWraps) {
    type(QStringLiteral("rowan"));
    EXPECT_EQ(palette->results().members.size(), 50u);
    EXPECT_EQ(palette->results().tags.size(), 1u);
    ASSERT_TRUE(palette->list()->isVisible());
    EXPECT_EQ(palette->list()->item(0)->text(), QStringLiteral("MEMBERS  ·  50"));
    EXPECT_EQ(palette->list()->item(51)->text(), QStringLiteral("TAGS  ·  1"));
    EXPECT_EQ(palette->list()->item(51)->data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Tags, 1 result"));
    EXPECT_LE(palette->list()->height(), 480);
    EXPECT_EQ(palette->selectedIndex(), 0);
    press(Qt::Key_Up);
    EXPECT_EQ(palette->selectedIndex(), 50);  // wrapped to the last hit, the tag
    EXPECT_EQ(palette->list()->currentItem()->text(), QStringLiteral("Rowan tag"));
    press(Qt::Key_Down);
    EXPECT_EQ(palette->selectedIndex(), 0);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(palette->selectedIndex(), 2);
    // A change of the text selects the first hit again.
    type(QStringLiteral("rowan t"));
    EXPECT_EQ(palette->selectedIndex(), 0);
}

// Each tile is drawn with its kind's mark: a person for a member, the tag mark for a tag, the
// open book for a journal entry.
TEST_F(CommandPaletteTest, EachTileCarriesItsKindsMark) {
    // The mark the list's delegate draws, as the tile hands it over.
    const auto markOf = [&](const QString& title) -> std::optional<widgets::IconKind> {
        for (int i = 0; i < palette->list()->count(); ++i) {
            const QListWidgetItem* item = palette->list()->item(i);
            if (item->text() != title) continue;
            return static_cast<widgets::IconKind>(item->data(Qt::UserRole + 4).toInt());
        }
        return std::nullopt;
    };
    struct Case {
        QString query;
        QString title;
        widgets::IconKind mark;
    };
    const Case cases[] = {
        {QStringLiteral("rowan"), QStringLiteral("Rowan"), widgets::IconKind::Person},
        {QStringLiteral("rowan"), QStringLiteral("Rowan tag"), widgets::IconKind::PriceTag},
        {QStringLiteral("\"with luna\""), QStringLiteral("Luna's day"), widgets::IconKind::Book},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        type(c.query);
        EXPECT_EQ(markOf(c.title), c.mark);
    }
}

// A journal tile shows the entry's words, a mention as the member's name, and the search finds
// the entry by that name.
TEST_F(CommandPaletteTest, AJournalHitReadsAndIsFoundByTheMentionedName) {
    type(QStringLiteral("\"with luna\""));
    ASSERT_EQ(palette->results().journal.size(), 1u);
    ASSERT_EQ(palette->list()->count(), 2);  // the section header and the entry
    const QString subtitle = palette->list()->item(1)->data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("  •  Walk with Luna"))) << subtitle.toStdString();
    type(QStringLiteral("members"));
    EXPECT_TRUE(palette->results().journal.empty());
}

// A long title and a long preview each wrap onto a second line before they are cut; a short hit
// keeps the tile's own height.
TEST_F(CommandPaletteTest, ALongHitTakesTwoLinesOfTitleAndOfPreview) {
    struct Case {
        const char* query;
        bool taller;
    };
    for (const Case& k : {Case{"\"with luna\"", false}, Case{"kestrel", true}}) {
        SCOPED_TRACE(k.query);
        type(QString::fromUtf8(k.query));
        ASSERT_EQ(palette->list()->count(), 2);  // the section header and the entry
        const int tile = palette->list()->visualItemRect(palette->list()->item(1)).height();
        // Two lines of the title and two of the preview need more than one of each.
        EXPECT_EQ(tile > CommandPalette::kTileHeight, k.taller) << tile;
        // The list shows the whole tile without scrolling.
        EXPECT_GE(palette->list()->viewport()->height(),
                  palette->list()->visualItemRect(palette->list()->item(1)).bottom());
    }
}

// The words the palette adds to a hit read in the person's language like the rest of it.
TEST_F(CommandPaletteTest, AFrontWithNoKnownMemberIsTitledInTranslatedWords) {
    type(QStringLiteral("heron"));
    ASSERT_EQ(palette->results().frontEvents.size(), 1u);
    ASSERT_EQ(palette->list()->count(), 2);
    EXPECT_EQ(palette->list()->item(1)->text(), QStringLiteral("Live · (unknown member)"));
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            if (QByteArrayView(context) != "PaletteSearch") return {};
            return QString::fromUtf8(source).toUpper();
        }
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    type(QStringLiteral("heron walk"));
    QCoreApplication::removeTranslator(&shouting);
    ASSERT_EQ(palette->list()->count(), 2);
    EXPECT_EQ(palette->list()->item(1)->text(), QStringLiteral("LIVE · (UNKNOWN MEMBER)"));
}

TEST_F(CommandPaletteTest, EnterOpensTheSelectedHitAfterClosingWithItsIdEncoded) {
    type(QStringLiteral("luna"));
    ASSERT_EQ(palette->results().all.size(), 2u);  // the member and the journal entry
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    QTest::keyClick(palette->field(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(closes, 1);
    for (int i = 0; i < 3; ++i) drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(palette);
    EXPECT_EQ(opened, (std::vector<std::string>{"/member/id%2Fwith%20space"}));
}

TEST_F(CommandPaletteTest, EscapeAndATapOnTheBarrierCloseWithoutOpening) {
    press(Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(palette);
    palette = openCommandPalette(
        &root, *container, [this](std::string r) { opened.push_back(r); }, [this] { ++closes; });
    drainEvents();
    QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(10, 650));
    EXPECT_EQ(closes, 2);
    drainEvents();
    EXPECT_TRUE(opened.empty());
}

TEST_F(CommandPaletteTest, TheClearButtonEmptiesTheFieldAndKeepsItFocused) {
    auto* clear = palette->findChild<QToolButton*>(QStringLiteral("paletteClearButton"));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    type(QStringLiteral("luna"));
    EXPECT_TRUE(clear->isVisible());
    clear->click();
    drainEvents();
    EXPECT_TRUE(palette->field()->text().isEmpty());
    EXPECT_TRUE(palette->field()->hasFocus());
    // A tap on a tile opens it.
    type(QStringLiteral("luna"));
    QListWidgetItem* tile = palette->list()->item(3);  // JOURNAL header is 2, the entry 3
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(palette->list()->viewport(), Qt::LeftButton, {},
                      palette->list()->visualItemRect(tile).center());
    for (int i = 0; i < 3; ++i) drainEvents();
    EXPECT_EQ(opened, (std::vector<std::string>{"/journal/j1"}));
}

// ---- Cheat sheet ----------------------------------------------------------------------------

TEST(KeyboardCheatSheet, SplitsIntoTwoColumnsFromSixHundredFortyAndNamesTheDeck) {
    Terminology words;
    words.deckLabel = "Spread";
    std::vector<KeyboardNavStyle> chosen;
    KeyboardCheatSheet sheet(KeyboardNavStyle::Vim, false, words,
                             [&](KeyboardNavStyle s) { chosen.push_back(s); });
    sheet.show();
    EXPECT_EQ(sheet.badge()->text(), QStringLiteral("PREVIEW"));
    EXPECT_EQ(sheet.title()->text(), QStringLiteral("Vim keys"));
    const auto sectionsWidth = [&](int width) {
        // The sections get the sheet's width less its margins (16 each side).
        sheet.resize(width + 32, 1600);
        drainEvents();
    };
    sectionsWidth(639);
    EXPECT_FALSE(sheet.twoColumns());
    EXPECT_TRUE(sheet.columnTitles(true).empty());
    sectionsWidth(640);
    EXPECT_TRUE(sheet.twoColumns());
    ASSERT_FALSE(sheet.columnTitles(true).empty());
    EXPECT_EQ(sheet.columnTitles(true).front(), QStringLiteral("Find things"));
    EXPECT_EQ(sheet.columnTitles(false).size(), 4u);
    // The deck word in "Jump to a screen", lower-cased.
    const auto vim = vimHelpSections(words);
    EXPECT_EQ(vim[3].bindings[1].label, QStringLiteral("The spread"));
    size_t vimCount = 0;
    for (const auto& s : vim) vimCount += s.bindings.size();
    size_t emacsCount = 0;
    for (const auto& s : emacsHelpSections(words)) emacsCount += s.bindings.size();
    EXPECT_EQ(vimCount, 35u);
    EXPECT_EQ(emacsCount, 47u);
    EXPECT_EQ(splitHelpColumns(emacsHelpSections(words)), 4u);
    // Ctrl+x, Ctrl+k: caps and its spoken form.
    const auto emacs = emacsHelpSections(words);
    const auto& row = emacs[3].bindings[3];
    EXPECT_EQ(spokenKeySequence(row.keys), QStringLiteral("Ctrl x, then Ctrl k"));
    sheet.emacsSegment()->click();
    EXPECT_EQ(chosen, std::vector<KeyboardNavStyle>{KeyboardNavStyle::Emacs});
    sheet.setShown(KeyboardNavStyle::Emacs);
    sheet.setActive(true);
    EXPECT_EQ(sheet.title()->text(), QStringLiteral("Emacs keys"));
    EXPECT_EQ(sheet.badge()->text(), QStringLiteral("CHORDED"));
}

// Each help section leads with the mark of what it is about, under either style: four arrows for
// moving, the unfold chevrons for scrolling, the return key for backing out, the north-east arrow
// for jumping, the magnifier, the clipboard for the side deck and the pencil for text fields.
TEST(KeyboardCheatSheet, EachSectionLeadsWithItsOwnMark) {
    using I = widgets::IconKind;
    const std::vector<std::pair<QString, I>> expected = {
        {QStringLiteral("Move the focus"), I::Move},
        {QStringLiteral("Scroll the page"), I::UnfoldMore},
        {QStringLiteral("Back out"), I::KeyboardReturn},
        {QStringLiteral("Jump to a screen"), I::NorthEast},
        {QStringLiteral("Find things"), I::Search},
        {QStringLiteral("The side deck"), I::ContentPaste},
        {QStringLiteral("Inside a text field"), I::Edit},
    };
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    for (const KeyboardNavStyle style : {KeyboardNavStyle::Vim, KeyboardNavStyle::Emacs}) {
        SCOPED_TRACE(int(style));
        KeyboardCheatSheet sheet(style, true, Terminology(), [](KeyboardNavStyle) {});
        sheet.resize(900, 2400);
        sheet.show();
        drainEvents();
        const auto groups = sheet.findChildren<QWidget*>(QStringLiteral("shortcutGroup"));
        ASSERT_EQ(groups.size(), expected.size());
        for (const auto& [title, mark] : expected) {
            SCOPED_TRACE(title.toStdString());
            const auto it = std::find_if(groups.begin(), groups.end(),
                                         [&](QWidget* g) { return g->accessibleName() == title; });
            ASSERT_NE(it, groups.end());
            const QLabel* icon = (*it)->findChild<QLabel*>();
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->pixmap().toImage(),
                      widgets::iconPixmap(mark, accent, 18, icon->devicePixelRatioF()).toImage());
        }
    }
}

// A key sequence wider than the keys' column wraps onto a second line, every cap whole: Ctrl+x,
// Ctrl+k squeezed onto one line cut its first caps down to "tr".
TEST(KeyboardCheatSheet, ALongKeySequenceWrapsWithEveryCapWhole) {
    KeyboardCheatSheet sheet(KeyboardNavStyle::Emacs, true, Terminology(), [](KeyboardNavStyle) {});
    sheet.resize(900, 2400);
    sheet.show();
    for (int i = 0; i < 4; ++i) drainEvents();
    int caps = 0;
    for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("shortcutRow"))) {
        // The keys' column is the row's first piece, the label its second.
        auto* column = row->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(column, nullptr);
        for (widgets::KeyCap* cap : column->findChildren<widgets::KeyCap*>()) {
            ++caps;
            const QString where = row->accessibleName() + QStringLiteral(": ") + cap->text();
            EXPECT_GE(cap->width(), cap->sizeHint().width()) << where.toStdString();
            EXPECT_TRUE(column->rect().contains(cap->geometry())) << where.toStdString();
        }
    }
    EXPECT_GT(caps, 47);
}

// The sheet's cards are made over two turns, when it opens and when it shows the other style;
// the second turn comes before the sheet is painted, so every paint of it shows all seven cards.
TEST(KeyboardCheatSheet, NoPaintShowsPartOfItsCards) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    window.resize(900, 2400);
    window.show();
    drainEvents();
    KeyboardCheatSheet* sheet = nullptr;
    std::vector<int> cardsAtPaint;
    struct PaintWatch : QObject {
        std::function<void(QObject*)> seen;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Paint) seen(object);
            return false;
        }
    } watch;
    watch.seen = [&](QObject* object) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (sheet == nullptr || widget == nullptr || !sheet->isAncestorOf(widget)) return;
        int shown = 0;
        for (QWidget* card : sheet->findChildren<QWidget*>(QStringLiteral("shortcutGroup"))) {
            if (card->isVisible()) ++shown;
        }
        cardsAtPaint.push_back(shown);
    };
    qApp->installEventFilter(&watch);
    // Made and shown at once in a window on screen, as a settings page makes it when shown.
    sheet = new KeyboardCheatSheet(
        KeyboardNavStyle::Vim, true, Terminology(), [](KeyboardNavStyle) {}, &window);
    EXPECT_LT(sheet->findChildren<QWidget*>(QStringLiteral("shortcutGroup")).size(), 7);
    column->addWidget(sheet);
    sheet->show();
    for (int i = 0; i < 4; ++i) drainEvents();
    ASSERT_FALSE(cardsAtPaint.empty());
    const size_t firstPaints = cardsAtPaint.size();
    sheet->setShown(KeyboardNavStyle::Emacs);
    for (int i = 0; i < 4; ++i) drainEvents();
    qApp->removeEventFilter(&watch);
    EXPECT_GT(cardsAtPaint.size(), firstPaints);
    for (const int shown : cardsAtPaint) EXPECT_EQ(shown, 7);
    EXPECT_EQ(sheet->columnTitles(false).size() + sheet->columnTitles(true).size(), 7u);
    EXPECT_EQ(sheet->columnTitles(true).front(), QStringLiteral("Find things"));
}

// The sheet's title and each section's title are headings for assistive technology.
TEST(KeyboardCheatSheet, ItsTitlesAreHeadings) {
    KeyboardCheatSheet sheet(KeyboardNavStyle::Vim, true, Terminology(), [](KeyboardNavStyle) {});
    sheet.resize(900, 2400);
    sheet.show();
    for (int i = 0; i < 4; ++i) drainEvents();
    QStringList headings;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
        if (node && node->role() == QAccessible::Heading) headings << node->text(QAccessible::Name);
    }
    EXPECT_EQ(headings, (QStringList{"Vim keys", "MOVE THE FOCUS", "SCROLL THE PAGE", "BACK OUT",
                                     "JUMP TO A SCREEN", "FIND THINGS", "THE SIDE DECK",
                                     "INSIDE A TEXT FIELD"}));
}

// Each binding row is one element for assistive technology: its sentence, its caps and label not
// read again one by one.
TEST(KeyboardCheatSheet, EachRowIsReadAsOneSentence) {
    KeyboardCheatSheet sheet(KeyboardNavStyle::Vim, true, Terminology(), [](KeyboardNavStyle) {});
    sheet.resize(900, 2400);
    sheet.show();
    for (int i = 0; i < 4; ++i) drainEvents();
    const QList<QWidget*> rows = sheet.findChildren<QWidget*>(QStringLiteral("shortcutRow"));
    ASSERT_FALSE(rows.isEmpty());
    for (QWidget* row : rows) {
        SCOPED_TRACE(row->accessibleName().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name), row->accessibleName());
        for (int i = 0; i < node->childCount(); ++i) {
            EXPECT_TRUE(node->child(i)->state().invisible)
                << node->child(i)->text(QAccessible::Name).toStdString();
        }
    }
}

// The sections a style switch builds take the sheet's font, as those it was opened with: under
// the look they kept the toolkit's own, smaller than the rest of the sheet.
TEST(KeyboardCheatSheet, SectionsBuiltOnASwitchTakeTheSheetsFont) {
    QWidget window;
    auto* sheet =
        new KeyboardCheatSheet(KeyboardNavStyle::Vim, true, Terminology(), [](KeyboardNavStyle) {});
    auto* column = new QVBoxLayout(&window);
    column->addWidget(sheet);
    widgets::applyThemeData(window, widgets::currentThemeData());
    window.resize(900, 2400);
    window.show();
    for (int i = 0; i < 4; ++i) drainEvents();
    ASSERT_NE(sheet->font(), QApplication::font());
    const auto labelsInTheSheetsFont = [&] {
        int shown = 0;
        for (QLabel* label : sheet->findChildren<QLabel*>(QStringLiteral("shortcutLabel"))) {
            if (!label->isVisible()) continue;
            ++shown;
            EXPECT_EQ(label->font(), sheet->font()) << label->text().toStdString();
        }
        return shown;
    };
    EXPECT_EQ(labelsInTheSheetsFont(), 35);
    sheet->setShown(KeyboardNavStyle::Emacs);
    for (int i = 0; i < 4; ++i) drainEvents();
    EXPECT_EQ(labelsInTheSheetsFont(), 47);
    sheet->setShown(KeyboardNavStyle::Vim);
    for (int i = 0; i < 4; ++i) drainEvents();
    EXPECT_EQ(labelsInTheSheetsFont(), 35);
}

// The "Keyboard shortcuts" sheet over a small window lies inside it, its top edge and its
// Close button on screen; over a large one it keeps its bounded size.
TEST(KeyboardShortcutsDialog, FitsInsideTheWindowItOpensOver) {
    struct Case {
        QSize window;
        QSize dialog;
    };
    for (const Case& c : {Case{{900, 600}, {868, 568}}, Case{{1280, 800}, {880, 720}}}) {
        SCOPED_TRACE(c.window.height());
        QWidget window;
        window.resize(c.window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        KeyboardShortcutsDialog dialog(KeyboardNavStyle::Vim, Terminology(), &window);
        dialog.show();
        drainEvents();
        EXPECT_EQ(dialog.size(), c.dialog);
        const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
        EXPECT_TRUE(inside.contains(QRect(dialog.mapToGlobal(QPoint(0, 0)), dialog.size())))
            << "the sheet reaches past the window";
    }
}

}  // namespace
}  // namespace tambrel::table::ui
