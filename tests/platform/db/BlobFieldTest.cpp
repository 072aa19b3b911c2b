/*
 * Tests blob and memo fields against a small record store that stands in for a dataset. Values go
 * in and out as strings, variants, streams and files and must arrive byte for byte. A blob has no
 * empty state apart from null. Reads and writes pass through streams that the store opens and
 * counts, which lets the last test see that a read-only field is refused early.
 */
#include "platform/db/FieldClasses.h"

#include "tests/support/FieldRecordStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace zam;
using zam::test::TFieldRecordStore;

TEST(BlobField, BytesTravelThroughTheDatasetsStreams) {
    TFieldRecordStore store;
    // AddField returns the general field type; the cast reaches the blob's own members such as
    // BlobSize and the stream methods.
    auto* cover = static_cast<TBlobField*>(store.AddField(ftGraphic, "Cover"));
    TField* note = store.AddField(ftMemo, "Note");
    TField* rich = store.AddField(ftFmtMemo, "Rich");
    EXPECT_TRUE(cover->IsBlob());
    EXPECT_EQ(rich->DataType(), ftFmtMemo);
    // The length is explicit because the data holds zero bytes, at which a plain literal would be
    // cut.
    const std::string picture("\x01\x00\x00\x01\xFF\xD8\x00 jpeg", 13);
    cover->SetAsString(picture);
    EXPECT_EQ(cover->AsString(), picture);
    EXPECT_EQ(cover->BlobSize(), 13);
    EXPECT_FALSE(cover->IsNull());
    note->SetAsString("Pressed in Ελλάδα");
    EXPECT_EQ(note->AsWideString(), u"Pressed in Ελλάδα");
    EXPECT_EQ(note->Value(), TVariant("Pressed in Ελλάδα"));
    // Assign copies between two blob fields of different data types, here from a memo to a
    // formatted memo.
    rich->Assign(*note);
    EXPECT_EQ(rich->AsString(), "Pressed in Ελλάδα");
}

TEST(BlobField, AnEmptyValueIsNull) {
    TFieldRecordStore store;
    TField* note = store.AddField(ftMemo, "Note");
    EXPECT_TRUE(note->IsNull());
    EXPECT_EQ(note->AsString(), "");
    EXPECT_TRUE(note->Value().IsNull());
    note->SetAsString("x");
    // Writing an empty string over "x" takes the field back to null, the same state that a null
    // variant and Clear lead to below.
    note->SetAsString("");
    EXPECT_TRUE(note->IsNull());
    note->SetValue(TVariant("y"));
    note->SetValue(TVariant::Null());
    EXPECT_TRUE(note->IsNull());
    note->SetAsString("z");
    note->Clear();
    EXPECT_TRUE(note->IsNull());
}

TEST(BlobField, StreamsAndFilesLoadAndSave) {
    TFieldRecordStore store;
    auto* cover = static_cast<TBlobField*>(store.AddField(ftBlob, "Cover"));
    TMemoryStream source;
    source.WriteBuffer(std::string_view("front cover bytes"));
    source.SetPosition(5); // loading takes the whole stream
    cover->LoadFromStream(source);
    EXPECT_EQ(cover->AsString(), "front cover bytes");
    TMemoryStream target;
    cover->SaveToStream(target);
    EXPECT_EQ(target.View(), "front cover bytes");

    zam::test::TTempFolder folder;
    const std::string file = folder / "cover.jpg";
    cover->SaveToFile(file);
    // The field is emptied first, so the text checked next can only come from the file.
    cover->Clear();
    cover->LoadFromFile(file);
    EXPECT_EQ(cover->AsString(), "front cover bytes");
    // A missing file raises, and the old value must survive it, so the load may not clear the
    // field before the file is open.
    EXPECT_THROW(cover->LoadFromFile(folder / "missing.jpg"), EFOpenError);
    EXPECT_EQ(cover->AsString(), "front cover bytes");
}

TEST(BlobField, ReadOnlyFieldsAreNotWritten) {
    TFieldRecordStore store;
    TField* note = store.AddField(ftMemo, "Note");
    note->SetAsString("kept");
    note->SetReadOnly(true);
    // Read after the permitted write, so just the two refused calls lie between this count and the
    // next.
    const int streams = store.blobStreams;
    EXPECT_THROW(note->SetAsString("lost"), EDatabaseError);
    EXPECT_THROW(note->Clear(), EDatabaseError);
    EXPECT_EQ(store.blobStreams, streams); // refused before a write stream is opened
    EXPECT_EQ(note->AsString(), "kept");
    EXPECT_THROW(TBlobField(nullptr, ftString), EDatabaseError);
}
