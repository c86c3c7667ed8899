/*
 * Checks how script definition files are loaded, how one script section is written out as a file,
 * and how a folder of definitions is read. A definition mixes keyword lines, which fill fields,
 * with body lines, which are kept in order; WriteScript later looks for its section in those body
 * lines and takes the file's extension from the fields. The tests write small files into a
 * temporary directory, load them and compare the fields or the written script.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ScriptDef.h"
#include "TestDirs.h"
#include "TestFiles.h"

namespace {

// Writes the text over the same x.sdf each time and loads it. The definition is returned even when
// Load fails, so a caller that cares must pass valid.
CScriptDef LoadText(const TempDir& dir, const std::string& text, BOOL* valid = nullptr) {
    WriteTextFile(dir / "x.sdf", text);
    CScriptDef def;
    BOOL ok = def.Load((dir / "x.sdf").c_str());
    if (valid) *valid = ok;
    return def;
}

}  // namespace

TEST(ScriptDefLoad, KeywordTable) {
    TempDir dir;
    BOOL valid = FALSE;
    // Keywords count in any case and after leading blanks, and a later value replaces an earlier
    // one: chmod ends as 755. An empty preferredurl does no harm because the next line fills it.
    CScriptDef def = LoadText(dir,
                              "; a comment line\n"
                              "  ; indented, so a body line\n"
                              "Description:  Perl scripts  \r\n"
                              "\tCHMOD: 700\n"
                              "chmod: 755\n"
                              "extension: .cgi\n"
                              "PreferredFolder:cgi-bin\n"
                              "preferredurl: \n"
                              "preferredurl: cgi-bin\n"
                              "inserttext: <img src=\"http://%URL%/trafalyxtrack%EXTEN%\">%EXTEN%\n"
                              "script TRAFALYXTRACK\n"
                              "date: 2004\n"
                              "print 1;\n"
                              "EndScript\n",
                              &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(def.m_strDescription, "Perl scripts");
    EXPECT_EQ(def.m_strChmod, "755");
    EXPECT_EQ(def.m_strExtension, ".cgi");
    EXPECT_EQ(def.m_strPreferredFolder, "cgi-bin");
    EXPECT_EQ(def.m_strPreferredUrl, "cgi-bin");
    EXPECT_EQ(def.m_strDate, "2004");  // a script line that starts with a keyword is a keyword line
    // Both %EXTEN% markers take the extension, while %URL% stays for a later step.
    EXPECT_EQ(def.m_strInsertText, "<img src=\"http://%URL%/trafalyxtrack.cgi\">.cgi");
    // Body lines keep their indentation. A semicolon makes a comment just in the first column, so
    // the indented one is kept.
    std::vector<std::string> body = {"  ; indented, so a body line", "script TRAFALYXTRACK", "print 1;",
                                     "EndScript"};
    EXPECT_EQ(def.m_arrLines, body);
}

TEST(ScriptDefLoad, InvalidFiles) {
    TempDir dir;
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"description:\nscript TRAFALYXTRACK\n", false},         // keyword without value
        {"description:\ndescription: Later\nbody\n", true},      // a later line gives it
        {"description: Only keywords\nchmod: 755\n", false},     // no body line
        {"description: Empty line is a body line\n\n", true},    // empty lines count
        {"script TRAFALYXTRACK\nprint 1;\nEndScript\n", false},  // no description
        {"", false},
    };
    for (const Case& c : cases) {
        // Starts as TRUE so that a false result must come from Load.
        BOOL valid = TRUE;
        LoadText(dir, c.text, &valid);
        EXPECT_EQ(valid != FALSE, c.valid) << c.text;
    }
    CScriptDef def;
    EXPECT_FALSE(def.Load((dir / "missing.sdf").c_str()));
}

TEST(ScriptDefWrite, SectionIsTrimmedWithEmptyLinesKept) {
    TempDir dir;
    // The first EndScript closes nothing and must not disturb the search, and VIEW stands before
    // TRACK, so the section has to be found by name. The odd case and blanks around the markers
    // must not matter either.
    CScriptDef def = LoadText(dir,
                              "description: d\n"
                              "extension: .cgi\n"
                              "EndScript\n"
                              "script TRAFALYXVIEW\r\n"
                              "view\r\n"
                              "EndScript\r\n"
                              "   Script TrafalyxTrack   \r\n"
                              "\t#!/usr/bin/perl  \r\n"
                              "\r\n"
                              "    print \"x\";\r\n"
                              "  endscript \r\n"
                              "after\n");
    std::string local, remote;
    ASSERT_TRUE(def.WriteScript("TRACK", local, remote));
    // The remote name is built from the name asked for and the extension, not from the spelling in
    // the file, which here is TrafalyxTrack.
    EXPECT_EQ(remote, "TRAFALYXTRACK.cgi");
    EXPECT_EQ(local, GetPrivateScriptFolder() + "/TRAFALYXTRACK.cgi");
    // Each line loses its blanks at both ends and its CR and is written with a bare LF. The empty
    // line stays, and "after" is missing because it follows endscript.
    EXPECT_EQ(ReadTextFile(local), "#!/usr/bin/perl\n\nprint \"x\";\n");

    ASSERT_TRUE(def.WriteScript("VIEW", local, remote));
    EXPECT_EQ(ReadTextFile(local), "view\n");

    // The script folder is private to this process.
    struct stat st;
    ASSERT_EQ(stat(GetPrivateScriptFolder().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    EXPECT_FALSE(def.WriteScript("EXECUTETEST", local, remote));
    // The remote name is filled in even though the section does not exist and the call fails.
    EXPECT_EQ(remote, "TRAFALYXEXECUTETEST.cgi");
}

TEST(ScriptDefWrite, UnclosedSectionRunsToTheEndAndBadNamesAreRefused) {
    TempDir dir;
    CScriptDef def = LoadText(dir, "description: d\nscript TRAFALYXTRACK\nline 1\n  line 2\n");
    std::string local, remote;
    ASSERT_TRUE(def.WriteScript("TRACK", local, remote));
    EXPECT_EQ(ReadTextFile(local), "line 1\nline 2\n");

    // The extension comes from a data file; it must not lead the file out of the private folder.
    def.m_strExtension = "/../../escape";
    // A complete section, so that the refusal can come from the extension alone.
    def.m_arrLines = {"script TRAFALYXTRACK", "x", "EndScript"};
    EXPECT_FALSE(def.WriteScript("TRACK", local, remote));
}

TEST(ScriptDefList, SortedOrderAnyCaseAndOneBadFileDiscardsAll) {
    TempDir dir;
    // Created in the order b, A, c, so the order expected below has to come from sorting. The
    // extension counts in any case; notes.txt and the file named just "sdf" are passed over
    // without spoiling the count of 3.
    WriteTextFile(dir / "b.sdf", "description: B\nbody\n");
    WriteTextFile(dir / "A.SDF", "description: A\nbody\n");
    WriteTextFile(dir / "c.Sdf", "description: C\nbody\n");
    WriteTextFile(dir / "notes.txt", "not a definition\n");
    WriteTextFile(dir / "sdf", "no extension\n");

    CScriptDefList defs;
    ASSERT_EQ(LoadScriptDefinitions(defs, dir.path().c_str()), 3);
    EXPECT_EQ(defs[0]->m_strDescription, "A");
    EXPECT_EQ(defs[1]->m_strDescription, "B");
    EXPECT_EQ(defs[2]->m_strDescription, "C");

    // It has the right extension but neither description nor body, so it is invalid, and the three
    // good files beside it are given up as well.
    WriteTextFile(dir / "d.sdf", "; nothing but a comment\n");
    CScriptDefList again;
    EXPECT_EQ(LoadScriptDefinitions(again, dir.path().c_str()), 0);
    EXPECT_TRUE(again.empty());

    TempDir empty;
    EXPECT_EQ(LoadScriptDefinitions(again, empty.path().c_str()), 0);
    // A missing folder gives 0 just as an empty one does, so the count cannot tell them apart.
    EXPECT_EQ(LoadScriptDefinitions(again, (empty / "missing").c_str()), 0);
}
