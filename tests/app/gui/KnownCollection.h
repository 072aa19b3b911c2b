// The main window over a collection of three known records (the sample emptied and filled
// again), under the two-level layout artist > title.
#pragma once

#include "tests/app/gui/MainFormTestFixture.h"

#include <fstream>
#include <map>
#include <string>

namespace zam::test {

class KnownCollectionTest : public MainWindowTest {
protected:
    // Sample.edb emptied and given three records under the two-level layout artist > title
    // (then label, cat, released); the first has its front cover, the second a front cover
    // whose file is gone, the third a back cover and a front cover file that is no picture.
    void MakeKnownCollection() {
        PrepareFolder();
        const std::filesystem::path pictures = home.Path / "pictures" / "Sample";
        std::filesystem::path anyPicture;
        for (const auto& entry : std::filesystem::directory_iterator(pictures))
            if (entry.path().extension() == ".jpg")
                anyPicture = entry.path();
        ASSERT_FALSE(anyPicture.empty()) << "the sample has pictures";
        std::filesystem::copy_file(anyPicture, pictures / "known-front.jpg");
        std::ofstream(pictures / "broken.jpg") << "not a picture";

        Exec(Sample(), {
                           "DELETE FROM images",
                           "DELETE FROM tracks",
                           "DELETE FROM records",
                           "INSERT INTO records (artist, title, label, cat, released, gradecover, gradevinyl) "
                           "VALUES ('Annika Berg', 'Blue', 'Marigold', 'A-1', '1960', 'GOOD', 'EXCELLENT')",
                           "INSERT INTO records (artist, title, label, cat, released, gradecover, gradevinyl) "
                           "VALUES ('Annika Berg', 'Blue', 'Kestrel', 'B-2', '1961', 'MINT', 'Not Graded')",
                           "INSERT INTO records (artist, title, label, cat, released, gradecover, gradevinyl) "
                           "VALUES ('Bert', 'Red', 'Velvet Fox', 'C-3', '1970', '', 'WORN / FAIR')",
                       });
        for (const std::string& row : Select(Sample(), "SELECT cat, id FROM records"))
            ids[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
        ASSERT_EQ(ids.size(), 3u);
        Exec(Sample(),
             {
                 "INSERT INTO images (id, image, tag) VALUES (" + ids["A-1"] + ", 'known-front.jpg', 'front')",
                 "INSERT INTO images (id, image, tag) VALUES (" + ids["B-2"] + ", 'gone.jpg', 'front')",
                 "INSERT INTO images (id, image, tag) VALUES (" + ids["C-3"] + ", 'known-front.jpg', 'back')",
                 "INSERT INTO images (id, image, tag) VALUES (" + ids["C-3"] + ", 'broken.jpg', 'front')",
             });
        ChangeTable(Sample(), "grouporder", [](TEasyTable& t) { app::SetActiveLayout(t, "Artist > Title"); });
    }

    std::map<std::string, std::string> ids; // by catalogue number
};

} // namespace zam::test
