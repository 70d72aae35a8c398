#include "core/secure_storage/secure_storage.h"

namespace tambrel {

std::string_view toText(SecureAccessClass accessClass) {
    switch (accessClass) {
        case SecureAccessClass::AfterFirstUnlock:
            return "afterFirstUnlock";
        case SecureAccessClass::AfterFirstUnlockThisDevice:
            return "afterFirstUnlockThisDevice";
    }
    return "afterFirstUnlock";
}

std::optional<SecureAccessClass> secureAccessClassFromText(std::string_view text) {
    for (auto c :
         {SecureAccessClass::AfterFirstUnlock, SecureAccessClass::AfterFirstUnlockThisDevice}) {
        if (toText(c) == text) return c;
    }
    return std::nullopt;
}

}  // namespace tambrel
