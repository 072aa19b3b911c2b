/*
 * Turns bytes into text and back through stateless format objects, looked up by numeric id in one
 * process-wide list. The conversion functions settle null, empty and zero-terminated input, find
 * the format, let its IsValid judge the input and then run StrTo (bytes to text) or ToStr (text to
 * bytes). For hexadecimal, UU and XX one routine both checks and decodes: a null output means
 * check only. The list fills at start-up or on first use. Changes to it take no lock, so
 * registering and removing must not overlap lookups in other threads.
 */
#include "engine/storage/crypto/ETblStrFormats.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

// StrTo indexes this table by nibble, so the first 16 characters must stay in digit order. The
// tail lists what a reader lets through besides; the lower-case letters pass the alphabet test
// there, and HexDigit then values them like the capitals.
constexpr std::string_view kHexUpper =
    "0123456789ABCDEF"
    "X$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view kHexLower =
    "0123456789abcdef"
    "X$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// A character's position is its digit value, and "=" must stay at index 64: ToStr takes indexes up
// to 64 as significant and 64 itself as padding. What follows are separators.
constexpr std::string_view kMime64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "="
    " $()[]{},;:-_\\*\"'\t\n\r";
// The 64 digits also spell the run lengths: "`" is 0 and "M" is 45. The blank stands behind them,
// so it reads as a separator and not as a zero.
constexpr std::string_view kUU =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    " \t\n\r";
constexpr std::string_view kXX =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " \"()[]'\t\n\r";

// Being a multiple of 3, it leaves a short group possible in the last run only; being below 64, it
// fits one length character.
constexpr int kUURun = 45;  // bytes per UU/XX run

// Maps null and non-positive lengths to an empty view, so the formats need no such checks when
// they are called directly.
std::string_view View(const char* value, int len) {
    if (value == nullptr || len <= 0) return {};
    return {value, static_cast<size_t>(len)};
}

// Tests membership only, not the number of digits or the place of padding. An empty text passes.
bool AllIn(std::string_view text, std::string_view table) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return table.find(c) != std::string_view::npos; });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads hexadecimal digits in pairs; a leading "0x"/"0X" and every separator of
// the alphabet are skipped. False for a character outside the alphabet or an odd
// number of digits.
bool DecodeHex(std::string_view text, std::string_view table, std::string* out) {
    // The prefix has to go before the loop. The "x" would pass as a separator, but the "0" before
    // it would count as a digit, and "0x4A" would have three of them, an odd number.
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) start = text.size();
    if (text.size() - start >= 2 && text[start] == '0' && (text[start + 1] == 'x' || text[start + 1] == 'X'))
        start += 2;
    // Holds the first digit of an open pair, -1 when none is open. Separators leave it alone, so
    // "4 A" still gives 0x4A.
    int high = -1;
    for (char c : text.substr(start)) {
        if (table.find(c) == std::string_view::npos) return false;
        int d = HexDigit(c);
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            if (out) out->push_back(static_cast<char>((high << 4) | d));
            high = -1;
        }
    }
    // A digit still open here means an odd count. The complete pairs are already in out by then.
    return high < 0;
}

// Decodes UU-style runs (length character, then 4 characters per 3 bytes); the
// separators after the 64 digits are skipped. False when a run is cut short or
// a character lies outside the alphabet.
bool DecodeRuns(std::string_view text, std::string_view table, std::string* out) {
    // Reducing the text to digit values first lets separators and line breaks stand anywhere, even
    // inside a group of four.
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        size_t idx = table.find(c);
        if (idx == std::string_view::npos) return false;
        if (idx < 64) digits.push_back(static_cast<char>(idx));
    }
    size_t pos = 0;
    while (pos < digits.size()) {
        int count = digits[pos++];
        if (count > kUURun) return false;
        // Each started group of 3 bytes takes 4 characters: a count of 4 needs (4 + 2) / 3 * 4 =
        // 8. A count of 0 needs none, and the next digit is read as a new length.
        size_t chars = static_cast<size_t>((count + 2) / 3) * 4;
        // Checked for the whole run at once, so the loop below can read up to pos + 3 without
        // further tests.
        if (digits.size() - pos < chars) return false;
        for (int done = 0; done < count; done += 3, pos += 4) {
            uint32_t v = (uint32_t(uint8_t(digits[pos])) << 18) | (uint32_t(uint8_t(digits[pos + 1])) << 12) |
                         (uint32_t(uint8_t(digits[pos + 2])) << 6) | uint32_t(uint8_t(digits[pos + 3]));
            // The count decides where the data ends: with 4 bytes the second group gives one byte
            // and its zero fill is dropped.
            for (int k = 0; k < 3 && done + k < count; ++k)
                if (out) out->push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
        }
    }
    return true;
}

std::string EncodeRuns(std::string_view bytes, std::string_view table) {
    std::string result;
    // The exact size, one length character per run plus 4 per group: 50 bytes take 2 + 17 * 4 = 70
    // characters.
    result.reserve((bytes.size() + kUURun - 1) / kUURun + (bytes.size() + 2) / 3 * 4);
    for (size_t pos = 0; pos < bytes.size(); pos += kUURun) {
        size_t count = std::min<size_t>(kUURun, bytes.size() - pos);
        // The length goes first, then the groups: the bytes "Cat" become "#0V%T" in the UU
        // alphabet, "#" being digit 3.
        result.push_back(table[count]);
        for (size_t i = 0; i < count; i += 3) {
            uint32_t v = 0;
            for (size_t k = 0; k < 3; ++k) {
                uint8_t b = i + k < count ? uint8_t(bytes[pos + i + k]) : 0;  // short group: zero fill
                v = (v << 8) | b;
            }
            for (int s = 18; s >= 0; s -= 6) result.push_back(table[(v >> s) & 0x3F]);
        }
    }
    return result;
}

// The registry: built by the unit start-up, or on first use when the start-up has
// not run, so lone callers (and tests) see the six formats too.
struct FormatRegistry {
    // Down is kept apart from Never so that a lookup after shut-down finds an empty list instead
    // of starting the registry again.
    enum class State { Never, Up, Down } state = State::Never;
    std::vector<TStringFormatClass> classes;
};

// The bare object, with no start-up attached. CipherSupportUnitInit has to use this one: going
// through Registry, it would re-enter the initialisation of the very static that called it.
FormatRegistry& RawRegistry() {
    static FormatRegistry registry;
    return registry;
}

FormatRegistry& Registry() {
    // The fallback start-up runs once, safely also when threads race to it.
    static const bool started = [] {
        if (RawRegistry().state == FormatRegistry::State::Never) CipherSupportUnitInit();
        return true;
    }();
    (void)started;
    return RawRegistry();
}

TStringFormatClass FindFormat(int formatId) {
    if (formatId == -1) formatId = DefaultStringFormat;
    for (TStringFormatClass c : Registry().classes)
        if (c->Format() == formatId) return c;
    return nullptr;
}

// Raises where FindFormat returns null. The message carries the id as the caller gave it, so a
// missing default format is reported as -1.
TStringFormatClass RequireFormat(int formatId) {
    TStringFormatClass cls = FindFormat(formatId);
    if (cls == nullptr) throw EStringFormat(zam::Format("String Format \"%d\" not exists.", {formatId}));
    return cls;
}

} // namespace

// ---- TStringFormat (copy)

TStringFormatClass TStringFormat::Class() {
    // The address of this one object is the class reference kept in the registry, so the object
    // must be static and stay in place.
    static const TStringFormat instance;
    return &instance;
}
std::string TStringFormat::ToStr(const char* value, int len) const { return std::string(View(value, len)); }
std::string TStringFormat::StrTo(const char* value, int len) const { return std::string(View(value, len)); }
std::string TStringFormat::Name() const { return "copy Input to Output"; }
int TStringFormat::Format() const { return fmtCOPY; }
bool TStringFormat::IsValid(const char*, int, bool) const { return true; }

// ---- hexadecimal

TStringFormatClass TStringFormat_HEX::Class() {
    static const TStringFormat_HEX instance;
    return &instance;
}

// The verdict of DecodeHex is dropped. Called without IsValid first, text with a bad character
// gives the bytes decoded before it.
std::string TStringFormat_HEX::ToStr(const char* value, int len) const {
    std::string out;
    DecodeHex(View(value, len), CharTable(), &out);
    return out;
}

// CharTable is virtual, so TStringFormat_HEXL gets its lower-case digits from this same loop. The
// byte 0x4A splits into 4 and 10 and becomes "4A".
std::string TStringFormat_HEX::StrTo(const char* value, int len) const {
    std::string_view bytes = View(value, len);
    std::string_view digits = CharTable();
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        uint8_t b = static_cast<uint8_t>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string TStringFormat_HEX::Name() const { return "Hexadecimal"; }
int TStringFormat_HEX::Format() const { return fmtHEX; }

// Bytes of whatever value can be written as digits, so only the reading direction is tested, by a
// trial decode without output.
bool TStringFormat_HEX::IsValid(const char* value, int len, bool toStr) const {
    return !toStr || DecodeHex(View(value, len), CharTable(), nullptr);
}

std::string_view TStringFormat_HEX::CharTable() const { return kHexUpper; }

TStringFormatClass TStringFormat_HEXL::Class() {
    static const TStringFormat_HEXL instance;
    return &instance;
}
std::string TStringFormat_HEXL::Name() const { return "Hexadecimal lowercase"; }
int TStringFormat_HEXL::Format() const { return fmtHEXL; }
std::string_view TStringFormat_HEXL::CharTable() const { return kHexLower; }

// ---- Base64

TStringFormatClass TStringFormat_MIME64::Class() {
    static const TStringFormat_MIME64 instance;
    return &instance;
}

std::string TStringFormat_MIME64::ToStr(const char* value, int len) const {
    std::string_view table = CharTable();
    std::string sig;  // the significant characters: digits and "="
    for (char c : View(value, len)) {
        size_t idx = table.find(c);
        // Separators and characters outside the alphabet are both passed over here; refusing the
        // latter is up to IsValid.
        if (idx != std::string_view::npos && idx <= 64) sig.push_back(static_cast<char>(idx));
    }
    while (sig.size() % 4 != 0) sig.push_back(64);
    std::string out;
    out.reserve(sig.size() / 4 * 3);
    // Missing padding was filled in above, so each group is complete. "TQ" has become "TQ==":
    // digits 19 and 16 give v = 0x4D0000, and two pads leave 3 - 2 = 1 byte, 0x4D.
    for (size_t i = 0; i < sig.size(); i += 4) {
        uint32_t v = 0;
        int pads = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint8_t d = static_cast<uint8_t>(sig[i + k]);
            // A pad still shifts in six zero bits, so that the digits before it keep their place
            // in v.
            if (d == 64) {
                ++pads;
                d = 0;
            }
            v = (v << 6) | d;
        }
        for (int k = 0; k < 3 - pads; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

std::string TStringFormat_MIME64::StrTo(const char* value, int len) const {
    std::string_view bytes = View(value, len);
    std::string_view table = CharTable();
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint32_t(uint8_t(bytes[i + 2]));
        for (int s = 18; s >= 0; s -= 6) out.push_back(table[(v >> s) & 0x3F]);
    }
    // One byte left gives two digits and "==", two bytes give three digits and "=". For 0x4D
    // alone, v = 0x4D0000 yields digits 19 and 16, hence "TQ==".
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(table[(v >> 18) & 0x3F]);
        out.push_back(table[(v >> 12) & 0x3F]);
        out.push_back(rest == 2 ? table[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::string TStringFormat_MIME64::Name() const { return "MIME Base 64"; }
int TStringFormat_MIME64::Format() const { return fmtMIME64; }

bool TStringFormat_MIME64::IsValid(const char* value, int len, bool toStr) const {
    return !toStr || AllIn(View(value, len), CharTable());
}

std::string_view TStringFormat_MIME64::CharTable() const { return kMime64; }

// ---- UU and XX

TStringFormatClass TStringFormat_UU::Class() {
    static const TStringFormat_UU instance;
    return &instance;
}

// A character outside the alphabet gives an empty result, as it is found before decoding starts; a
// run cut short leaves the bytes of the runs before it.
std::string TStringFormat_UU::ToStr(const char* value, int len) const {
    std::string out;
    DecodeRuns(View(value, len), CharTable(), &out);
    return out;
}

std::string TStringFormat_UU::StrTo(const char* value, int len) const {
    return EncodeRuns(View(value, len), CharTable());
}

std::string TStringFormat_UU::Name() const { return "UU Coding"; }
int TStringFormat_UU::Format() const { return fmtUU; }

bool TStringFormat_UU::IsValid(const char* value, int len, bool toStr) const {
    return !toStr || DecodeRuns(View(value, len), CharTable(), nullptr);
}

std::string_view TStringFormat_UU::CharTable() const { return kUU; }

TStringFormatClass TStringFormat_XX::Class() {
    static const TStringFormat_XX instance;
    return &instance;
}
std::string TStringFormat_XX::Name() const { return "XX Coding"; }
int TStringFormat_XX::Format() const { return fmtXX; }
std::string_view TStringFormat_XX::CharTable() const { return kXX; }

// ---- registry and conversions

namespace {

// Works on the list it is handed instead of calling Registry, because start-up runs it while the
// registry is still being set up. Replacing a match keeps each id to one entry, which FindFormat
// relies on when it stops at the first hit.
void RegisterInto(std::vector<TStringFormatClass>& list, std::initializer_list<TStringFormatClass> classes) {
    for (TStringFormatClass cls : classes) {
        if (cls == nullptr || cls->Format() == -1) continue;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](TStringFormatClass c) { return c->Format() == cls->Format(); });
        if (it != list.end())
            *it = cls;
        else
            list.push_back(cls);
    }
}

} // namespace

// Registry brings in the built-in formats first, so a class reusing one of their ids replaces the
// built-in one and is not overwritten by a start-up call that comes later.
void RegisterStringFormatClasses(std::initializer_list<TStringFormatClass> classes) {
    RegisterInto(Registry().classes, classes);
}

// The id -1 is not turned into the default here; no entry carries it, so nothing is removed.
void UnregisterStringFormat(int formatId) {
    auto& list = Registry().classes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](TStringFormatClass c) { return c->Format() == formatId; }),
               list.end());
}

TStringFormatClass StringFormat(int formatId) { return FindFormat(formatId); }

// Returns a copy, so a caller can walk it while formats are registered or removed in its loop.
std::vector<TStringFormatClass> StringFormats() { return Registry().classes; }

std::string ConvertToStringFormat(const void* value, int len, int formatId) {
    if (value == nullptr || formatId == 0) return {};
    const char* text = static_cast<const char*>(value);
    // Length is settled before the lookup, so an unknown id raises nothing as long as there is no
    // input.
    if (len < 0) len = static_cast<int>(std::strlen(text));
    if (len == 0) return {};
    TStringFormatClass cls = RequireFormat(formatId);
    if (!cls->IsValid(text, len, false))
        throw EStringFormat(zam::Format("Input can not be convert to %s Format.", {cls->Name()}));
    return cls->StrTo(text, len);
}

std::string ConvertToStringFormat(std::string_view value, int formatId) {
    return ConvertToStringFormat(value.data(), static_cast<int>(value.size()), formatId);
}

std::string ConvertFromStringFormat(const char* value, int len, int formatId) {
    if (value == nullptr || formatId == 0) return {};
    if (len < 0) len = static_cast<int>(std::strlen(value));
    if (len == 0) return {};
    TStringFormatClass cls = RequireFormat(formatId);
    // The check covers the whole input before ToStr runs, so refused text raises here and its
    // partly decoded bytes are not returned.
    if (!cls->IsValid(value, len, true))
        throw EStringFormat(zam::Format("Input is not an valid %s Format.", {cls->Name()}));
    return cls->ToStr(value, len);
}

std::string ConvertFromStringFormat(std::string_view value, int formatId) {
    return ConvertFromStringFormat(value.data(), static_cast<int>(value.size()), formatId);
}

void CipherSupportUnitInit() {
    FormatRegistry& r = RawRegistry();
    // Only Up stops the call: after CipherSupportUnitDone it registers the six formats again.
    if (r.state == FormatRegistry::State::Up) return;
    r.state = FormatRegistry::State::Up;
    RegisterInto(r.classes, {TStringFormat::Class(), TStringFormat_HEX::Class(), TStringFormat_HEXL::Class(),
                             TStringFormat_MIME64::Class(), TStringFormat_UU::Class(), TStringFormat_XX::Class()});
}

void CipherSupportUnitDone() {
    FormatRegistry& r = RawRegistry();
    if (r.state != FormatRegistry::State::Up) return;
    // Only the list goes. The format objects are statics, so class references that callers still
    // hold stay valid after this.
    r.classes.clear();
    r.classes.shrink_to_fit();
    r.state = FormatRegistry::State::Down;
}

} // namespace zam
