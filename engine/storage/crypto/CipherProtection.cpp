#include "engine/storage/crypto/CipherProtection.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/storage/crypto/ETblStrFormats.h"

namespace zam {

namespace {

constexpr int kChunk = 4096;

// A temporary name beside `path`, so that the final rename stays on one file system.
std::string TempNameBeside(const std::string& path) {
    static unsigned counter = 0;
    return path + ".~zam" + std::to_string(++counter);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

} // namespace

TProtection::TProtection(std::shared_ptr<TProtection> protection) { SetProtection(std::move(protection)); }

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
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

void TProtection::HashStarted(THash&) {}

void TProtection::HashFinished(THash&) {}

void TProtection::CodeStream(std::iostream& source, std::iostream* dest, int64_t size, TPAction action) {
    if (size < 0) {
        source.clear();
        source.seekg(0, std::ios::end);
        size = static_cast<int64_t>(source.tellg());
        source.seekg(0, std::ios::beg);
        if (size < 0 || !source) throw Exception("TProtection.CodeStream - the stream cannot be measured");
    }
    std::vector<char> chunk(kChunk);
    BeginCoding(action);
    while (size > 0) {
        std::streamsize n = static_cast<std::streamsize>(std::min<int64_t>(size, kChunk));
        std::streampos at = source.tellg();
        source.read(chunk.data(), n);
        if (source.gcount() != n) throw Exception("TProtection.CodeStream - the stream ended early");
        CodeChunk(chunk.data(), static_cast<int>(n), action);
        if (action != paCalc) {
            std::iostream& out = dest ? *dest : source;
            if (!dest) source.seekp(at);
            out.write(chunk.data(), n);
            if (!out) throw Exception("TProtection.CodeStream - write error");
            if (!dest) source.seekg(at + static_cast<std::streamoff>(n));
        }
        size -= n;
    }
    EndCoding(action);
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
    std::fstream in(source, std::ios::in | std::ios::binary);
    if (!in) throw Exception("TProtection.CodeFile - cannot open the file " + source);
    if (action == paCalc) {
        CodeStream(in, nullptr, -1, action);
        return;
    }
    // The result goes to a temporary file that replaces the target only when complete,
    // also when the target is the source itself.
    std::string target = SameFile(source, dest) ? source : dest;
    std::string temp = TempNameBeside(target);
    try {
        std::fstream out(temp, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out) throw Exception("TProtection.CodeFile - cannot create the file " + temp);
        CodeStream(in, &out, -1, action);
        out.close();
        if (!out) throw Exception("TProtection.CodeFile - write error on " + temp);
        in.close();
        std::error_code ec;
        std::filesystem::rename(temp, target, ec);
        if (ec) throw Exception("TProtection.CodeFile - cannot replace the file " + target + ": " + ec.message());
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw;
    }
}

void TProtection::CodeBuffer(void* buffer, int size, TPAction action) {
    BeginCoding(action);
    CodeChunk(buffer, size, action);
    EndCoding(action);
}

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
