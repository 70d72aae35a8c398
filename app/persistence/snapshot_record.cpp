/*
 * Maps each snapshot origin to its fixed text; a value outside the three named origins falls
 * through to the text of Auto.
 */
#include "persistence/snapshot_record.h"

namespace tambrel::persistence {

std::string toText(SnapshotOrigin origin) {
    switch (origin) {
        case SnapshotOrigin::Auto:
            return "SnapshotOrigin.auto";
        case SnapshotOrigin::Kept:
            return "SnapshotOrigin.kept";
        case SnapshotOrigin::Imported:
            return "SnapshotOrigin.imported";
    }
    return "SnapshotOrigin.auto";
}

}  // namespace tambrel::persistence
