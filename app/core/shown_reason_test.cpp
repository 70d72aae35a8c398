#include "core/error_kind.h"
#include "core/shown_reason.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"

namespace tambrel {
namespace {

struct ShownCase {
    const char* name;
    std::exception_ptr error;
    const char* shown;
};

TEST(ShownReason, APersonReadsTheSentenceNeverTheKindOfFailure) {
    const ShownCase cases[] = {
        {"state error",
         std::make_exception_ptr(
             StateError(QStringLiteral("Could not save the recovery key online."))),
         "Could not save the recovery key online."},
        // Only the lead goes: the same words later in the sentence stay.
        {"state error naming a bad state",
         std::make_exception_ptr(StateError(QStringLiteral("Bad state: twice"))),
         "Bad state: twice"},
        // Another kind whose own words happen to start so is left as it is.
        {"other error", std::make_exception_ptr(IoError(QStringLiteral("Bad state: of the disk"))),
         "Bad state: of the disk"},
        {"standard exception", std::make_exception_ptr(std::runtime_error("disk full")),
         "disk full"},
        {"not an exception", std::make_exception_ptr(42), "unknown error"},
        {"no failure", nullptr, "unknown error"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(shownReason(c.error), c.shown) << c.name;
    }
}

TEST(ShownReason, TheLogTextKeepsTheLead) {
    const StateError error(QStringLiteral("No active graph store."));
    EXPECT_EQ(shownReason(error), QStringLiteral("No active graph store."));
    EXPECT_STREQ(error.what(), "Bad state: No active graph store.");
}

// A log line that names only the kind of a failure reads its class name, never the compiler's
// mangled form of it.
TEST(ErrorKindName, NamesTheClassWithoutItsNamespaces) {
    EXPECT_EQ(errorKindName(ArgumentError("bad")), "ArgumentError");
    EXPECT_EQ(errorKindName(FileSystemError(QStringLiteral("gone"), QString())), "FileSystemError");
    EXPECT_EQ(errorKindName(std::runtime_error("disk full")), "runtime_error");
}

}  // namespace
}  // namespace tambrel
