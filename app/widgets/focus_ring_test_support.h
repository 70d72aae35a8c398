#pragma once

// Test support: the keyboard's focus reaching a control shows once, as the window's focus ring.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "widgets/focus_ring.h"
#include "widgets/look.h"

namespace tambrel::widgets::testing {

// Shows `window` in the current look, puts the focus in `field`, tabs to `control` (the next in
// the tab order) and checks that the window's ring follows it while the control paints as it
// did at rest. Call through ASSERT_NO_FATAL_FAILURE.
inline void expectTabFocusShowsAsTheRing(QWidget& window, QLineEdit& field, QWidget& control) {
    applyThemeData(window, currentThemeData());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field.setFocus(Qt::MouseFocusReason);
    const QImage resting = control.grab().toImage();
    QTest::keyClick(&field, Qt::Key_Tab);
    ASSERT_TRUE(control.hasFocus());
    const auto* ring = window.findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->target(), &control);
    EXPECT_EQ(control.grab().toImage(), resting) << "the focus shows once, as the ring";
}

}  // namespace tambrel::widgets::testing
