/*
 * Checks that several problems share one snack bar, and that a missing host or an empty list shows
 * nothing. A fake clock moves time on, so the test does not wait for real.
 */
#include "pluralkit/ui/alter_write_feedback.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "testing/fake_clock.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {
namespace {

// A result with just enough set for its sentence; the id "9" appears in neither of the lines
// tested here.
AlterWriteResult resultOf(TallowquillInstanceId instance, AlterWriteStatus status) {
    AlterWriteResult r;
    r.instance = instance;
    r.status = status;
    r.alterId = "9";
    return r;
}

TEST(AlterWriteFeedback, ProblemsShareOneSnackBarThatStaysUntilRead) {
    testing::FakeClock clock;
    QWidget window;
    QWidget screen(&window);
    // No host: nothing to show on, and nothing breaks.
    showAlterWriteFeedback(&screen, {resultOf(TallowquillInstanceId::MossVane,
                                              AlterWriteStatus::notKept)});

    // The host sits on the window, not on the screen, so the lookup has to find it from the child
    // widget.
    widgets::SnackBarHost host(&window, clock);
    showAlterWriteFeedback(&screen, {});
    EXPECT_EQ(host.current(), nullptr);

    // Two results give two lines in the order passed in, split by one line break.
    showAlterWriteFeedback(
        &screen, {resultOf(TallowquillInstanceId::MossVane, AlterWriteStatus::notKept),
                  resultOf(TallowquillInstanceId::Upstream, AlterWriteStatus::notPermitted)});
    ASSERT_NE(host.current(), nullptr);
    EXPECT_EQ(host.current()->definition().text,
              QStringLiteral("Mossvane errored out while saving. Save again to retry?\n"
                             "Editing on Tallowquill needs a fresh link: this one was made before "
                             "Tambrel asked for permission to change alters."));
    // At 8001 ms the 8000 ms display time is over, yet the bar must remain because it is marked as
    // a failure.
    clock.advance(kAlterWriteFeedbackMs + 1);
    EXPECT_NE(host.current(), nullptr);  // a failure of the save stays until it is read
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
