#include "engine/storage/volume/ESFSCopy.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace zam {

namespace {

namespace fs = std::filesystem;

// The same name, or two names (links) of one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec)
        return true;
    ec.clear();
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec)
        return false;
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && pa == pb;
}

constexpr std::streamsize kStubCopyBlock = 524288;

void CopyStream(std::istream& in, std::ostream& out) {
    std::vector<char> buffer(static_cast<size_t>(kStubCopyBlock));
    while (in) {
        in.read(buffer.data(), kStubCopyBlock);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        out.write(buffer.data(), n);
        if (!out)
            return;
    }
}

} // namespace

void WriteFileReplacing(const std::string& FileName, const std::function<void(std::ostream&)>& Write,
                        const std::string& Method) {
    const std::string temporary = FileName + ".zam-tmp";
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                throw Exception(Method + " - Cannot create file " + QuotedName(FileName) + ".");
            Write(out);
            out.flush();
            if (!out)
                throw Exception(Method + " - Cannot write file " + QuotedName(FileName) + ".");
        }
        fs::rename(temporary, FileName);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void TESingleFileSystem::SaveToStream(std::ostream& Stream) {
    PFMHandle->FlushFileBuffers();
    // The part size written is one the copy opens with, also for a volume kept
    // in several parts.
    PFMHandle->HostFile().SaveToStream(Stream, -1);
}

void TESingleFileSystem::SaveToFile(const std::string& FileName) {
    // Replacing the volume's own file would cut it from under its open parts.
    if (!FInMemory && SameFile(FileName, FFileName))
        throw Exception("TESingleFileSystem.SaveToFile - Cannot save a volume onto itself: " + QuotedName(FileName) + ".");
    WriteFileReplacing(FileName, [this](std::ostream& out) { SaveToStream(out); }, "TESingleFileSystem.SaveToFile");
}

void MakeSFX(const std::string& VolumeFileName, const std::string& StubFileName, const std::string& DestFileName,
             std::shared_ptr<const TESFSPartFactory> Factory) {
    if (StubFileName.empty())
        throw Exception("MakeSFX - SFXStub file name is blank");
    if (!Factory)
        Factory = DefaultPartFactory();
    const std::string cannotOpen = "MakeSFX - Cannot open file ";
    if (!Factory->IO().FileExists(StubFileName))
        throw Exception(cannotOpen + StubFileName);
    if (!Factory->IO().FileExists(VolumeFileName))
        throw Exception(cannotOpen + VolumeFileName);
    TESFSHugeFile host(VolumeFileName, true, false, false, -1, Factory);
    if (!host.Open(false, false))
        throw Exception(cannotOpen + VolumeFileName);
    std::ifstream stub(StubFileName, std::ios::binary);
    if (!stub)
        throw Exception(cannotOpen + StubFileName);
    WriteFileReplacing(
        DestFileName,
        [&](std::ostream& out) {
            CopyStream(stub, out);
            if (stub.bad())
                throw Exception(cannotOpen + StubFileName);
            host.SaveToStream(out, -1);
        },
        "MakeSFX");
}

} // namespace zam
