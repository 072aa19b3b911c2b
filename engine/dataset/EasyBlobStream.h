// The stream a dataset hands out for a BLOB field of its current record: a window on the
// dataset's cached copy of the value, which reaches the table when the record is posted.
// It adds the read-only checks, notes whether the value changed, and when it goes tells
// the dataset, which then knows whether the field is NULL (an empty value is).
#pragma once

#include "platform/Streams.h"
#include "platform/db/DB.h"

#include <cstdint>

namespace zam {

class TEasyDataset;
class TField;
class TMemoryStream;

class TEasyBlobStream : public TStream {
public:
    // Raises for a writing mode on a read-only dataset. Without a current record the
    // stream stays unopened: it reads nothing and writes nothing.
    TEasyBlobStream(TEasyDataset& DataSet, TField& Field, TBlobStreamMode Mode);
    ~TEasyBlobStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() const override;
    void SetSize(int64_t NewSize) override;
    // Cuts the value at the position.
    void Truncate();
    bool Modified() const { return FModified; }

private:
    TEasyDataset& FDataSet;
    TField& FField;
    TBlobStreamMode FMode;
    TMemoryStream* FStream = nullptr; // the dataset's cached value; nullptr: not opened
    bool FModified = false;
};

} // namespace zam
