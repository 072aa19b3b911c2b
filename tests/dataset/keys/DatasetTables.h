// Datasets over real tables in a temporary folder database, for the tests of key
// searches, ranges, master-detail links and Locate.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/SessionDatabase.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zam::test {

class DatasetTables : public ::testing::Test, protected TFolderDatabase {
protected:
    // The values of one field over the visible records, in view order.
    static std::vector<std::string> Column(TEasyDataset& ds, const std::string& field) {
        std::vector<std::string> values;
        ds.ForEachRecord([&] { values.push_back(ds.FieldByName(field)->AsString()); });
        return values;
    }
    // Appends one record, field by field; an empty text leaves the field NULL.
    static void AddRecord(TEasyDataset& ds, const std::vector<std::pair<std::string, TVariant>>& values) {
        ds.Append();
        for (const auto& [name, value] : values)
            ds.FieldByName(name)->SetValue(value);
        ds.Post();
    }
};

} // namespace zam::test
