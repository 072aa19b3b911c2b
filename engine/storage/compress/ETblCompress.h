// BLOB compression: a memory buffer in one of the engine's compression modes, the mode
// number being the table's TCompressionLevel.
//   mode 0: a plain copy (the engine never stores it);
//   mode 1: one zlib stream of the whole input (deflate level 1, window bits 15,
//           memory level 8, default strategy);
//   modes 2, 3: the input cut into blocks of kaaPPMdBlockSize bytes, each stored as a
//           32-bit little-endian length L followed by the L bytes of a PPMd block
//           (order 5 / 20 MB in mode 2, order 16 / 50 MB in mode 3).
// The plain length is not stored; the caller keeps it and hands it to decompression.
//
// Modes 2 and 3 go through the PPMd codec, whose state is process-wide: blocks of
// concurrent calls are coded one at a time (see Ppmd.h). Mode 1 keeps its state per call.
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "engine/storage/compress/Ppmd.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zam {

struct TaaBufferFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// A buffer handed out by aaCompressBuffer and aaDecompressBuffer; the caller owns it.
using TaaBuffer = std::unique_ptr<uint8_t[], TaaBufferFree>;

// Plain bytes per PPMd block in modes 2 and 3; 0 for the other modes.
constexpr int aaPPMdBlockSize(int mode) { return mode == clDefault ? 819200 : mode == clMax ? 1638400 : 0; }

// Compresses inSize bytes of inBuf in the given mode into a new outBuf of outSize bytes.
// A nil inBuf raises zam::Exception "aaCompressBuffer - inBuf = nil"; every other failure
// is the result false, with outBuf empty and outSize 0. An empty input gives true in
// modes 0 and 1 and false in modes 2 and 3. In modes 2 and 3 the output buffer starts
// at inSize + inSize / 20 + 50 bytes and grows when incompressible data needs more.
// stats, when given, receives the model restarts summed over the PPMd blocks.
bool aaCompressBuffer(const void* inBuf, int inSize, TaaBuffer& outBuf, int mode, int& outSize,
                      TPPMdStats* stats = nullptr);

// Decompresses inSize bytes of inBuf. On entry outSize is the plain size the data must
// decode to; on exit the number of bytes produced in the new outBuf. The input is never
// trusted: the result is true only when the whole input decodes to exactly the expected
// size (in modes 2 and 3: every block to exactly its share); otherwise it is false, with
// outBuf empty and outSize 0. An expected size of 0, mode 0 or a mode above 3 give false.
bool aaDecompressBuffer(const void* inBuf, int inSize, TaaBuffer& outBuf, int mode, int& outSize);

// The first count plain bytes of the mode-1 stream in inBuf (which may be the stream's
// beginning only) into out: true when they all decode, without reading the rest.
bool aaInflatePrefix(const void* inBuf, int inSize, uint8_t* out, int count);

// Adler-32 of size bytes after the running value adler (1 for a start), as zlib's
// adler32 gives it; on x86-64 sixteen bytes a step in vector registers, a few times
// zlib's speed (every flush of a BLOB index sums all its changed pieces).
uint32_t Adler32Update(uint32_t adler, const uint8_t* data, size_t size);

// A mode-1 stream put together from pieces deflated on their own, so that a piece whose
// bytes did not change keeps its compressed form, and one form serves every piece of
// the same bytes. Each piece ends on a byte boundary (a sync flush) and refers to no
// byte before it: joined in order they inflate to the pieces' bytes one after another.
// The pieces are made for bytes of fixed-length records: a byte is matched only with the
// byte a record before it and the byte just before it.
struct TDeflatedPiece {
    std::vector<uint8_t> data;  // raw deflate blocks, none of them the last
    uint32_t adler = 1;         // Adler-32 of the plain bytes
    uint32_t size = 0;          // plain bytes
};

class TPieceDeflater {
public:
    static constexpr size_t maxStride = 32768; // deflate's window

    TPieceDeflater();
    ~TPieceDeflater();
    TPieceDeflater(const TPieceDeflater&) = delete;
    TPieceDeflater& operator=(const TPieceDeflater&) = delete;
    // stride: the length of the records, 1 to maxStride bytes (any other raises).
    TDeflatedPiece Deflate(const uint8_t* in, size_t size, size_t stride);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The stream of mode 1 (zlib header, the pieces, an empty last block, the Adler-32 of
// all plain bytes).
class TDeflatedJoin {
public:
    TDeflatedJoin();
    void Append(const TDeflatedPiece& piece);
    uint64_t PlainSize() const { return plain_; }
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> out_;
    uint32_t adler_ = 1;
    uint64_t plain_ = 0;
};

} // namespace zam
