// Settings files: reading missing, empty, odd and malformed files, typed
// values, and writes that keep the rest of the file and never cut it.
#include "platform/IniFiles.h"

#include "platform/StringLists.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/StringListLines.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace zam;
using zam::test::Lines;
using zam::test::ReadWholeFile;
using zam::test::TTempFolder;
using zam::test::WriteWholeFile;

namespace {

using V = std::vector<std::string>;

// Gives each test its own folder and a path in it where no file exists until Write is called.
class IniFile : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        WriteWholeFile(path, text);
        return path;
    }
    TTempFolder folder;
    // Built from folder, so it has to be declared after it.
    std::string path = folder / "ZAM.ini";
};

} // namespace

TEST_F(IniFile, AMissingFileReadsAsEmptyAndIsNotMade) {
    TMemIniFile ini(path);
    EXPECT_FALSE(ini.SectionExists("Rillnet"));
    EXPECT_FALSE(ini.ValueExists("Rillnet", "Host"));
    EXPECT_EQ(ini.ReadString("Rillnet", "Host", "built-in"), "built-in");
    EXPECT_EQ(ini.ReadInteger("A", "B", 7), 7);
    // Starts with an entry to show that ReadSections replaces the list's contents instead of
    // adding to them.
    TStringList sections = {"stale"};
    ini.ReadSections(sections);
    EXPECT_EQ(sections.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniFile, EmptyAndBlankFilesReadAsEmpty) {
    // The last text is only a UTF-8 byte order mark, which must not be taken for a line.
    for (const char* text : {"", "\n\n", "   \r\n\t\r\n", "\xEF\xBB\xBF"}) {
        TMemIniFile ini(Write(text));
        TStringList sections;
        ini.ReadSections(sections);
        EXPECT_EQ(sections.Count(), 0) << text;
        EXPECT_EQ(ini.ReadString("FTP", "Host", "d"), "d");
    }
}

TEST_F(IniFile, TheProgramsSettingsFile) {
    // The lines end in CR LF, so the exact comparisons also show that no carriage return stays on
    // a value.
    TMemIniFile ini(Write("[Rillnet]\r\nHost=db.example.org\r\nDB=rillnet\r\n\r\n[Pictures]\r\nURL=http://pics.example.org/"
                          "covers/\r\n[FTP]\r\nHost=ftp.example.org\r\n"));
    EXPECT_EQ(ini.ReadString("Rillnet", "Host", ""), "db.example.org");
    EXPECT_EQ(ini.ReadString("Rillnet", "DB", ""), "rillnet");
    EXPECT_EQ(ini.ReadString("Pictures", "URL", ""), "http://pics.example.org/covers/");
    EXPECT_EQ(ini.ReadString("FTP", "Host", ""), "ftp.example.org");
    TStringList sections;
    ini.ReadSections(sections);
    EXPECT_EQ(Lines(sections), (V{"Rillnet", "Pictures", "FTP"}));
}

TEST_F(IniFile, MalformedAndOddLines) {
    TMemIniFile ini(Write("orphan=before any section\n"
                          "[ Main ]\n"
                          "  Key  =  spaced value  \n"
                          "no equals sign here\n"
                          "=no key\n"
                          "; Key=commented out\n"
                          "# Other=commented out\n"
                          "Quoted=\"  kept blanks  \"\n"
                          "Single='x'\n"
                          "Half=\"open\n"
                          "Empty=\n"
                          "key=second of the same key\n"
                          "Url=a=b\n"
                          "[Unclosed\n"
                          "Host=in the unclosed section\n"
                          "[main]\n"
                          "Late=in a second Main\n"
                          "[]\n"
                          "Nameless=x\n"));
    struct Case {
        std::string section, key, want;
    };
    // Names match without regard to case, and the first of two equal keys wins: "KEY" gives
    // "spaced value", not "second of the same key". Quotes go only as a matching pair, so Half
    // keeps its one. A line splits at its first "=", which leaves "a=b" for Url. A header without
    // "]" still opens a section, and "[]" opens one with an empty name.
    const Case cases[] = {
        {"main", "KEY", "spaced value"},
        {"Main", "Quoted", "  kept blanks  "},
        {"Main", "Single", "x"},
        {"Main", "Half", "\"open"},
        {"Main", "Url", "a=b"},
        {"Unclosed", "Host", "in the unclosed section"},
        {"", "Nameless", "x"},
        // Absent: the default comes back.
        {"Main", "Other", "-"},
        {"Main", "no equals sign here", "-"},
        {"Main", "Late", "-"}, // only the first of equal sections counts
        {"Main", "", "-"},
        {"", "orphan", "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.want) << c.section << "/" << c.key;
    // A key with nothing after "=" exists and reads as empty text, so the default is not used.
    EXPECT_TRUE(ini.ValueExists("Main", "Empty"));
    EXPECT_EQ(ini.ReadString("Main", "Empty", "-"), "");

    TStringList keys;
    ini.ReadSection("MAIN", keys);
    // Both spellings of the repeated key are listed, though reading reaches only the first.
    // Comments, the line without "=" and the one without a key are left out.
    EXPECT_EQ(Lines(keys), (V{"Key", "Quoted", "Single", "Half", "Empty", "key", "Url"}));
    ini.ReadSectionValues("Unclosed", keys);
    EXPECT_EQ(Lines(keys), (V{"Host=in the unclosed section"}));
}

TEST_F(IniFile, TypedValues) {
    TMemIniFile ini(Write("[N]\na=42\nb=$1F\nc=0x10\nd=-5\ne=+7\nf=12abc\ng=99999999999\nh=\ni=0\nj=yes\n"));
    struct Case {
        const char* key;
        int32_t want;
    };
    // The default is -1, so a stored 0 can be told from a failed reading. Trailing letters, an
    // empty value and 99999999999, which does not fit in 32 bits, all give the default.
    const Case cases[] = {{"a", 42}, {"b", 31}, {"c", 16}, {"d", -5}, {"e", 7},
                          {"f", -1}, {"g", -1}, {"h", -1}, {"i", 0}, {"missing", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadInteger("N", c.key, -1), c.want) << c.key;
    EXPECT_TRUE(ini.ReadBool("N", "a", false));
    EXPECT_FALSE(ini.ReadBool("N", "i", true));
    EXPECT_TRUE(ini.ReadBool("N", "j", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("N", "j", false));

    ini.WriteInteger("N", "i", -123);
    ini.WriteBool("N", "flag", true);
    // Writes are seen by later reads of the same object, without UpdateFile.
    EXPECT_EQ(ini.ReadInteger("N", "i", 0), -123);
    EXPECT_EQ(ini.ReadString("N", "flag", ""), "1");
}

TEST_F(IniFile, WritesKeepTheRestOfTheFileAndItsLineBreaks) {
    TMemIniFile ini(Write("; settings\r\n[Rillnet]\r\nHost = old.example\r\n; the database\r\nDB=rillnet\r\n\r\n"
                          "[FTP]\r\nHost=ftp\r\n"));
    ini.WriteString("rillnet", "HOST", "new.example"); // the line keeps its place
    ini.WriteString("Rillnet", "Port", "3306");        // after the section's last key
    ini.WriteString("Pictures", "URL", "http://p/");   // a new section at the end
    EXPECT_EQ(ReadWholeFile(path), "; settings\r\n[Rillnet]\r\nHost = old.example\r\n; the database\r\nDB=rillnet\r\n\r\n"
                                   "[FTP]\r\nHost=ftp\r\n"); // nothing written before UpdateFile
    ini.UpdateFile();
    // The replaced line keeps the file's spelling "Host" but loses the blanks around "=". Port
    // goes right after DB, ahead of the blank line that ends the section, and the added lines take
    // the file's CR LF.
    EXPECT_EQ(ReadWholeFile(path), "; settings\r\n[Rillnet]\r\nHost=new.example\r\n; the database\r\nDB=rillnet\r\n"
                                   "Port=3306\r\n\r\n[FTP]\r\nHost=ftp\r\n[Pictures]\r\nURL=http://p/\r\n");
    // A new object, so the values come from the disk and not from the first one's memory.
    TMemIniFile again(path);
    EXPECT_EQ(again.ReadString("Rillnet", "Host", ""), "new.example");
    EXPECT_EQ(again.ReadString("Rillnet", "Port", ""), "3306");
    EXPECT_EQ(again.ReadString("Pictures", "URL", ""), "http://p/");
}

TEST_F(IniFile, EraseAndDelete) {
    TIniFile ini(Write("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n"));
    ini.DeleteKey("A", "X");
    // Deleting a key or section that is not there does nothing and raises nothing.
    ini.DeleteKey("A", "missing");
    ini.DeleteKey("Missing", "x");
    EXPECT_EQ(ReadWholeFile(path), "[A]\ny=2\n[B]\nz=3\n[a]\nw=4\n");
    // Reading uses only the first of equal sections, so removing just that one would bring the
    // second "[a]" into view.
    ini.EraseSection("a"); // every section of that name
    EXPECT_EQ(ReadWholeFile(path), "[B]\nz=3\n");
    EXPECT_FALSE(ini.SectionExists("A"));
}

TEST_F(IniFile, TheWritingKindSavesEveryChangeAtOnce) {
    {
        // The file does not exist yet; the first write creates it.
        TIniFile ini(path);
        ini.WriteString("FTP", "Host", "ftp.example");
        EXPECT_EQ(ReadWholeFile(path), "[FTP]\nHost=ftp.example\n");
    }
    TMemIniFile buffered(path);
    // No UpdateFile follows, so the file must still hold the earlier value.
    buffered.WriteString("FTP", "Host", "other");
    EXPECT_EQ(ReadWholeFile(path), "[FTP]\nHost=ftp.example\n");
}

TEST_F(IniFile, NamesAndValuesThatWouldBreakTheFileAreRefused) {
    TMemIniFile ini(path);
    struct Case {
        std::string section, key, value;
    };
    // Written out, such names and values would read back as something else: key "k=1" with value
    // "v" would become key "k" with value "1=v", ";k" would be a comment, and a line break would
    // start a new line. An empty section name is refused here even though "[]" can be read.
    const Case cases[] = {
        {"A]", "k", "v"}, {"A\nB", "k", "v"}, {"", "k", "v"},  {"[A", "k", "v"}, {";A", "k", "v"},
        {"A", "k=1", "v"}, {"A", "", "v"},    {"A", " ", "v"}, {"A", ";k", "v"}, {"A", "k", "line\nbreak"},
        {"A", "k", "cr\r"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException) << c.section << "/" << c.key;
    TStringList sections;
    ini.ReadSections(sections);
    // Even where only the key or value was bad, section "A" has not been added, so the checks come
    // before any change.
    EXPECT_EQ(sections.Count(), 0);
}

TEST_F(IniFile, AFileThatExistsButCannotBeReadIsAnError) {
    std::filesystem::create_directory(path); // a folder where the file should be
    // A missing file reads as empty, but a path that exists and cannot be read must not pass for
    // one.
    EXPECT_THROW(TMemIniFile ini(path), EIniFileException);
}

TEST_F(IniFile, AFailedWriteLeavesTheFileWhole) {
    Write("[A]\nx=1\n");
    TMemIniFile ini(path);
    // The value alone is 8192 characters, far above the limit of 100 set below, so the save cannot
    // finish.
    ini.WriteString("A", "big", std::string(8192, 'v'));
    {
        // Held in its own block so that the limit is gone before the file is read back.
        zam::test::TFileSizeLimit limit(100);
        EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    }
    EXPECT_EQ(ReadWholeFile(path), "[A]\nx=1\n");
    // Only the settings file may remain, with no partly written file beside it.
    EXPECT_EQ(folder.Listing(), "ZAM.ini;");

    // Opening a path in a folder that does not exist raises nothing, as with any missing file; the
    // error comes with the first write.
    TIniFile nowhere(folder / "no/such/ZAM.ini");
    EXPECT_THROW(nowhere.WriteString("A", "x", "1"), EIniFileException);
}
