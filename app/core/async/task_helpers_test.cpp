/*
 * Checks the text made from each kind of failure, then the route of a detached failure to the
 * observer. The second test relies on tasks that never suspend: each has ended when
 * startDetached() returns, so no event loop is needed.
 */
#include "core/async/task_helpers.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/detached_failures.h"
#include "core/errors.h"

namespace tambrel {
namespace {

// Throws and catches the value to get an exception_ptr that holds exactly an E, which may be a
// class or a plain type such as int.
template <typename E>
std::exception_ptr thrown(E error) {
    try {
        throw error;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(DescribeException, NamesTheKindAndWhatAUserCanActOn) {
    // The cases cover each branch of describeException(): path appended, path already in the
    // reason, path empty, a standard exception, a thrown int, and a null pointer.
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        {"project error", thrown(TimeoutError("took too long")),
         "tambrel::TimeoutError: took too long"},
        {"file not named by the message",
         thrown(FileSystemError(QStringLiteral("the device id could not be stored"),
                                QStringLiteral("/home/a/.local/share/tambrel/preferences.json"))),
         "tambrel::FileSystemError: the device id could not be stored "
         "(/home/a/.local/share/tambrel/preferences.json)"},
        {"file named by the message",
         thrown(FileSystemError(QStringLiteral("/data/tambrel: Not a directory"),
                                QStringLiteral("/data/tambrel"))),
         "tambrel::FileSystemError: /data/tambrel: Not a directory"},
        {"file system error without a path",
         thrown(FileSystemError(QStringLiteral("disk full"), QString())),
         "tambrel::FileSystemError: disk full"},
        {"standard exception", thrown(std::runtime_error("bad")), "std::runtime_error: bad"},
        {"anything else", thrown(42), "unknown error"},
        {"nothing", std::exception_ptr(), "unknown error"},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, as the row cannot be told from the line number.
        EXPECT_EQ(describeException(c.error), c.expected) << c.name;
    }
}

// A failure that escapes a detached task reaches the observer with its scope and what it was;
// one that ends well does not, and neither reaches a removed observer.
TEST(StartDetached, TellsTheObserverOfAFailureThatEscaped) {
    struct Heard {
        std::string scope, what, error;
    };
    std::vector<Heard> heard;
    setDetachedFailureObserver(
        [&](const std::string& scope, const std::string& what, std::exception_ptr error) {
            // The error is described inside the callback, so the test later compares plain
            // strings.
            heard.push_back({scope, what, describeException(error)});
        });
    startDetached([]() -> QCoro::Task<void> { co_return; }(), "deck", "fine");
    startDetached([]() -> QCoro::Task<void> {
        // The co_return after the throw is never reached but makes the lambda a coroutine. Without
        // it the throw would leave the lambda call itself, before startDetached() had a task to
        // guard.
        throw StateError(QStringLiteral("no store"));
        co_return;
    }(), "deck", "saving the order");
    // The slot is process-wide and the observer refers to the local vector, so it must be removed
    // before this test ends. The failure started next proves the removal.
    setDetachedFailureObserver({});
    startDetached([]() -> QCoro::Task<void> {
        throw StateError(QStringLiteral("later"));
        co_return;
    }(), "deck", "after");
    // Three tasks ran, yet one entry is expected: the first succeeded and the last failed after
    // the removal.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].scope, "deck");
    EXPECT_EQ(heard[0].what, "saving the order");
    EXPECT_EQ(heard[0].error, "tambrel::StateError: Bad state: no store");
}

}  // namespace
}  // namespace tambrel
