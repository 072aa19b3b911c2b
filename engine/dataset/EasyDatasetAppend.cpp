// Rows copied from one dataset into another field image by field image: a query's result
// being written, or the rows an INSERT ... SELECT takes. Where the two fields store the
// same type in the same size the stored bytes already are the value, so they go over as
// they are, without a typed value made and dropped for each one.
#include "engine/dataset/EasyDataset.h"


#include <cstring>

namespace zam {

namespace {

// The types whose stored image is also their value: every byte as it is, NULL only by the
// record's flag, except for the text types, whose empty text is NULL. A date's zero day is
// NULL as well, which the typed value decides; those take that path.
bool CopiedAsImage(TFieldType Type) {
    return Type != ftDate && Type != ftDateTime && Type != ftAutoInc && Type != ftUnknown;
}

bool IsEmptyText(TFieldType Type, const uint8_t* Image) {
    if (Type == ftString)
        return Image[0] == 0;
    if (Type == ftWideString)
        return Image[0] == 0 && Image[1] == 0;
    return false;
}

} // namespace

bool TEasyDataset::CopyFieldImage(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo, bool SourceShown) {
    if (!FDirectInsert || !Source.DMHandle || !DMHandle || !Source.isTableOpened)
        return false;
    if (SourceShown && Source.FProjection && SourceFieldNo >= 0 &&
        SourceFieldNo < int32_t(Source.FProjectionMap.size()))
        SourceFieldNo = Source.FProjectionMap[size_t(SourceFieldNo)];
    const TEasyDataManager& from = *Source.DMHandle;
    const TEasyDataManager& to = *DMHandle;
    if (SourceFieldNo < 0 || SourceFieldNo >= int32_t(from.fieldHeaderList.size()) || FieldNo < 0 ||
        FieldNo >= int32_t(to.fieldHeaderList.size()))
        return false;
    const TFieldType type = to.fieldHeaderList[size_t(FieldNo)].fieldType;
    const int32_t size = to.layout.fieldSizes[size_t(FieldNo)];
    if (from.fieldHeaderList[size_t(SourceFieldNo)].fieldType != type || !CopiedAsImage(type) ||
        from.layout.fieldSizes[size_t(SourceFieldNo)] != size)
        return false;
    const uint8_t* source = Source.GetActiveRecordBuffer();
    uint8_t* record = GetActiveRecordBuffer();
    TField* field = IsBLOBFieldType(type) ? ShownFieldOf(FieldNo) : nullptr;
    if (!source || !record || (IsBLOBFieldType(type) && !field))
        return false;
    if (Source.IsNullIn(source, SourceFieldNo)) {
        SetNullIn(record, FieldNo, true);
        return true;
    }
    if (IsBLOBFieldType(type)) {
        // Read straight into the value the post writes; its NULL flag follows its size.
        const int32_t recNo = Source.PhysicalRecordNoOfID(RecordIdOf(source, from.layout));
        TMemoryStream* value = InternalCreateBlobStream(*field, bmWrite);
        Source.Table().aaReadBLOBValue(value, SourceFieldNo, recNo);
        CloseBlobField(*field);
        return true;
    }
    const uint8_t* image = source + from.layout.fieldOffsets[size_t(SourceFieldNo)];
    if (IsEmptyText(type, image)) {
        SetNullIn(record, FieldNo, true);
        return true;
    }
    SetNullIn(record, FieldNo, false);
    std::memcpy(record + to.layout.fieldOffsets[size_t(FieldNo)], image, size_t(size));
    return true;
}

} // namespace zam
