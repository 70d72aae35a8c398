#include "widgets/byte_size.h"

namespace tambrel::widgets {

QString formatByteSize(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    // Fixed-point, never the locale's digits: the same text on every machine.
    if (bytes < 1024 * 1024) {
        return QStringLiteral("%1 KB").arg(
            QString::number(static_cast<double>(bytes) / 1024.0, 'f', 0));
    }
    return QStringLiteral("%1 MB").arg(
        QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1));
}

}  // namespace tambrel::widgets
