// The settings file beside the module: reading, writing, its name.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "plugin/exports/capabilities.h"
#include "plugin/exports/phone.h"
#include "plugin/settings.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/strict_checks.h"

namespace {

namespace fs = std::filesystem;

// Saves and reads the phone settings through the exports, against real files in a new temporary
// folder for each fixture test. The settings live in two places: ring in the caller's record and
// ringType in the global customConf, so tests preset both before a read and check both after it.
// The file's name follows from the simulated module path, which the fixture sets before a test
// runs. The file helpers here use stdio directly and bypass the plug-in, so a result is judged by
// the bytes on disk. A read that finds nothing usable still returns 0 with defaults, while a
// failed save returns -1.
bool ReadFile(const std::string& name, std::string& content)
{
    content.clear();
    FILE* file = fopen(name.c_str(), "rb");
    if (!file)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, got);
    fclose(file);
    return true;
}

// An ASSERT needs a function that returns void, and a failed one leaves only this helper: the
// calling test runs on, already marked as failed.
void WriteFile(const std::string& name, const std::string& content)
{
    FILE* file = fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
    ASSERT_EQ(fclose(file), 0);
}

// Everything below a folder, as relative names, for "nothing was touched" checks.
std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    // A directory is walked in no fixed order, so two listings can be compared only once they are
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// The file as written for these values, natively with LF line ends.
std::string SavedText(int32_t ring, unsigned ringType)
{
    // The saved text has customConf before ring and indents by three spaces a level. For ring -4
    // and ringType 3 the last two lines are "   \"ring\" : -4" and the closing brace.
    return "{\n   \"customConf\" : {\n      \"ringType\" : " + std::to_string(ringType) +
           "\n   },\n   \"ring\" : " + std::to_string(ring) + "\n}\n";
}

// Gives each test its own folder with a module path inside it, and puts the global state back
// afterwards. No module file exists at that path; the settings code needs only its name.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/voip1511-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // This has to come before a test reads or saves: the settings file's name is the module
        // path with .so exchanged for .cfg, so it lands in the new folder as cfg.
        sim::SetModulePath(dir + "/voip1511.so");
        cfg = dir + "/voip1511.cfg";
        // customConf outlives the tests. Several of them save without setting ringType and expect
        // a 0 in the file.
        customConf.ringType = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(sim::OpenFileCount(), 0) << "files left open";
        ExpectNoPlatformFaults();
        sim::SetModulePath("");
        customConf.ringType = 0;
        // With an error_code the removal reports trouble there instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string dir;
    std::string cfg;
};

// Runs one read per row and checks both values. An absent or unconvertible ring gives the default
// 1, whereas such a ringType leaves the value that customConf already had.
TEST_F(SettingsTest, ReadingFileContents)
{
    const unsigned kStart = 2; // ringType before every row, so "unchanged" shows
    struct Row {
        const char* content; // null: no file at all
        int32_t ring;
        unsigned ringType;
    };
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. For ringType the range is 0
    // to 4: 4.9 passes and becomes 4, 5 is refused, and -0.5 is refused although cutting it would
    // give 0. null counts as 0 and true as 1, but a number inside a string is not converted.
    const Row rows[] = {
        {nullptr, 1, kStart},
        {"", 1, kStart},
        {"{}", 1, kStart},
        {"{\"ring\": 0}", 0, kStart},
        {"{\"ring\": -5}", -5, kStart},
        {"{\"ring\": 2.9}", 2, kStart},
        {"{\"ring\": -2.9}", -2, kStart},
        {"{\"ring\": true}", 1, kStart},
        {"{\"ring\": false}", 0, kStart},
        {"{\"ring\": null}", 0, kStart},
        {"{\"ring\": 2147483647}", 2147483647, kStart},
        {"{\"ring\": -2147483648}", std::numeric_limits<int32_t>::min(), kStart},
        // What cannot be converted counts as absent.
        {"{\"ring\": 2147483648}", 1, kStart},
        {"{\"ring\": -2147483649}", 1, kStart},
        {"{\"ring\": 1e10}", 1, kStart},
        {"{\"ring\": \"3\"}", 1, kStart},
        {"{\"ring\": [3]}", 1, kStart},
        {"{\"ring\": {\"value\": 3}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"customConf\": {\"ringType\": 0}}", 1, 0},
        {"{\"customConf\": {\"ringType\": 5}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": 3.7}}", 1, 3},
        {"{\"customConf\": {\"ringType\": 4.9}}", 1, 4},
        {"{\"customConf\": {\"ringType\": null}}", 1, 0},
        {"{\"customConf\": {\"ringType\": true}}", 1, 1},
        {"{\"customConf\": {\"ringType\": -1}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": -0.5}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": \"3\"}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": [3]}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": {\"v\": 3}}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": 4294967295}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": 4294967296}}", 1, kStart},
        {"{\"customConf\": {\"ringType\": 1e12}}", 1, kStart},
        // One unconvertible value spoils neither the other one nor the read.
        {"{\"ring\": 0, \"customConf\": {\"ringType\": -1}}", 0, kStart},
        {"{\"ring\": 0, \"customConf\": {\"ringType\": 4294967296}}", 0, kStart},
        {"{\"ring\": 0, \"customConf\": {\"ringType\": \"1\"}}", 0, kStart},
        {"{\"ring\": 2147483648, \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"ring\": -2147483649, \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"ring\": 1e10, \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"ring\": \"0\", \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"ring\": [0], \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"ring\": {}, \"customConf\": {\"ringType\": 4}}", 1, 4},
        {"{\"customConf\": {}}", 1, kStart},
        {"{\"customConf\": null}", 1, kStart},
        {"{\"ring\": 0, \"customConf\": 3}", 0, kStart},
        {"{\"ring\": 0, \"customConf\": [{\"ringType\": 3}]}", 0, kStart},
        {"{\"ringType\": 3}", 1, kStart}, // only inside customConf
        {"// written by hand\n{\n  /* the host's */ \"ring\": 3, \"volume\": [1, 2],\n"
         "  \"customConf\": {\"extra\": \"x\", \"ringType\": 1} // ours\n}\n",
         3, 1},
        {"{\"customConf\":{\"ringType\":4},\"ring\":7}", 7, 4},
        // Broken text: nothing is taken from it, not even what came before the fault.
        {"{\"ring\": 0", 1, kStart},
        {"{\"ring\": 0, \"customConf\": {\"ringType\": 4}", 1, kStart},
        {"{\"ring\": 0,, }", 1, kStart},
        {"ring = 0", 1, kStart},
        // A root that is not an object.
        {"[{\"ring\": 0, \"customConf\": {\"ringType\": 4}}]", 1, kStart},
        {"null", 1, kStart},
        {"5", 1, kStart},
        {"\"ring\"", 1, kStart},
        // A UTF-8 byte order mark, as several Windows editors write it, is
        // skipped at the start only.
        {"\xEF\xBB\xBF{\n   \"customConf\" : {\n      \"ringType\" : 4\n   },\n   \"ring\" : 0\n}\n", 0, 4},
        {"\xEF\xBB\xBF// by hand\n{\"ring\": 3, /* ours */ \"customConf\": {\"ringType\": 1}}\n", 3, 1},
        {"\xEF\xBB\xBF", 1, kStart},
        {"{\"ring\": 0, \xEF\xBB\xBF\"customConf\": {\"ringType\": 4}}", 1, kStart},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"ring\": 0}", 1, kStart},
    };
    for (const Row& row : rows) {
        std::string name = row.content ? row.content : "(no file)";
        // The file of the row before must go, or the row without a file would read that one
        // instead.
        remove(cfg.c_str());
        if (row.content)
            WriteFile(cfg, row.content);
        customConf.ringType = kStart;
        // No row expects 77, so a ring that the read left unwritten would fail the comparison. The
        // return value is 0 even for broken text, so a caller cannot tell defaults from stored
        // values by it.
        PhoneSettings settings = {77};
        EXPECT_EQ(GetPhoneSettings(&settings), 0) << name;
        EXPECT_EQ(settings.ring, row.ring) << name;
        EXPECT_EQ(customConf.ringType.load(), row.ringType) << name;
    }
}

// Compares the whole text byte for byte, which fixes the member order, the indentation and the
// final line feed.
TEST_F(SettingsTest, SavedFileHasExactlySixLines)
{
    customConf.ringType = 0;
    PhoneSettings settings = {1};
    ASSERT_EQ(SavePhoneSettings(&settings), 0);
    std::string content;
    ASSERT_TRUE(ReadFile(cfg, content));
    EXPECT_EQ(content, "{\n"
                       "   \"customConf\" : {\n"
                       "      \"ringType\" : 0\n"
                       "   },\n"
                       "   \"ring\" : 1\n"
                       "}\n");
    // A save writes to the .tmp name beside the settings file and then puts that file in place, so
    // nothing may remain under the temporary name.
    EXPECT_FALSE(fs::exists(cfg + ".tmp"));
}

// Reading keeps just the two known values, and saving writes the file anew from them, so comments
// and foreign members do not survive the round.
TEST_F(SettingsTest, SavingDropsCommentsAndOtherMembers)
{
    WriteFile(cfg, "// mine\n{\"volume\": 9, \"ring\": -4, /* x */ \"customConf\": {\"ringType\": 3, \"a\": 1},"
                   " \"zzz\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]}\n");
    PhoneSettings settings = {0};
    // The read puts -4 into the record and 3 into customConf; the save below takes one from each
    // place.
    GetPhoneSettings(&settings);
    ASSERT_EQ(SavePhoneSettings(&settings), 0);
    std::string content;
    ASSERT_TRUE(ReadFile(cfg, content));
    // The old file was longer: nothing of it may be left at the end.
    EXPECT_EQ(content, SavedText(-4, 3));
}

TEST_F(SettingsTest, SaveThenReadGivesTheSameValues)
{
    struct Row {
        int32_t ring;
        unsigned ringType;
    };
    // Together the rows use each ringType from 0 to 4 once and both ends of the ring range.
    const Row rows[] = {
        {1, 0}, {0, 4}, {-5, 3}, {std::numeric_limits<int32_t>::min(), 1}, {std::numeric_limits<int32_t>::max(), 2},
    };
    for (const Row& row : rows) {
        customConf.ringType = row.ringType;
        PhoneSettings saved = {row.ring};
        ASSERT_EQ(SavePhoneSettings(&saved), 0) << row.ring;
        std::string content;
        ASSERT_TRUE(ReadFile(cfg, content));
        EXPECT_EQ(content, SavedText(row.ring, row.ringType));

        // Moves to a different but still valid ringType, 4 wrapping round to 0, so the comparison
        // below passes only if the read really stored the value from the file.
        customConf.ringType = (row.ringType + 1) % 5;
        PhoneSettings read = {12345};
        EXPECT_EQ(GetPhoneSettings(&read), 0);
        EXPECT_EQ(read.ring, row.ring);
        EXPECT_EQ(customConf.ringType.load(), row.ringType) << row.ring;
    }
}

// The extension runs from the last dot of the file name to its end. Without a dot behind the last
// separator the result is empty, which callers have to treat as no name at all.
TEST_F(SettingsTest, ReplaceFileExtension)
{
    struct Row {
        const char* name;
        const char* extension;
        const char* result;
    };
    // Both slash and backslash end a folder name, also when mixed in one path. A dot at either end
    // of the name still counts: "name." gives "name.cfg", and ".hidden" is all extension and gives
    // ".cfg".
    const Row rows[] = {
        {"C:\\Apps\\Plugins\\Handset.dll", ".cfg", "C:\\Apps\\Plugins\\Handset.cfg"},
        {"/opt/plugins/voip1511.so", ".cfg", "/opt/plugins/voip1511.cfg"},
        {"Handset", ".cfg", ""},
        {"", ".cfg", ""},
        // The last dot lies in a folder name: the file has no extension.
        {"C:\\Apps.old\\Plugins\\Handset", ".cfg", ""},
        {"/opt/apps.old/plugins/handset", ".cfg", ""},
        {"C:\\Apps.old/Plugins\\Handset", ".cfg", ""},
        {"C:\\Apps.old\\Plugins\\Handset.dll", ".cfg", "C:\\Apps.old\\Plugins\\Handset.cfg"},
        {"/opt/apps.old/handset.so", ".cfg", "/opt/apps.old/handset.cfg"},
        // Only the last dot counts.
        {"C:\\Plugins\\Handset.v2.dll", ".cfg", "C:\\Plugins\\Handset.v2.cfg"},
        {"archive.tar.gz", ".cfg", "archive.tar.cfg"},
        {"name.", ".cfg", "name.cfg"},
        {".hidden", ".cfg", ".cfg"},
        {"dir\\file.txt", ".json", "dir\\file.json"},
        {"dir\\file.txt", "", "dir\\file"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReplaceFileExtension(row.name, row.extension), row.result) << row.name;
}

// The path must be used at its full length, with no limit at 260 bytes. Only names are computed
// here, so the folders need not exist.
TEST_F(SettingsTest, FileNameFollowsTheWholeModulePath)
{
    const std::string folder = "/plugins/";
    struct Row {
        const char* name;
        std::string modulePath;
        std::string fileName;
    };
    // The folder has 9 characters and ".so" has 3, which leaves 248 letters for a path of exactly
    // 260.
    const std::string fits(260 - folder.size() - 3, 'a'); // with ".so": 260 bytes
    // With 300 letters the real extension starts beyond byte 260. A path cut there would lose it,
    // and in the row with "v.1" the earlier dot would then be taken, giving "/plugins/v.cfg".
    const std::string tail(300, 'd');
    const Row rows[] = {
        {"260 bytes", folder + fits + ".so", folder + fits + ".cfg"},
        {"261 bytes", folder + fits + "b.so", folder + fits + "b.cfg"},
        // Cut at 260 bytes, these named another file or none.
        {"the extension past byte 260", folder + tail + ".so", folder + tail + ".cfg"},
        {"an earlier dot", folder + "v.1" + tail + ".so", folder + "v.1" + tail + ".cfg"},
    };
    for (const Row& row : rows) {
        sim::SetModulePath(row.modulePath);
        EXPECT_EQ(GetSettingsFileName(), row.fileName) << row.name;
    }
}

TEST_F(SettingsTest, LongModulePathReadsAndWritesItsOwnFile)
{
    // A deep folder: the path runs past 260 bytes before the module's name.
    std::string deep = dir;
    // Each round adds 41 characters. The depth comes from many folders of 40 letters, since a
    // single name of that length would exceed what common file systems allow.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'f');
    ASSERT_TRUE(fs::create_directories(deep));
    // Two dots in the name: only the last part is exchanged, so the file is hand.set.cfg and not
    // hand.cfg.
    sim::SetModulePath(deep + "/hand.set.so");
    customConf.ringType = 3;
    PhoneSettings settings = {-7};
    ASSERT_EQ(SavePhoneSettings(&settings), 0);
    std::string content;
    ASSERT_TRUE(ReadFile(deep + "/hand.set.cfg", content));
    EXPECT_EQ(content, SavedText(-7, 3));
    // The listing also proves that no temporary file and no second, wrongly named file was left in
    // the deep folder.
    EXPECT_EQ(Listing(deep), (std::vector<std::string>{"hand.set.cfg"}));
    // Both places are overwritten first, so -7 and 3 can come only from the file.
    customConf.ringType = 0;
    settings.ring = 0;
    EXPECT_EQ(GetPhoneSettings(&settings), 0);
    EXPECT_EQ(settings.ring, -7);
    EXPECT_EQ(customConf.ringType.load(), 3u);
}

// Without a module path the settings file has no name. Reading then falls back to the defaults,
// saving fails, and the folder stays as it was.
TEST_F(SettingsTest, ModulePathThatCannotBeHadWhole)
{
    // A valid file waits at the usual place with 5 and 4. The expected results are 1 and 2, so
    // falling back to that file would show.
    WriteFile(cfg, SavedText(5, 4));
    sim::SetModulePathMissing();
    std::vector<std::string> before = Listing(dir);
    customConf.ringType = 2;
    PhoneSettings settings = {9};
    // An empty name is the sign for "no settings file"; the read and the save below both have to
    // stop at it.
    EXPECT_EQ(GetSettingsFileName(), "");
    EXPECT_EQ(GetPhoneSettings(&settings), 0);
    EXPECT_EQ(settings.ring, 1);
    EXPECT_EQ(customConf.ringType.load(), 2u);
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    EXPECT_EQ(Listing(dir), before);
}

TEST_F(SettingsTest, ReadingAndSavingOnSeveralHostThreadsAtOnce)
{
    // Every save succeeds and every read sees one whole file, never a mix.
    PhoneSettings first = {7};
    // The file must exist before the threads start. A read without a file gives ring 1, which the
    // reader would count as bad.
    ASSERT_EQ(SavePhoneSettings(&first), 0);
    // The threads only count, and the main thread judges after the joins, so a failure is reported
    // once and not up to 200 times.
    std::atomic<int> failedSaves{0}, badReads{0};
    // The two ring values make texts of different length, so leftovers of the longer file behind
    // the shorter one would break the parse and show as the default 1.
    auto saver = [&](int32_t ring) {
        for (int i = 0; i < 200; ++i) {
            PhoneSettings settings = {ring};
            if (SavePhoneSettings(&settings) != 0)
                ++failedSaves;
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 200; ++i) {
            // Starts from 0, which is neither saved value, so a read that wrote nothing counts as
            // bad too.
            PhoneSettings settings = {0};
            GetPhoneSettings(&settings);
            if (settings.ring != 7 && settings.ring != 1234567)
                ++badReads;
        }
    };
    std::thread threads[] = {std::thread(saver, 7), std::thread(saver, 1234567), std::thread(reader)};
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    std::string content;
    ASSERT_TRUE(ReadFile(cfg, content));
    // Which saver finishes last is open, so either text is right, but it must be one of them
    // whole. No thread changes ringType, which stays at the 0 from the setup.
    EXPECT_TRUE(content == SavedText(7, 0) || content == SavedText(1234567, 0)) << content;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"voip1511.cfg"}));
}

// A module name without an extension yields no settings file: reading gives the defaults and
// saving returns -1.
TEST_F(SettingsTest, ModulePathWithoutExtension)
{
    // A file where a dot taken from the folder name would put the settings.
    ASSERT_EQ(mkdir((dir + "/plugins.d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/plugins.").c_str(), 0755), 0);
    // Taking the dot from the folder, "plugins.d/voip1511" and "plugins./voip1511" would both turn
    // into plugins.cfg. This file sits there with values that differ from the expected 1 and 2, so
    // a wrong read is noticed.
    WriteFile(dir + "/plugins.cfg", "{\"ring\": 5, \"customConf\": {\"ringType\": 4}}");
    // The last one: the separator right after the dot.
    const std::string modulePaths[] = {dir + "/plugins.d/voip1511", dir + "/voip1511", dir + "/plugins./voip1511"};
    for (const std::string& modulePath : modulePaths) {
        sim::SetModulePath(modulePath);
        // Taken anew in each round, after the path is set, so a file created by either call below
        // shows up as a difference.
        std::vector<std::string> before = Listing(dir);
        customConf.ringType = 2;
        PhoneSettings settings = {9};
        EXPECT_EQ(GetPhoneSettings(&settings), 0) << modulePath;
        EXPECT_EQ(settings.ring, 1) << modulePath;
        EXPECT_EQ(customConf.ringType.load(), 2u) << modulePath;
        EXPECT_EQ(SavePhoneSettings(&settings), -1) << modulePath;
        EXPECT_EQ(Listing(dir), before) << modulePath;
    }
    std::string content;
    // The listing compares only names; the content is read as well to show that no save went into
    // this file.
    ASSERT_TRUE(ReadFile(dir + "/plugins.cfg", content));
    EXPECT_EQ(content, "{\"ring\": 5, \"customConf\": {\"ringType\": 4}}");
}

// A directory holds the settings file's name, so the finished temporary file cannot take its place
// and the save has to report -1.
TEST_F(SettingsTest, SaveOverADirectoryFails)
{
    ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0);
    // Something inside the directory shows whether the save emptied or replaced it on the way.
    WriteFile(cfg + "/inside", "kept");
    PhoneSettings settings = {3};
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    struct stat info;
    ASSERT_EQ(stat(cfg.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    std::string content;
    ASSERT_TRUE(ReadFile(cfg + "/inside", content));
    EXPECT_EQ(content, "kept");
    // The listing has no .tmp entry: the temporary file is removed also when the last step, the
    // replacement, fails.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"voip1511.cfg", "voip1511.cfg/inside"}));
}

// Makes the save fail at its temporary file, once on opening and once on writing. The old settings
// file must come through both unchanged.
TEST_F(SettingsTest, FailedSaveLeavesTheOldFileWhole)
{
    const std::string old = SavedText(8, 2);
    const std::string temporary = cfg + ".tmp";
    struct Row {
        const char* name;
        bool (*prepare)(const std::string& temporary);
        bool temporaryStays; // our own obstacle, which the save must not remove
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in the row. A
    // directory under the temporary name cannot be opened for writing; the link can be opened, but
    // its target accepts no data.
    const Row rows[] = {
        {"temporary file cannot be created", [](const std::string& t) { return mkdir(t.c_str(), 0755) == 0; }, true},
        // Writes to /dev/full fail once the buffer is flushed.
        {"temporary file cannot be written", [](const std::string& t) { return symlink("/dev/full", t.c_str()) == 0; },
         false},
    };
    for (const Row& row : rows) {
        WriteFile(cfg, old);
        ASSERT_TRUE(row.prepare(temporary)) << row.name;
        // The new values 4 and -1 differ from the 2 and 8 on disk, so even a partly successful
        // save would change the text.
        customConf.ringType = 4;
        PhoneSettings settings = {-1};
        EXPECT_EQ(SavePhoneSettings(&settings), -1) << row.name;
        std::string content;
        ASSERT_TRUE(ReadFile(cfg, content));
        EXPECT_EQ(content, old) << row.name;
        std::error_code ignored;
        // symlink_status looks at the link itself and does not follow it to /dev/full, so the
        // check tells whether the entry in the folder is gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary, ignored)), row.temporaryStays) << row.name;
        // Clears the directory of the first row, without which the second row could not create its
        // link. For a link, only the link is removed and not its target.
        fs::remove_all(temporary, ignored);
    }
}

// A read sets the flag behind the capabilities word to 1, whether or not there is a settings file
// to read.
TEST_F(SettingsTest, ReadingRaisesTheByteBehindTheCapabilities)
{
    PhoneCapabilities* capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    ASSERT_NE(capabilities, nullptr);
    // Reaches the flag the way a holder of the capabilities pointer would, by stepping over the
    // record's size. volatile makes each check load the byte again.
    const volatile uint8_t* behind = reinterpret_cast<const volatile uint8_t*>(capabilities) + sizeof *capabilities;
    const char* modulePaths[] = {"", "no-extension"}; // "": the file below
    WriteFile(cfg, "{\"ring\": 2}");
    for (const char* modulePath : modulePaths) {
        // The empty entry keeps the fixture's path, where a file exists. The other one has no
        // extension, so the read finds no file name and still has to raise the flag.
        if (*modulePath)
            sim::SetModulePath(dir + "/" + modulePath);
        // Lowered in each round, or the second would pass on the 1 left by the first.
        capabilitiesStorage.settingsRead = 0;
        PhoneSettings settings = {0};
        GetPhoneSettings(&settings);
        EXPECT_EQ(*behind, 1) << modulePath;
    }
    // Raising the flag must not spill into the word in front of it.
    EXPECT_EQ(capabilities->word, 0u);
}

TEST_F(SettingsTest, ReadingAndSavingLeaveNoFileOpen)
{
    // Windows refuses to replace a file that is still open: after each call
    // the next save must go through.
    struct Row {
        const char* name;
        const char* content; // null: no file
        void (*call)();
    };
    // Each call takes another way through reading or saving. Null records are accepted and
    // answered with 0, and neither the broken text nor the missing file may leave a file open.
    const Row rows[] = {
        {"a read of a file", "{\"ring\": 4}",
         [] {
             PhoneSettings settings = {0};
             GetPhoneSettings(&settings);
         }},
        {"a read of a broken file", "{\"ring\": ",
         [] {
             PhoneSettings settings = {0};
             GetPhoneSettings(&settings);
         }},
        {"a read with no file", nullptr,
         [] {
             PhoneSettings settings = {0};
             GetPhoneSettings(&settings);
         }},
        // The save after it writes no byte order mark.
        {"a read of a file with a byte order mark", "\xEF\xBB\xBF{\"ring\": 4}",
         [] {
             PhoneSettings settings = {0};
             GetPhoneSettings(&settings);
         }},
        {"a read into no record", "{\"ring\": 4}", [] { EXPECT_EQ(GetPhoneSettings(nullptr), 0); }},
        {"a save of no record", "{}", [] { EXPECT_EQ(SavePhoneSettings(nullptr), 0); }},
        {"a save", "{}",
         [] {
             PhoneSettings settings = {6};
             SavePhoneSettings(&settings);
         }},
    };
    // Counts up from 101, so the text expected after each call can come only from the save of that
    // same round.
    int32_t ring = 100;
    for (const Row& row : rows) {
        remove(cfg.c_str());
        if (row.content)
            WriteFile(cfg, row.content);
        row.call();
        EXPECT_EQ(sim::OpenFileCount(), 0) << row.name;
        PhoneSettings next = {++ring};
        EXPECT_EQ(SavePhoneSettings(&next), 0) << row.name;
        std::string content;
        ASSERT_TRUE(ReadFile(cfg, content));
        // No row's file holds a ringType, so it is still the 0 from the setup.
        EXPECT_EQ(content, SavedText(ring, 0)) << row.name;
    }
}

TEST_F(SettingsTest, FilesOfEverySizeAroundTheReadSize)
{
    // The file is read in chunks of 4096 bytes; its last byte closes the
    // object, so a lost byte leaves text that does not parse.
    const std::string head = "{\"ring\": 5, \"customConf\": {\"ringType\": 3}, \"pad\": \"";
    const std::string end = "\"}";
    // The smallest size has an empty pad. The others lie on and beside one and two full chunks,
    // and the last, 12289, leaves a single byte for a fourth chunk.
    const size_t sizes[] = {head.size() + end.size(), 4095, 4096, 4097, 8191, 8192, 8193, 3 * 4096 + 1};
    for (size_t size : sizes) {
        // Head and end take 53 bytes, so a file of 4097 gets 4044 letters and its closing brace is
        // alone in the second chunk.
        WriteFile(cfg, head + std::string(size - head.size() - end.size(), 'x') + end);
        customConf.ringType = 0;
        PhoneSettings settings = {0};
        EXPECT_EQ(GetPhoneSettings(&settings), 0) << size;
        EXPECT_EQ(settings.ring, 5) << size << " bytes";
        EXPECT_EQ(customConf.ringType.load(), 3u) << size << " bytes";
    }
}

// Running out of memory during a read counts as an unreadable file: the call returns 0 with the
// defaults, and the file still has to be closed.
TEST_F(SettingsTest, ReadOutOfMemoryClosesTheFile)
{
    WriteFile(cfg, "{\"ring\": 5, \"pad\": \"" + std::string(6000, 'x') + "\"}");
    // The first allocation of that size is the copy of the file's first chunk.
    FailNextAllocationOnThisThread(4096);
    PhoneSettings settings = {0};
    EXPECT_EQ(GetPhoneSettings(&settings), 0);
    // No longer armed means the failure really struck. Disarming afterwards keeps one that did not
    // strike from hitting a later allocation of the test itself.
    EXPECT_FALSE(AllocationFailureArmed());
    DisarmAllocationFailure();
    EXPECT_EQ(settings.ring, 1); // the defaults
    EXPECT_EQ(sim::OpenFileCount(), 0);
    // Shows that the failed read left nothing behind that blocks the next save.
    PhoneSettings next = {8};
    EXPECT_EQ(SavePhoneSettings(&next), 0);
}

TEST_F(SettingsTest, SaveOutOfMemoryFailsAndKeepsTheFile)
{
    PhoneSettings first = {5};
    ASSERT_EQ(SavePhoneSettings(&first), 0);
    std::string before;
    ASSERT_TRUE(ReadFile(cfg, before));
    // The record below is a plain local and allocates nothing, so the failure strikes inside the
    // save.
    FailNextAllocationOnThisThread();
    PhoneSettings second = {9};
    EXPECT_EQ(SavePhoneSettings(&second), -1);
    EXPECT_FALSE(AllocationFailureArmed());
    DisarmAllocationFailure();
    std::string after;
    ASSERT_TRUE(ReadFile(cfg, after));
    // The save gave up before replacing anything: the old text is whole, and no temporary file
    // remains.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(cfg + ".tmp"));
}

} // namespace
