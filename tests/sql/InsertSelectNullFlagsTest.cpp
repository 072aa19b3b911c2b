// The NULL flags INSERT ... SELECT stores, for a field of every type: copied as stored
// images or as typed values, each copied record's flags are those of its row posted one
// record at a time, a bit for each NULL field, none for a field with a value, and the
// bits past the last field clear (as stored before).
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zam {
namespace {

struct TKind {
    const char* name;
    TFieldType type;
    int32_t size;
    void (*set)(TField&, int row);
};

// One field of every type beside the id (which is the record id, not a field with a
// flag): eighteen flags, three bytes, the last with two of its bits.
const std::vector<TKind>& Kinds() {
    static const std::vector<TKind> kinds = {
        {"kI", ftInteger, 0, [](TField& f, int r) { f.SetAsInteger(r + 1); }},
        {"kS", ftString, 20, [](TField& f, int r) { f.SetAsString("text " + std::to_string(r)); }},
        {"kWS", ftWideString, 20, [](TField& f, int) { f.SetAsWideString(u"wide"); }},
        {"kD", ftDate, 0, [](TField& f, int r) { f.SetAsDateTime(TDateTime(40000 + r)); }},
        {"kT", ftTime, 0, [](TField& f, int) { f.SetAsDateTime(TDateTime(0.25)); }},
        {"kDT", ftDateTime, 0, [](TField& f, int r) { f.SetAsDateTime(TDateTime(40000.5 + r)); }},
        {"kC", ftCurrency, 0, [](TField& f, int) { f.SetAsFloat(12.5); }},
        {"kB", ftBoolean, 0, [](TField& f, int r) { f.SetAsBoolean(r % 2 == 0); }},
        {"kM", ftMemo, 0, [](TField& f, int r) { f.SetAsString("memo " + std::to_string(r)); }},
        {"kFM", ftFmtMemo, 0, [](TField& f, int) { f.SetAsString("{formatted}"); }},
        {"kG", ftGraphic, 0, [](TField& f, int) { f.SetAsString("picture"); }},
        {"kBL", ftBlob, 0, [](TField& f, int) { f.SetAsString("bytes"); }},
        {"kSI", ftSmallint, 0, [](TField& f, int r) { f.SetAsInteger(-r); }},
        {"kW", ftWord, 0, [](TField& f, int r) { f.SetAsInteger(r); }},
        {"kF", ftFloat, 0, [](TField& f, int) { f.SetAsFloat(0.5); }},
        {"kBC", ftBCD, 0, [](TField& f, int) { f.SetAsFloat(3.25); }},
        {"kBY", ftBytes, 4, [](TField& f, int) { f.SetAsString("abcd"); }},
        {"kLI", ftLargeint, 0, [](TField& f, int r) { f.SetAsLargeInt(int64_t(r) << 33); }},
    };
    return kinds;
}

// Row 0 has every field NULL, row 1 none, row 2 + k only field k set, the rest a pattern.
constexpr int kRows = 40;
bool HasValue(int row, size_t kind) {
    if (row < 2)
        return row == 1;
    if (row < 2 + int(Kinds().size()))
        return size_t(row - 2) == kind;
    return (size_t(row) * 7 + kind) % 3 != 0;
}

class InsertSelectNullFlags : public ::testing::Test {
protected:
    InsertSelectNullFlags() {
        EngineStartup();
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName("kinds");
        db_->SetDirectory(dir_.str());
        db_->Open();
    }
    ~InsertSelectNullFlags() override {
        db_.reset();
        EngineShutdown();
    }
    std::unique_ptr<TEasyTable> Make(const char* name) {
        {
            TEasyTable t;
            t.SetDatabaseName("kinds");
            t.SetTableName(name);
            t.FieldDefs().Add("id", ftAutoInc);
            for (const TKind& k : Kinds())
                t.FieldDefs().Add(k.name, k.type, k.size);
            t.CreateTable();
        }
        auto t = std::make_unique<TEasyTable>();
        t->SetDatabaseName("kinds");
        t->SetTableName(name);
        t->Open();
        return t;
    }
    void Exec(const std::string& sql) {
        TEasyQuery q;
        q.SetDatabaseName("kinds");
        q.SetSQL(sql);
        q.ExecSQL();
    }
    // The flag bytes of every record of the table, in record order.
    static std::vector<std::vector<uint8_t>> Flags(TEasyTable& t) {
        TEasyDataManager& m = *t.DataManager();
        std::vector<std::vector<uint8_t>> flags;
        for (int32_t r = 0; r < m.tableHeader.recordCount; ++r) {
            const std::vector<uint8_t> slot = managertest::CachedSlot(m, r);
            const auto at = slot.begin() + m.layout.recNullOffset;
            flags.emplace_back(at, at + m.layout.fieldFlagsSize);
        }
        return flags;
    }

    test::TTempFolder dir_;
    std::unique_ptr<TEasyDatabase> db_;
};

TEST_F(InsertSelectNullFlags, EveryFieldsFlagIsAsAOneRecordPostSetsIt) {
    std::unique_ptr<TEasyTable> source = Make("source");
    for (int r = 0; r < kRows; ++r) {
        source->Append();
        for (size_t k = 0; k < Kinds().size(); ++k)
            if (HasValue(r, k))
                Kinds()[k].set(*source->FieldByName(Kinds()[k].name), r);
        source->Post();
    }
    const int32_t flagBytes = source->DataManager()->layout.fieldFlagsSize;
    ASSERT_GE(flagBytes, 3);
    std::vector<std::vector<uint8_t>> expected;
    const auto expectFor = [&](int row, bool datesCopied) {
        std::vector<uint8_t> flags(size_t(flagBytes), 0);
        for (size_t k = 0; k < Kinds().size(); ++k) {
            const bool date = Kinds()[k].type == ftDate || Kinds()[k].type == ftDateTime;
            if (!HasValue(row, k) || (date && !datesCopied))
                flags[k / 8] = uint8_t(flags[k / 8] | 1u << (k % 8));
        }
        return flags;
    };
    for (int r = 0; r < kRows; ++r)
        expected.push_back(expectFor(r, true));
    ASSERT_EQ(Flags(*source), expected) << "posted one record at a time";

    // Every column but the dates goes over as its stored image; with the dates, whose
    // zero day is NULL, every row takes its typed values.
    std::string images, all;
    for (const TKind& k : Kinds()) {
        all += std::string(all.empty() ? "" : ", ") + k.name;
        if (k.type != ftDate && k.type != ftDateTime)
            images += std::string(images.empty() ? "" : ", ") + k.name;
    }
    struct TCase {
        const char* copied;
        const char* table;
        const std::string& columns;
        bool datesCopied;
    };
    const TCase cases[] = {{"as images", "images", images, false}, {"as values", "typed", all, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.copied);
        std::unique_ptr<TEasyTable> copy = Make(c.table);
        Exec("INSERT INTO " + std::string(c.table) + " (" + c.columns + ") SELECT " + c.columns + " FROM source");
        std::vector<std::vector<uint8_t>> want;
        for (int r = 0; r < kRows; ++r)
            want.push_back(expectFor(r, c.datesCopied));
        EXPECT_EQ(Flags(*copy), want);
    }
}

} // namespace
} // namespace zam
