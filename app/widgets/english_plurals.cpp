/*
 * Swaps a counted English text for its singular when the count is 1, by looking the source text up
 * in a fixed table. The installed translator hangs under the application object and is found again
 * there by its object name, so no global pointer is kept. A null string from translate() makes Qt
 * go on to its next translator and at last to the source text.
 */
#include "widgets/english_plurals.h"

#include <QtCore/QCoreApplication>
#include <cstring>

namespace tambrel::widgets {

namespace {

constexpr const char* kTranslatorName = "tambrelEnglishPlurals";

struct PluralForms {
    const char* plural;  // the source text
    const char* singular;
};

// Every numerus text the screens show, as written in the code, with its singular.
constexpr PluralForms kForms[] = {
    {"%n cards", "%n card"},
    {"%n tags", "%n tag"},
    {"%n entries", "%n entry"},
    {"%n spaces", "%n space"},
    {"%n messages", "%n message"},
    {"%n fields", "%n field"},
    {"%n conflicting fields", "%n conflicting field"},
    {"%n members", "%n member"},
    {"%n server overrides", "%n server override"},
    {"%n systems", "%n system"},
    {"%n passkeys", "%n passkey"},
    {"%1, %n results", "%1, %n result"},
    {"Delete %n tags?", "Delete %n tag?"},
};

EnglishPlurals* findTranslator() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    return app->findChild<EnglishPlurals*>(QLatin1String(kTranslatorName),
                                           Qt::FindDirectChildrenOnly);
}

}  // namespace

EnglishPlurals::EnglishPlurals(QObject* application) : QTranslator(application) {
    // findTranslator() searches by this name; without it install() would add another translator on
    // each call.
    setObjectName(QLatin1String(kTranslatorName));
}

void EnglishPlurals::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || findTranslator()) return;
    QCoreApplication::installTranslator(new EnglishPlurals(app));
}

bool EnglishPlurals::installed() { return findTranslator() != nullptr; }

// The context is ignored, so a text has the same singular wherever it is used. The result keeps
// its placeholder: "%n entries" with 1 gives "%n entry", and Qt then puts in the number.
QString EnglishPlurals::translate(const char*, const char* sourceText, const char*, int n) const {
    if (n != 1 || sourceText == nullptr) return {};
    for (const PluralForms& forms : kForms) {
        if (std::strcmp(forms.plural, sourceText) == 0) return QString::fromUtf8(forms.singular);
    }
    return {};
}

}  // namespace tambrel::widgets
