// What the dataset's own sources (and the SQL engine's, which drives its views) need of
// it beyond its public header: the table engine's types behind it, its view and search
// parsers, and the inline steps every post repeats.
#pragma once

#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/MasterDetailParser.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/TableSearch.h"
#include "engine/dataset/VisibleRecords.h"
#include "engine/storage/base/ETblConst.h"
#include "engine/table/manager/EasyDataManager.h"

#include <cstring>

namespace zam {

inline const TRecordLayout& TEasyDataset::Layout() const {
    return Table().layout;
}

inline int32_t TEasyDataset::RecordIdOf(const uint8_t* Buffer, const TRecordLayout& Layout) {
    int32_t id;
    std::memcpy(&id, Buffer + Layout.recordSize, 4);
    return id;
}

} // namespace zam
