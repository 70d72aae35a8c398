#pragma once

// Checking a window that opens over a route rather than as one (a sheet, a dialog, an overlay)
// as the route audit checks a route, in each look. Pictures go to
// <build>/screenshots/audit/<prefix>-<name>-<look>.png.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <utility>

#include "shell/theme_look.h"

class QWidget;

namespace tambrel::shell::audit {

struct AuditLook {
    const char* name;
    ThemeSlot slot;
};
inline constexpr AuditLook kAuditLooks[] = {{"light", ThemeSlot::Light},
                                            {"dark", ThemeSlot::Dark},
                                            {"high-contrast", ThemeSlot::HighContrastDark}};

// Makes `look` the current one for the widgets made or polished after it.
void useLook(const AuditLook& look);

// Themes `top` in `look` (its palette and style sheet), as the window does for its own.
void themeWindow(QWidget& top, const AuditLook& look);

// Lets `top` settle, saves its picture as <prefix>-<name>-<look>.png and adds one line per
// finding of checkWindow to `findings`: "<name> (<look>): <check> at <widget>: <figure>".
void auditWindow(QWidget& top, const QString& prefix, const QString& name, const AuditLook& look,
                 QStringList& findings);

// A fixture that audits windows under one picture prefix: check() saves and checks, findings
// gathers what every check found, and the light look is put back after each test.
template <class Base>
class WindowAudit : public Base {
protected:
    explicit WindowAudit(QString prefix) : m_prefix(std::move(prefix)) {}
    void TearDown() override {
        useLook(kAuditLooks[0]);
        Base::TearDown();
    }
    void check(QWidget& top, const QString& name, const AuditLook& look) {
        auditWindow(top, m_prefix, name, look, findings);
    }

    QStringList findings;

private:
    QString m_prefix;
};

}  // namespace tambrel::shell::audit
