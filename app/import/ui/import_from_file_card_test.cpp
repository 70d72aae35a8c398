#include "import/ui/import_from_file_card.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "import/import_document.h"
#include "import/import_state.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

using tambrel::testing::drainEvents;

class ImportFileCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        window = std::make_unique<QWidget>();
        window->resize(360, 200);
    }

    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
};

// Before a file came in the card shows the upload mark over its two lines, after it the check
// over "File imported": drawn marks, not characters standing in the title.
TEST_F(ImportFileCardTest, TheCardShowsAnUploadMarkAndAfterAnImportACheck) {
    auto* card = new ImportFromFileCard(*container, {}, window.get());
    window->show();
    drainEvents();
    auto* icon = card->findChild<QLabel*>(QStringLiteral("importFileCardIcon"));
    auto* title = card->findChild<QLabel*>(QStringLiteral("importFileCardTitle"));
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(title, nullptr);

    struct Case {
        bool imported;
        widgets::IconKind mark;
        QString title;
    };
    const Case cases[] = {
        {false, widgets::IconKind::CloudUpload, QStringLiteral("Import from file")},
        {true, widgets::IconKind::Check, QStringLiteral("File imported")},
        {false, widgets::IconKind::CloudUpload, QStringLiteral("Import from file")},
    };
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    for (const Case& c : cases) {
        card->setImported(c.imported);
        drainEvents();
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_TRUE(icon->isVisible());
        EXPECT_EQ(title->text(), c.title);
        const QImage expected =
            widgets::iconPixmap(c.mark, accent, 28, icon->devicePixelRatioF()).toImage();
        EXPECT_EQ(icon->pixmap().toImage(), expected);
    }
}

// While an import runs the label turns a spinner above the state's text; the states without a
// text keep the spinner alone.
TEST_F(ImportFileCardTest, TheProgressLabelTurnsASpinnerInEveryState) {
    auto* label = new ImportProgressLabel(window.get());
    window->show();
    drainEvents();
    auto* spinner = label->findChild<widgets::SmallSpinner*>();
    ASSERT_NE(spinner, nullptr);
    struct Case {
        ImportState state;
        QString text;
    };
    const std::vector<Case> cases = {
        {ImportReading{}, QStringLiteral("Reading the spread…")},
        {ImportApplying{}, QStringLiteral("Shuffling into the deck…")},
        {ImportIdle{}, QString()},
    };
    for (const Case& c : cases) {
        label->showState(c.state);
        drainEvents();
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_EQ(label->text(), c.text);
    }
}

// A file that cannot be read, or is too large, is read off the window's thread and says why on
// the card; nothing is imported.
TEST_F(ImportFileCardTest, AFileThatCannotBeTakenSaysWhy) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString large = folder.filePath(QStringLiteral("large.json"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(static_cast<qint64>(kMaxImportBytes) + 1));
    }
    struct Case {
        QString path;
        QString sentence;
    };
    const Case cases[] = {
        {folder.filePath(QStringLiteral("gone.json")),
         QStringLiteral("Could not open \u201Cgone.json\u201D: No such file or directory")},
        {large, QStringLiteral("The file exceeds 32 MB.")},
    };
    auto* card = new ImportFromFileCard(*container, {}, window.get());
    widgets::SnackBarHost host(window.get(), clock);
    window->show();
    drainEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        host.hideCurrent();
        tambrel::testing::runTask(card->importPath(c.path));
        ASSERT_NE(host.current(), nullptr);
        EXPECT_EQ(host.current()->definition().text, c.sentence);
        EXPECT_TRUE(host.current()->definition().failure);
        EXPECT_FALSE(card->importing());
    }
}

}  // namespace
}  // namespace tambrel::importing::ui
