#pragma once

#include <QtCore/QTranslator>

namespace tambrel::widgets {

// The English singular of each count the screens show through tr()'s numerus form
// (tr("%n entries", nullptr, n)): Qt picks a form only from a loaded translation, and without
// one it shows the source text, the plural, for every count ("1 entries"). The source texts are
// written in the plural; this gives "%n entry" for a count of exactly 1 and leaves every other
// count, and every text it does not list, to the source. A text meant for other languages later
// comes from their translations, installed in front of this one.
//
// One translator serves the whole application: install() makes it a child of the application
// object and installs it, once. UI thread only.
class EnglishPlurals : public QTranslator {
    Q_OBJECT
public:
    // Installs the application's translator once (later calls do nothing). Requires a
    // QCoreApplication.
    static void install();
    [[nodiscard]] static bool installed();

    [[nodiscard]] QString translate(const char* context, const char* sourceText,
                                    const char* disambiguation, int n) const override;
    [[nodiscard]] bool isEmpty() const override { return false; }

private:
    explicit EnglishPlurals(QObject* application);
};

}  // namespace tambrel::widgets
