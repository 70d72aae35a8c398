#pragma once

// Checking a window that opens over a route rather than as one (a sheet, a dialog, an overlay)
// as the route audit checks a route, in each look. Pictures go to
// <build>/screenshots/audit/<prefix>-<name>-<look>.png.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <utility>
#include <vector>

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

struct Finding;

// The text the audit puts into empty fields before it measures them.
[[nodiscard]] QString sampleText();

// What fillSamples put into a window, taken out again by restore() (or when it goes).
class SampleFill {
public:
    SampleFill() = default;
    SampleFill(SampleFill&&) = default;
    SampleFill& operator=(SampleFill&&) = default;
    ~SampleFill();
    [[nodiscard]] bool filled() const { return !m_undo.empty(); }
    void restore();

private:
    friend SampleFill fillSamples(QWidget& top);
    std::vector<std::function<void()>> m_undo;
};

// Puts sampleText() into every shown, enabled, empty text field of `top` and the first choice
// with a text into every drop-down showing none, with the widgets' signals held back, so the
// checks measure typed text as a person sees it and nothing reacts to the sample.
[[nodiscard]] SampleFill fillSamples(QWidget& top);

// Opens each drop-down list of `top` and each menu its buttons carry, one at a time, checks the
// popup window (a menu with its first item drawn as chosen) and closes it again. Findings name
// their widget under "list of <drop-down>" or "menu of <button>"; with a stem, each popup's
// picture goes to <stem>-popup<N>.png.
[[nodiscard]] std::vector<Finding> checkPopups(QWidget& top, const QString& pictureStem);

// Lets `top` settle, saves its picture as <prefix>-<name>-<look>.png and adds one line per
// finding of checkWindow to `findings`: "<name> (<look>): <check> at <widget>: <figure>"; then
// checks it again with fillSamples (picture <...>-filled.png) and its popups (checkPopups),
// and puts the window back as it was.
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
