// String lists: sorted and unsorted lists, duplicates, case, text, name=value
// lines, change events and files.
#include "platform/StringLists.h"

#include "platform/AsciiText.h"
#include "platform/Streams.h"
#include "tests/support/StringListLines.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zam;
using zam::test::Lines;

namespace {

using V = std::vector<std::string>;

} // namespace

TEST(StringList, SortedCaseInsensitiveIgnoresDuplicates) {
    TStringList list; // as the program keeps its look-up lists
    // Duplicates keeps its default here, under which a sorted list drops a string it already
    // holds. The first spelling stays: "Alpha" survives "ALPHA", and "beta" survives "Beta".
    list.SetSorted(true);
    for (const char* s : {"beta", "Alpha", "gamma", "ALPHA", "Beta", "delta"})
        list.Add(s);
    EXPECT_EQ(Lines(list), (V{"Alpha", "beta", "delta", "gamma"}));
    EXPECT_EQ(list.Add("alpha"), 0); // the one already there
    EXPECT_EQ(list.IndexOf("GAMMA"), 3);
    EXPECT_EQ(list.IndexOf("epsilon"), -1);

    int index = -1;
    // A failed Find still sets the index. "charlie" belongs after "beta" at 1 and before "delta"
    // at 2, so it gives 2.
    EXPECT_FALSE(list.Find("charlie", index));
    EXPECT_EQ(index, 2); // where it would go
    EXPECT_TRUE(list.Find("DELTA", index));
    EXPECT_EQ(index, 2);
}

TEST(StringList, DuplicatesAcceptedKeepTheirOrderOrAreRefused) {
    TStringList accept;
    accept.SetSorted(true);
    accept.Duplicates = dupAccept;
    // An equal string goes in behind those already there: b, then A b, then A a b, then A a b B,
    // and at last A a a b B.
    for (const char* s : {"b", "A", "a", "B", "a"})
        accept.Add(s);
    EXPECT_EQ(Lines(accept), (V{"A", "a", "a", "b", "B"}));
    int index = -1;
    EXPECT_TRUE(accept.Find("a", index));
    EXPECT_EQ(index, 0); // the first of the equals

    TStringList refuse;
    refuse.SetSorted(true);
    refuse.Duplicates = dupError;
    refuse.Add("x");
    // The check uses the list's own comparison, so "X" clashes with "x" when case is ignored. The
    // refused string must not be stored, as the count shows.
    EXPECT_THROW(refuse.Add("X"), EStringListError);
    EXPECT_EQ(refuse.Count(), 1);
}

TEST(StringList, CaseSensitiveListsCompareBytes) {
    TStringList list;
    list.SetCaseSensitive(true);
    list.SetSorted(true);
    for (const char* s : {"b", "a", "B", "A", "a"})
        list.Add(s);
    // Byte order puts the upper-case letters first, "B" before "a". The second "a" is an exact
    // duplicate and is dropped, while "A" and "a" now count as different.
    EXPECT_EQ(Lines(list), (V{"A", "B", "a", "b"}));
    EXPECT_EQ(list.IndexOf("b"), 3);
    list.SetCaseSensitive(false); // re-sorts; the duplicates stay
    // After the re-sort the two spellings of "a" hold indexes 0 and 1 and those of "b" hold 2 and
    // 3. Dividing by 2 accepts either "b", since it is not fixed which one is found.
    EXPECT_EQ(list.IndexOf("b") / 2, 1);
    EXPECT_EQ(CompareTextAscii(list[0], list[1]), 0);
}

TEST(StringList, SortingLaterAndSortedListsRefusingPlacedChanges) {
    TStringList list = {"pear", "Apple", "fig"};
    EXPECT_EQ(list.IndexOf("APPLE"), 1); // unsorted: found by walking
    int index = -1;
    EXPECT_FALSE(list.Find("kiwi", index));
    list.SetSorted(true);
    EXPECT_EQ(Lines(list), (V{"Apple", "fig", "pear"}));
    // Insert, Put and Exchange let the caller choose a place and could break the order, so a
    // sorted list refuses them. Delete cannot disturb the order and stays allowed.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
    EXPECT_THROW(list.Put(0, "x"), EStringListError);
    EXPECT_THROW(list.Exchange(0, 1), EStringListError);
    list.Delete(1); // deleting keeps the order
    EXPECT_EQ(Lines(list), (V{"Apple", "pear"}));
    // Switching sorting off leaves the strings where they are and allows placed changes again,
    // even ones that break the order.
    list.SetSorted(false);
    list.Insert(0, "zebra");
    EXPECT_EQ(Lines(list), (V{"zebra", "Apple", "pear"}));
}

TEST(StringList, UnsortedEditing) {
    TStringList list = {"a", "b", "c", "d"};
    // a b c d becomes d b c a by the exchange, d c b a by moving index 1 to 2, and D c b a by the
    // Put.
    list.Exchange(0, 3);
    list.Move(1, 2);
    list.Put(0, "D");
    EXPECT_EQ(Lines(list), (V{"D", "c", "b", "a"}));
    // The callback gets the list and two indexes, not strings. The sizes are cast before
    // subtracting because an unsigned difference could not go below zero. All four strings have
    // length 1, so each comparison gives 0.
    list.CustomSort([](const TStringList& l, int a, int b) { return int(l[a].size()) - int(l[b].size()); });
    EXPECT_EQ(Lines(list), (V{"D", "c", "b", "a"})); // stable: equal lengths keep their order
    list.Add("longer");
    // Swapping the operands sorts by falling length, which brings the six-character string to the
    // front.
    list.CustomSort([](const TStringList& l, int a, int b) { return int(l[b].size()) - int(l[a].size()); });
    EXPECT_EQ(list[0], "longer");
}

TEST(StringList, IndexesOutsideTheListAreRefused) {
    TStringList list = {"a", "b"};
    struct Case {
        std::function<void()> act;
        std::string text;
    };
    // The message names the offending index. For Exchange and Move the first index is valid and
    // the second is not, so the second has to be the one reported.
    const Case cases[] = {
        {[&] { (void)list.Get(2); }, "List index out of bounds (2)"},
        {[&] { (void)list.Get(-1); }, "List index out of bounds (-1)"},
        {[&] { list.Delete(2); }, "List index out of bounds (2)"},
        {[&] { list.Put(5, "x"); }, "List index out of bounds (5)"},
        {[&] { list.Insert(3, "x"); }, "List index out of bounds (3)"},
        {[&] { list.Exchange(0, 2); }, "List index out of bounds (2)"},
        {[&] { list.Move(0, 2); }, "List index out of bounds (2)"},
    };
    for (const Case& c : cases) {
        try {
            c.act();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
    list.Insert(2, "c"); // Insert may append
    EXPECT_EQ(Lines(list), (V{"a", "b", "c"}));
}

TEST(StringList, TextSplitsAtEveryKindOfLineBreak) {
    struct Case {
        std::string text;
        V lines;
    };
    // A line break ends a line rather than separating two: "one\n" is one line and "\n" is one
    // empty line. CR LF counts as a single break, so the sixth case has four lines and not more.
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"\n", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR: two breaks
    };
    // The same list serves all cases. The first one, empty text, must also remove "old", which
    // shows that SetText replaces instead of appending.
    TStringList list = {"old"};
    for (const Case& c : cases) {
        list.SetText(c.text);
        EXPECT_EQ(Lines(list), c.lines) << c.text;
    }
    list.SetText("x\r\ny");
    // Text ends each line with LineBreak, the last one included, whatever breaks the lines were
    // read with. The "x\r\ny" set above therefore comes back with plain LF and a final break.
    EXPECT_EQ(list.Text(), "x\ny\n");
    list.LineBreak = "\r\n";
    EXPECT_EQ(list.Text(), "x\r\ny\r\n");
}

TEST(StringList, NameValueLines) {
    TStringList list;
    list.SetText("Host=db.example\nDB=rillnet\nplain line\nURL=http://x/?a=b\n");
    EXPECT_EQ(list.Names(0), "Host");
    EXPECT_EQ(list.Names(2), "");
    EXPECT_EQ(list.ValueFromIndex(2), "");
    EXPECT_EQ(list.Values("url"), "http://x/?a=b"); // only the first "=" separates
    EXPECT_EQ(list.IndexOfName("DB"), 1);
    EXPECT_EQ(list.IndexOfName("plain line"), -1);
    EXPECT_EQ(list.Values("missing"), "");

    // Names match without regard to case, so "db" finds "DB=rillnet" and the whole line becomes
    // "db=other". An empty value removes the line, which is why "host" is gone from the result.
    list.SetValue("db", "other");  // replaces in place, keeping the given name
    list.SetValue("Port", "3306"); // adds
    list.SetValue("host", "");     // deletes
    EXPECT_EQ(Lines(list), (V{"db=other", "plain line", "URL=http://x/?a=b", "Port=3306"}));

    // The separator decides how the lines are split when they are read. With ":" the line "b=2"
    // has no name, so Values("b") finds nothing.
    list.NameValueSeparator = ':';
    list.SetText("a:1\nb=2");
    EXPECT_EQ(list.Values("a"), "1");
    EXPECT_EQ(list.Values("b"), "");
}

TEST(StringList, ChangeEventsComeOncePerBatch) {
    TStringList list;
    int changing = 0, changed = 0;
    list.OnChanging = [&](TStringList&) { ++changing; };
    // The handler gets the list itself as sender, so one handler could serve several lists.
    list.OnChange = [&](TStringList& sender) {
        EXPECT_EQ(&sender, &list);
        ++changed;
    };
    list.Add("a");
    list.Put(0, "b");
    list.Delete(0);
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changed, 3);

    changing = changed = 0;
    // Replacing the text drops the old lines and adds three, but observers must hear a single pair
    // of events.
    list.SetText("x\ny\nz");
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);

    changed = 0;
    // Batches nest. The inner EndUpdate stays silent, and the outer one reports the two changes as
    // one event.
    list.BeginUpdate();
    list.Add("1");
    list.BeginUpdate();
    list.Clear();
    list.EndUpdate();
    EXPECT_EQ(changed, 0);
    list.EndUpdate();
    EXPECT_EQ(changed, 1);

    changed = 0;
    TStringList source = {"p", "q"};
    list.Assign(source);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(list.Equals(source));
    list.Clear();
    // The Clear above had two strings to remove and counts as a change, so the counter starts
    // again before the empty Clear.
    changed = 0;
    list.Clear(); // nothing to clear, nothing told
    EXPECT_EQ(changed, 0);
}

TEST(StringList, AFailingAddInABatchStillEndsTheBatch) {
    TStringList list;
    list.SetSorted(true);
    list.Duplicates = dupError;
    int changed = 0;
    list.OnChange = [&](TStringList&) { ++changed; };
    // "a" and "b" go in, then "A" clashes with "a" and raises in the middle of the batch. The
    // batch must still be closed on the way out: the two strings added are reported once, and
    // later changes are heard again.
    TStringList source = {"a", "b", "A"};
    EXPECT_THROW(list.AddStrings(source), EStringListError);
    EXPECT_EQ(changed, 1);
    list.Add("c");
    EXPECT_EQ(changed, 2); // not stuck in the batch
}

TEST(StringList, ACompareOfItsOwnDecidesOrderAndEquality) {
    // Folds the two-byte UTF-8 upper-case letters of Latin-1 as well.
    class TLatinList : public TStringList {
    protected:
        // Folds both sides and leaves the rest to the inherited comparison, which handles A to Z.
        // Adding and searching both go through this override, so order, duplicates and IndexOf
        // change together.
        int CompareStrings(std::string_view a, std::string_view b) const override {
            return TStringList::CompareStrings(Fold(a), Fold(b));
        }

    private:
        static std::string Fold(std::string_view s) {
            std::string out(s);
            // Testing i + 1 against the size keeps the second byte in range and skips the loop for
            // an empty string. Adding 0x20 to the second byte gives the lower-case form: C3 84
            // becomes C3 A4.
            for (size_t i = 0; i + 1 < out.size(); ++i)
                if (uint8_t(out[i]) == 0xC3 && uint8_t(out[i + 1]) >= 0x80 && uint8_t(out[i + 1]) <= 0x9E)
                    out[i + 1] = char(uint8_t(out[i + 1]) + 0x20);
            return out;
        }
    };
    TLatinList list;
    list.SetSorted(true);
    list.Add("\xC3\xA4pfel");           // äpfel
    EXPECT_EQ(list.Add("\xC3\x84PFEL"), 0); // ÄPFEL: the same word
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOf("\xC3\x84pfel"), 0);

    // The plain list is the counter-check: the same two words stay apart when the comparison is
    // not overridden.
    TStringList plain;
    plain.SetSorted(true);
    plain.Add("\xC3\xA4pfel");
    plain.Add("\xC3\x84PFEL"); // A to Z only: another word
    EXPECT_EQ(plain.Count(), 2);
}

TEST(StringList, FilesAndStreams) {
    zam::test::TTempFolder folder;
    const std::string path = folder / "titles.txt";
    // The file starts with a UTF-8 byte order mark, which must not become part of "One". The last
    // line has no break and still counts.
    zam::test::WriteWholeFile(path, "\xEF\xBB\xBFOne\r\nTwo\r\n\r\nThree");
    TStringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(Lines(list), (V{"One", "Two", "", "Three"}));

    list.Add("Four");
    list.SaveToFile(path);
    // Saving writes the list's own LF breaks and no byte order mark, so the file does not keep the
    // form it was loaded from.
    EXPECT_EQ(zam::test::ReadWholeFile(path), "One\nTwo\n\nThree\nFour\n");
    EXPECT_THROW(list.LoadFromFile(folder / "missing.txt"), EFOpenError);
    EXPECT_EQ(list.Count(), 5); // a failed load keeps the list

    TMemoryStream stream;
    stream.WriteBuffer("head|");
    list.SaveToStream(stream);
    // "head|" takes bytes 0 to 4, so loading from 5 skips it.
    stream.SetPosition(5);
    TStringList back;
    back.LoadFromStream(stream); // from the position on
    EXPECT_TRUE(back.Equals(list));
}
