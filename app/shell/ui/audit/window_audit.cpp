#include "shell/ui/audit/window_audit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "shell/theme_data.h"
#include "shell/ui/audit/screen_checks.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {

namespace {

QString pictureDir() {
    QString dir = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    dir += QStringLiteral("/audit");
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

void useLook(const AuditLook& look) {
    widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(look.slot)));
}

void themeWindow(QWidget& top, const AuditLook& look) {
    widgets::applyThemeData(top, themeDataForLook(basePaletteFor(look.slot)));
}

void auditWindow(QWidget& top, const QString& prefix, const QString& name, const AuditLook& look,
                 QStringList& findings) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QImage grab = top.grab().toImage();
    grab.save(QStringLiteral("%1/%2-%3-%4.png")
                  .arg(pictureDir(), prefix, name, QString::fromLatin1(look.name)));
    for (const Finding& f : checkWindow(top, grab)) {
        findings << QStringLiteral("%1 (%2): %3 at %4: %5")
                        .arg(name, QString::fromLatin1(look.name), f.check, f.widget, f.figure);
    }
}

}  // namespace tambrel::shell::audit
