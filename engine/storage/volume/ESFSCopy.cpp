/*
 * Copies a whole volume into a stream, into a file of its own, or behind an executable stub. Both
 * ways of writing a file go through WriteFileReplacing, which lends the caller a stream over the
 * file that ReplaceFileWhole provides and turns a failed write into one message naming the method.
 * The volume's bytes come from the host file's SaveToStream, so an open volume has to push out its
 * held pages first.
 */
#include "engine/storage/volume/ESFSCopy.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/io/OSFileStream.h"
#include "engine/storage/io/ReplaceFile.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include <vector>

namespace zam {

namespace {

constexpr std::streamsize kStubCopyBlock = 524288;

// Copies the rest of in; False when out takes less than it is given.
bool CopyStream(TStream& in, TStream& out) {
    std::vector<char> buffer(static_cast<size_t>(kStubCopyBlock));
    for (;;) {
        const int64_t n = in.Read(buffer.data(), kStubCopyBlock);
        if (n <= 0)
            return true;
        if (out.Write(buffer.data(), n) != n)
            return false;
    }
}

} // namespace

void WriteFileReplacing(TDiskIO& IO, const std::string& FileName, const std::function<void(TStream&)>& Write,
                        const std::string& Method) {
    ReplaceFileWhole(
        IO, FileName,
        [&](TOSFile& file) {
            TOSFileStream out(file);
            try {
                Write(out);
            } catch (const Exception&) {
                if (!out.Failed()) // a failed write of the file is told as such below
                    throw;
            }
            // Also reached when Write returned normally, so a write failure it did not notice
            // still raises.
            if (out.Failed())
                throw Exception(Method + " - Cannot write file " + QuotedName(FileName) + ".");
        },
        Method);
}

void TESingleFileSystem::SaveToStream(TStream& Stream) {
    // The copy is taken from the host file, so changes still held in memory would be absent from
    // it without these two steps, in this order.
    WriteHeldPages();
    PFMHandle->FlushFileBuffers();
    // The part size written is one the copy opens with, also for a volume kept
    // in several parts.
    PFMHandle->HostFile().SaveToStream(Stream, -1);
}

void TESingleFileSystem::SaveToFile(const std::string& FileName) {
    // Replacing the volume's own file would cut it from under its open parts.
    if (!FInMemory && SameFile(FFactory->IO(), FileName, FFileName))
        throw Exception("TESingleFileSystem.SaveToFile - Cannot save a volume onto itself: " + QuotedName(FileName) + ".");
    WriteFileReplacing(
        FFactory->IO(), FileName, [this](TStream& out) { SaveToStream(out); }, "TESingleFileSystem.SaveToFile");
}

void MakeSFX(const std::string& VolumeFileName, const std::string& StubFileName, const std::string& DestFileName,
             std::shared_ptr<const TESFSPartFactory> Factory) {
    if (StubFileName.empty())
        throw Exception("MakeSFX - SFXStub file name is blank");
    // An explicitly null Factory is accepted and means the default one.
    if (!Factory)
        Factory = DefaultPartFactory();
    const std::string cannotOpen = "MakeSFX - Cannot open file ";
    if (!Factory->IO().FileExists(StubFileName))
        throw Exception(cannotOpen + StubFileName);
    if (!Factory->IO().FileExists(VolumeFileName))
        throw Exception(cannotOpen + VolumeFileName);
    // Both sources are opened before the destination is touched, so a stub or volume that cannot
    // be opened leaves an existing DestFileName as it was.
    TESFSHugeFile host(VolumeFileName, true, false, false, -1, Factory);
    if (!host.Open(false, false))
        throw Exception(cannotOpen + VolumeFileName);
    std::unique_ptr<TOSFile> stubFile = Factory->IO().Open(StubFileName, kOpenReadShared);
    if (!stubFile)
        throw Exception(cannotOpen + StubFileName);
    TOSFileStream stub(*stubFile);
    WriteFileReplacing(
        Factory->IO(), DestFileName,
        [&](TStream& out) {
            const bool copied = CopyStream(stub, out);
            // CopyStream takes a read of 0 or less as the end and returns True, so a failed read
            // of the stub shows only in Failed.
            if (stub.Failed())
                throw Exception(cannotOpen + StubFileName);
            if (!copied)
                throw Exception("MakeSFX - Cannot write file " + QuotedName(DestFileName) + ".");
            host.SaveToStream(out, -1);
        },
        "MakeSFX");
}

} // namespace zam
