/*
 * Matches names against wildcard masks, splits paths, reads and writes an element's name field,
 * converts file times and handles single bits. Nothing is kept between calls; the mask matcher
 * lives for one MatchFileMask call and only views its two strings. Storing and looking up a name
 * both go through CutElementName, so they agree on names that are too long. The conversions to and
 * from DOS time return false on failure and then leave their output untouched.
 */
#include "engine/storage/volume/ESFSDirectoryUtils.h"

#include "engine/storage/base/Assert.h"

#include <cstring>
#include <ctime>
#include <vector>

namespace zam {

namespace {

// Memoised so that masks with many "*" stay quadratic at worst.
class TMaskMatcher {
public:
    // One cell per pair of name and mask position, both including the end, hence the + 1: name
    // "abc" with mask "a*" takes 4 * 3 = 12 cells.
    TMaskMatcher(std::string_view name, std::string_view mask, bool ignoreCase)
        : name_(name), mask_(mask), ignoreCase_(ignoreCase),
          memo_((name.size() + 1) * (mask.size() + 1), kUnknown) {}

    bool Match(size_t i, size_t j) {
        // The reference survives the recursion in Compute because the table is never resized.
        int8_t& cell = memo_[i * (mask_.size() + 1) + j];
        if (cell == kUnknown)
            cell = Compute(i, j) ? 1 : 0;
        return cell == 1;
    }

private:
    static constexpr int8_t kUnknown = -1;

    bool SameByte(unsigned char a, unsigned char b) const {
        if (a == b)
            return true;
        // 'a' (97) and 'A' (65) differ by 32 and their AND is 65, so they match; '0' (48) and 'P'
        // (80) also differ by 32, but their AND is 16.
        return ignoreCase_ && (a > b ? a - b : b - a) == 32 && (a & b) >= 65;
    }

    bool Compute(size_t i, size_t j) {
        // Must come before the end-of-name test, so that a last "*" also matches nothing.
        if (mask_.size() - j == 1 && mask_[j] == '*')
            return true;
        if (i == name_.size())
            return j == mask_.size();
        if (j == mask_.size())
            return false;
        if (mask_[j] == '*') {
            for (size_t k = i; k < name_.size(); ++k)
                if (Match(k, j + 1))
                    return true;
            return false;
        }
        if (mask_[j] != '?' && !SameByte(static_cast<unsigned char>(name_[i]), static_cast<unsigned char>(mask_[j])))
            return false;
        return Match(i + 1, j + 1);
    }

    std::string_view name_, mask_;
    bool ignoreCase_;
    std::vector<int8_t> memo_;
};

constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// 11,644,473,600 seconds are the 134,774 days from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 11'644'473'600LL * kFileTimeTicksPerSecond;

bool DosFromTm(const std::tm& t, int32_t& dos) {
    const int year = t.tm_year + 1900;
    // The year has seven bits counted from 1980, which ends at 2107.
    if (year < 1980 || year > 2107)
        return false;
    const uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(t.tm_mon + 1) << 5 | uint32_t(t.tm_mday);
    // Seconds are stored halved to fit five bits: 10:20:30 packs to 20480 + 640 + 15 = 21135, and
    // 10:20:31 gives the same.
    const uint32_t time = uint32_t(t.tm_hour) << 11 | uint32_t(t.tm_min) << 5 | uint32_t(t.tm_sec / 2);
    dos = static_cast<int32_t>(date << 16 | time);
    return true;
}

} // namespace

bool MatchFileMask(std::string_view Name, std::string_view Mask, bool IgnoreCase) {
    if (Mask == "*.*")
        return true;
    TMaskMatcher matcher(Name, Mask, IgnoreCase);
    return matcher.Match(0, 0);
}

bool SplitFilePath(std::string_view Path, std::string& Dir, std::string& Name) {
    if (Path.size() < 2)
        return false;
    size_t s = std::string_view::npos;
    // Starts at the last character but one, so a trailing separator is no split point: "\a\b\"
    // gives Dir "\a" and Name "b".
    for (size_t i = Path.size() - 1; i-- > 0;)
        if (IsPathSeparator(Path[i])) {
            s = i;
            break;
        }
    if (s == std::string_view::npos)
        return false;
    // An empty Dir would not resolve in FindFileByName, so the root keeps its separator.
    Dir = s == 0 ? std::string("\\") : std::string(Path.substr(0, s));
    std::string_view name = Path.substr(s + 1);
    if (!name.empty() && IsPathSeparator(name.back()))
        name.remove_suffix(1);
    Name = std::string(name);
    return true;
}

std::string_view CutElementName(std::string_view Name) {
    if (Name.size() <= size_t(kMaxElementNameLength))
        return Name;
    // If a three-byte character starts at index 258, index 259 is a continuation byte; the cut
    // steps back to 258 and drops the whole character.
    size_t n = kMaxElementNameLength;
    // Step back over continuation bytes so the last character stays whole.
    while (n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80)
        --n;
    return Name.substr(0, n);
}

std::string_view ElementName(const TDirectoryElement& Element) {
    // The length limit lets a full-length name do without a terminator. The view points into the
    // element and must not outlive it.
    return std::string_view(Element.FileName, ::strnlen(Element.FileName, kMaxElementNameLength));
}

void SetElementFileName(std::string_view Name, TDirectoryElement& Element) {
    std::string_view cut = CutElementName(Name);
    ZAM_ASSERT(cut.size() <= sizeof Element.FileName);
    // Clears what a longer previous name would leave behind the new one.
    std::memset(Element.FileName, 0, sizeof Element.FileName);
    std::memcpy(Element.FileName, cut.data(), cut.size());
}

void InitDirectoryElement(TDirectoryElement& Element) {
    std::memset(&Element, 0, sizeof Element);
}

int64_t GetCurrentFileTime() {
    // Through a DOS time only the seconds lose their last bit, and local time
    // differs from universal time by whole minutes: rounding the universal time
    // down to an even second is the same, without a time-zone lookup per call.
    const std::time_t now = std::time(nullptr);
    return int64_t(now - now % 2) * kFileTimeTicksPerSecond + kUnixEpochInFileTime;
}

bool FileTimeToLocalDosDateTime(int64_t FileTime, int32_t& DosDateTime) {
    const std::time_t seconds = static_cast<std::time_t>((FileTime - kUnixEpochInFileTime) / kFileTimeTicksPerSecond);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return false;
    return DosFromTm(local, DosDateTime);
}

bool LocalDosDateTimeToFileTime(int32_t DosDateTime, int64_t& FileTime) {
    const uint32_t packed = static_cast<uint32_t>(DosDateTime);
    const uint32_t date = packed >> 16, time = packed & 0xFFFF;
    std::tm t{};
    t.tm_year = int((date >> 9) & 0x7F) + 80;
    t.tm_mon = int((date >> 5) & 0x0F) - 1;
    t.tm_mday = int(date & 0x1F);
    t.tm_hour = int(time >> 11);
    t.tm_min = int((time >> 5) & 0x3F);
    t.tm_sec = int(time & 0x1F) * 2;
    // Lets mktime decide whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    // The bit fields can hold more than a calendar allows, such as month 15 or minute 63.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    const int mday = t.tm_mday, mon = t.tm_mon;
    const std::time_t seconds = std::mktime(&t);
    // mktime turns 31 February into a day in March instead of failing, so a changed day or month
    // reveals the bad date.
    if (seconds == std::time_t(-1) || t.tm_mday != mday || t.tm_mon != mon)
        return false; // 31 February and the like
    FileTime = int64_t(seconds) * kFileTimeTicksPerSecond + kUnixEpochInFileTime;
    return true;
}

void SetBit(uint8_t* Bits, int64_t Index, bool Value) {
    // Index 10 is bit 2 of byte 1, mask 4. The caller keeps Index inside the buffer.
    const uint8_t mask = static_cast<uint8_t>(1u << (Index % 8));
    if (Value)
        Bits[Index / 8] |= mask;
    else
        Bits[Index / 8] &= static_cast<uint8_t>(~mask);
}

bool GetBit(const uint8_t* Bits, int64_t Index) {
    return (Bits[Index / 8] >> (Index % 8)) & 1;
}

} // namespace zam
