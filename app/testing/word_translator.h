#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QTranslator>
#include <map>
#include <string>

namespace tambrel::testing {

// A translation of a few source texts (any context), installed for this object's life: a test
// shows that a text reaches the screen through the translation. Texts it does not hold stay as
// they are.
class WordTranslator final : public QTranslator {
public:
    explicit WordTranslator(std::map<std::string, QString> words) : m_words(std::move(words)) {
        QCoreApplication::installTranslator(this);
    }
    ~WordTranslator() override { QCoreApplication::removeTranslator(this); }
    WordTranslator(const WordTranslator&) = delete;
    WordTranslator& operator=(const WordTranslator&) = delete;

    QString translate(const char*, const char* source, const char*, int) const override {
        const auto found = m_words.find(source);
        return found != m_words.end() ? found->second : QString();
    }
    bool isEmpty() const override { return false; }

private:
    std::map<std::string, QString> m_words;
};

}  // namespace tambrel::testing
