#pragma once

#include <QtCore/QString>
#include <cstdint>

namespace tambrel::widgets {

// A size in bytes as screens show it: "<n> B" below 1024, whole kilobytes ("121 KB") below one
// megabyte, and megabytes with one decimal ("1.5 MB") from there on. Negative sizes read as 0 B.
[[nodiscard]] QString formatByteSize(int64_t bytes);

}  // namespace tambrel::widgets
