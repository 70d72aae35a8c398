#pragma once

#include <QtCore/QString>
#include <string>
#include <vector>

#include "table/table_arrangement.h"
#include "table/table_container_spec.h"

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

// One container spec per home table source, titled by its key.
inline std::vector<TableContainerSpec> homeTableSpecs() {
    std::vector<TableContainerSpec> specs;
    for (const auto& source : kHomeTableSources) {
        TableContainerSpec spec;
        spec.sourceKey = std::string(source.key);
        spec.title =
            QString::fromUtf8(source.key.data(), static_cast<qsizetype>(source.key.size()));
        spec.duplicable = source.duplicable;
        specs.push_back(std::move(spec));
    }
    return specs;
}

}  // namespace tambrel::table::testing
