/*
 * These tests build lists of field and index definitions, look entries up by name or by field
 * list, and copy them to and from the plain structures the engine uses. Field definitions can also
 * create live field objects, which are registered with a record store. Both lists ignore case when
 * they compare names, and a failed lookup or a clashing name raises EDatabaseError. Each test
 * builds its own lists, so nothing carries over between them.
 */
#include "platform/db/Defs.h"

#include "platform/db/FieldClasses.h"
#include "tests/support/FieldRecordStore.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(FieldDefs, NamesAreUniqueIgnoringCaseAndNumberedInOrder) {
    TFieldDefs defs;
    defs.Add("Title", ftString, 60, true);
    defs.Add("Year", ftSmallint);
    defs.Add("Cover", ftGraphic);
    EXPECT_EQ(defs.Count(), 3);
    // IndexOf counts from 0, whereas FieldNo counts from 1.
    EXPECT_EQ(defs.IndexOf("YEAR"), 1);
    EXPECT_TRUE(defs.Contains("cover"));
    EXPECT_EQ(defs.Find("title").Size, 60);
    EXPECT_TRUE(defs.Find("title").Attributes().Contains(faRequired));
    EXPECT_THROW(defs.Add("TITLE", ftInteger), EDatabaseError);
    EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
    try {
        defs.Find("Label");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Label' not found");
    }
    // Deleting closes the gap and renumbers what follows: "Year" moves from index 1 to 0 and its
    // FieldNo from 2 to 1. A FieldNo kept from before the deletion would therefore name another
    // field.
    defs.Delete(0);
    EXPECT_EQ(defs[0].Name, "Year");
    EXPECT_EQ(defs[0].FieldNo, 1);
    EXPECT_EQ(defs[1].FieldNo, 2);
    EXPECT_THROW(defs[2], EDatabaseError);
    // Whether a field can be indexed depends on its type: the small integer can, the graphic
    // cannot.
    EXPECT_TRUE(defs[0].Indexable());
    EXPECT_FALSE(defs[1].Indexable());
}

TEST(FieldDefs, TravelToAndFromTheEnginesDefinitions) {
    TFieldDefs defs;
    defs.Add("Title", ftString, 60, true);
    defs.Add("Artist", ftWideString, 80);
    const TFieldDefinitions engine = defs.Definitions();
    ASSERT_EQ(engine.size(), 2u);
    EXPECT_EQ(engine[1].Name, "Artist");
    EXPECT_EQ(engine[1].DataType, ftWideString);
    EXPECT_EQ(engine[1].Size, 80);
    EXPECT_TRUE(engine[0].Required);
    TFieldDefs back;
    back.Assign(engine);
    EXPECT_EQ(back.Count(), 2);
    EXPECT_EQ(back[1].FieldNo, 2);
    // The copy owns its own entries, so adding to it leaves the source at two.
    TFieldDefs copy = back;
    copy.Add("Year", ftInteger);
    EXPECT_EQ(back.Count(), 2);
    // The two names differ only in case, so the incoming list clashes with itself. The whole list
    // is refused, not just its second entry.
    EXPECT_THROW(back.Assign(TFieldDefinitions{{"A", ftInteger, 0, false}, {"a", ftString, 5, false}}),
                 EDatabaseError);
    EXPECT_EQ(back.Count(), 2); // a refused assignment keeps the old definitions
}

TEST(FieldDefs, CreateTheFieldClassOfTheirType) {
    zam::test::TFieldRecordStore store;
    TFieldDefs defs;
    defs.Add("Title", ftString, 60, true);
    defs.Add("Bought", ftDate);
    defs.Add("Note", ftMemo);
    TField* title = defs[0].CreateField(&store, &store);
    TField* bought = defs[1].CreateField(&store, &store);
    TField* note = defs[2].CreateField(&store, &store);
    // dynamic_cast gives null for an object of another class, so these lines prove the class that
    // was created and not just that a field exists.
    EXPECT_NE(dynamic_cast<TStringField*>(title), nullptr);
    EXPECT_NE(dynamic_cast<TDateField*>(bought), nullptr);
    EXPECT_NE(dynamic_cast<TMemoField*>(note), nullptr);
    EXPECT_EQ(title->Size(), 60);
    EXPECT_TRUE(title->Required());
    EXPECT_EQ(store.Fields().FieldByName("bought"), bought);
    EXPECT_THROW(defs[0].CreateField(&store, &store), EDatabaseError); // the name is taken
    // The failed creation leaves nothing behind: neither the field list nor the component list
    // gains a half-made fourth entry.
    EXPECT_EQ(store.Fields().Count(), 3);
    EXPECT_EQ(store.ComponentCount(), 3);
}

TEST(IndexDefs, FindIndexesByNameAndByFields) {
    TIndexDefs defs;
    // Options are bit flags, so one index can be both primary and unique.
    defs.Add("@id", "id", ixPrimary | ixUnique);
    defs.Add("ByArtistTitle", "Artist;Title", 0, "Title");
    defs.Add("ByArtistNoCase", "Artist", ixCaseInsensitive);
    defs.Add("Computed", "Artist", ixExpression);
    EXPECT_EQ(defs.IndexOf("byartisttitle"), 1);
    EXPECT_TRUE(defs[0].Primary());
    EXPECT_TRUE(defs[0].Unique());
    EXPECT_TRUE(defs[2].CaseInsensitive());
    EXPECT_THROW(defs.Add("BYARTISTTITLE", "x"), EDatabaseError);
    EXPECT_THROW(defs.Find("Missing"), EDatabaseError);
    EXPECT_EQ(defs[1].FieldNames(), (std::vector<std::string>{"Artist", "Title"}));

    // Blanks around the separator and letter case do not matter in a field list.
    EXPECT_EQ(defs.GetIndexForFields("artist ; title", false), &defs[1]);
    EXPECT_EQ(defs.GetIndexForFields("Artist", false), &defs[1]); // a leading part
    // A case-insensitive search passes over ByArtistTitle, although it starts with Artist, and
    // takes the index that has the option set.
    EXPECT_EQ(defs.GetIndexForFields("Artist", true), &defs[2]);
    // Title is only the second field of ByArtistTitle. An index serves a search only from its
    // first field on, so the result is null.
    EXPECT_EQ(defs.GetIndexForFields("Title", false), nullptr);
    // This form returns a reference and throws when nothing fits, where GetIndexForFields returns
    // null.
    EXPECT_EQ(&defs.FindIndexForFields("ID"), &defs[0]);
    try {
        defs.FindIndexForFields("Title");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No index for fields 'Title'");
    }
    // Here the whole definition has to match, including the list given as the fourth argument of
    // Add. A comma separates names as well as a semicolon.
    EXPECT_EQ(defs.IndexOfFields("ARTIST,TITLE", "title", ""), 1);
    // The same fields without that extra list describe a different index, so the answer is -1.
    EXPECT_EQ(defs.IndexOfFields("Artist;Title", "", ""), -1);
    EXPECT_TRUE(SameFieldList(" a ,b;c", "A;B;C"));
    // Order counts, since an index on a then b sorts differently from one on b then a.
    EXPECT_FALSE(SameFieldList("a;b", "b;a"));
}

TEST(IndexDefs, TravelToAndFromTheEnginesDefinitions) {
    TIndexDefs defs;
    defs.Add("ByTitle", "Title", ixUnique, "", "Title");
    // An empty name is exempt from the uniqueness rule, unlike in field definitions, where it is
    // refused.
    defs.Add("", "Year");
    defs.Add("", "Label"); // several unnamed indexes
    const TIndexDefinitions engine = defs.Definitions();
    ASSERT_EQ(engine.size(), 3u);
    EXPECT_EQ(engine[0].Options, ixUnique);
    EXPECT_EQ(engine[0].CaseInsFields, "Title");
    TIndexDefs back;
    back.Assign(engine);
    EXPECT_EQ(back.Count(), 3);
    EXPECT_EQ(back[2].Fields, "Label");
}
