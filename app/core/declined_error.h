#pragma once

#include "core/errors.h"

namespace tambrel {

// A change the application turned down on purpose, such as a write to a system that is only
// shown here. Its reason is written for a person and says why; screens put it after their
// "Couldn't ..." as it stands.
class DeclinedError : public Error {
    TAMBREL_ERROR_CLASS(DeclinedError)
public:
    using Error::Error;
};

}  // namespace tambrel
