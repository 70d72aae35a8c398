#pragma once

#include <QtCore/QString>
#include <string>
#include <vector>

#include "table/table_arrangement.h"
#include "table/table_container_def.h"

namespace tambrel::table::testing {

// "id:o" for an open container, "id:p" for a parked one, joined by blanks.
inline std::string describe(const TableArrangement& arrangement) {
    std::string out;
    for (const auto& e : arrangement.entries()) {
        if (!out.empty()) out += ' ';
        out += e.id + (e.collapsed ? ":p" : ":o");
    }
    return out;
}

// One container def per home table source, titled by its key.
inline std::vector<TableContainerDef> homeTableDefs() {
    std::vector<TableContainerDef> defs;
    for (const auto& source : kHomeTableSources) {
        TableContainerDef def;
        def.sourceKey = std::string(source.key);
        def.title = QString::fromUtf8(source.key.data(), static_cast<qsizetype>(source.key.size()));
        def.duplicable = source.duplicable;
        defs.push_back(std::move(def));
    }
    return defs;
}

}  // namespace tambrel::table::testing
