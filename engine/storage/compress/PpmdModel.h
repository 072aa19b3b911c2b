// The PPMd (variant G) context model: contexts and states in the sub-allocator's units,
// binary-context and SEE escape estimation, the model update with lazily built
// successor contexts, and the restart when the model memory runs out.
//
// Memory layout (binding: it decides when memory runs out):
//   context, one unit: NumStats u16 | SummFreq u16 | Stats u32 | Suffix u32
//     with one state, that state sits at offset 2 in place of SummFreq and Stats;
//     NumStats 0 marks a successor that has not been built yet, its one state holding
//     the symbol that followed and the next such successor;
//   state, 6 bytes: Symbol u8 | Freq u8 | Successor u32.
#pragma once

#include "engine/storage/compress/PpmdRangeCoder.h"
#include "engine/storage/compress/PpmdSubAllocator.h"

#include <cstddef>
#include <cstdint>

namespace zam::ppmd {

constexpr int kMinOrder = 2;
constexpr int kMaxOrder = 16;

class TPpmdModel {
public:
    // The allocator must be valid; maxOrder in kMinOrder..kMaxOrder.
    TPpmdModel(TPpmdSubAllocator& allocator, int maxOrder);

    // Codes all of source and the end of the block; false when the coder failed.
    bool EncodeBlock(const uint8_t* source, size_t size, TPpmdRangeEncoder& coder);
    // Decodes up to the end of the block into dest; -1 when the input proves damaged
    // or would produce more than capacity bytes.
    long long DecodeBlock(TPpmdRangeDecoder& coder, uint8_t* dest, size_t capacity);

    // How often the model memory ran out and the model started again.
    int Restarts() const { return restarts_; }

private:
    struct TSee2Context {
        uint16_t Summ;
        uint8_t Shift;
        uint8_t Count;
        uint32_t Mean();
        void Update();
    };

    // Heap access: offsets to pointers and the packed fields.
    uint8_t* At(uint32_t offset) const { return base_ + offset; }
    uint32_t OffsetOf(const uint8_t* p) const { return uint32_t(p - base_); }

    void StartModel();
    void RestartWhenFull();
    void ClearMask();

    // Symbol coding in the current context. The encoder variants take -1 as the end symbol.
    void EncodeBinSymbol(int symbol, TPpmdRangeEncoder& coder);
    void EncodeSymbol1(int symbol, TPpmdRangeEncoder& coder);
    void EncodeSymbol2(int symbol, TPpmdRangeEncoder& coder);
    bool DecodeBinSymbol(TPpmdRangeDecoder& coder);
    bool DecodeSymbol1(TPpmdRangeDecoder& coder);
    bool DecodeSymbol2(TPpmdRangeDecoder& coder);
    bool EscapeToSuffix();
    void AfterSymbol();

    uint16_t& BinSummFor(const uint8_t* context, const uint8_t* state);
    TSee2Context* MakeEscFreq2(const uint8_t* context, int unmasked, uint32_t& escFreq);
    // The coded symbol's state becomes the found one, its count and its
    // context's total raised by 4.
    void Found(uint8_t* context, uint8_t* state);
    void HitFirst(uint8_t* context, uint8_t* state);
    void BinSymbolHit(uint16_t& bs, uint8_t* state);
    void BinSymbolMissed(uint16_t& bs, const uint8_t* state);
    void HitLater(uint8_t* context, uint8_t* state);
    void HitAfterEscape(uint8_t* context, uint8_t* state);
    void Rescale(uint8_t* context);

    void UpdateModel();
    bool AddSymbolToContexts(uint8_t symbol, uint8_t freq, uint32_t successor);
    uint32_t CreateSuccessors(int skip, uint8_t* p1);
    uint8_t* FindState(uint8_t* context, uint8_t symbol) const;

    TPpmdSubAllocator& allocator_;
    uint8_t* base_;
    const int maxOrder_;

    uint32_t minContext_ = 0; // current context
    uint32_t maxContext_ = 0;
    uint32_t pending_ = 0;    // the unbuilt successor that awaits the next symbol
    uint8_t* foundState_ = nullptr;
    int orderFall_ = 0;
    int numMasked_ = 0;
    int initEsc_ = 0;
    uint8_t prevSuccess_ = 0;
    uint8_t escCount_ = 0;
    int restarts_ = 0;

    uint8_t charMask_[256];
    uint16_t binSumm_[128][16];
    TSee2Context see2Cont_[43][8];
    TSee2Context dummySee2Cont_;
};

} // namespace zam::ppmd
