/*
 * Wipes each held text before the vector releases its memory.
 */
#include "recovery/secret_texts.h"

#include "core/secret_buffer.h"

namespace tambrel::recovery {

SecretTexts::~SecretTexts() {
    for (std::string& text : m_texts) wipeString(text);
}

}  // namespace tambrel::recovery
