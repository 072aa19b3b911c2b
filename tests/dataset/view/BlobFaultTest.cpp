// Posts and flushes of BLOB values through a disk that fails from the n-th write on:
// whatever failed, the table read back afterwards holds the BLOB values of one whole
// state the writes went through, never a mix, a lost value or another record's value;
// a flush that returned is durable.
#include "tests/dataset/keys/DatasetTables.h"
#include "tests/support/FaultDiskIO.h"

#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"

#include <cerrno>
#include <filesystem>
#include <map>

namespace zam {
namespace {

// Per title: the memo and the blob, "<null>" for none.
using TNotes = std::map<std::string, std::pair<std::string, std::string>>;

std::string Long(char first, size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + (first - 'a' + i * 7) % 26);
    return text;
}

class BlobFaults : public test::DatasetTables {
protected:
    TEasyDataset& Notes(const std::string& folder) {
        auto& ds = *datasets.emplace_back(std::make_unique<TEasyDataset>());
        ds.SetDatabaseName(folder);
        ds.SetTableName("notes");
        return ds;
    }
    static void Write(TEasyDataset& ds, const std::string& note, const std::string& cover) {
        ds.FieldByName("Note")->SetAsString(note);
        if (cover.empty())
            ds.FieldByName("Cover")->Clear();
        else
            ds.FieldByName("Cover")->SetAsString(cover);
        ds.Post();
    }
    static TNotes Read(TEasyDataset& ds) {
        TNotes notes;
        const auto text = [&](const char* name) {
            TField* f = ds.FieldByName(name);
            return f->IsNull() ? std::string("<null>") : f->AsString();
        };
        ds.ForEachRecord([&] { notes[ds.FieldByName("Title")->AsString()] = {text("Note"), text("Cover")}; });
        return notes;
    }
    // A new engine run: nothing of the last one's caches is left to read from.
    void RestartEngine() {
        datasets.clear();
        EngineShutdown();
        EngineStartup();
        SetDatabaseComponentFactory(
            [](TEasySession& owner) { return std::make_unique<test::TSessionDatabase>(owner); });
    }
};

TEST_F(BlobFaults, AFailedPostOrFlushLeavesWholeBlobValues) {
    // The states the writes go through, each a whole one.
    std::vector<TNotes> states(4);
    states[0] = {{"a", {"a note", "a cover"}}, {"b", {"b note", "<null>"}}};
    states[1] = states[0];
    states[1]["a"] = {Long('n', 3000), "<null>"};
    states[2] = states[1];
    states[2]["c"] = {Long('c', 2000), Long('v', 700)};
    states[3] = states[2];
    states[3].erase("b");

    // The write-behind log holds every write until the flush, or writes at each post.
    for (const bool writeAtEachPost : {false, true}) {
        bool faultFired = true;
        for (int n = 0; faultFired && n < 400; ++n) {
            SCOPED_TRACE(std::string(writeAtEachPost ? "writing at each post" : "writing at the flush") +
                         ", failing from write " + std::to_string(n));
            const std::string folder = dir / ((writeAtEachPost ? "post" : "flush") + std::to_string(n));
            std::filesystem::create_directory(folder);
            auto io = std::make_shared<TFaultInjectingDiskIO>();
            FileStoreManager().SetDiskIO(io);
            {
                TEasySession& session = *GetDefaultSession();
                TAttachedDatabase* db = session.OpenDatabase(folder, "");
                managertest::CreateTableWith(
                    db->Handle(), "notes",
                    {{"Title", ftString, 20, false}, {"Note", ftMemo, 0, false}, {"Cover", ftBlob, 0, false}},
                    {{"byTitle", "Title", 0, "", ""}});
                session.CloseDatabase(db);
            }
            TEasyDataset& ds = Notes(folder);
            ds.Open();
            for (const auto& [title, values] : states[0]) {
                ds.Append();
                ds.FieldByName("Title")->SetAsString(title);
                Write(ds, values.first, values.second == "<null>" ? "" : values.second);
            }
            ds.Close(); // the first state is durable

            ds.Open();
            if (writeAtEachPost)
                ds.DataManager()->bufferLog->MaxItems = 1;
            io->AddFault({TDiskOp::Write, "", n, -1, -1, ENOSPC}); // the disk is full from here on
            int completed = 0;
            bool flushed = false;
            try {
                ASSERT_TRUE(ds.Locate("Title", "a", {}));
                ds.Edit();
                Write(ds, states[1]["a"].first, "");
                completed = 1;
                ds.Append();
                ds.FieldByName("Title")->SetAsString("c");
                Write(ds, states[2]["c"].first, states[2]["c"].second);
                completed = 2;
                ASSERT_TRUE(ds.Locate("Title", "b", {}));
                ds.Delete();
                completed = 3;
                ds.FlushTable();
                flushed = true;
            } catch (const std::exception&) {
                try {
                    ds.Cancel();
                } catch (const std::exception&) {
                }
            }
            faultFired = io->FaultsFired() > 0;
            if (n % 2 == 0)
                io->ClearFaults(); // the closing flush may write what the posts left, or fail too
            try {
                ds.Close();
            } catch (const std::exception&) {
            }
            io->ClearFaults();
            RestartEngine();
            FileStoreManager().SetDiskIO(io);

            TEasyDataset& reader = Notes(folder);
            reader.Open();
            const TNotes found = Read(reader);
            if (flushed) {
                EXPECT_EQ(found, states[3]) << "a flush that returned is durable";
                continue;
            }
            bool whole = false;
            for (int s = 0; s <= std::min(completed + 1, 3); ++s)
                whole = whole || found == states[size_t(s)];
            EXPECT_TRUE(whole) << "after " << completed << " completed writes the table holds " << found.size()
                               << " records, none of the states it went through";
        }
        EXPECT_FALSE(faultFired) << "the writes were not exhausted";
    }
}

} // namespace
} // namespace zam
