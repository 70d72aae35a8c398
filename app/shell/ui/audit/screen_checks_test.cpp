// The checks on their own, on small windows built for each case.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <functional>
#include <memory>

#include "shell/ui/audit/screen_checks.h"
#include "testing/case_name.h"

namespace tambrel::shell::audit {
namespace {

struct Case {
    const char* name;
    // Builds the case's widgets inside a 400×300 window.
    std::function<void(QWidget& window)> build;
    const char* check;   // the finding expected, null for none of the two checks
    const char* widget;  // a piece of its widget path
};

QPushButton* button(QWidget* parent, const char* name, QRect geometry) {
    auto* b = new QPushButton(QString::fromLatin1(name), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

QWidget* box(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

const Case kCases[] = {
    {"a card cut by its frame",
     [](QWidget& window) {
         QWidget* frame = box(&window, "frame", {10, 10, 200, 40});
         box(frame, "card", {0, 0, 100, 100});
     },
     "clipped", "card"},
    {"a card inside its frame",
     [](QWidget& window) {
         QWidget* frame = box(&window, "frame", {10, 10, 200, 120});
         box(frame, "card", {0, 0, 100, 100});
     },
     nullptr, nullptr},
    {"a card scrolled partly out of sight",
     [](QWidget& window) {
         auto* area = new QScrollArea(&window);
         area->setGeometry(0, 0, 300, 100);
         QWidget* body = box(nullptr, "body", {0, 0, 280, 400});
         body->setMinimumSize(280, 400);
         box(body, "card", {0, 50, 100, 100});
         area->setWidget(body);
     },
     nullptr, nullptr},
    {"two buttons lying on each other's edge",
     [](QWidget& window) {
         button(&window, "first", {10, 10, 120, 40});
         button(&window, "second", {100, 20, 120, 40});
     },
     "overlap", "first"},
    {"a disabled button under another",
     [](QWidget& window) {
         button(&window, "first", {10, 10, 120, 40})->setEnabled(false);
         button(&window, "second", {100, 20, 120, 40});
     },
     "overlap", "first"},
    {"two buttons side by side",
     [](QWidget& window) {
         button(&window, "first", {10, 10, 120, 40});
         button(&window, "second", {130, 10, 120, 40});
     },
     nullptr, nullptr},
    {"scrolling content passing under a floating button",
     [](QWidget& window) {
         auto* area = new QScrollArea(&window);
         area->setGeometry(0, 0, 400, 300);
         QWidget* body = box(nullptr, "body", {0, 0, 380, 900});
         body->setMinimumSize(380, 900);
         button(body, "row", {10, 250, 360, 40});
         area->setWidget(body);
         button(&window, "floating", {330, 240, 44, 44})->raise();
     },
     nullptr, nullptr},
};

class ScreenChecks : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenChecks, FindWhatIsCutOrLiesOnAnother) {
    const Case& c = GetParam();
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    c.build(*window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage grab = window->grab().toImage();
    std::vector<Finding> found;
    for (const Finding& f : checkWindow(*window, grab)) {
        if (f.check == QLatin1String("clipped") || f.check == QLatin1String("overlap")) {
            found.push_back(f);
        }
    }
    if (c.check == nullptr) {
        for (const Finding& f : found) {
            ADD_FAILURE() << f.check.toStdString() << " at " << f.widget.toStdString() << ": "
                          << f.figure.toStdString();
        }
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().check, QLatin1String(c.check));
    EXPECT_TRUE(found.front().widget.contains(QLatin1String(c.widget)))
        << found.front().widget.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenChecks, ::testing::ValuesIn(kCases),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::shell::audit
