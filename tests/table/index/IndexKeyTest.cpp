/*
 * Checks the order that TIndexKeyCompare gives two record slots by the key fields of an index, and
 * then that the two shorter forms made from a slot, the compact copy and the byte image, order as
 * the slots do. A test describes a table with MakeHeaders, fills one TImage per record over that
 * table's layout, names the key fields and their flags with Def, and compares the raw bytes. The
 * first tests state the expected order by hand; the later ones take the compare of the slots as
 * the reference and hold the shorter forms against it over many pairs. String order depends on the
 * collation table in force, a shared setting that one test switches and puts back.
 */
#include "engine/table/index/IndexKey.h"

#include "engine/storage/text/ETblStrFunc.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zam;

namespace {

struct TField {
    std::string name;
    TFieldType type;
    int32_t size;
};

// Builds table headers with just the given fields, numbered from 0 in the order listed; Def and
// TImage name fields by these numbers.
TTableFileHeaders MakeHeaders(const std::vector<TField>& fields) {
    TTableFileHeaders h;
    h.tableHeader.sequenceName.assign("id");
    for (const TField& f : fields) {
        FieldHeaderType fh;
        fh.name.assign(f.name);
        fh.fieldType = f.type;
        fh.size = f.size;
        h.fieldHeaders.push_back(fh);
    }
    // Has to come after the last field is added: TImage takes its buffer size and field places
    // from the layout.
    h.UpdateLayout();
    return h;
}

// One record slot image, every field NULL until given a value.
class TImage {
public:
    // The buffer starts zeroed, and zero bytes alone don't say NULL, so each field is marked. The
    // layout is held by reference: the headers must outlive the image.
    explicit TImage(const TTableFileHeaders& h) : layout_(h.layout), bytes_(size_t(h.layout.recInfoBufferSize), 0) {
        for (size_t f = 0; f < h.fieldHeaders.size(); ++f)
            Slot().SetNull(int32_t(f), true);
    }
    // Ids from 0x80000000 up go through the signed parameter with their bits unchanged.
    TImage& Id(uint32_t id) {
        Slot().SetRecordId(int32_t(id));
        return *this;
    }
    // Sets the mark and writes no value bytes itself, so Str(0, "x").Null(0) is a way to ask for a
    // NULL field that had a value before.
    TImage& Null(int32_t f) {
        Slot().SetNull(f, true);
        return *this;
    }
    // The other setters come down to this one. The field is cleared first, so a shorter value
    // leaves nothing of a longer one behind it; input longer than the field is cut to fit, and the
    // field stops being NULL.
    TImage& Bytes(int32_t f, const void* p, size_t n) {
        std::span<uint8_t> data = Slot().FieldData(f);
        std::memset(data.data(), 0, data.size());
        std::memcpy(data.data(), p, std::min(n, data.size()));
        Slot().SetNull(f, false);
        return *this;
    }
    template <class T>
    TImage& Value(int32_t f, T v) {
        // Copies as many bytes as T has, so callers name T to match the field: Value<int16_t>(0,
        // -1) writes two bytes, where a plain -1 would write an int's four.
        return Bytes(f, &v, sizeof v);
    }
    // The added 1 takes in the terminating zero, so an empty string still writes one byte and
    // counts as a value.
    TImage& Str(int32_t f, const std::string& s) { return Bytes(f, s.c_str(), s.size() + 1); }
    // Writes each character low byte first and ends with a two-byte zero: u"a" becomes 61 00 00
    // 00. Working in bytes keeps it independent of the field's alignment.
    TImage& Wide(int32_t f, const std::u16string& s) {
        std::vector<uint8_t> b;
        for (char16_t c : s) {
            b.push_back(uint8_t(c & 0xFF));
            b.push_back(uint8_t(c >> 8));
        }
        b.push_back(0);
        b.push_back(0);
        return Bytes(f, b.data(), b.size());
    }
    uint8_t* data() { return bytes_.data(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    // Made anew on each call, so an image copied into a vector works on its own bytes and not on
    // those of the image it was copied from.
    TRecordSlot Slot() { return TRecordSlot(layout_, bytes_); }
    const TRecordLayout& layout_;
    std::vector<uint8_t> bytes_;
};

// Builds an index definition from field numbers, where -1 stands for the record id. `down` and
// `caseIns` run parallel to `fields` and may be shorter: fields they don't reach stay ascending
// and case-sensitive. They must not be longer, since the flag bytes are sized by the number of
// fields.
IndexHeaderType Def(std::vector<int32_t> fields, std::vector<bool> down = {}, std::vector<bool> caseIns = {},
                    bool ignoreCase = false, bool descending = false) {
    IndexHeaderType d;
    d.indexName.assign("ix");
    d.indexCount = int32_t(fields.size());
    d.indexFields = fields;
    // A set bit means ascending, so the bytes start full and a descending field clears its bit:
    // {false, true} turns 0xFF into 0xFD. The case bits below work the other way round, starting
    // at 0 and set for case-insensitive fields.
    d.indexOrders.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), 0xFF);
    d.indexCaseIns.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), 0);
    for (size_t k = 0; k < down.size(); ++k)
        if (down[k])
            d.indexOrders[k / 8] &= uint8_t(~(1u << (k % 8)));
    for (size_t k = 0; k < caseIns.size(); ++k)
        if (caseIns[k])
            d.indexCaseIns[k / 8] |= uint8_t(1u << (k % 8));
    d.ignoreCase = ignoreCase;
    d.descending = descending;
    return d;
}

constexpr double msPerDay = 86400000.0;
// Time-stamp milliseconds of day number `day` (day 1 = 0001-01-01) at ms after midnight.
double Stamp(int32_t day, double ms) { return double(day) * msPerDay + ms; }
// The day on which date-time numbers are 0. Earlier days have negative numbers, and that is where
// the order by calendar and the order by plain number part.
constexpr int32_t day18991230 = 693594;

} // namespace

// Each case: field type and size, two values; the expected order of a before b in an
// ascending key field. A descending field and swapped arguments must give the reverse.
TEST(IndexKeyCompare, TypedValuesOrderByTheirType) {
    // The values are given as functions that write into an image, so one table can hold cases of
    // any field type.
    struct Case {
        const char* what;
        TFieldType type;
        int32_t size;
        std::function<void(TImage&)> a, b;
        int expected;
    };
    // Where 0 is expected, the values differ in their bytes but not in their order: 0xFFFF and 1
    // are both True, days 0 and -5 both count as day 1, and BCD values 1 and 99 are not told
    // apart.
    const Case cases[] = {
        {"dictionary order, not byte order", ftString, 21, [](TImage& i) { i.Str(0, "apple"); },
         [](TImage& i) { i.Str(0, "Banana"); }, -1},
        {"accented letter next to its base letter", ftString, 21, [](TImage& i) { i.Str(0, "\xC3\xA9" "clair"); },
         [](TImage& i) { i.Str(0, "fig"); }, -1},
        {"prefix first", ftString, 21, [](TImage& i) { i.Str(0, "abc"); }, [](TImage& i) { i.Str(0, "abcd"); }, -1},
        {"wide strings like narrow ones", ftWideString, 42, [](TImage& i) { i.Wide(0, u"apple"); },
         [](TImage& i) { i.Wide(0, u"Banana"); }, -1},
        {"smallint is signed", ftSmallint, 2, [](TImage& i) { i.Value<int16_t>(0, -1); },
         [](TImage& i) { i.Value<int16_t>(0, 1); }, -1},
        {"word is unsigned", ftWord, 2, [](TImage& i) { i.Value<uint16_t>(0, 1); },
         [](TImage& i) { i.Value<uint16_t>(0, 65535); }, -1},
        {"integer is signed", ftInteger, 4, [](TImage& i) { i.Value<int32_t>(0, -70000); },
         [](TImage& i) { i.Value<int32_t>(0, 5); }, -1},
        {"largeint beyond 32 bits", ftLargeint, 8, [](TImage& i) { i.Value<int64_t>(0, -(int64_t(1) << 40)); },
         [](TImage& i) { i.Value<int64_t>(0, int64_t(1) << 33); }, -1},
        {"False before True", ftBoolean, 2, [](TImage& i) { i.Value<uint16_t>(0, 0); },
         [](TImage& i) { i.Value<uint16_t>(0, 1); }, -1},
        {"two True forms are equal", ftBoolean, 2, [](TImage& i) { i.Value<uint16_t>(0, 0xFFFF); },
         [](TImage& i) { i.Value<uint16_t>(0, 1); }, 0},
        {"float", ftFloat, 8, [](TImage& i) { i.Value<double>(0, -0.5); },
         [](TImage& i) { i.Value<double>(0, 0.25); }, -1},
        {"currency", ftCurrency, 8, [](TImage& i) { i.Value<double>(0, 19.99); },
         [](TImage& i) { i.Value<double>(0, 19.989); }, 1},
        {"dates by day", ftDate, 8, [](TImage& i) { i.Value<int32_t>(0, 730000); },
         [](TImage& i) { i.Value<int32_t>(0, 730001); }, -1},
        {"dates below day 1 count as day 1", ftDate, 8, [](TImage& i) { i.Value<int32_t>(0, 0); },
         [](TImage& i) { i.Value<int32_t>(0, -5); }, 0},
        {"time of day", ftTime, 8, [](TImage& i) { i.Value<int32_t>(0, 999); },
         [](TImage& i) { i.Value<int32_t>(0, 1000); }, -1},
        {"date-times one millisecond apart", ftDateTime, 8,
         [](TImage& i) { i.Value<double>(0, Stamp(738000, 43200000)); },
         [](TImage& i) { i.Value<double>(0, Stamp(738000, 43200001)); }, -1},
        {"date-times on consecutive days", ftDateTime, 8,
         [](TImage& i) { i.Value<double>(0, Stamp(738000, msPerDay - 1)); },
         [](TImage& i) { i.Value<double>(0, Stamp(738001, 0)); }, -1},
        {"before 1899-12-30: 06:00 before 18:00", ftDateTime, 8,
         [](TImage& i) { i.Value<double>(0, Stamp(day18991230 - 10, 6 * 3600000.0)); },
         [](TImage& i) { i.Value<double>(0, Stamp(day18991230 - 10, 18 * 3600000.0)); }, -1},
        {"BCD orders nothing", ftBCD, 8, [](TImage& i) { i.Value<int64_t>(0, 1); },
         [](TImage& i) { i.Value<int64_t>(0, 99); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTableFileHeaders h = MakeHeaders({{"f", c.type, c.size}});
        TImage a(h), b(h);
        c.a(a);
        c.b(b);
        // Descending can be asked for one field by its order bit or for the whole index by its
        // flag; both must turn the same result around. An expected 0 stays 0 in each direction.
        TIndexKeyCompare up(Def({0}), h);
        TIndexKeyCompare down(Def({0}, {true}), h);
        TIndexKeyCompare indexDown(Def({0}, {}, {}, false, true), h);
        EXPECT_EQ(up.Compare(a.data(), b.data()), c.expected);
        EXPECT_EQ(up.Compare(b.data(), a.data()), -c.expected);
        EXPECT_EQ(down.Compare(a.data(), b.data()), -c.expected);
        EXPECT_EQ(indexDown.Compare(a.data(), b.data()), -c.expected);
        // A sort needs a value to be equal to itself, whatever its type.
        EXPECT_EQ(up.Compare(a.data(), a.data()), 0);
    }
}

TEST(IndexKeyCompare, CaseFollowsTheBitTheIndexFlagOrTheOption) {
    for (TFieldType type : {ftString, ftWideString}) {
        TTableFileHeaders h = MakeHeaders({{"f", type, 42}});
        TImage a(h), b(h);
        if (type == ftString) {
            a.Str(0, "Miller");
            b.Str(0, "MILLER");
        } else {
            a.Wide(0, u"Miller");
            b.Wide(0, u"MILLER");
        }
        // Which spelling comes first is left to the collation, so the expected sign is taken from
        // the string compare itself.
        int caseSensitive =
            type == ftString ? CompareAnsiStr("Miller", "MILLER") : CompareWideStr(u"Miller", u"MILLER");
        // If the two spellings were equal here already, the zeros expected below would show
        // nothing about ignoring case.
        ASSERT_NE(caseSensitive, 0);
        EXPECT_EQ(TIndexKeyCompare(Def({0}), h).Compare(a.data(), b.data()), caseSensitive > 0 ? 1 : -1);
        // Three ways to the same result: the field's own bit, the flag of the whole index, and the
        // first of the compare options, which needs no change to the index definition.
        EXPECT_EQ(TIndexKeyCompare(Def({0}, {}, {true}), h).Compare(a.data(), b.data()), 0);
        EXPECT_EQ(TIndexKeyCompare(Def({0}, {}, {}, true), h).Compare(a.data(), b.data()), 0);
        EXPECT_EQ(TIndexKeyCompare(Def({0}), h, {true, false, false}).Compare(a.data(), b.data()), 0);
    }
}

TEST(IndexKeyCompare, NullIsLowestAndTwoNullsLetTheNextFieldDecide) {
    TTableFileHeaders h = MakeHeaders({{"name", ftString, 21}, {"n", ftInteger, 4}});
    TImage null1(h), null2(h), value(h);
    null1.Value<int32_t>(1, 1);
    null2.Value<int32_t>(1, 2);
    // The integer 0 is below null1's 1 on purpose: if NULL and the empty string were taken as
    // equal, the second field would decide and the ascending compare would give 1 instead of -1.
    value.Str(0, "").Value<int32_t>(1, 0); // an empty string is a value, not NULL
    TIndexKeyCompare up(Def({0, 1}), h);
    // Only the first field is descending, which shows below that each field keeps its own
    // direction once the decision passes to it.
    TIndexKeyCompare down(Def({0, 1}, {true, false}), h);
    EXPECT_EQ(up.Compare(null1.data(), value.data()), -1);
    EXPECT_EQ(down.Compare(null1.data(), value.data()), 1);
    EXPECT_EQ(up.Compare(null1.data(), null2.data()), -1);   // both NULL: the integer decides
    EXPECT_EQ(down.Compare(null1.data(), null2.data()), -1); // ... in its own (ascending) order
    EXPECT_EQ(up.Compare(null1.data(), null2.data(), 1), 0); // a key of the first field only
}

// The id 0x80000000 is negative when read as a signed number and would then sort before 1. The
// names are set the opposite way round, so a compare that looked at them in an index on the id
// alone would fail too.
TEST(IndexKeyCompare, RecordIdIsUnsignedAndAlwaysAscending) {
    TTableFileHeaders h = MakeHeaders({{"name", ftString, 21}});
    TImage low(h), high(h);
    low.Id(1).Str(0, "b");
    high.Id(0x80000000u).Str(0, "a");
    EXPECT_EQ(TIndexKeyCompare(Def({-1}), h).Compare(low.data(), high.data()), -1);
    // Both the field's order bit and the index's flag ask for descending here, and the id still
    // ascends.
    EXPECT_EQ(TIndexKeyCompare(Def({-1}, {true}, {}, false, true), h).Compare(low.data(), high.data()), -1);
    // (name, id) descending: names descending, equal names by ascending id.
    TIndexKeyCompare nameId(Def({0, -1}, {}, {}, false, true), h);
    EXPECT_EQ(nameId.Compare(low.data(), high.data()), -1); // "b" before "a"
    // With the names equal the id decides, and 1 still comes before 0x80000000 although the index
    // is descending.
    high.Str(0, "b");
    EXPECT_EQ(nameId.Compare(low.data(), high.data()), -1);
}

TEST(IndexKeyCompare, ExactDateTimeModeDiffersOnlyBefore1899) {
    TTableFileHeaders h = MakeHeaders({{"d", ftDateTime, 8}});
    TImage morning(h), evening(h), later(h);
    // Ten days before day zero, 06:00 is the number -10.25 and 18:00 is -10.75. The time counts
    // away from zero there, so by plain numbers the evening is the lower of the two, while the
    // default compare puts the morning first.
    morning.Value<double>(0, Stamp(day18991230 - 10, 6 * 3600000.0));
    evening.Value<double>(0, Stamp(day18991230 - 10, 18 * 3600000.0));
    TIndexKeyCompare exact(Def({0}), h, {false, false, true});
    EXPECT_EQ(exact.Compare(morning.data(), evening.data()), 1); // the plain date-time numbers
    // From 1899-12-30 on, calendar and number agree. What counts then is the tolerance: 0.4 ms
    // apart is equal, a full millisecond is not.
    morning.Value<double>(0, Stamp(740000, 6 * 3600000.0));
    evening.Value<double>(0, Stamp(740000, 6 * 3600000.0 + 0.4)); // the same millisecond
    later.Value<double>(0, Stamp(740000, 6 * 3600000.0 + 1));
    EXPECT_EQ(exact.Compare(morning.data(), evening.data()), 0);
    EXPECT_EQ(exact.Compare(morning.data(), later.data()), -1);
}

TEST(IndexKeyCompare, PartialKeyMatchesPrefixes) {
    TTableFileHeaders h = MakeHeaders({{"s", ftString, 21}, {"w", ftWideString, 42}});
    TImage rec(h), key(h);
    rec.Str(0, "Smithson").Wide(1, u"Smithson");
    key.Str(0, "smi").Wide(1, u"smi");
    // The second option makes a match of the searched key's text with the start of the record's
    // text count as equal. The record is passed first and the key second. Here the first option
    // ignores case as well, so "smi" matches "Smithson" in both the narrow and the wide field.
    TIndexKeyCompare partialCaseLess(Def({0, 1}), h, {true, true, false});
    EXPECT_EQ(partialCaseLess.Compare(rec.data(), key.data()), 0);
    TIndexKeyCompare partial(Def({0}), h, {false, true, false});
    key.Str(0, "Smi");
    EXPECT_EQ(partial.Compare(rec.data(), key.data()), 0);
    key.Str(0, "Smz");
    // A key that is no prefix still gives an order: "Smi" of the record sorts before "Smz", so a
    // search can tell which way to go.
    EXPECT_EQ(partial.Compare(rec.data(), key.data()), -1);
    EXPECT_NE(TIndexKeyCompare(Def({0}), h).Compare(rec.data(), key.data()), 0);
}

// A wide field at an odd offset and a string that fills its field without a terminator:
// the compare reads only the field (the bytes after it differ here) and copes with the
// alignment (the sanitizers of the test build catch a misaligned or stray read).
TEST(IndexKeyCompare, ReadsOnlyTheFieldWhateverItsAlignmentOrTerminator) {
    TTableFileHeaders odd = MakeHeaders({{"s", ftString, 3}, {"w", ftWideString, 7}, {"n", ftInteger, 4}});
    // The test has a point only while the wide field really lies at an odd offset, so a change of
    // the layout rules stops it here. Its 7 bytes also hold three characters and just half a
    // terminator.
    ASSERT_EQ(odd.layout.fieldOffsets[1] % 2, 1);
    TImage a(odd), b(odd);
    a.Str(0, "ab").Wide(1, u"xyz").Value<int32_t>(2, 1);
    b.Str(0, "ab").Wide(1, u"xyy").Value<int32_t>(2, 2);
    EXPECT_EQ(TIndexKeyCompare(Def({1}), odd).Compare(a.data(), b.data()), 1);
    // Fill the string field completely: 3 bytes, no zero; the next field's bytes differ.
    std::memcpy(a.data() + odd.layout.fieldOffsets[0], "abc", 3);
    // The raw copy writes no NULL mark. It relies on the earlier Str calls, which have already
    // made the field a value.
    std::memcpy(b.data() + odd.layout.fieldOffsets[0], "abc", 3);
    EXPECT_EQ(TIndexKeyCompare(Def({0}), odd).Compare(a.data(), b.data()), 0);
}

// What is pinned down is not where a NaN or a senseless date-time sorts, only that swapping the
// arguments swaps the sign and that a value equals itself.
TEST(IndexKeyCompare, FloatNaNAndDamagedDateTimesStaySymmetric) {
    TTableFileHeaders h = MakeHeaders({{"f", ftFloat, 8}, {"d", ftDateTime, 8}});
    TImage a(h), b(h);
    a.Value<double>(0, std::nan("")).Value<double>(1, std::nan(""));
    b.Value<double>(0, 1.0).Value<double>(1, 1e300);
    for (int32_t f : {0, 1}) {
        TIndexKeyCompare keys(Def({f}), h);
        EXPECT_EQ(keys.Compare(a.data(), b.data()), -keys.Compare(b.data(), a.data()));
        EXPECT_EQ(keys.Compare(a.data(), a.data()), 0);
    }
}

// The table has one field, so 0 and the record id's -1 are the valid numbers; 1 lies just past the
// end and -2 just below the id. The constructor refuses them, before any record is read.
TEST(IndexKeyCompare, RejectsKeyFieldsTheTableDoesNotHave) {
    TTableFileHeaders h = MakeHeaders({{"f", ftInteger, 4}});
    EXPECT_THROW((void)TIndexKeyCompare(Def({1}), h), Exception);
    EXPECT_THROW((void)TIndexKeyCompare(Def({-2}), h), Exception);
    EXPECT_NO_THROW((void)TIndexKeyCompare(Def({-1, 0}), h));
}

TEST(IndexKeyCompare, IndexableTypes) {
    for (int t = 0; t <= ftFMTBcd; ++t) {
        // Leans on the order of the type enumeration: whatever stands from ftString to ftDateTime
        // is indexable, and past that range only the two types named are.
        bool expected = (t >= ftString && t <= ftDateTime) || t == ftWideString || t == ftLargeint;
        EXPECT_EQ(IsIndexableFieldType(TFieldType(t)), expected) << t;
    }
}

// The compact copies a build sorts order exactly as the slots they come from.
TEST(IndexKeyCompare, CompactFormOrdersAsTheSlots) {
    // Mixes the values by remainders of the record number, with different divisors for different
    // fields, so NULLs, equal values and letter case meet in many combinations.
    TTableFileHeaders h = MakeHeaders({{"s", ftString, 7}, {"w", ftWideString, 8}, {"n", ftWord, 2},
                                       {"d", ftDateTime, 8}, {"b", ftBoolean, 2}});
    std::vector<TImage> images;
    const char* strings[] = {"abc", "ABC", "ab", ""};
    const char16_t* wides[] = {u"x", u"X", u""};
    for (int i = 0; i < 60; ++i) {
        TImage img(h);
        // The product wraps at 32 bits. As the multiplier is odd, the ids stay distinct, and some
        // have the top bit set: record 1 already does, which matters for their unsigned order.
        img.Id(uint32_t(i * 2654435761u));
        if (i % 5)
            img.Str(0, strings[i % 4]);
        if (i % 7)
            img.Wide(1, wides[i % 3]);
        img.Value<uint16_t>(2, uint16_t(i % 3 == 0 ? 65535 : i % 2));
        // Every fourth record keeps a NULL date. The others fall on 1899-12-30 or the day before,
        // so the compare meets both sides of the day where date-time numbers change sign.
        if (i % 4)
            img.Value<double>(3, Stamp(day18991230 - (i % 2), 3600000.0 * (i % 5)));
        img.Value<uint16_t>(4, uint16_t(i % 2));
        images.push_back(img);
    }
    const IndexHeaderType defs[] = {Def({0, 1, 2, -1}, {false, true}, {false, true}),
                                    Def({3, 4, 0}, {}, {}, true, true),
                                    Def({2, -1, 1})};
    for (const IndexHeaderType& d : defs) {
        TIndexKeyCompare keys(d, h);
        // The same key order, but reading compact copies instead of slots; it must not be given a
        // slot.
        TIndexKeyCompare compact = keys.CompactForm();
        std::vector<std::vector<uint8_t>> copies;
        for (TImage& img : images) {
            copies.emplace_back(size_t(keys.CompactSize()));
            keys.ExtractCompact(img.data(), copies.back().data());
        }
        // Takes each ordered pair, so both argument orders and each record against itself are
        // covered.
        for (size_t a = 0; a < images.size(); ++a)
            for (size_t b = 0; b < images.size(); ++b)
                ASSERT_EQ(compact.Compare(copies[a].data(), copies[b].data()),
                          keys.Compare(images[a].data(), images[b].data()))
                    << a << " " << b;
    }
}

namespace {

// Encodes one code point in one to four bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC. Nothing is
// refused, so the caller must stay at or below 0x10FFFF, and 0 would yield a zero byte that ends
// the text.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

int SignOf(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Texts whose characters take every width of collation key: the repertoire (ranked both
// below and above the one-byte limit of the image), other code points, malformed bytes,
// case pairs and prefixes of each other.
std::vector<std::string> KeyTexts() {
    // The last entries hold bytes that are no valid UTF-8 (a lone continuation byte, a cut
    // sequence, an encoded surrogate) and the four forms of the letter i, dotted and dotless,
    // whose case pairs differ under Turkish rules.
    std::vector<std::string> texts = {"", "a", "A", "ab", "aB", "abc", "b", "\xC3\xA4pfel", "Apfel", "apple",
                                      "z", "Z", "\xC3\xBF", "\xC5\xB8", "\xC3\xB0", "\xE2\x82\xAC", "\xC3\x9F", "\xCE\xB1\xCE\x92",
                                      "\xE6\x97\xA5", "\xF0\x9F\x8E\xB5", "\x80", "a\xFF", "a\xC3", "\xED\xA0\x80", "I", "\xC4\xB1", "\xC4\xB0", "i"};
    // Starts at 1 because a zero byte would end the text. Code points not divisible by 3 get an
    // "x" behind them, so that a key also has to order what follows a character.
    for (uint32_t cp = 1; cp < 0x800; cp += 7)
        texts.push_back(Utf8(cp) + (cp % 3 ? "x" : ""));
    for (uint32_t cp : {0x3A9u, 0x1E9Eu, 0xFF21u, 0xFF41u, 0x10FFFFu})
        texts.push_back("a" + Utf8(cp));
    return texts;
}

} // namespace

// A build sorts byte images: under each collation, with descending, case-less and several
// fields, two images compare exactly as the slots they come from.
TEST(IndexKeyCompare, ByteImagesOrderAsTheSlots) {
    TTableFileHeaders h = MakeHeaders({{"s", ftString, 9}, {"i", ftInteger, 4}, {"l", ftLargeint, 8},
                                       {"n", ftSmallint, 2}, {"w", ftWord, 2}, {"b", ftBoolean, 2}});
    const std::vector<std::string> texts = KeyTexts();
    std::vector<TImage> images;
    // Every eleventh record keeps a NULL string and every thirteenth a NULL integer; record 0 has
    // both.
    for (size_t t = 0; t < texts.size(); ++t) {
        TImage img(h);
        img.Id(uint32_t(t * 2654435761u));
        if (t % 11)
            img.Str(0, texts[t]);
        if (t % 13)
            img.Value<int32_t>(1, int32_t(t % 5) - 2);
        // Odd records sit at the very bottom of the range and even ones at -1 or 1. Signed numbers
        // order wrongly as raw bytes, so both the sign change and the lowest value are tried.
        img.Value<int64_t>(2, t % 2 ? INT64_MIN + int64_t(t % 3) : int64_t(t % 4) - 1);
        img.Value<int16_t>(3, int16_t(t % 3 == 0 ? -32768 : int(t % 3)));
        img.Value<uint16_t>(4, uint16_t(t % 2 ? 65535 : t % 3));
        // 7 and 1 are both True, so their images must come out equal and leave the order to the
        // next field.
        img.Value<uint16_t>(5, uint16_t(t % 3 == 2 ? 7 : t % 2));
        images.push_back(img);
    }
    const IndexHeaderType defs[] = {Def({0}),
                                    Def({0}, {true}),
                                    Def({0}, {}, {true}),
                                    Def({0}, {true}, {}, true),
                                    Def({5, 0, -1}, {false, true}),
                                    Def({1, 2, 0}, {true, false, true}, {false, false, true}),
                                    Def({3, 4, -1}, {}, {}, false, true)};
    // Kept so that the collation in force before can be put back at the end; other tests compare
    // strings under it.
    const TCollationTable saved = GetCollationTable();
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        // The compare of the slots is passed no collation, while the image is given one
        // explicitly. Both have to mean the same table, or the two orders could not agree.
        SetCollationTable(table);
        const TCollation& collation = TCollation::Get(table);
        for (const IndexHeaderType& d : defs) {
            TIndexKeyCompare keys(d, h);
            ASSERT_TRUE(keys.HasImage());
            std::vector<std::vector<uint8_t>> copies;
            for (TImage& img : images) {
                // An image's length depends on its text. The buffer is first made as large as an
                // image may get, then cut to the length that ExtractImage returns; the cut matters
                // because CompareImages goes by these lengths.
                copies.emplace_back(size_t(keys.ImageBound()));
                copies.back().resize(size_t(keys.ExtractImage(img.data(), copies.back().data(), collation)));
            }
            // CompareImages gets only bytes and lengths. Directions, ignored case and NULLs must
            // therefore already be worked into the image when it is extracted.
            for (size_t a = 0; a < images.size(); ++a)
                for (size_t b = 0; b < images.size(); ++b)
                    ASSERT_EQ(TIndexKeyCompare::CompareImages(copies[a].data(), int32_t(copies[a].size()),
                                                             copies[b].data(), int32_t(copies[b].size())),
                              SignOf(keys.Compare(images[a].data(), images[b].data())))
                        << int(table) << " " << texts[a] << " | " << texts[b];
        }
    }
    SetCollationTable(saved);
}

// Keys whose order is no byte order have no image; their builds compare through the key order.
TEST(IndexKeyCompare, OnlyByteOrderedKeysHaveImages) {
    TTableFileHeaders h = MakeHeaders({{"s", ftString, 9}, {"f", ftFloat, 8}, {"d", ftDate, 4},
                                       {"t", ftDateTime, 8}, {"w", ftWideString, 8}});
    EXPECT_TRUE(TIndexKeyCompare(Def({0, -1}), h).HasImage());
    // One such field is enough to leave the whole key without an image, even behind a string that
    // could have one.
    for (int32_t f : {1, 2, 3, 4})
        EXPECT_FALSE(TIndexKeyCompare(Def({0, f}), h).HasImage()) << f;
    // A partial compare treats different texts as equal, which depends on the pair and cannot be
    // put into the bytes of one key.
    EXPECT_FALSE(TIndexKeyCompare(Def({0}), h, TKeyCompareOptions{false, true, false}).HasImage());
}

// Compact fields whose bytes differ while their values are equal (bytes after a string's
// terminator, the value bytes of a NULL field, letter case under a case-insensitive
// field, two True bytes, date-times within the tolerance), and fields that differ by one
// byte: each compact field is compared once, by its bytes when they are alike and by its
// type otherwise, and must order as the slots do over every prefix of the key fields.
TEST(IndexKeyCompare, CompactFieldsAlikeInValueButNotInBytesOrderAsTheSlots) {
    TTableFileHeaders h = MakeHeaders({{"s", ftString, 7}, {"b", ftBoolean, 2}, {"d", ftDateTime, 8},
                                       {"i", ftInteger, 4}});
    // Takes exactly 7 bytes from the literal, the whole field: "ab\0XYZ" is six characters and its
    // own terminator. Str would not do, as these bytes go on past the first zero.
    auto text = [&](TImage& img, const char* bytes) -> TImage& { return img.Bytes(0, bytes, 7); };
    struct TCase {
        const char* what;
        std::function<void(TImage&)> a, b;
    };
    const TCase cases[] = {
        {"after the terminator", [&](TImage& i) { text(i, "ab\0XYZ"); }, [&](TImage& i) { text(i, "ab\0QRS"); }},
        {"letter case", [&](TImage& i) { i.Str(0, "Ab"); }, [&](TImage& i) { i.Str(0, "aB"); }},
        {"NULL with other bytes", [&](TImage& i) { i.Str(0, "x").Null(0); }, [&](TImage& i) { i.Str(0, "y").Null(0); }},
        {"one letter", [&](TImage& i) { i.Str(0, "abc"); }, [&](TImage& i) { i.Str(0, "abd"); }},
        {"NULL and empty", [&](TImage& i) { i.Null(0); }, [&](TImage& i) { i.Str(0, ""); }},
        {"two True bytes", [&](TImage& i) { i.Value<uint16_t>(1, 1); }, [&](TImage& i) { i.Value<uint16_t>(1, 2); }},
        {"within the tolerance", [&](TImage& i) { i.Value<double>(2, Stamp(day18991230 + 3, 100.0)); },
         [&](TImage& i) { i.Value<double>(2, Stamp(day18991230 + 3, 100.0004)); }},
        {"a millisecond apart", [&](TImage& i) { i.Value<double>(2, Stamp(day18991230 + 3, 100.0)); },
         [&](TImage& i) { i.Value<double>(2, Stamp(day18991230 + 3, 101.0)); }},
        {"negative integers", [&](TImage& i) { i.Value<int32_t>(3, -1); }, [&](TImage& i) { i.Value<int32_t>(3, 1); }},
    };
    // Every case's field first, then the record id; the other fields stay equal.
    const IndexHeaderType defs[] = {Def({0, 1, 2, 3, -1}, {}, {true}), Def({0, 1, 2, 3, -1}, {true, false, true}),
                                    Def({3, 2, 1, 0, -1}, {}, {}, true, true)};
    // The third definition has the fields in reverse, so a string case there is reached only from
    // the fourth key field on, after three equal ones.
    for (const IndexHeaderType& d : defs) {
        TIndexKeyCompare keys(d, h);
        TIndexKeyCompare compact = keys.CompactForm();
        for (const TCase& c : cases)
            for (uint32_t idB : {7u, 8u}) {
                // With id 7 on both sides the record id cannot decide, so values that are equal
                // must give 0 over the full key. With 8 the id settles such ties, after the other
                // fields.
                TImage a(h), b(h);
                // Both records get the same values first, then the case changes its one field in
                // each, so a difference can come from that field or the id alone.
                a.Id(7).Str(0, "same").Value<uint16_t>(1, 0).Value<double>(2, 0.0).Value<int32_t>(3, 5);
                b.Id(idB).Str(0, "same").Value<uint16_t>(1, 0).Value<double>(2, 0.0).Value<int32_t>(3, 5);
                c.a(a);
                c.b(b);
                std::vector<uint8_t> ca(size_t(keys.CompactSize())), cb(ca.size());
                keys.ExtractCompact(a.data(), ca.data());
                keys.ExtractCompact(b.data(), cb.data());
                // Shorter prefixes show that a compare stops at the asked number of fields: two
                // records that differ only in a later field must still be equal.
                for (int32_t fields = 1; fields <= keys.KeyFieldCount(); ++fields) {
                    EXPECT_EQ(compact.Compare(ca.data(), cb.data(), fields), keys.Compare(a.data(), b.data(), fields))
                        << c.what << ", " << fields << " fields, id " << idB;
                    EXPECT_EQ(compact.Compare(cb.data(), ca.data(), fields), keys.Compare(b.data(), a.data(), fields))
                        << c.what << " swapped, " << fields << " fields, id " << idB;
                }
            }
    }
}
