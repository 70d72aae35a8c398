#pragma once

#include "base/constant_time.h"

namespace tambrel::crypto {

// The crypto library's name for the one constant-time compare (base/constant_time.h).
using base::constant_time_equal;

}  // namespace tambrel::crypto
