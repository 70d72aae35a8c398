/*
 * Tests a file import from its raw bytes to the state it ends in: telling archives from JSON,
 * opening archives within limits, converting their documents, applying them to a system and
 * cleaning up after a refusal. The plain tests call the reading functions directly, while the
 * fixtures run importFileBytes and then look at the import state, the registry and the stores.
 * FileImportTest hands over a system that exists beforehand and must vanish on failure;
 * DeferredSystemTest passes a createSystem callback that must not run for a refused or cancelled
 * file. Several tests loop over a table inside one fixture, so each pass first puts back what the
 * last one changed.
 */
#include "import/file_import.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <string>

#include "export/zip_archive.h"
#include "images/remote_image_cache.h"
#include "import/import_apply_test_support.h"
#include "import/import_archive.h"
#include "import/import_document.h"
#include "import/service_clients.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"

namespace tambrel::importing {
namespace {

using systems::WillowAddress;
using systems::testing::address;
using tambrel::testing::runTask;
using testing::memberNames;
using testing::pkExport;
using testing::pngBytes;

TEST(FileImportKindTest, TheReaderFollowsExtensionAndContent) {
    // The leading bytes alone decide: neither "rest" here nor "xx" below is valid archive content.
    // Damage further in is for openImportArchive to find.
    EXPECT_TRUE(isArchiveBytes("PK\x03\x04rest"));
    EXPECT_TRUE(isArchiveBytes("W25Dxx"));
    EXPECT_FALSE(isArchiveBytes("PK\x03"));  // three bytes are never an archive
    EXPECT_FALSE(isArchiveBytes("{\"a\": 1}"));
    const struct {
        const char* name;
        const char* extension;
        const char* systemName;
    } cases[] = {
        {"my.system.json", "json", "my"},   {"Backup.AMPAR", "ampar", "Backup"},
        {".hidden.json", "json", "Label"},  {"  spaced .tbr.zip", "zip", "spaced"},
        {"noextension", "", "noextension"},
    };
    // The extension comes from the last dot and in lower case, but the system's name ends at the
    // first dot: "my.system.json" gives "json" and "my". The name is also trimmed, so "  spaced
    // .tbr.zip" gives "spaced". Nothing stands before the first dot of ".hidden.json", so the
    // label is used.
    for (const auto& c : cases) {
        EXPECT_EQ(importFileExtension(c.name), c.extension) << c.name;
        EXPECT_EQ(systemNameFromFile(c.name, "Label"), c.systemName) << c.name;
    }
}

TEST(ImportArchiveTest, ArchivesOpenWithinTheirLimits) {
    exporting::Archive zip;
    // A backslash separates the folder here, and the opened archive must list the entry with a
    // forward slash, so that later lookups need to know one form only.
    zip.add("data\\export.json", "{}");
    zip.add("avatars/m1.png", "png");
    const exporting::Archive opened = openImportArchive(exporting::encodeZip(zip, 0));
    ASSERT_EQ(opened.entries().size(), 2u);
    EXPECT_EQ(opened.entries()[0].name, "data/export.json");

    exporting::Archive unsafe;
    // The path climbs out of the root: "a" goes one level down, the first ".." returns to the root
    // and the second one leaves it.
    unsafe.add("a/../../etc.json", "{}");
    EXPECT_THROW((void)openImportArchive(exporting::encodeZip(unsafe, 0)), FormatError);

    // A small file that expands past the cap.
    exporting::Archive bomb;
    // One byte over the cap is the smallest size that must be refused. The limit is on the
    // expanded bytes, since the run of spaces packs into very little.
    bomb.add("big.json", std::string(kMaxExpandedArchiveBytes + 1, ' '));
    EXPECT_THROW((void)openImportArchive(exporting::encodeZip(bomb, 0)), FormatError);
    EXPECT_THROW((void)openImportArchive("PK\x03\x04 not really a zip"), FormatError);
}

// A JSON file of an archive that is no export is passed over; an export that cannot be converted
// fails the read with its reason rather than leaving its records out unseen.
TEST(ImportArchiveTest, AnExportThatDoesNotConvertFailsTheArchiveRead) {
    exporting::Archive zip;
    zip.add("tuppers.json", R"({"tuppers":[{"id":"t1","name":"Tess"}]})");
    zip.add("settings.json", R"({"theme":"dark"})");
    // Two JSON files go in and one document comes out: the settings file is passed over without an
    // error.
    EXPECT_EQ(readImportDocuments(exporting::encodeZip(zip, 0)).size(), 1u);

    // The single "<" has no suffix to pair with, so this export cannot be converted. The good
    // export is still in the archive, so a reader that skipped the bad one would return one
    // document and reach the failure below.
    zip.add("old/tuppers.json", R"({"tuppers":[{"id":"t2","name":"Odd","brackets":["<"]}]})");
    try {
        (void)readImportDocuments(exporting::encodeZip(zip, 0));
        ADD_FAILURE() << "the archive was read without its second export";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Tupperbox brackets must be prefix/suffix pairs."));
    }
}

TEST(ImportArchiveTest, ADamagedDropContainerIsAFormatError) {
    // The rows stop the reader at successive points: after the four leading bytes, at the version
    // byte, and within an entry once a version was accepted.
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no room for the version", "W25D"},
        {"an unknown version", "W25D\x09"},
        {"cut short inside the first entry",
         std::string("W25D\x04\x31", 6) + std::string(10, '\0')},
    };
    for (const Case& c : cases) {
        try {
            (void)openImportArchive(c.bytes);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const FormatError& e) {
            EXPECT_FALSE(e.reason().isEmpty()) << c.name;
        } catch (const std::exception& e) {
            // Another standard exception, such as one thrown by a read past the end, fails the
            // case. Only a FormatError carries a reason that fileImportFailureOf can word as
            // trouble with the file.
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(ImportArchiveTest, AnArchiveOfTheMostEntriesAZipCountsOpensWhole) {
    // ZIP's end record counts entries in 16 bits, and 65,535 there is the mark for Zip64, which
    // leaves 65,534 as the highest plain count.
    constexpr size_t kEntries = 65'534;
    exporting::Archive zip;
    for (size_t i = 0; i < kEntries; ++i) {
        zip.add("avatars\\m" + std::to_string(i) + ".png", std::to_string(i));
    }
    const exporting::Archive opened = openImportArchive(exporting::encodeZip(zip, 0));
    ASSERT_EQ(opened.entries().size(), kEntries);
    for (size_t i = 0; i < kEntries; ++i) {
        // The entries went in with backslashes, so find must work on the rewritten names as well
        // as the listing does. Each entry holds its own index as its bytes, which shows up a name
        // joined to another entry's data. The assertions stop at the first mismatch instead of
        // reporting thousands.
        const std::string name = "avatars/m" + std::to_string(i) + ".png";
        ASSERT_EQ(opened.entries()[i].name, name);
        const exporting::ArchiveEntry* found = opened.find(name);
        ASSERT_NE(found, nullptr) << name;
        ASSERT_EQ(found->bytes, std::to_string(i));
    }
}

// A file import into a system created for it, as the import-from-file card runs it.
class FileImportTest : public testing::ImportApplyFixture {
protected:
    // The created system is loaded and active before the import starts, so a test can tell that a
    // failed import took away both the store and the active address.
    void SetUp() override {
        ImportApplyFixture::SetUp();
        load(created, systems::testing::storeWith());
        registry().setActive(created);
    }
    // Passing createdAddress together with newSystem marks the system as made for this import.
    // That is what lets a refusal or a cancelled review remove it.
    void importFile(std::string bytes, std::string name) {
        FileImportRequest request;
        request.newSystem = true;
        request.createdAddress = created;
        runTask(importFileBytes(*container, std::move(bytes), std::move(name), request));
    }
    std::string failure() {
        const ImportState now = importState();
        const auto* failed = std::get_if<FileImportFailed>(&now);
        return failed ? failed->message : "<not failed>";
    }
    static std::string zipOf(const char* name, const std::string& bytes) {
        exporting::Archive archive;
        archive.add(name, bytes);
        return exporting::encodeZip(archive, 0);
    }
    WillowAddress created = address(0x30);
};

TEST_F(FileImportTest, AJsonFileImportsIntoTheCreatedSystem) {
    importFile(pkExport().dump(), "pk.json");
    EXPECT_EQ(importState(), ImportState(ImportDone{}));
    ASSERT_TRUE(registry().hasStore(created));
    // The store handed over as createdAddress receives the members; the import does not make
    // another system for them.
    EXPECT_EQ(memberNames(*registry().storeFor(created)), (std::set<std::string>{"Own", "New"}));
}

TEST_F(FileImportTest, AnExportArchiveImportsItsRootDocument) {
    importFile(zipOf("tambrel.json", pkExport().dump()), "backup.tbr.zip");
    EXPECT_EQ(importState(), ImportState(ImportDone{}));
    EXPECT_EQ(memberNames(*registry().storeFor(created)), (std::set<std::string>{"Own", "New"}));
}

TEST_F(FileImportTest, EveryRefusalEndsFailedAndRemovesTheCreatedSystem) {
    const std::string notReadable = "This file is not an export Tambrel can read: ";
    // Each row gives the file, the exact message and the start of the details, or null where there
    // must be none.
    const struct {
        // Whitespace alone counts as empty. In the UTF-8 row, C3 opens a two-byte sequence and 28
        // cannot continue it. The huge file is one byte over kMaxImportBytes, so it is refused for
        // its size before its blank content matters.
        std::string bytes;
        // The name takes part in the wording: the same random bytes are called no Tambrel export
        // as "backup.tbr.zip" and no archive as "photos.ZIP". The capitals in the latter show that
        // the extension's case does not count.
        const char* name;
        std::string message;
        // The start of the details line; none: no details.
        const char* details;
    } cases[] = {
        {"", "empty.json", "The file is empty.", nullptr},
        {" \n\t\r\n", "blank.json", "The file is empty.", nullptr},
        {"", "empty.ampdb", "The file is empty.", nullptr},
        {"{\"members\": [", "broken.json", notReadable + "its text is damaged or cut short.",
         "Invalid JSON - "},
        {"{\"hello\": \"world\"}", "other.json", "Tambrel can't read this file as a system export.",
         nullptr},
        {"[1, 2]", "list.json", notReadable + "it holds no system records.", "Invalid JSON - "},
        {"{\"name\": \"\xC3\x28\"}", "bad-utf8.json", notReadable + "it is not text.",
         "The file is not valid UTF-8 text."},
        {std::string(kMaxImportBytes + 1, ' '), "huge.json", "The file exceeds 32 MB.", nullptr},
        {zipOf("folder/inner.json", "{}"), "nested.zip",
         notReadable + "the archive is damaged or holds no export.",
         "Invalid archive - ZIP contains no JSON file at the root"},
        {zipOf("../escape.json", "{}"), "escape.zip",
         notReadable + "the archive is damaged or holds no export.",
         "Invalid archive - Unsafe archive path."},
        {"PK\x03\x04garbage", "damaged.zip",
         notReadable + "the archive is damaged or holds no export.", "Invalid archive - "},
        {"\x8f\x01 random \xff\xfe bytes", "backup.tbr.zip",
         "This file is not a Tambrel export, or it is damaged.", "Invalid archive - "},
        {"\x8f\x01 random \xff\xfe bytes", "photos.ZIP",
         notReadable + "it is not an archive, or it is damaged.", "Invalid archive - "},
        {"not an ampersand file", "backup.ampdb",
         notReadable + "the archive is damaged or holds no export.", "Invalid archive - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal in the previous pass removed the system, so it is loaded and activated
        // again. On the first pass SetUp has already done this.
        if (!registry().hasStore(created)) {
            load(created, systems::testing::storeWith());
            registry().setActive(created);
        }
        importFile(c.bytes, c.name);
        // Kept in a local because the pointer from get_if points into it and is used through the
        // rest of the pass.
        const ImportState now = importState();
        const auto* failed = std::get_if<FileImportFailed>(&now);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, c.message);
        // The screens word it from its kind, in the same words where nothing translates them.
        EXPECT_NE(failed->why, FileImportFailed::Why::Stated);
        // Only the start is compared, as failureText puts any details on a second line after the
        // message.
        EXPECT_TRUE(failureText(*failed).startsWith(QString::fromStdString(c.message)))
            << failureText(*failed).toStdString();
        // Byte offsets and the format's words stay out of the sentence read first.
        EXPECT_EQ(failed->message.find("JSON"), std::string::npos);
        EXPECT_EQ(failed->message.find("byte"), std::string::npos);
        // The details are matched by their opening words, since what follows may come from the
        // parser. With a null entry they have to be empty, not merely unchecked.
        if (c.details) {
            EXPECT_TRUE(failed->details.starts_with(c.details)) << failed->details;
        } else {
            EXPECT_EQ(failed->details, "");
        }
        // A refusal has to undo both halves: the store leaves the registry, and the active address
        // is cleared so that it does not name a system that is gone.
        EXPECT_FALSE(registry().hasStore(created));
        EXPECT_FALSE(registry().activeAddress());
    }
}

TEST(FileImportFailureText, TheDetailsGoOnALineOfTheirOwn) {
    // The line break comes with the details: a failure without any ends at its sentence, with no
    // empty line after it.
    EXPECT_EQ(failureText(FileImportFailed{"The file is empty."}), "The file is empty.");
    EXPECT_EQ(failureText(FileImportFailed{"Not readable.", "Invalid JSON - at byte 3"}),
              "Not readable.\nInvalid JSON - at byte 3");
}

// A new system is made only once the file was read, reviewed and imported: a refused or
// cancelled file never creates one, and the open system stays open until then.
class DeferredSystemTest : public testing::ImportApplyFixture {
protected:
    // An unrelated system is open before each import. The tests use it to see that a refused file
    // changes nothing and that a successful one leaves this system's members alone.
    void SetUp() override {
        ImportApplyFixture::SetUp();
        load(home, systems::testing::storeWith(R"({"username":"Home"})"));
        registry().setActive(home);
    }
    FileImportRequest newSystemRequest() {
        FileImportRequest request;
        request.newSystem = true;
        // Stands in for the app's own creation step: it counts the call, notes what was open,
        // closes it, registers the new system and opens that. The count lets a test tell "never
        // called" from "called and undone".
        request.createSystem = [this]() -> QCoro::Task<WillowAddress> {
            ++creations;
            // Has to be read before the next line clears the active address, or it would be empty
            // in every test.
            activeWhenCreated = registry().activeAddress();
            registry().setActive(std::nullopt);
            load(made, systems::testing::storeWith(R"({"username":"Made"})"));
            registry().setActive(made);
            co_return made;
        };
        return request;
    }
    void importFile(std::string bytes, std::string name, FileImportRequest request) {
        runTask(importFileBytes(*container, std::move(bytes), std::move(name), request));
    }
    WillowAddress home = address(0x20);
    WillowAddress made = address(0x40);
    int creations = 0;
    std::optional<WillowAddress> activeWhenCreated;
};

TEST_F(DeferredSystemTest, ARefusedOrCancelledFileCreatesNothing) {
    const struct {
        std::string bytes;
        const char* name;
        bool cancelReview;
    } cases[] = {
        {"", "empty.json", false},
        {"{\"members\": [", "broken.json", false},
        {"{\"hello\": \"world\"}", "other.json", false},
        {"PK\x03\x04garbage", "damaged.zip", false},
        {pkExport().dump(), "pk.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileImportRequest request = newSystemRequest();
        if (c.cancelReview) {
            // An empty answer from the review means cancel. The export in this row is a good one,
            // so nothing but the cancelled review can keep the system from being made.
            request.review = [](Json) -> QCoro::Task<std::optional<Json>> {
                co_return std::nullopt;
            };
        }
        importFile(c.bytes, c.name, request);
        // The rows end differently, a refused file in a failure and a cancelled review in the idle
        // state, so the shared check is only that none of them is done.
        EXPECT_FALSE(std::holds_alternative<ImportDone>(importState()));
        EXPECT_EQ(creations, 0);
        EXPECT_EQ(registry().addresses(), (std::vector<WillowAddress>{home}));
        EXPECT_EQ(registry().activeAddress(), home);
        // The fixture recorded no save at all, so the open system was not written either.
        EXPECT_TRUE(files.saves.empty());
    }
}

TEST_F(DeferredSystemTest, AFileThatGoesThroughCreatesItsSystemOnce) {
    importFile(pkExport().dump(), "pk.json", newSystemRequest());
    EXPECT_EQ(importState(), ImportState(ImportDone{}));
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(activeWhenCreated, home);  // open through the review
    EXPECT_EQ(registry().activeAddress(), made);
    EXPECT_EQ(memberNames(*registry().storeFor(made)), (std::set<std::string>{"Own", "New"}));
    // The system that was open during the review receives none of the imported members; they go to
    // the address createSystem returned.
    EXPECT_TRUE(memberNames(*registry().storeFor(home)).empty());
}

// The note that names the system being made is on disk before any write of the system's graph
// file can start: a write queued as the system is registered finds the note naming it.
TEST_F(DeferredSystemTest, TheNoteNamesTheNewSystemBeforeItsGraphFileIsWritten) {
    FileImportRequest request;
    request.newSystem = true;
    std::optional<Json> noteAtWrite;
    // The lambda is a coroutine and reaches its captures through the closure, even after a
    // suspension. The request and the captured locals therefore have to live until importFile has
    // run the task to its end.
    request.createSystem = [&]() -> QCoro::Task<WillowAddress> {
        registry().setActive(std::nullopt);
        load(made, systems::testing::storeWith(R"({"username":"Made"})"));
        const QString path = unfinishedImportNotePath(*container);
        // A task under the graph file's write lock takes the place of a real write. It is queued
        // right after the system is registered, the earliest moment at which such a write could
        // start.
        auto writing = container->read(persistence::graphPersistenceProvider)
                           ->runUnderWriteLock(made, [&noteAtWrite, path]() -> QCoro::Task<void> {
                               QFile note(path);
                               if (note.open(QIODevice::ReadOnly)) {
                                   // Parsing with exceptions off gives a discarded value for
                                   // damaged text, which the is_object check below catches. If the
                                   // note cannot be opened, the optional stays empty and has_value
                                   // fails instead.
                                   noteAtWrite =
                                       Json::parse(note.readAll().toStdString(), nullptr, false);
                               }
                               co_return;
                           });
        // Waiting here means the note is read before createSystem returns. The address in it
        // therefore cannot have come from this function's result; it has to be written when the
        // system is registered.
        co_await std::move(writing);
        registry().setActive(made);
        co_return made;
    };
    importFile(pkExport().dump(), "pk.json", request);
    EXPECT_EQ(importState(), ImportState(ImportDone{}));
    ASSERT_TRUE(noteAtWrite.has_value());
    ASSERT_TRUE(noteAtWrite->is_object());
    EXPECT_EQ(noteAtWrite->value("file", std::string()), "pk.json");
    EXPECT_EQ(noteAtWrite->value("address", std::string()), made.key());
    // The import went through: its note is gone.
    EXPECT_FALSE(QFile::exists(unfinishedImportNotePath(*container)));
}

// The same PluralKit system imported again as a new system: the user chooses between the one
// already here and a copy of its own, and no two systems ever share an identity.
TEST_F(DeferredSystemTest, ASystemAlreadyOnTheDeviceIsMergedOrCopiedNeverDuplicated) {
    const struct {
        const char* name;
        std::optional<DuplicatePlacement> answer;
        // False leaves the request without an askDuplicate callback. A duplicate is then refused
        // with a message, whereas an empty answer from the callback is a quiet cancel.
        bool asked;
        const char* outcome;  // "merged", "copied", "cancelled" or "refused"
    } cases[] = {
        {"merge", DuplicatePlacement::MergeIntoExisting, true, "merged"},
        {"copy", DuplicatePlacement::AddCopy, true, "copied"},
        {"cancel", std::nullopt, true, "cancelled"},
        {"nobody to ask", std::nullopt, false, "refused"},
    };
    const WillowAddress first = address(0x60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        creations = 0;
        // Systems left by the previous row are removed, all but home; otherwise the copy or the
        // merged system would be found as a duplicate in the next row.
        for (const WillowAddress& a : registry().addresses()) {
            if (a != home) registry().remove(a);
        }
        registry().setActive(home);
        // The stored pkSystemId is what makes this system the one in the export. It already has
        // the member "Own", so a merge has "New" to add.
        StoreRef existing = load(
            first, systems::testing::storeWith(R"({"username":"Example","pkSystemId":"exmpl"})"));
        existing->upsertNode(
            graph::GraphNode("member_own", graph::NodeType::Member, Json{{"name", "Own"}}));

        FileImportRequest request = newSystemRequest();
        std::vector<std::string> asked;
        if (c.asked) {
            request.askDuplicate =
                [&asked, answer = c.answer](
                    std::string name) -> QCoro::Task<std::optional<DuplicatePlacement>> {
                asked.push_back(name);
                co_return answer;
            };
        }
        importFile(pkExport().dump(), "pk.json", request);

        // The callback must run exactly once and be given the name of the system already here,
        // which is its username "Example".
        if (c.asked) {
            EXPECT_EQ(asked, (std::vector<std::string>{"Example"}));
        }
        const std::string outcome = c.outcome;
        if (outcome == "merged") {
            EXPECT_EQ(importState(), ImportState(ImportDone{}));
            EXPECT_EQ(creations, 0);
            // Home was open when the import began, so a merge also has to switch to the system it
            // merged into.
            EXPECT_EQ(registry().activeAddress(), first);
            EXPECT_EQ(memberNames(*registry().storeFor(first)),
                      (std::set<std::string>{"Own", "New"}));
        } else if (outcome == "copied") {
            EXPECT_EQ(importState(), ImportState(ImportDone{}));
            EXPECT_EQ(creations, 1);
            EXPECT_EQ(registry().activeAddress(), made);
            EXPECT_EQ(memberNames(*registry().storeFor(made)),
                      (std::set<std::string>{"Own", "New"}));
        } else {
            // Cancelled and refused share their effects, no new system and home still open, and
            // differ only in the state they end in.
            EXPECT_EQ(creations, 0);
            EXPECT_EQ(registry().activeAddress(), home);
            if (outcome == "cancelled") {
                EXPECT_EQ(importState(), ImportState(ImportIdle{}));
            } else {
                EXPECT_EQ(importState(),
                          ImportState(FileImportFailed{"That system is already on this device."}));
            }
        }
        // Whatever was chosen, the next start finds every identity once.
        for (const auto& [a, store] : registry().stores()) {
            // The copied row depends on this most: the existing system and the copy stand for the
            // same PluralKit system, so the copy needs an identity of its own to pass.
            EXPECT_FALSE(registry().findIdentityCollision(store, a)) << a.key();
        }
    }
}

// The same file imported twice as a new system is known again, whichever service it comes
// from: the second import asks, naming the system already here, and never makes a second one.
TEST_F(DeferredSystemTest, TheSameFileTwiceAsksBeforeMakingAnything) {
    const struct {
        const char* name;
        std::string text;
        const char* systemName;
    } cases[] = {
        {"pluralkit.json", testing::pkExport().dump(), "Example"},
        {"simply-plural.json", testing::spExport().dump(), "Lantern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const WillowAddress& a : registry().addresses()) {
            if (a != home) registry().remove(a);
        }
        registry().setActive(home);
        creations = 0;
        // No askDuplicate is set for the first import. It is not needed, because only home is left
        // and nothing matches; a match without the callback would end in a refusal.
        importFile(c.text, c.name, newSystemRequest());
        // An assertion rather than an expectation, since the second import proves nothing unless
        // the first one left its system behind.
        ASSERT_EQ(importState(), ImportState(ImportDone{}));
        const std::vector<WillowAddress> afterFirst = registry().addresses();

        FileImportRequest again = newSystemRequest();
        std::vector<std::string> asked;
        again.askDuplicate =
            [&asked](std::string name) -> QCoro::Task<std::optional<DuplicatePlacement>> {
            asked.push_back(name);
            co_return std::nullopt;
        };
        importFile(c.text, c.name, again);
        // The name asked about is that of the system from the first import, "Example" or
        // "Lantern", not the file's name.
        EXPECT_EQ(asked, (std::vector<std::string>{c.systemName}));
        EXPECT_EQ(importState(), ImportState(ImportIdle{}));
        // Still one from the first import: the callback's empty answer cancels before createSystem
        // is called again.
        EXPECT_EQ(creations, 1);
        EXPECT_EQ(registry().addresses(), afterFirst);
    }
}

// Here the system exists before the review, unlike with createSystem, so a cancel has something to
// clean up. It ends idle, not failed, but removes the system just as a refusal does.
TEST_F(FileImportTest, ACancelledReviewRemovesTheCreatedSystem) {
    FileImportRequest request;
    request.newSystem = true;
    request.createdAddress = created;
    request.review = [](Json) -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; };
    runTask(importFileBytes(*container, pkExport().dump(), "pk.json", request));
    EXPECT_EQ(importState(), ImportState(ImportIdle{}));
    EXPECT_FALSE(registry().hasStore(created));
}

// A file import with the Simply Plural client in the build, as the running program has it.
class FileImportWithServicesTest : public FileImportTest {
protected:
    // The override is added before the base SetUp runs, so that the fixture is set up with this
    // client from the start.
    void SetUp() override {
        ServiceClients clients;
        clients.spAvatarBackfill =
            [this](state::Container& c, StoreRef store,
                   std::function<void(int, int)> onProgress) -> QCoro::Task<void> {
            backfilled.push_back(store);
            // The callback may be empty, and calling an empty std::function throws.
            if (onProgress) onProgress(1, 2);
            // Read after the progress call, so it holds the state that the call itself set. After
            // the import it would be too late, as the state is then ImportDone.
            during = c.read(importNotifierProvider);
            co_return;
        };
        extraOverrides.push_back(serviceClientsProvider.overrideWithValue(clients));
        FileImportTest::SetUp();
    }
    std::vector<StoreRef> backfilled;
    ImportState during;
};

TEST_F(FileImportWithServicesTest, ASimplyPluralExportFetchesItsFacesWhateverCarriesIt) {
    const struct Case {
        const char* name;
        std::string bytes;
        bool fetches;
    } cases[] = {
        {"export.json", testing::spExport().dump(), true},
        {"export.tbr.zip", zipOf("export.json", testing::spExport().dump()), true},
        {"pk.json", pkExport().dump(), false},
    };
    for (const Case& c : cases) {
        // Both members belong to the test object and outlive the renewal below, so they are reset
        // by hand for each row.
        backfilled.clear();
        during = ImportIdle{};
        // Renews the fixture inside one test so that every file goes into a newly loaded system.
        // The calls stay paired, as GoogleTest runs one SetUp before the body and one TearDown
        // after it.
        TearDown();
        SetUp();
        importFile(c.bytes, c.name);
        EXPECT_EQ(importState(), ImportState(ImportDone{})) << c.name;
        // A PluralKit export must not call the Simply Plural client, even though that client is
        // present.
        if (!c.fetches) {
            EXPECT_TRUE(backfilled.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(backfilled.size(), 1u) << c.name;
        EXPECT_EQ(backfilled.front(), registry().storeFor(created)) << c.name;
        // The import page shows "Fetching faces…" while the pictures come in.
        EXPECT_EQ(during, ImportState(AvatarBackfillProgress{1, 2})) << c.name;
    }
}

TEST_F(FileImportTest, ArchivedAvatarsBecomeTheSavedCopiesOfTheirUrls) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(graph::GraphNode("sys_1", graph::NodeType::System,
                                       Json{{"avatarUrl", "https://img.example/sys.png"}}));
    store->upsertNode(graph::GraphNode("m_1", graph::NodeType::Member,
                                       Json{{"avatarUrl", "https://img.example/m1.png"}}));
    store->upsertNode(graph::GraphNode("m_2", graph::NodeType::Member, Json{{"avatarUrl", ""}}));
    exporting::Archive archive;
    archive.add("tambrel.json", "{}");
    // An entry for the folder itself, which is neither restored nor counted as an avatar file.
    archive.add("avatars/", "");
    archive.add("avatars/m_1.png", pngBytes());
    archive.add("avatars/m_2.png", pngBytes());       // its node has no URL
    archive.add("avatars/.png", pngBytes());          // names no id
    archive.add("avatars/nobody.png", pngBytes());    // no such node
    archive.add("avatars/sys_1.v2.png", pngBytes());  // the id ends at the last dot: no node
    archive.add("avatars/sys_1.png", pngBytes());

    const int restored = runTask(restoreArchivedAvatars(*container, archive, store));
    // Only m_1 and sys_1 have both a node and a URL. The other four files are passed over without
    // failing the restore, yet they count in the total, which gives 2 of 6 below.
    EXPECT_EQ(restored, 2);
    // Progress counts what was restored against every avatar file.
    EXPECT_EQ(importState(), ImportState(AvatarBackfillProgress{2, 6}));
    const auto cache = container->read(images::avatarCacheManagerProvider);
    // The saved copy is looked up by the node's avatarUrl, not by the file's name in the archive,
    // so a picture asked for by that URL is found here.
    EXPECT_TRUE(cache->savedFile("https://img.example/m1.png"));
    EXPECT_TRUE(cache->savedFile("https://img.example/sys.png"));

    // Without avatar files the state is left alone.
    container->notifier(importNotifierProvider).set(ImportReading{});
    exporting::Archive bare;
    bare.add("tambrel.json", "{}");
    // The state was set to ImportReading beforehand, so a progress report of 0 of 0 would
    // overwrite it and be noticed.
    EXPECT_EQ(runTask(restoreArchivedAvatars(*container, bare, store)), 0);
    EXPECT_EQ(importState(), ImportState(ImportReading{}));

    // A file the cache refuses fails the restore.
    exporting::Archive broken;
    // m_1 has a URL, so its bytes do reach the cache. For a file without a node or URL the content
    // would not matter, as it is passed over.
    broken.add("avatars/m_1.png", "not a picture");
    EXPECT_ANY_THROW(runTask(restoreArchivedAvatars(*container, broken, store)));
}

}  // namespace
}  // namespace tambrel::importing
