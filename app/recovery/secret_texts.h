#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tambrel::recovery {

// Texts a user typed that open an identity (a password, the words of a recovery phrase). Held
// once in memory and never stored; the characters are wiped when the holder goes.
class SecretTexts {
public:
    explicit SecretTexts(std::vector<std::string> texts) : m_texts(std::move(texts)) {}
    ~SecretTexts();
    SecretTexts(const SecretTexts&) = delete;
    SecretTexts& operator=(const SecretTexts&) = delete;

    [[nodiscard]] const std::vector<std::string>& texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
};

}  // namespace tambrel::recovery
