/*
 * Drives the embed button through real widgets and checks the text, the signals and the snack bar
 * it leaves behind. Each test puts a button in the fixture's window, where it finds the container
 * through its ancestors, then clicks it and waits for the signals while events run. A picture
 * stored beforehand leads the flow to the sheet; an empty store sends it straight to the picker
 * that the test supplies. The pickers count calls, wait on a gate, return a path or throw, which
 * selects the ending under test.
 */
#include "images/ui/embed_image_button.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "images/image_store_providers.h"
#include "images/image_transcode.h"
#include "images/image_upload_config.h"
#include "images/rgba_image.h"
#include "images/ui/media_library_view.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// A field with the button in a window that carries a container whose viewed image store is a
// store in a temporary folder.
class EmbedImageButtonTest : public ::testing::Test {
protected:
    // The preferences are opened before the container is built, because the container's override
    // takes the pointer they give. The window gets the container before any button is made.
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         uploadSecureStorageProvider.overrideWithValue(&secure),
                                         viewImageStoreProvider.overrideWithValue(store)});
        tambrel::ui::setContainerOf(&window, container.get());
        auto* column = new QVBoxLayout(&window);
        field = new QPlainTextEdit(&window);
        column->addWidget(field);
        window.resize(600, 600);
        window.show();
    }
    void TearDown() override { prefs.flush(); }

    // The window owns the button, so a test deletes it only when it must be gone earlier.
    EmbedImageButton* button(EmbedFilePicker picker) {
        auto* b = new EmbedImageButton(field, "journalEntry", "spc_1", std::move(picker), &window);
        b->show();
        return b;
    }
    // Stores a real encoded JPEG and waits for the store, so the picture is listed by the time the
    // flow asks.
    ImageAsset storedPicture() {
        ImageAsset a;
        a.id = "0123456789abcdef";
        a.ownerType = "member";
        a.ownerId = "m1";
        a.role = ImageRole::Banner;
        a.format = ImageFormat::Jpeg;
        a.width = a.height = 20;
        return runTask(store->putAsset(a, encodeJpeg(RgbaImage::blank(20, 20), 80)));
    }
    // The text is set first because setPlainText resets the cursor. textCursor() returns a copy,
    // so the moved cursor has to be set back on the field.
    void setCaret(const QString& text, int caret) {
        field->setPlainText(text);
        QTextCursor c = field->textCursor();
        c.setPosition(caret);
        field->setTextCursor(c);
    }

    // The order of these members matters: the registry is built from the folder's path and the
    // store from the registry. Destruction runs backwards, so the window and its buttons go before
    // the container, and the container before the preferences and secure storage it points to.
    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    std::shared_ptr<ImageAssetStoreRegistry> registry =
        std::make_shared<ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<ImageAssetStore> store = registry->defaultStore();
    std::unique_ptr<state::Container> container;
    QWidget window;
    QPlainTextEdit* field = nullptr;
};

TEST_F(EmbedImageButtonTest, AStoredPictureGoesInAsABlockAtTheCaret) {
    const ImageAsset picture = storedPicture();
    // An empty picker is enough here, since choosing a stored picture never reaches the import.
    EmbedImageButton* b = button({});
    EXPECT_EQ(b->toolTip(), QStringLiteral("Embed image"));
    setCaret(QStringLiteral("abcd"), 2);
    QSignalSpy opened(b, &EmbedImageButton::sheetOpened);
    QSignalSpy finished(b, &EmbedImageButton::finished);
    b->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }, 5000));
    ASSERT_NE(b->sheet(), nullptr);
    EXPECT_EQ(b->sheet()->windowTitle(), QStringLiteral("Embed a picture"));
    // The sheet is the media library in pick mode; choosing its row closes it with the picture.
    MediaLibraryView* library = b->sheet()->library();
    // The library fills its list on its own after the sheet opens, and the click below needs a row
    // to aim at.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return library->entries().has_value() && library->model()->rowCount() == 1; }, 5000));
    QListView* list = library->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    // The caret at 2 splits "abcd", and the reference gets a line of its own between "ab" and
    // "cd". With an id of 16 characters the reference is 27 long, so it spans 3 to 29, the closing
    // break is at 30 and the caret ends at 31.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("ab\n![](asset:") +
                                        QString::fromStdString(picture.id) +
                                        QStringLiteral(")\ncd"));
    // After the insertion, its closing line break included.
    EXPECT_EQ(field->textCursor().position(), field->toPlainText().indexOf(u"\ncd") + 1);
    EXPECT_FALSE(b->isBusy());
}

TEST_F(EmbedImageButtonTest, ClosingTheSheetWithoutAChoiceLeavesTheText) {
    // With a picture in the store the flow opens the sheet instead of importing at once.
    storedPicture();
    int picks = 0;
    EmbedImageButton* b = button([&picks](QWidget*) -> QCoro::Task<std::optional<QString>> {
        ++picks;
        co_return std::nullopt;
    });
    setCaret(QStringLiteral("text"), 4);
    QSignalSpy opened(b, &EmbedImageButton::sheetOpened);
    QSignalSpy finished(b, &EmbedImageButton::finished);
    b->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }, 5000));
    // reject() leaves the sheet's choice empty, so the flow ends before the picker is asked.
    b->sheet()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("text"));
    EXPECT_EQ(picks, 0);
    // "Add new" goes on to pick a file; cancelling that changes nothing either.
    b->click();
    // The spies keep counting across both flows, hence 2. A second sheet also shows that the
    // cancelled flow released its running flag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 2; }, 5000));
    b->sheet()->addNewButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 5000));
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("text"));
    EXPECT_FALSE(b->isBusy());
}

TEST_F(EmbedImageButtonTest, WithNoPicturesTheImportStartsAtOnceAndIsBusyUntilItEnds) {
    // Never shown; its clicked signal only holds the picker open, so the busy state can be checked
    // before the import goes on.
    QPushButton gate;
    QString path = dir.filePath(QStringLiteral("not-a-picture.png"));
    {
        // The scope closes the file, so the words are written to disk before the import reads
        // them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain words");
    }
    int picks = 0;
    EmbedImageButton* b = button([&](QWidget*) -> QCoro::Task<std::optional<QString>> {
        ++picks;
        co_await qCoro(&gate, &QPushButton::clicked);
        co_return path;
    });
    setCaret(QStringLiteral("keep"), 2);
    QSignalSpy opened(b, &EmbedImageButton::sheetOpened);
    QSignalSpy finished(b, &EmbedImageButton::finished);
    b->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picks == 1; }, 5000));
    EXPECT_EQ(opened.count(), 0);  // no sheet without pictures
    EXPECT_TRUE(b->isBusy());
    EXPECT_FALSE(b->isEnabled());
    // Returns at once because of the busy flag. A second flow would call the picker again and
    // raise the count to 2.
    runTask(b->embed());  // ignored while busy
    EXPECT_EQ(picks, 1);
    gate.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    // The file is no picture: the import fails and the text stays as it was.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("keep"));
    EXPECT_FALSE(b->isBusy());
    EXPECT_TRUE(b->isEnabled());
    // The failed import must not leave a picture behind in the store either.
    EXPECT_TRUE(runTask(store->listAssets()).empty());
}

// A picture kept here whose public copy could not be made says why in the host's words, not
// with the failure's own name around them.
TEST_F(EmbedImageButtonTest, AFailedPublicCopySaysItsReasonPlainly) {
    tambrel::testing::FakeClock clock;
    // The host is attached to the fixture's window, where the button's messages appear. It is
    // declared after the clock it uses and so is destroyed first.
    widgets::SnackBarHost snacks(&window, clock);
    (void)runTask(prefs->setBool("image_import.publish_public", true));
    const QString path = dir.filePath(QStringLiteral("picked.png"));
    {
        // A real picture this time, so that the import gets past decoding and reaches the public
        // copy.
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(qRgb(0, 120, 0));
        ASSERT_TRUE(picture.save(path, "PNG"));
    }
    EmbedImageButton* b =
        button([&](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
    setCaret(QString(), 0);
    QSignalSpy finished(b, &EmbedImageButton::finished);
    b->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    // The reference is in the text although the upload failed, because the local copy was made.
    EXPECT_TRUE(field->toPlainText().contains(QStringLiteral("asset:")));
    ASSERT_NE(snacks.current(), nullptr);
    const QString said = snacks.current()->definition().text;
    EXPECT_TRUE(said.startsWith(QStringLiteral("Embedded locally. Remote upload failed: ")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("UploadException"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1Char('('))) << said.toStdString();
}

// A failure of the application's own says its reason; any other says a plain sentence, never
// the library's text. Either way the text is left as it was.
TEST_F(EmbedImageButtonTest, AFailedEmbedSaysWhatHappenedPlainly) {
    tambrel::testing::FakeClock clock;
    const struct Case {
        const char* name;
        std::function<void()> fail;
        QString said;
    } cases[] = {
        {"own", [] { throw ArgumentError(QStringLiteral("the picture file could not be read")); },
         QStringLiteral("Image embed failed: the picture file could not be read")},
        {"other", [] { throw std::runtime_error("basic_string::_M_create"); },
         QStringLiteral("Image embed failed: something went wrong, so nothing was added to the "
                        "text. Try again.")},
    };
    // No picture is stored, so each case goes straight to the picker. What it throws passes
    // through the awaiting coroutines to the handlers in embed().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so that the message checked cannot be the one from the case
        // before.
        widgets::SnackBarHost snacks(&window, clock);
        EmbedImageButton* b = button([&c](QWidget*) -> QCoro::Task<std::optional<QString>> {
            // Throws in both cases. The co_return after it is still needed, since it is what makes
            // the lambda a coroutine.
            c.fail();
            co_return std::nullopt;
        });
        setCaret(QStringLiteral("text"), 4);
        QSignalSpy finished(b, &EmbedImageButton::finished);
        b->click();
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return finished.count() == 1; }));
        ASSERT_NE(snacks.current(), nullptr);
        EXPECT_EQ(snacks.current()->definition().text.toStdString(), c.said.toStdString());
        EXPECT_EQ(field->toPlainText(), QStringLiteral("text"));
        EXPECT_FALSE(b->isBusy());
        // Removed before the next case, because the picker it holds refers to this case and the
        // window would otherwise keep the button.
        delete b;
    }
}

}  // namespace
}  // namespace tambrel::images::ui
