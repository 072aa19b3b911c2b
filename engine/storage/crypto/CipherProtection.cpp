/*
 * Codes streams, files, buffers and strings through a chain of protection objects. Each entry
 * point ends in the same sequence: BeginCoding, CodeChunk on data changed in place, EndCoding. In
 * the versions here these three just pass the call on to FProtection, so an object without a
 * successor leaves the data as it is.
 */
#include "engine/storage/crypto/CipherProtection.h"

#include <algorithm>
#include <vector>

#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/io/ReplaceFile.h"

namespace zam {

namespace {

constexpr int kChunk = 4096;

} // namespace

TProtection::TProtection(std::shared_ptr<TProtection> protection) { SetProtection(std::move(protection)); }

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
    // Walks the new chain before storing it, so a refused one leaves the old link intact. A cycle
    // would make the forwarding calls recurse without end; null simply ends the chain here.
    for (const TProtection* p = protection.get(); p != nullptr; p = p->FProtection.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    FProtection = std::move(protection);
}

void TProtection::BeginCoding(TPAction action) {
    if (FProtection) FProtection->BeginCoding(action);
}

void TProtection::EndCoding(TPAction action) {
    if (FProtection) FProtection->EndCoding(action);
}

void TProtection::CodeChunk(void* buffer, int size, TPAction action) {
    if (FProtection) FProtection->CodeChunk(buffer, size, action);
}

// Unlike the coding calls, the two hash notifications are not forwarded along the chain.
void TProtection::HashStarted(THash&) {}

void TProtection::HashFinished(THash&) {}

void TProtection::CodeStream(TStream& source, TStream* dest, int64_t size, TPAction action) {
    // A negative size means the whole source from its start; otherwise coding begins at the
    // current position.
    if (size < 0) {
        size = source.Size();
        source.SetPosition(0);
    }
    std::vector<char> chunk(kChunk);
    BeginCoding(action);
    while (size > 0) {
        // 10000 bytes go through as chunks of 4096, 4096 and 1808.
        const int64_t n = std::min<int64_t>(size, kChunk);
        const int64_t at = source.Position();
        if (source.Read(chunk.data(), n) != n)
            throw Exception("TProtection.CodeStream - the stream ended early");
        CodeChunk(chunk.data(), static_cast<int>(n), action);
        if (action != paCalc) {
            TStream& out = dest ? *dest : source;
            // Reading moved the position past the chunk; going back overwrites it, and the write
            // ends where the next read must start.
            if (!dest)
                source.SetPosition(at); // coded in place
            if (out.Write(chunk.data(), n) != n)
                throw Exception("TProtection.CodeStream - write error");
        }
        size -= n;
    }
    EndCoding(action);
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action, TDiskIO& io) {
    CodeFileWhole(
        io, source, dest, action != paCalc, [&](TStream& in, TStream* out) { CodeStream(in, out, -1, action); },
        "TProtection.CodeFile");
}

void TProtection::CodeBuffer(void* buffer, int size, TPAction action) {
    BeginCoding(action);
    CodeChunk(buffer, size, action);
    EndCoding(action);
}

// Decoding undoes the text format before coding; every other action codes first and formats the
// result.
std::string TProtection::CodeAnsiString(const std::string& value, TPAction action, int format) {
    if (action == paDecode) {
        std::string bytes = ConvertFromStringFormat(value, format);
        CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
        return bytes;
    }
    std::string bytes = value;
    CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
    return ConvertToStringFormat(bytes, format);
}

} // namespace zam
