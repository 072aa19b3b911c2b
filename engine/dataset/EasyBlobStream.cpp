/*
 * Each call is forwarded to a memory stream obtained from the dataset in the constructor, and
 * calls that change the value also set FModified. The destructor ends the exchange by announcing a
 * change, if there was one, and then closing the field. A null FStream turns calls into harmless
 * no-ops that return 0.
 */
#include "engine/dataset/EasyBlobStream.h"

#include "engine/dataset/EasyDatasetInternals.h"

namespace zam {

TEasyBlobStream::TEasyBlobStream(TEasyDataset& DataSet, TField& Field, TBlobStreamMode Mode)
    : FDataSet(DataSet), FField(Field), FMode(Mode) {
    if (Mode != bmRead && DataSet.ReadOnly())
        throw Exception("Error in TEasyBlobStream.Create - Dataset is read only!");
    FStream = DataSet.InternalCreateBlobStream(Field, Mode);
    // Opening for writing discards the old value at once and marks the field as modified, even if
    // nothing is written afterwards.
    if (FStream && Mode == bmWrite)
        Truncate();
}

TEasyBlobStream::~TEasyBlobStream() {
    if (!FStream)
        return;
    try {
        // The change is announced before the field is closed, and a stream that was merely read
        // raises no event.
        if (FModified)
            FDataSet.DataEvent(deFieldChange, &FField);
        FDataSet.CloseBlobField(FField);
    } catch (...) { // a destructor never raises; the NULL flag follows at the post
    }
}

int64_t TEasyBlobStream::Read(void* Buffer, int64_t Count) {
    return FStream ? FStream->Read(Buffer, Count) : 0;
}

int64_t TEasyBlobStream::Write(const void* Buffer, int64_t Count) {
    if (FMode == bmRead)
        throw Exception("Error in TEasyBlobStream.Write - blob stream is read only!");
    FModified = true;
    return FStream ? FStream->Write(Buffer, Count) : 0;
}

int64_t TEasyBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    return FStream ? FStream->Seek(Offset, Origin) : 0;
}

int64_t TEasyBlobStream::Size() const {
    return FStream ? FStream->Size() : 0;
}

void TEasyBlobStream::SetSize(int64_t NewSize) {
    if (!FStream)
        return;
    FStream->SetSize(NewSize);
    FModified = true;
}

void TEasyBlobStream::Truncate() {
    if (!FStream)
        return;
    FStream->SetSize(FStream->Position());
    FModified = true;
}

} // namespace zam
