// The forge page's progress view shows only while a run is under way (the crawl leaves SYNTH
// out): here it is shown before the first event and in the middle of an enriched run, and
// checked like a route in each look. Pictures go to <build>/screenshots/audit/forge-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "devmode/ui/forge_progress_view.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

class ForgeProgressAudit : public WindowAudit<::testing::Test> {
protected:
    ForgeProgressAudit() : WindowAudit(QStringLiteral("forge")) {}
};

TEST_F(ForgeProgressAudit, TheProgressViewInEveryLook) {
    std::vector<synth::SynthProgressDot> points;
    for (int i = 0; i < 300; ++i) {
        points.push_back({(i * 37 % 100) / 100.0, (i * 53 % 100) / 100.0, (i % 17) / 17.0});
    }
    const synth::SynthProgress event{synth::FuzzPhase::Members, 0.42, 300, 700, points.back()};
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const int stage : {0, 1, 2}) {
            QWidget top;
            themeWindow(top, look);
            top.resize(900, 600);
            auto* column = new QVBoxLayout(&top);
            column->setContentsMargins(0, 0, 0, 0);
            auto* view = new devmode::ui::ForgeProgressView(&top);
            column->addWidget(view);
            if (stage == 1) view->setState({event, &points, true, 25.0});
            if (stage == 2) {
                // The run is done and the generated system is being stored.
                devmode::ui::ForgeProgressView::State storing{
                    synth::SynthProgress{synth::FuzzPhase::Done, 1.0, 1, 1, std::nullopt}, &points,
                    true, std::nullopt};
                storing.saving = true;
                view->setState(storing);
            }
            top.show();
            for (int i = 0; i < 6; ++i) QApplication::processEvents();
            // The indicator and the estimate fade in: looked at once they have.
            const double indicator = stage == 0 ? 0.0 : 0.85;
            const double estimate = stage == 1 ? 0.7 : 0.0;
            ASSERT_TRUE(tambrel::testing::waitUntil([&] {
                return std::abs(view->indicatorOpacity() - indicator) < 1e-6 &&
                       std::abs(view->estimateOpacity() - estimate) < 1e-6;
            }));
            check(top,
                  stage == 0   ? QStringLiteral("warming")
                  : stage == 1 ? QStringLiteral("running")
                               : QStringLiteral("storing"),
                  look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
