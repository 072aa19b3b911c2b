// Streams: memory and file streams behind one interface, buffer reads and
// writes, copying, and the safe replacement of a file.
#include "platform/Streams.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

using namespace zam;
using zam::test::ReadWholeFile;
using zam::test::TFileSizeLimit;
using zam::test::TTempFolder;
using zam::test::WriteWholeFile;

namespace {

// Returns what one Read call delivers, cut to the count it reported, so a short read gives a
// shorter string. The stream is left after the last byte read, and callers check Position
// afterwards. A "?" in the result means that Read counted a byte it did not store.
std::string ReadAt(TStream& s, int64_t position, int64_t count) {
    s.SetPosition(position);
    std::string bytes(size_t(count), '?');
    bytes.resize(size_t(s.Read(bytes.data(), count)));
    return bytes;
}

// The same behaviour is asked of both kinds of stream.
class StreamKinds : public ::testing::TestWithParam<bool> {
protected:
    // The parameter chooses the kind: false for memory, true for a file in the fixture's folder.
    // The caller owns the stream, and as a local of the test body it is gone before the folder
    // member is destroyed.
    std::unique_ptr<TStream> Make() {
        if (!GetParam())
            return std::make_unique<TMemoryStream>();
        return std::make_unique<TFileStream>(folder / "s.bin", fmCreate);
    }
    TTempFolder folder;
};

} // namespace

TEST_P(StreamKinds, ReadWriteSeekAndSize) {
    auto s = Make();
    EXPECT_EQ(s->Size(), 0);
    s->WriteBuffer("hello world");
    EXPECT_EQ(s->Position(), 11);
    EXPECT_EQ(s->Size(), 11);
    EXPECT_EQ(ReadAt(*s, 6, 100), "world"); // a read stops at the end
    EXPECT_EQ(s->Position(), 11);
    // At the end there is nothing to copy, so Read must return 0 without touching the buffer,
    // which is null here.
    EXPECT_EQ(s->Read(nullptr, 5), 0);

    // 11 - 5 = 6, then 6 - 1 = 5, which is the index of the space; the next write turns it into an
    // underscore.
    EXPECT_EQ(s->Seek(-5, soEnd), 6);
    EXPECT_EQ(s->Seek(-1, soCurrent), 5);
    s->WriteBuffer("_");
    EXPECT_EQ(ReadAt(*s, 0, 11), "hello_world");
    EXPECT_THROW(s->Seek(-1, soBeginning), EStreamError);
    // 11 - 12 = -1, so an offset from the end is also refused once it lands before the start.
    EXPECT_THROW(s->Seek(-12, soEnd), EStreamError);
    EXPECT_EQ(s->Position(), 11); // a refused seek leaves the position
}

TEST_P(StreamKinds, WritingPastTheEndFillsTheGapWithZeros) {
    auto s = Make();
    s->WriteBuffer("ab");
    // A position beyond the size is allowed. With 2 bytes stored and the position at 5, the next
    // write lands at offset 5, and bytes 2 to 4 become the gap.
    s->SetPosition(5);
    EXPECT_EQ(s->Read(nullptr, 1), 0);
    s->WriteBuffer("z");
    EXPECT_EQ(s->Size(), 6);
    // The length is given because the literal holds zero bytes; without it the expected string
    // would end after "ab".
    EXPECT_EQ(ReadAt(*s, 0, 6), std::string("ab\0\0\0z", 6));
}

TEST_P(StreamKinds, SetSizeCutsAndExtendsAndPullsThePositionBack) {
    auto s = Make();
    s->WriteBuffer("abcdef");
    // The position was 6, outside the new size of 3, so it has to move to 3.
    s->SetSize(3);
    EXPECT_EQ(s->Size(), 3);
    EXPECT_EQ(s->Position(), 3);
    s->SetSize(5);
    // The two bytes gained are zeros and not the "de" that stood there before the cut.
    EXPECT_EQ(ReadAt(*s, 0, 10), std::string("abc\0\0", 5));
    EXPECT_THROW(s->SetSize(-1), EStreamError);
}

TEST_P(StreamKinds, BufferReadsAndWritesAreAllOrNothingAsked) {
    auto s = Make();
    s->WriteBuffer("abc");
    s->SetPosition(1);
    char two[2];
    s->ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "bc");
    s->SetPosition(1);
    char four[4];
    // From position 1 only two bytes remain. Read would report a short count, whereas ReadBuffer
    // raises when it cannot deliver all four.
    EXPECT_THROW(s->ReadBuffer(four, 4), EReadError);
    s->ReadBuffer(nullptr, 0); // nothing asked, nothing missing
}

TEST_P(StreamKinds, CopyFromTakesAPartOrTheWholeSource) {
    auto s = Make();
    TMemoryStream source;
    source.WriteBuffer("0123456789");
    source.SetPosition(4);
    // A positive count copies from the source's current position: 3 bytes from 4 are "456" and
    // leave it at 7. The copy with count 0 then appends all ten digits, giving the 13 characters
    // checked below.
    EXPECT_EQ(s->CopyFrom(source, 3), 3);
    EXPECT_EQ(source.Position(), 7);
    EXPECT_EQ(s->CopyFrom(source, 0), 10); // 0: the whole source, from its start
    EXPECT_EQ(ReadAt(*s, 0, 100), "4560123456789");
    source.SetPosition(8);
    // Two bytes are left after position 8, so a request for five raises instead of copying a part.
    EXPECT_THROW(s->CopyFrom(source, 5), EReadError);
}

TEST_P(StreamKinds, CopyFromMovesMoreThanOneChunk) {
    auto s = Make();
    TMemoryStream source;
    // i * 7 alone would repeat after 256 bytes. Adding i / 1000 shifts the pattern along the way,
    // so a chunk that is dropped, repeated or misplaced changes the result.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 1000);
    source.WriteBuffer(big);
    EXPECT_EQ(s->CopyFrom(source, 0), int64_t(big.size()));
    s->SetPosition(0);
    EXPECT_EQ(s->ReadRest(), big);
}

// Each test above runs once per value, and the lambda turns the value into the readable ending of
// the test name.
INSTANTIATE_TEST_SUITE_P(Streams, StreamKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(MemoryStream, MemoryLoadSaveAndClear) {
    TMemoryStream a;
    a.WriteBuffer("payload");
    // Memory gives direct access to the stream's own bytes, so the change shows in View without a
    // write.
    a.Memory()[0] = 'P';
    EXPECT_EQ(a.View(), "Payload");

    TMemoryStream b;
    // Longer than what gets loaded, so a load that failed to shrink the stream would leave a tail
    // behind "Payload".
    b.WriteBuffer("old contents that are longer");
    a.SetPosition(3);
    b.LoadFromStream(a); // the whole of a, whatever its position
    EXPECT_EQ(b.View(), "Payload");
    EXPECT_EQ(b.Position(), 0);

    TMemoryStream c;
    c.WriteBuffer(">");
    b.SaveToStream(c); // at c's position
    EXPECT_EQ(c.View(), ">Payload");

    c.Clear();
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.Position(), 0);
}

TEST(MemoryStream, FileRoundTrip) {
    TTempFolder folder;
    TMemoryStream out;
    // The explicit length keeps the text after the embedded zero byte, and \xFF is a byte that
    // text handling might change.
    out.WriteBuffer(std::string("bytes\0with\xFFnul", 14));
    out.SaveToFile(folder / "m.bin");
    TMemoryStream in;
    in.LoadFromFile(folder / "m.bin");
    EXPECT_EQ(in.View(), out.View());
    EXPECT_THROW(in.LoadFromFile(folder / "missing.bin"), EFOpenError);
    EXPECT_EQ(in.View(), out.View()); // a failed load keeps the contents
}

TEST(FileStream, OpenModes) {
    TTempFolder folder;
    const std::string path = folder / "f.txt";
    EXPECT_THROW((void)TFileStream(path, fmOpenRead), EFOpenError);
    EXPECT_THROW((void)TFileStream(path, fmOpenReadWrite), EFOpenError);
    // Creating fails with EFCreateError, while the open modes above and below fail with
    // EFOpenError, so callers can tell the two apart.
    EXPECT_THROW((void)TFileStream(folder / "no/such/f.txt", fmCreate), EFCreateError);
    EXPECT_THROW((void)TFileStream(folder.Path.string(), fmOpenRead), EFOpenError); // a folder

    WriteWholeFile(path, "existing");
    {
        // Opening for writing keeps the contents and starts at offset 0, so "EX" replaces the
        // first two of eight bytes and the rest stays.
        TFileStream s(path, fmOpenWrite);
        EXPECT_EQ(s.Size(), 8);
        s.WriteBuffer("EX");
        char c;
        EXPECT_THROW(s.Read(&c, 1), EReadError); // write only
    }
    EXPECT_EQ(ReadWholeFile(path), "EXisting");
    {
        TFileStream s(path, fmOpenRead);
        EXPECT_EQ(s.ReadRest(), "EXisting");
        EXPECT_THROW(s.WriteBuffer("x"), EWriteError);
        EXPECT_EQ(s.FileName(), path);
    }
    {
        TFileStream s(path, fmCreate); // cuts an existing file
        EXPECT_EQ(s.Size(), 0);
    }
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST(ReplaceFileContents, CreatesReplacesAndKeepsPermissions) {
    TTempFolder folder;
    const std::string path = folder / "settings.ini";
    ReplaceFileContents(path, "first");
    EXPECT_EQ(ReadWholeFile(path), "first");
    ::chmod(path.c_str(), 0640);
    ReplaceFileContents(path, "second, longer");
    EXPECT_EQ(ReadWholeFile(path), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits. 0640 was set on the
    // old file and must survive the replacement.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(folder.Listing(), "settings.ini;"); // no temporary file left
    EXPECT_EQ(ReadFileContents(path), "second, longer");
    EXPECT_THROW(ReadFileContents(folder / "missing"), EFOpenError);
}

TEST(ReplaceFileContents, AFailedWriteLeavesTheOriginalWhole) {
    TTempFolder folder;
    const std::string path = folder / "list.txt";
    WriteWholeFile(path, "the original contents");
    {
        // 4096 bytes do not fit under the limit of 64, so the write fails. The block ends the life
        // of the limit before the checks that follow.
        TFileSizeLimit limit(64);
        EXPECT_THROW(ReplaceFileContents(path, std::string(4096, 'x')), EWriteError);
    }
    EXPECT_EQ(ReadWholeFile(path), "the original contents");
    // The failed attempt must also remove whatever it wrote beside the original.
    EXPECT_EQ(folder.Listing(), "list.txt;");
    EXPECT_THROW(ReplaceFileContents(folder / "no/such/list.txt", "x"), EFCreateError);
}
