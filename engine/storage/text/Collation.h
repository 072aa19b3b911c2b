// The engine's fixed, built-in collation: the sort rank and the case-less rank of every character.
//
// Index files hold records in collation order, so the order never depends on the machine, its
// locale or its settings: it is built into these tables and must never change.
//
// Each table covers a repertoire of 256 characters (a single-byte code page) with a rank
// permutation 0..255, its inverse, and a fold table giving, per rank, the rank of the character's
// upper-case form. Text is UTF-8 (or UTF-16), so a character is a code point, and every code
// point gets a sort key:
//   - a character of the repertoire: its rank (0..255; U+0000 has rank 0);
//   - any other code point: 256 + the code point, so it sorts after the whole repertoire, by value;
//   - a malformed UTF-8 byte b (see CollationText.h): 256 + 0x110000 + b, after every code point.
// Strings compare character by character on these keys; the first difference decides, and a
// string that ends first sorts first. Case-less compares replace each key by the key of the
// character's upper-case form ("fold first, then rank").
//
// ctWestern: the Windows-1252 repertoire in Western European dictionary order. Controls, then
// blanks, punctuation and symbols, digits, then letters; each letter is followed by its upper
// case, then its accented forms in the same way: a A ª à À á Á â Â ã Ã ä Ä å Å æ Æ b B ... so
// "apple" < "Apple" < "Äpfel" < "banana". Upper-casing outside the repertoire is the simple
// Unicode mapping of Latin Extended-A and Additional, Greek, Cyrillic, Armenian and full-width
// Latin letters, limited to pairs of the same encoded length (so dotless ı and long ſ stay).
//
// ctTurkish: the Turkish rank table and upper-case map as kept for locale 1055. They were made
// over Windows-1254 bytes (ğ, İ, ş, ı... at 240, 221, 254, 253), so they apply to the code points
// of those bytes; the blank folds to the blank (the old map sent it to 0, ending case-less compares
// early). Characters outside Windows-1254 use the Western upper-casing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zam {

enum TCollationTable : uint8_t { ctWestern = 0, ctTurkish = 1 };

class TCollation {
public:
    // The built tables; each is built once, on first use, and lives until the process ends.
    static const TCollation& Get(TCollationTable table);

    TCollationTable Table() const { return table_; }

    // Sort key of a unit (code point or malformed byte, see CollationText.h).
    uint32_t Key(uint32_t unit) const { return unit < kDirect ? keys_[unit] : KeyAbove(unit); }
    // Sort key of the unit's upper-case form.
    uint32_t FoldKey(uint32_t unit) const { return unit < kDirect ? foldKeys_[unit] : FoldKeyAbove(unit); }

    // The 256-character view of the tables: character n of the repertoire is the code point
    // CodePoint(n); Rank(n) its rank; CharOfRank the inverse; FoldRank(r) the rank of the
    // upper-case form of the character of rank r.
    uint32_t CodePoint(uint8_t n) const { return codePoints_[n]; }
    uint8_t Rank(uint8_t n) const { return rank_[n]; }
    uint8_t CharOfRank(uint8_t r) const { return inverse_[r]; }
    uint8_t FoldRank(uint8_t r) const { return fold_[r]; }

    // The ASCII characters whose case-less key is foldKey, as a 128-bit set (bit c of word c / 64).
    std::array<uint64_t, 2> AsciiWithFoldKey(uint32_t foldKey) const {
        return foldKey < 256 ? asciiByFoldKey_[foldKey] : std::array<uint64_t, 2>{};
    }

private:
    static constexpr uint32_t kDirect = 0x800; // keys of every 1- and 2-byte UTF-8 character in a table
    static constexpr uint32_t kOutside = 256;  // key offset of code points outside the repertoire

    explicit TCollation(TCollationTable table);
    void BuildWestern();
    void BuildTurkish();
    void BuildInverse();
    void BuildKeys();
    int RepertoireIndex(uint32_t cp) const; // -1 when cp is not in the repertoire
    uint32_t KeyAbove(uint32_t unit) const;
    uint32_t FoldKeyAbove(uint32_t unit) const;

    TCollationTable table_;
    std::array<uint32_t, 256> codePoints_{};
    std::array<uint8_t, 256> rank_{};
    std::array<uint8_t, 256> inverse_{};
    std::array<uint8_t, 256> fold_{};
    std::array<uint32_t, kDirect> keys_{};
    std::array<uint32_t, kDirect> foldKeys_{};
    std::vector<std::pair<uint32_t, uint8_t>> highRanks_; // repertoire code points >= kDirect, sorted
    std::array<std::array<uint64_t, 2>, 256> asciiByFoldKey_{};
};

// Simple upper-case form of a code point (identity where none is defined or it changes the length).
uint32_t CollationUpper(uint32_t cp);

} // namespace zam
