/*
 * Enciphers buffers, streams, files and strings with a block cipher in several chaining modes, and
 * keeps a ring of keyed ciphers and a registry of cipher classes. The base class holds the modes
 * and the running state, while TCipher_Rijndael supplies key setup and block routines. Init or
 * InitKey must come first; coding then carries FFeedback from call to call until Done puts it back
 * to FVector. In cmCTS the feedback is the vector xor all earlier cipher blocks, which is what
 * lets ranges be decoded, and buffers be coded, from the middle.
 */
#include "engine/storage/crypto/ETblCipher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/AsciiText.h"
#include "engine/storage/base/Assert.h"
#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/crypto/RijndaelCore.h"
#include "engine/storage/io/OSFileStream.h"
#include "engine/storage/io/ReplaceFile.h"

namespace zam {

namespace {

// Stream chunk size. It has to be a multiple of the block size, or a tail would be coded in the
// middle of a stream; 16-byte blocks fit 256 times.
constexpr int kChunk = 4096;
constexpr int kFlagHashKey = 0;
// TCipher_Rijndael::Init clears this bit by its plain number, so the two must change together.
constexpr int kFlagInitialized = 1;
// The largest block a range is deciphered in without a copy of the whole buffer.
constexpr int kMaxBlock = 32;
// Whole blocks of a range from which DecodeRanges deciphers them where they lie.
constexpr size_t kStretchBlocks = 32;

// These modes only move the feedback on and write no coded bytes, so the stream and file calls
// skip output for them.
bool IsMacMode(TCipherMode mode) { return mode == cmCTSMAC || mode == cmCBCMAC || mode == cmCFBMAC; }

std::unique_ptr<uint8_t[]> NewBuffer(int size) { return std::make_unique<uint8_t[]>(static_cast<size_t>(size)); }

// Moves `block` one byte towards its start; `last` enters at the end.
void ShiftIn(uint8_t* block, int size, uint8_t last) {
    // The two ranges overlap, hence memmove. A block 1 2 3 4 that takes in 9 becomes 2 3 4 9.
    std::memmove(block, block + 1, static_cast<size_t>(size - 1));
    block[size - 1] = last;
}

// A buffer seen as whole cipher blocks followed by a shorter tail.
struct TBlockSplit {
    size_t Blocks;
    int Tail;
    size_t Full;  // bytes in the whole blocks
};

// Expects size >= 0. 100 bytes in blocks of 16 give 6 blocks, a tail of 4 and 96 full bytes.
TBlockSplit SplitIntoBlocks(int size, int blockSize) {
    const size_t blocks = static_cast<size_t>(size / blockSize);
    return {blocks, size % blockSize, blocks * static_cast<size_t>(blockSize)};
}

// acc := acc xor each of `blocks` blocks of `blockSize` bytes from source. A range
// deep in a large buffer folds every block before it, so 16-byte blocks go on the
// widest registers there are.
void XorBlocksInto(uint8_t* acc, const uint8_t* source, size_t blocks, int blockSize) {
    if (blockSize != 16) {
        for (size_t b = 0; b < blocks; ++b)
            XorInto(acc, source + b * size_t(blockSize), blockSize, acc);
        return;
    }
    XorBlocks16(source, blocks, acc);
}

} // namespace

// ---- TCipher

TCipher::TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      FHashClass(THash_RipeMD256::Class()),
      FKeySize(cls->KeySize),
      FBufSize(cls->BufSize),
      FUserSize(cls->UserSize),
      FBuffer(NewBuffer(cls->BufSize)),
      FVector(NewBuffer(cls->BufSize)),
      FFeedback(NewBuffer(cls->BufSize)),
      FUser(NewBuffer(cls->UserSize)) {
    TCipher::Protect();
}

TCipher::~TCipher() { TCipher::Protect(); }

// A complemented CRC-16 of the class name, so renaming a cipher class changes its identity.
uint16_t TCipher::Identity(TCipherClass cls) {
    uint32_t crc = Crc16Update(0x1234, cls->ClassName.data(), static_cast<int>(cls->ClassName.size()));
    return static_cast<uint16_t>(~crc & 0xFFFF);
}

void TCipher::SetFlagBit(int index, bool value) {
    uint32_t bit = 1u << index;
    FFlags = value ? (FFlags | bit) : (FFlags & ~bit);
}

// Ends with the vector at 0xFF throughout, which is more than a wipe: FinishInit enciphers those
// bytes when the caller gives no vector. The key schedule in FUser goes as well, so both flags are
// cleared and coding needs a new Init.
void TCipher::Protect() {
    SetFlagBit(kFlagInitialized, false);
    SetFlagBit(kFlagHashKey, false);
    const size_t block = static_cast<size_t>(FBufSize), user = static_cast<size_t>(FUserSize);
    for (uint8_t v : {uint8_t(0xAA), uint8_t(0x55)}) {
        SecureFill(FVector.get(), block, v);
        SecureFill(FFeedback.get(), block, v);
        SecureFill(FBuffer.get(), block, v);
        SecureFill(FUser.get(), user, v);
    }
    SecureFill(FVector.get(), block, 0xFF);
    SecureFill(FFeedback.get(), block, 0xFF);
    SecureFill(FBuffer.get(), block, 0);
    SecureFill(FUser.get(), user, 0);
}

// Created on first use and then kept. SetHashClass drops the object when the class changes, so a
// reference from here does not outlive that call.
THash& TCipher::Hash() {
    if (!FHash) FHash = FHashClass->Create(nullptr);
    return *FHash;
}

void TCipher::SetHashClass(THashClass hashClass) {
    if (hashClass == nullptr) hashClass = THash_RipeMD256::Class();
    if (hashClass != FHashClass) {
        FHashClass = hashClass;
        FHash.reset();
    }
}

// The cipher key is the digest of `key`, cut to FKeySize when the digest is longer.
void TCipher::InitKey(std::string_view key, const void* iVector) {
    THash& hash = Hash();
    hash.Init();
    hash.Calc(key.data(), static_cast<int>(key.size()));
    hash.Done();
    Init(hash.DigestKey(), std::min(hash.DigestKeySize(), FKeySize), iVector);
    // Leave no plain key behind in the hash object.
    EncodeBuffer(hash.DigestKey(), hash.DigestKey(), hash.DigestKeySize());
    // The coding above moved the feedback on; this rewinds it so that the caller's first data
    // starts at the vector.
    Done();
    // Set last, because the Init of TCipher_Rijndael runs Protect, which clears this flag.
    SetFlagBit(kFlagHashKey, true);
}

// Needs a finished key schedule, since the default vector is made by enciphering what FVector
// holds, the 0xFF bytes left by Protect. A given iVector must have FBufSize bytes.
void TCipher::FinishInit(const void* iVector) {
    if (iVector != nullptr)
        std::memcpy(FVector.get(), iVector, static_cast<size_t>(FBufSize));
    else
        EncodeBlock(FVector.get());
    std::memcpy(FFeedback.get(), FVector.get(), static_cast<size_t>(FBufSize));
    SetFlagBit(kFlagInitialized, true);
}

// Keeps the final feedback in FBuffer, where CalcMAC looks for it, and rewinds to the vector. If
// nothing was coded since the last Done the two are equal and FBuffer is left alone, so a second
// Done does not lose the result of the first.
void TCipher::Done() {
    if (BufferDiff(FVector.get(), FFeedback.get(), FBufSize) != 0) {
        std::memcpy(FBuffer.get(), FFeedback.get(), static_cast<size_t>(FBufSize));
        std::memcpy(FFeedback.get(), FVector.get(), static_cast<size_t>(FBufSize));
    }
}

void TCipher::CheckInitialized() const {
    if (!Initialized())
        throw ECipherException(
            zam::Format("%s is not initialized call Init() or InitKey() before.", {ClassType()->ClassName}),
            errNotInitialized);
}

void TCipher::EncodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) {
    const size_t n = static_cast<size_t>(FBufSize);
    std::vector<uint8_t> block(n);
    // Block b is enciphered under the vector xor cipher blocks 0 to b - 1. The work is done in
    // `block`, so dest may be source.
    for (size_t b = 0; b < blocks; ++b, source += n, dest += n) {
        XorInto(source, FFeedback.get(), FBufSize, block.data());
        EncodeBlock(block.data());
        XorInto(FFeedback.get(), block.data(), FBufSize, FFeedback.get());
        std::memcpy(dest, block.data(), n);
    }
    SecureFill(block.data(), n, 0);
}

void TCipher::DecodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) {
    const size_t n = static_cast<size_t>(FBufSize);
    std::vector<uint8_t> cipher(n), plain(n);
    for (size_t b = 0; b < blocks; ++b, source += n, dest += n) {
        // The cipher block is kept aside because writing dest may overwrite source, and the
        // feedback still needs it afterwards.
        std::memcpy(cipher.data(), source, n);
        std::memcpy(plain.data(), source, n);
        DecodeBlock(plain.data());
        XorInto(plain.data(), FFeedback.get(), FBufSize, dest);
        XorInto(FFeedback.get(), cipher.data(), FBufSize, FFeedback.get());
    }
    SecureFill(plain.data(), n, 0);
}

// The tail of r < BufSize bytes: a stream of the enciphered feedback (K kept in
// FBuffer), then F := K xor F. The same in both directions.
void TCipher::CodeTail(const uint8_t* source, uint8_t* dest, int size) {
    uint8_t* k = FBuffer.get();
    // K is made in a copy, as the old feedback is still needed for the closing xor. No data byte
    // enters the feedback here.
    std::memcpy(k, FFeedback.get(), static_cast<size_t>(FBufSize));
    EncodeBlock(k);
    XorInto(source, k, size, dest);
    XorInto(k, FFeedback.get(), FBufSize, FFeedback.get());
}

// cmCFB and cmOFB: one enciphered feedback per byte.
void TCipher::CodeBytewise(const uint8_t* source, uint8_t* dest, int size, bool decode) {
    uint8_t* k = FBuffer.get();
    for (int i = 0; i < size; ++i) {
        std::memcpy(k, FFeedback.get(), static_cast<size_t>(FBufSize));
        EncodeBlock(k);
        // Read before dest[i] is written, since the two may be the same byte.
        uint8_t in = source[i];
        uint8_t out = static_cast<uint8_t>(in ^ k[0]);
        dest[i] = out;
        // In cmCFB the cipher byte enters the feedback: the output when encoding, the input when
        // decoding. In cmOFB the key stream byte enters, so both directions do the same work.
        uint8_t enters = FMode == cmOFB ? k[0] : (decode ? in : out);
        ShiftIn(FFeedback.get(), FBufSize, enters);
    }
}

// The tail of the block MAC modes. Unlike the output modes the feedback must depend
// on these bytes, or a MAC would not cover the last bytes of the data: the tail is
// taken as a zero-filled block under the cmCTSMAC rule.
void TCipher::MacTail(const uint8_t* source, int size) {
    uint8_t* k = FBuffer.get();
    // FBuffer still holds an earlier block, and without the zeros its bytes behind the tail would
    // run into the result.
    std::memset(k, 0, static_cast<size_t>(FBufSize));
    std::memcpy(k, source, static_cast<size_t>(size));
    XorInto(k, FFeedback.get(), FBufSize, k);
    EncodeBlock(k);
    XorInto(k, FFeedback.get(), FBufSize, FFeedback.get());
}

void TCipher::CodeECB(const uint8_t* source, uint8_t* dest, int size, bool decode) {
    const int bs = FBufSize;
    const auto [blocks, tail, full] = SplitIntoBlocks(size, bs);
    // Whole blocks neither use nor change the feedback; only the tail does. 40 bytes in blocks of
    // 16 are two separate blocks and 8 bytes xored with the enciphered feedback.
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = dest + b * static_cast<size_t>(bs);
        std::memmove(block, source + b * static_cast<size_t>(bs), static_cast<size_t>(bs));
        if (decode)
            DecodeBlock(block);
        else
            EncodeBlock(block);
    }
    if (tail > 0)
        CodeTail(source + full, dest + full, tail);
}

// Starts from where FFeedback stands and leaves it moved on, so a message may come in several
// calls; Done ends it. In the block modes each call but the last must bring whole blocks, because
// a tail makes a feedback step of its own. sourcePtr and destPtr may be the same buffer.
void TCipher::EncodeBuffer(const void* sourcePtr, void* destPtr, int dataSize) {
    CheckInitialized();
    if (dataSize <= 0) return;
    auto* source = static_cast<const uint8_t*>(sourcePtr);
    auto* dest = static_cast<uint8_t*>(destPtr);
    const int bs = FBufSize;
    const auto [blocks, tail, full] = SplitIntoBlocks(dataSize, bs);
    uint8_t* f = FFeedback.get();

    switch (FMode) {
    case cmCTS:
        EncodeBlocksCTS(source, dest, blocks);
        if (tail > 0) CodeTail(source + full, dest + full, tail);
        break;
    case cmCBC:
        // The feedback doubles as the work area: after EncodeBlock it holds the cipher block,
        // which is both the output and the next feedback.
        for (size_t b = 0; b < blocks; ++b) {
            XorInto(source + b * bs, f, bs, f);
            EncodeBlock(f);
            std::memcpy(dest + b * bs, f, static_cast<size_t>(bs));
        }
        if (tail > 0) CodeTail(source + full, dest + full, tail);
        break;
    case cmCFB:
    case cmOFB:
        CodeBytewise(source, dest, dataSize, false);
        break;
    case cmECB:
        // The short rest is coded as the cmCTS tail rather than left plain.
        CodeECB(source, dest, dataSize, false);
        break;
    case cmCTSMAC:
    case cmCBCMAC: {
        uint8_t* k = FBuffer.get();
        for (size_t b = 0; b < blocks; ++b) {
            XorInto(source + b * bs, f, bs, k);
            EncodeBlock(k);
            // cmCTSMAC folds the new block into the feedback, cmCBCMAC replaces the feedback with
            // it. Neither touches dest.
            if (FMode == cmCTSMAC)
                XorInto(k, f, bs, f);
            else
                std::memcpy(f, k, static_cast<size_t>(bs));
        }
        if (tail > 0) MacTail(source + full, tail);
        break;
    }
    case cmCFBMAC: {
        // Follows cmCFB encoding, except that the cipher byte goes only into the feedback.
        uint8_t* k = FBuffer.get();
        for (int i = 0; i < dataSize; ++i) {
            std::memcpy(k, f, static_cast<size_t>(bs));
            EncodeBlock(k);
            ShiftIn(f, bs, static_cast<uint8_t>(source[i] ^ k[0]));
        }
        break;
    }
    }
}

void TCipher::DecodeRange(const void* source, int total, int from, int size, void* dest) {
    const TCipherRange range{static_cast<const uint8_t*>(source), total, from, size, static_cast<uint8_t*>(dest)};
    DecodeRanges(std::span<const TCipherRange>(&range, 1));
}

// The blocks DecodeRanges has found, deciphered by one DecodeBlocksEach once enough
// are held: each block's source and its feedback. They are deciphered aside, block k
// of the batch into slot k, and the bytes a range wants copied out of its run of
// slots afterwards: a range of a few blocks costs one list entry, not one a block.
class TCipher::TBlockBatch {
public:
    explicit TBlockBatch(int blockSize)
        : bs_(size_t(blockSize)), feedbacks_(kBlocks * bs_), aside_(kBlocks * bs_) {
        // The slot addresses stay good because aside_ is never resized and the class cannot be
        // copied.
        for (size_t k = 0; k < kBlocks; ++k)
            dests_[k] = aside_.data() + k * bs_;
    }
    ~TBlockBatch() { SecureFill(aside_.data(), aside_.size(), 0); }
    TBlockBatch(const TBlockBatch&) = delete;
    TBlockBatch& operator=(const TBlockBatch&) = delete;

    // Blocks [first, last) of the coded buffer at `buffer`, one after another: the
    // first deciphered under the feedback f, each next one under the one before it
    // xor that block's code, which f is left at. Their bytes [from, end) of the
    // buffer go to dest + (byte - from).
    void AddRun(TCipher& cipher, const uint8_t* buffer, size_t first, size_t last, int from, int end,
                uint8_t* dest, uint8_t* f) {
        while (first < last) {
            // A run that does not fit is split: with 250 of the 256 slots taken, 10 blocks go in
            // as 6, then a Run, then 4.
            const size_t count = count_, n = std::min(last - first, kBlocks - count);
            const int64_t at = int64_t(first * bs_);
            // Clips the copy to the range. With 16-byte blocks and bytes 20 up to 40 wanted,
            // blocks 1 and 2 are held from byte 16 on, and 20 bytes are copied from 4 bytes into
            // the first slot.
            const int64_t lo = std::max<int64_t>(from, at), hi = std::min<int64_t>(end, at + int64_t(n * bs_));
            parts_[partsUsed_++] = {dest + (lo - from), aside_.data() + count * bs_ + (lo - at), size_t(hi - lo)};
            // Only the addresses of the cipher blocks are kept, so the source must not change
            // before Run; the feedbacks are copied.
            Hold(buffer + first * bs_, n, f, count);
            count_ = count + n;
            first += n;
            if (count_ == kBlocks)
                Run(cipher);
        }
    }
    // Deciphers the blocks held, copies the parts out and empties.
    void Run(TCipher& cipher) {
        if (count_ == 0)
            return;
        cipher.DecodeBlocksEach(sources_.data(), dests_.data(), feedbacks_.data(), count_);
        // The parts must be copied out before the slots are wiped and handed to the next batch.
        for (size_t p = 0; p < partsUsed_; ++p)
            std::memcpy(parts_[p].dest, parts_[p].from, parts_[p].n);
        SecureFill(aside_.data(), count_ * bs_, 0);
        partsUsed_ = 0;
        count_ = 0;
    }

private:
    // Blocks count.. of the batch: n blocks of a chain from source, the first under the
    // feedback f, which is left at the one after them. The common block size keeps f in
    // two words.
    void Hold(const uint8_t* source, size_t n, uint8_t* f, size_t count) {
        const uint8_t** sources = sources_.data() + count;
        uint8_t* to = feedbacks_.data() + count * bs_;
        if (bs_ != 16) {
            for (size_t b = 0; b < n; ++b, source += bs_, to += bs_) {
                sources[b] = source;
                // Noted before the block's own code is folded in, because the folded value belongs
                // to the next block.
                std::memcpy(to, f, bs_);
                XorInto(f, source, int(bs_), f);
            }
            return;
        }
        uint64_t lo, hi, code[2];
        std::memcpy(&lo, f, 8);
        std::memcpy(&hi, f + 8, 8);
        for (size_t b = 0; b < n; ++b, source += 16, to += 16) {
            sources[b] = source;
            std::memcpy(to, &lo, 8);
            std::memcpy(to + 8, &hi, 8);
            std::memcpy(code, source, 16);
            lo ^= code[0];
            hi ^= code[1];
        }
        std::memcpy(f, &lo, 8);
        std::memcpy(f + 8, &hi, 8);
    }

    static constexpr size_t kBlocks = 256;
    struct TPart {
        uint8_t* dest;
        const uint8_t* from; // in aside_
        size_t n;
    };
    size_t bs_;
    size_t count_ = 0;
    size_t partsUsed_ = 0; // each part has a block of its own at least
    std::array<const uint8_t*, kBlocks> sources_{};
    std::array<uint8_t*, kBlocks> dests_{}; // slot k of aside_ for block k
    std::array<TPart, kBlocks> parts_{};
    std::vector<uint8_t> feedbacks_;
    std::vector<uint8_t> aside_;
};

void TCipher::DecodeWholeForRange(const TCipherRange& r) {
    // The range is cut to the buffer: total 100, from 90 and size 50 leave 10 bytes.
    const int total = std::max(r.Total, 0);
    const int from = std::clamp(r.From, 0, total);
    const int size = std::clamp(r.Size, 0, total - from);
    if (size == 0)
        return;
    // A copy is decoded from its first byte, since the feedback at the range can depend on the
    // bytes before it; r.Source stays as it is. The feedback must stand at the vector on entry,
    // and the Done below puts it back there.
    std::vector<uint8_t> plain(r.Source, r.Source + total);
    DecodeBuffer(plain.data(), plain.data(), total);
    std::memcpy(r.Dest, plain.data() + from, size_t(size));
    SecureFill(plain.data(), plain.size(), 0);
    Done();
}

void TCipher::DecodeRanges(std::span<const TCipherRange> ranges) {
    CheckInitialized();
    const int bs = FBufSize;
    // no shortcut: each whole buffer, then its part
    if (FMode != cmCTS || bs > kMaxBlock || !std::has_single_bit(unsigned(bs))) {
        for (const TCipherRange& r : ranges)
            DecodeWholeForRange(r);
        return;
    }
    // Made on first use and kept with the cipher, so that later calls do not allocate it again.
    if (!FBatch)
        FBatch = std::make_unique<TBlockBatch>(bs);
    TBlockBatch& batch = *FBatch;
    // Block numbers by shifts: a range's arithmetic runs for every short part of a page.
    const int shift = std::countr_zero(unsigned(bs));
    const size_t bsz = size_t(bs);
    uint8_t f[kMaxBlock];
    const uint8_t* folding = nullptr; // f is the vector xor this buffer's blocks before `folded`
    size_t folded = 0;
    for (const TCipherRange& r : ranges) {
        const int total = std::max(r.Total, 0);
        const int from = std::clamp(r.From, 0, total);
        const int end = from + std::clamp(r.Size, 0, total - from);
        if (from == end)
            continue;
        const size_t blocks = size_t(total >> shift), full = blocks << shift;
        const size_t first = std::min(size_t(from >> shift), blocks);
        // A later range of the same buffer goes on from the last fold; another buffer, or a block
        // already passed, starts again at the vector. After a range over blocks 2 and 3, one at
        // block 10 folds only blocks 4 to 9.
        if (r.Source != folding || first < folded) {
            std::memcpy(f, FVector.get(), bsz);
            folding = r.Source;
            folded = 0;
        }
        XorBlocksInto(f, r.Source + (folded << shift), first - folded, bs);
        folded = first;
        // With 16-byte blocks, total 100, from 20 and end 90, first is 1, blocksEnd 6, wholeFirst
        // 2 and wholeEnd 5: blocks 2 to 4 are wanted whole, blocks 1 and 5 are cut by the range.
        const size_t blocksEnd = std::min(blocks, size_t((end + bs - 1) >> shift));
        // A long stretch of whole blocks lies side by side: deciphered where it lies, as a
        // whole buffer is, without a list of its blocks; the blocks it cuts go aside.
        const size_t wholeFirst = std::min(first + ((from & (bs - 1)) != 0), blocksEnd);
        const size_t wholeEnd = std::max(wholeFirst, std::min(blocksEnd, size_t(end >> shift)));
        if (wholeEnd - wholeFirst >= kStretchBlocks) {
            // These steps must follow block order, as each leaves the feedback the next one starts
            // from. DecodeBlocksCTS works on FFeedback, so f is lent to it and fetched back.
            batch.AddRun(*this, r.Source, first, wholeFirst, from, end, r.Dest, f);
            std::memcpy(FFeedback.get(), f, bsz);
            DecodeBlocksCTS(r.Source + (wholeFirst << shift), r.Dest + ((wholeFirst << shift) - size_t(from)),
                            wholeEnd - wholeFirst);
            std::memcpy(f, FFeedback.get(), bsz);
            batch.AddRun(*this, r.Source, wholeEnd, blocksEnd, from, end, r.Dest, f);
        } else {
            batch.AddRun(*this, r.Source, first, blocksEnd, from, end, r.Dest, f);
        }
        folded = blocksEnd;
        if (size_t(end) > full) {
            XorBlocksInto(f, r.Source + (folded << shift), blocks - folded, bs);
            folded = blocks;
            std::memcpy(FFeedback.get(), f, bsz);
            uint8_t aside[kMaxBlock];
            // The key stream starts at the tail's first byte, so the whole tail is decoded aside
            // and the wanted part copied. With total 100 and bytes 98 and 99 wanted, aside holds
            // bytes 96 to 99 and its last two are taken.
            CodeTail(r.Source + full, aside, total - int(full));
            const int lo = std::max(from, int(full));
            std::memcpy(r.Dest + (lo - from), aside + (lo - int(full)), size_t(end - lo));
            SecureFill(aside, sizeof aside, 0);
        }
    }
    // Bytes of short runs may still be waiting in the batch; their dest is filled only here.
    batch.Run(*this);
    // The chain ends here as after a Done, so the caller can start on other data at once.
    std::memcpy(FFeedback.get(), FVector.get(), bsz);
}

void TCipher::DecodeBlocksEach(const uint8_t* const* sources, uint8_t* const* dests, const uint8_t* feedbacks,
                               size_t count) {
    const size_t n = size_t(FBufSize);
    std::vector<uint8_t> plain(n);
    // Each block brings its own feedback and FFeedback is not used, so the blocks may come from
    // different buffers and in any order. That leaves an override free to decode several at once.
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(plain.data(), sources[i], n);
        DecodeBlock(plain.data());
        XorInto(plain.data(), feedbacks + i * n, FBufSize, dests[i]);
    }
    SecureFill(plain.data(), n, 0);
}

void TCipher::EncodeLanesCTS(const uint8_t* const* sources, uint8_t* const* buffers, int count, size_t blocks,
                             uint8_t* feedbacks) {
    const size_t bs = size_t(FBufSize);
    // Each lane is a chain of its own, run here by passing its feedback through FFeedback. The
    // moved feedback goes back to its slot, because EncodeEachFrom may continue the lane in
    // another pass.
    for (int l = 0; l < count; ++l) {
        std::memcpy(FFeedback.get(), feedbacks + size_t(l) * bs, bs);
        EncodeBlocksCTS(sources[l], buffers[l], blocks);
        std::memcpy(feedbacks + size_t(l) * bs, FFeedback.get(), bs);
    }
}

void TCipher::EncodeEach(uint8_t* const* buffers, int count, int size) {
    EncodeEachFrom(buffers, buffers, nullptr, count, size);
}

// Codes `count` buffers of one size, each from the block holding its entry in froms; a null froms
// means from the start. The blocks before that must already stand coded in buffers, since the
// feedback is built from them, and sources must hold the plain bytes from that block on. A tail is
// coded in each call.
void TCipher::EncodeEachFrom(const uint8_t* const* sources, uint8_t* const* buffers, const int* froms, int count,
                             int size) {
    CheckInitialized();
    if (size <= 0 || count <= 0)
        return;
    const int bs = FBufSize;
    // The block each buffer is coded from (the tail counts as the block after the last whole one).
    auto startOf = [&](int l) { return size_t(std::clamp(froms ? froms[l] : 0, 0, size) / bs); };
    if (FMode != cmCTS || bs > kMaxBlock) {
        // Other modes get no shared passes: the plain part is moved into the buffer and EncodeFrom
        // codes each one alone.
        for (int l = 0; l < count; ++l) {
            const size_t at = startOf(l) * size_t(bs);
            if (sources[l] != buffers[l])
                std::memcpy(buffers[l] + at, sources[l] + at, size_t(size) - at);
            EncodeFrom(buffers[l], size, int(at));
        }
        return;
    }
    const auto [blocks, tail, full] = SplitIntoBlocks(size, bs);
    // Lanes in the order of the blocks they start at: from any block on, the lanes at
    // work are a prefix, so a lane that starts late joins the passes already running
    // instead of running alone. Mostly one lane or two start late (the pages a write
    // continues): an insertion sort moves just those, and allocates nothing.
    FLaneOrder.resize(size_t(count));
    // Only a greater start is moved up, so equal starts keep their order: starts 0, 5, 0 give the
    // lane order 0, 2, 1.
    for (int l = 0; l < count; ++l) {
        int at = l;
        const size_t start = startOf(l);
        for (; at > 0 && startOf(FLaneOrder[size_t(at - 1)]) > start; --at)
            FLaneOrder[size_t(at)] = FLaneOrder[size_t(at - 1)];
        FLaneOrder[size_t(at)] = l;
    }
    uint8_t feedbacks[kMaxLanes * kMaxBlock];
    size_t starts[kMaxLanes];
    const uint8_t* laneSources[kMaxLanes];
    uint8_t* laneBuffers[kMaxLanes];
    for (int first = 0; first < count; first += kMaxLanes) {
        const int lanes = std::min(kMaxLanes, count - first);
        const int* lane = FLaneOrder.data() + first;
        for (int j = 0; j < lanes; ++j) {
            // A start inside the tail is cut to `blocks`, so such a lane joins no pass and has
            // just its tail coded.
            starts[j] = std::min(startOf(lane[j]), blocks);
            uint8_t* f = feedbacks + j * bs;
            std::memcpy(f, FVector.get(), size_t(bs));
            XorBlocksInto(f, buffers[lane[j]], starts[j], bs);
        }
        int active = 0;
        // Each pass runs to the start of the next waiting lane, which then joins. With starts 0,
        // 0, 3 and 8 blocks, two lanes code blocks 0 to 2, then three lanes code blocks 3 to 7.
        // Waiting lanes start after b, so each pass moves forward.
        for (size_t b = starts[0]; b < blocks;) {
            while (active < lanes && starts[active] <= b)
                ++active;
            const size_t next = active < lanes ? std::min(starts[active], blocks) : blocks;
            for (int j = 0; j < active; ++j) {
                laneSources[j] = sources[lane[j]] + b * size_t(bs);
                laneBuffers[j] = buffers[lane[j]] + b * size_t(bs);
            }
            EncodeLanesCTS(laneSources, laneBuffers, active, next - b, feedbacks);
            b = next;
        }
        for (int j = 0; tail > 0 && j < lanes; ++j) {
            // CodeTail works on FFeedback, so the tails are coded one lane at a time, each after
            // its own feedback is loaded.
            std::memcpy(FFeedback.get(), feedbacks + j * bs, size_t(bs));
            CodeTail(sources[lane[j]] + full, buffers[lane[j]] + full, tail);
        }
    }
    SecureFill(feedbacks, sizeof feedbacks, 0);
    std::memcpy(FFeedback.get(), FVector.get(), size_t(bs));
}

// Expects the blocks before `from` coded and the rest plain, with `from` rounded down to its
// block: for 40 and 16-byte blocks, bytes 0 to 31 are coded and bytes from 32 on are plain.
void TCipher::EncodeFrom(uint8_t* buffer, int total, int from) {
    CheckInitialized();
    from = std::clamp(from, 0, std::max(total, 0));
    const int bs = FBufSize;
    const size_t block = size_t(from / bs);
    if (FMode != cmCTS || bs > kMaxBlock || block == 0) {
        // DecodeRange works on a copy of the whole buffer, but only the coded part is copied back,
        // so the plain bytes behind it stay as they were.
        if (block > 0) // the coded part back to plain first: the mode has no shortcut
            DecodeRange(buffer, total, 0, int(block) * bs, buffer);
        EncodeBuffer(buffer, buffer, total);
        Done();
        return;
    }
    const auto [blocks, tail, full] = SplitIntoBlocks(total, bs);
    uint8_t* f = FFeedback.get();
    // The feedback for `block` comes from folding the coded blocks before it, which need no
    // decoding for that.
    std::memcpy(f, FVector.get(), size_t(bs));
    XorBlocksInto(f, buffer, block, bs);
    if (block < blocks)
        EncodeBlocksCTS(buffer + block * size_t(bs), buffer + block * size_t(bs), blocks - block);
    if (tail > 0)
        CodeTail(buffer + full, buffer + full, tail);
    std::memcpy(f, FVector.get(), size_t(bs));
}

// Goes on from FFeedback as EncodeBuffer does, so the calls for one message must be cut at whole
// blocks and closed with Done.
void TCipher::DecodeBuffer(const void* sourcePtr, void* destPtr, int dataSize) {
    CheckInitialized();
    if (dataSize <= 0) return;
    if (IsMacMode(FMode)) {  // the MAC modes compute the same in both directions
        EncodeBuffer(sourcePtr, destPtr, dataSize);
        return;
    }
    auto* source = static_cast<const uint8_t*>(sourcePtr);
    auto* dest = static_cast<uint8_t*>(destPtr);
    const int bs = FBufSize;
    const auto [blocks, tail, full] = SplitIntoBlocks(dataSize, bs);
    uint8_t* f = FFeedback.get();

    switch (FMode) {
    case cmCTS:
        DecodeBlocksCTS(source, dest, blocks);
        if (tail > 0) CodeTail(source + full, dest + full, tail);
        break;
    case cmCBC: {
        uint8_t* k = FBuffer.get();
        for (size_t b = 0; b < blocks; ++b) {
            std::memcpy(k, source + b * bs, static_cast<size_t>(bs));
            DecodeBlock(k);
            XorInto(k, f, bs, k);
            std::memcpy(f, source + b * bs, static_cast<size_t>(bs));  // read before dest may overwrite it
            std::memcpy(dest + b * bs, k, static_cast<size_t>(bs));
        }
        if (tail > 0) CodeTail(source + full, dest + full, tail);
        break;
    }
    case cmCFB:
    case cmOFB:
        CodeBytewise(source, dest, dataSize, true);
        break;
    case cmECB:
        CodeECB(source, dest, dataSize, true);
        break;
    default:
        break;
    }
}

void TCipher::CodeStreamChunks(TStream& source, TStream* dest, int64_t dataSize, bool decode) {
    CheckInitialized();
    // A negative size means the whole stream from position 0; otherwise reading starts at the
    // current position.
    if (dataSize < 0) {
        dataSize = source.Size();
        source.SetPosition(0);
    }
    std::vector<char> chunk(kChunk);
    const bool writes = !IsMacMode(FMode);
    while (dataSize > 0) {
        const int64_t n = std::min<int64_t>(dataSize, kChunk);
        if (source.Read(chunk.data(), n) != n)
            throw Exception("TCipher.CodeStream - the stream ended early");
        // The MAC modes encode in both directions, so EncodeStream and DecodeStream lead to the
        // same MAC. No Done follows the loop: the feedback stays for CalcMAC or for more data.
        if (decode && writes)
            DecodeBuffer(chunk.data(), chunk.data(), static_cast<int>(n));
        else
            EncodeBuffer(chunk.data(), chunk.data(), static_cast<int>(n));
        if (writes && dest && dest->Write(chunk.data(), n) != n)
            throw Exception("TCipher.CodeStream - write error");
        dataSize -= n;
    }
    SecureFill(chunk.data(), chunk.size(), 0);
}

void TCipher::EncodeStream(TStream& source, TStream& dest, int64_t dataSize) {
    CodeStreamChunks(source, &dest, dataSize, false);
}

void TCipher::DecodeStream(TStream& source, TStream& dest, int64_t dataSize) {
    CodeStreamChunks(source, &dest, dataSize, true);
}

void TCipher::CodeFileWith(const std::string& source, const std::string& dest, bool decode, TDiskIO& io) {
    CodeFileWhole(
        io, source, dest, !IsMacMode(FMode), [&](TStream& in, TStream* out) { CodeStreamChunks(in, out, -1, decode); },
        "TCipher.CodeFile");
}

void TCipher::EncodeFile(const std::string& source, const std::string& dest, TDiskIO& io) {
    CodeFileWith(source, dest, false, io);
}

void TCipher::DecodeFile(const std::string& source, const std::string& dest, TDiskIO& io) {
    CodeFileWith(source, dest, true, io);
}

std::string TCipher::EncodeAnsiString(std::string_view value) {
    // The result has the length of value. No Done follows, so a second string continues the chain
    // of the first.
    std::string result(value);
    EncodeBuffer(result.data(), result.data(), static_cast<int>(result.size()));
    return result;
}

std::string TCipher::DecodeAnsiString(std::string_view value) {
    std::string result(value);
    DecodeBuffer(result.data(), result.data(), static_cast<int>(result.size()));
    return result;
}

std::string TCipher::CalcMAC(int format) {
    // In cmOFB, and for whole blocks in cmECB, no data enters the feedback, so a MAC made from it
    // would not depend on them.
    if (FMode == cmOFB || FMode == cmECB)
        throw ECipherException(
            "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, cmCBCMAC, "
            "cmCFBMAC or cmCTSMAC for CalcMAC.",
            errInvalidMACMode);
    CheckInitialized();
    // Moves the final feedback to FBuffer, or leaves it there if the caller already ran Done. The
    // MAC is that block enciphered once more; it is built in FFeedback, which the next Done
    // rewinds to the vector.
    Done();
    std::memcpy(FFeedback.get(), FBuffer.get(), static_cast<size_t>(FBufSize));
    EncodeBlock(FFeedback.get());
    return ConvertToStringFormat(FFeedback.get(), FBufSize, format);
}

void TCipher::CodeChunk(void* buffer, int size, TPAction action) {
    if (action == paDecode) {  // undo in reverse order: the chained object first
        TProtection::CodeChunk(buffer, size, action);
        if (FActions.Contains(paDecode)) DecodeBuffer(buffer, buffer, size);
        return;
    }
    if (FActions.Contains(action)) {
        if (action == paCalc) {
            // For paCalc only the feedback matters: a copy is coded, so the caller and the chained
            // object still see the bytes unchanged.
            std::string copy(static_cast<const char*>(buffer), static_cast<size_t>(std::max(size, 0)));
            EncodeBuffer(copy.data(), copy.data(), size);
            SecureFill(copy.data(), copy.size(), 0);
        } else {
            EncodeBuffer(buffer, buffer, size);
        }
    }
    TProtection::CodeChunk(buffer, size, action);
}

// ---- TCipher_Rijndael

namespace {

// The user area holds two key schedules, the encoding one first and the decoding one at
// kScheduleBytes; the decode methods below rely on that offset.
const TCipherClassRef kRijndaelClass{
    "TCipher_Rijndael", rijndael::kBlock, 32, 2 * rijndael::kScheduleBytes,
    [](std::string_view password, std::shared_ptr<TProtection> p) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_Rijndael>(password, std::move(p));
    }};

} // namespace

bool RijndaelHasAESNI() { return rijndael::HasAESNI(); }

TCipher_Rijndael::TCipher_Rijndael(std::string_view password, std::shared_ptr<TProtection> protection,
                                   TRijndaelImpl impl)
    : TCipher(&kRijndaelClass, std::move(protection)),
      FUseAESNI(impl == TRijndaelImpl::Auto && rijndael::HasAESNI()) {
    // FUseAESNI is settled before this point because InitKey expands the schedule with it. An
    // empty password leaves the cipher without a key, and coding raises ECipherException until
    // Init or InitKey has run.
    if (!password.empty()) InitKey(password);
}

TCipher_Rijndael::~TCipher_Rijndael() = default;

TCipherClass TCipher_Rijndael::Class() { return &kRijndaelClass; }

TCipherClass TCipher_Rijndael::ClassType() const { return &kRijndaelClass; }

void TCipher_Rijndael::Init(const void* key, int size, const void* iVector) {
    SetFlagBit(1, false);
    // Must come before the new schedule is written: it wipes FUser and leaves the 0xFF vector that
    // FinishInit starts from.
    Protect();
    if (key == nullptr || size < 0) size = 0;
    size = std::min(size, KeySize());
    // Up to 16 bytes give 10 rounds, 17 to 24 give 12, more give 14. Shorter keys are filled up
    // with zeros, so 20 bytes act as a 24-byte key ending in four zero bytes.
    FRounds = size <= 16 ? 10 : (size > 24 ? 14 : 12);
    uint8_t area[32] = {};
    if (size > 0) std::memcpy(area, key, static_cast<size_t>(size));
    if (FUseAESNI)
        rijndael::ExpandKeyAESNI(area, FRounds, User(), User() + rijndael::kScheduleBytes);
    else
        rijndael::ExpandKey(area, FRounds, User(), User() + rijndael::kScheduleBytes);
    SecureFill(area, sizeof area, 0);
    FinishInit(iVector);
}

void TCipher_Rijndael::EncodeBlock(void* block) {
    auto* b = static_cast<uint8_t*>(block);
    if (FUseAESNI)
        rijndael::EncryptBlockAESNI(User(), FRounds, b, b);
    else
        rijndael::EncryptBlockPortable(User(), FRounds, b, b);
}

void TCipher_Rijndael::DecodeBlock(void* block) {
    auto* b = static_cast<uint8_t*>(block);
    const uint8_t* dec = User() + rijndael::kScheduleBytes;
    if (FUseAESNI)
        rijndael::DecryptBlockAESNI(dec, FRounds, b, b);
    else
        rijndael::DecryptBlockPortable(dec, FRounds, b, b);
}

void TCipher_Rijndael::EncodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) {
    // The routine gets the feedback itself and has to leave it at the next block's value, as the
    // base loop does, because tails and later calls go on from there.
    if (FUseAESNI)
        rijndael::EncodeCTSAESNI(User(), FRounds, source, dest, blocks, FeedbackBytes());
    else
        rijndael::EncodeCTSPortable(User(), FRounds, source, dest, blocks, FeedbackBytes());
}

void TCipher_Rijndael::EncodeLanesCTS(const uint8_t* const* sources, uint8_t* const* buffers, int count,
                                      size_t blocks, uint8_t* feedbacks) {
    // EncodeEachFrom hands over up to kMaxLanes lanes at once, so the routine must be able to take
    // that many.
    static_assert(kMaxLanes <= rijndael::kMaxEncodeLanes);
    if (FUseAESNI)
        rijndael::EncodeCTSLanesAESNI(User(), FRounds, sources, buffers, count, blocks, feedbacks);
    else
        TCipher::EncodeLanesCTS(sources, buffers, count, blocks, feedbacks);
}

void TCipher_Rijndael::DecodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) {
    const uint8_t* dec = User() + rijndael::kScheduleBytes;
    if (FUseAESNI)
        rijndael::DecodeCTSAESNI(dec, FRounds, source, dest, blocks, FeedbackBytes());
    else
        rijndael::DecodeCTSPortable(dec, FRounds, source, dest, blocks, FeedbackBytes());
}

void TCipher_Rijndael::DecodeBlocksEach(const uint8_t* const* sources, uint8_t* const* dests,
                                        const uint8_t* feedbacks, size_t count) {
    const uint8_t* dec = User() + rijndael::kScheduleBytes;
    if (FUseAESNI)
        rijndael::DecodeEachAESNI(dec, FRounds, sources, dests, feedbacks, count);
    else
        rijndael::DecodeEachPortable(dec, FRounds, sources, dests, feedbacks, count);
}

// ---- the engine's convention

void EncipherBuffer(std::string_view password, void* buffer, int size) {
    // A fresh cipher hashes the password and expands the key on each call, and starts at the
    // vector. An empty password raises ECipherException, even for size 0.
    TCipher_Rijndael cipher(password);
    cipher.EncodeBuffer(buffer, buffer, size);
}

void DecipherBuffer(std::string_view password, void* buffer, int size) {
    TCipher_Rijndael cipher(password);
    cipher.DecodeBuffer(buffer, buffer, size);
}

// ---- TCipherKeyRing

TCipherKeyRing::TKey::TKey(const std::string& Password) : password(Password), cipher(Password) {}

TCipherKeyRing::TKey::~TKey() { SecureFill(password.data(), password.size(), 0); }

// The most recently used key stands first. The keys sit behind pointers, so reordering does not
// move a cipher; the returned reference is good until its key drops off the end of the ring.
TCipher& TCipherKeyRing::CipherFor(const std::string& password) {
    auto found = std::find_if(ring_.begin(), ring_.end(), [&](const auto& k) { return k->password == password; });
    if (found == ring_.end()) {
        // Built before the oldest key is dropped, so a failure here leaves the ring as it was.
        auto key = std::make_unique<TKey>(password);
        if (ring_.size() >= kKeys)
            ring_.pop_back();
        ring_.insert(ring_.begin(), std::move(key));
    } else if (found != ring_.begin()) {
        // Brings the found key to the front and keeps the others in order: A B C with C found
        // becomes C A B.
        std::rotate(ring_.begin(), found, found + 1);
    }
    return ring_.front()->cipher;
}

void TCipherKeyRing::Encipher(const std::string& password, void* buffer, int size) {
    TCipher& cipher = CipherFor(password);
    cipher.EncodeBuffer(buffer, buffer, size);
    // The cipher stays in the ring, so its feedback must return to the vector; each buffer is then
    // coded as by the fresh cipher in EncipherBuffer.
    cipher.Done();
}

void TCipherKeyRing::Decipher(const std::string& password, void* buffer, int size) {
    TCipher& cipher = CipherFor(password);
    cipher.DecodeBuffer(buffer, buffer, size);
    cipher.Done();
}

void TCipherKeyRing::EncipherEach(const std::string& password, uint8_t* const* buffers, int count, int size) {
    // No Done is needed: this call, like the From and Ranges ones below, ends with the feedback
    // back at the vector.
    CipherFor(password).EncodeEach(buffers, count, size);
}

void TCipherKeyRing::EncipherEachFrom(const std::string& password, const uint8_t* const* sources,
                                      uint8_t* const* buffers, const int* froms, int count, int size) {
    CipherFor(password).EncodeEachFrom(sources, buffers, froms, count, size);
}

void TCipherKeyRing::EncipherFrom(const std::string& password, uint8_t* buffer, int total, int from) {
    CipherFor(password).EncodeFrom(buffer, total, from);
}

void TCipherKeyRing::DecipherRanges(const std::string& password, std::span<const TCipherRange> ranges) {
    CipherFor(password).DecodeRanges(ranges);
}

// ---- registry

namespace {

// Down is kept apart from Never so that a first lookup after CipherUnitDone does not fill the
// registry again.
struct CipherRegistry {
    enum class State { Never, Up, Down } state = State::Never;
    std::vector<TCipherRegistryEntry> entries;
};

// Gives access without the start-up. CipherUnitInit must use this one, since going through
// TheCipherRegistry would re-enter the static initialiser that may be running it.
CipherRegistry& RawCipherRegistry() {
    static CipherRegistry registry;
    return registry;
}

CipherRegistry& TheCipherRegistry() {
    // The fallback start-up runs once, safely also when threads race to it.
    static const bool started = [] {
        if (RawCipherRegistry().state == CipherRegistry::State::Never) CipherUnitInit();
        return true;
    }();
    (void)started;
    return RawCipherRegistry();
}

} // namespace

namespace {

void RegisterInto(std::vector<TCipherRegistryEntry>& list, TCipherClass cls, std::string name,
                  std::string description) {
    // An empty name is derived from the class name: TCipher_Rijndael loses its T, then everything
    // up to the underscore, and becomes Rijndael.
    if (name.empty()) {
        std::string_view n = cls->ClassName;
        if (!n.empty() && (n[0] == 'T' || n[0] == 't')) n.remove_prefix(1);
        size_t under = n.find('_');
        if (under != std::string_view::npos) n.remove_prefix(under + 1);
        name = std::string(n);
    }
    // One entry for each class: registering again replaces name and description but keeps the
    // place in the list.
    auto it = std::find_if(list.begin(), list.end(), [&](const TCipherRegistryEntry& e) { return e.Class == cls; });
    if (it != list.end())
        *it = {std::move(name), std::move(description), cls};
    else
        list.push_back({std::move(name), std::move(description), cls});
}

} // namespace

void RegisterCipherClass(TCipherClass cls, std::string name, std::string description) {
    if (cls == nullptr) return;
    RegisterInto(TheCipherRegistry().entries, cls, std::move(name), std::move(description));
}

void UnregisterCipherClass(TCipherClass cls) {
    auto& list = TheCipherRegistry().entries;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TCipherRegistryEntry& e) { return e.Class == cls; }),
               list.end());
}

std::vector<TCipherRegistryEntry> CipherClasses() { return TheCipherRegistry().entries; }

TCipherClass FindCipherClass(std::string_view name) {
    // The first match in list order wins, so of two classes under one name the one standing
    // earlier is found.
    for (const auto& e : TheCipherRegistry().entries)
        if (SameTextAscii(e.Name, name)) return e.Class;
    return nullptr;
}

void CipherUnitInit() {
    CipherRegistry& r = RawCipherRegistry();
    // A repeated call does nothing, so explicit start-up and the first lookup can both come here.
    // After CipherUnitDone a call brings the registry up again.
    if (r.state == CipherRegistry::State::Up) return;
    r.state = CipherRegistry::State::Up;
    RegisterInto(r.entries, TCipher_Rijndael::Class(), {}, {});
}

void CipherUnitDone() {
    CipherRegistry& r = RawCipherRegistry();
    if (r.state != CipherRegistry::State::Up) return;
    r.entries.clear();
    r.entries.shrink_to_fit();
    r.state = CipherRegistry::State::Down;
}

} // namespace zam
