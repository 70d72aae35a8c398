// The crop dialog opens over the member editor rather than as a route, so the route audit only
// presses its buttons. Here it is opened in a window in each look, loaded with a picture and with
// bytes that are none, and checked like a route. Pictures go to
// <build>/screenshots/audit/images-*.png.

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>

#include "images/ui/crop_image_dialog.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

std::string photo() {
    QImage picture(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(60 + x % 160, 90 + y % 120, 150));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

TEST(ImageDialogsAudit, TheCropDialogInEveryLook) {
    QStringList findings;
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow window;
        themeWindow(window, look);
        window.resize(900, 700);
        window.show();
        struct Case {
            const char* name;
            std::string bytes;
        } cases[] = {{"crop", photo()}, {"crop-failed", "not a picture"}};
        for (const Case& c : cases) {
            auto* dialog = new images::ui::CropImageDialog(c.bytes, 1.0, 900, &window);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 10000));
            auditWindow(*dialog, QStringLiteral("images"), QString::fromLatin1(c.name), look,
                        findings);
            dialog->reject();
            delete dialog;
        }
    }
    useLook(kAuditLooks[0]);
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
