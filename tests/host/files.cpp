// Whole files: write_file makes a fresh temporary, never opens what is
// there, and leaves the old file and nothing else when anything fails.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;


}  // namespace

// Under the target's temporary name, and at the target itself, whatever is
// there already is never written through: the file beside or behind it
// keeps its bytes, and the target becomes a plain file of its own.
TEST(WriteFile, WritesNothingThatIsThereAlready)
{
    TempDir dir{"hostfiles"}, elsewhere{"hostfiles"};
    std::string victim = elsewhere.file("victim.txt");
    struct Case {
        const char *what;
        void (*make)(const std::string &victim, const std::string &target);
    } cases[] = {
        {"a hard link named TARGET.part",
         [](const std::string &v, const std::string &t) { ASSERT_EQ(link(v.c_str(), (t + ".part").c_str()), 0); }},
        {"a symbolic link named TARGET.part",
         [](const std::string &v, const std::string &t) { ASSERT_EQ(symlink(v.c_str(), (t + ".part").c_str()), 0); }},
        {"the target a symbolic link",
         [](const std::string &v, const std::string &t) { ASSERT_EQ(symlink(v.c_str(), t.c_str()), 0); }},
        {"the target a hard link",
         [](const std::string &v, const std::string &t) { ASSERT_EQ(link(v.c_str(), t.c_str()), 0); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(victim, "keep me");
        std::string target = dir.file(("t" + std::to_string(n++) + ".txt").c_str());
        c.make(victim, target);
        std::string error;
        ASSERT_TRUE(pello::write_file(target, "new bytes", &error)) << error;
        EXPECT_EQ(read(victim), "keep me");
        EXPECT_EQ(read(target), "new bytes");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    }
    // Only what the cases made: no temporary is left.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"t0.txt", "t0.txt.part", "t1.txt", "t1.txt.part", "t2.txt", "t3.txt"}));
}

// While it is filled the temporary is a new file of one link beside the
// target, named TARGET.XXXXXX.part, which a library may write through its
// descriptor, seeking back as a sound file's header does.
TEST(WriteFile, TheTemporaryIsNewAndTakesADescriptor)
{
    TempDir dir{"hostfiles"};
    std::string target = dir.file("s.wav");
    write(target, "old");
    std::string error;
    bool filled = pello::write_file(
        target,
        [&](pello::FileWriter &file, std::string *) {
            std::vector<std::string> names = dir.names();
            EXPECT_EQ(names.size(), 2u);
            std::string temp = names[0] == "s.wav" ? names[1] : names[0];
            EXPECT_EQ(temp.size(), std::string("s.wav.XXXXXX.part").size()) << temp;
            EXPECT_TRUE(temp.starts_with("s.wav.") && temp.ends_with(".part")) << temp;
            EXPECT_TRUE(pello::temporary_file_name(temp));
            struct stat st;
            EXPECT_EQ(fstat(file.descriptor(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_TRUE(file.write("....body"));
            EXPECT_EQ(pwrite(file.descriptor(), "head", 4, 0), 4);
            return true;
        },
        &error);
    ASSERT_TRUE(filled) << error;
    EXPECT_EQ(read(target), "headbody");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.wav"});
}

// A target whose name is within a temporary's extra twelve bytes of the
// directory's limit on a name is still written through a temporary beside
// it, whose name is the target's cut to fit (never inside a UTF-8
// character). A name over the limit cannot be written and leaves nothing.
TEST(WriteFile, ANameNearTheLimitIsWrittenThroughAShorterTemporary)
{
    TempDir dir{"hostfiles"};
    if (pathconf(dir.path.c_str(), _PC_NAME_MAX) != 255)
        GTEST_SKIP() << "the directory's limit on a name is not 255";
    const std::string e_acute = "\xC3\xA9";
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char *what;
        std::string name;
        std::string prefix;  // the temporary's name before its six characters
    } cases[] = {
        {"243 bytes: the whole name fits", std::string(239, 'a') + ".txt", std::string(239, 'a') + ".txt."},
        {"244 bytes", std::string(240, 'b') + ".txt", std::string(240, 'b') + ".tx."},
        {"255 bytes, the limit", std::string(251, 'c') + ".txt", std::string(243, 'c') + "."},
        // "xy" and 126 two-byte letters: the cut at 243 bytes would split
        // the 121st, so the temporary keeps 120 of them.
        {"a UTF-8 name of 254 bytes", "xy" + repeat(e_acute, 126), "xy" + repeat(e_acute, 120) + "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = (dir.path / c.name).string();
        write(target, "old");
        std::string error, temp;
        bool written = pello::write_file(
            target,
            [&](pello::FileWriter &file, std::string *) {
                for (const std::string &n : dir.names())
                    if (n != c.name)
                        temp = n;
                return file.write("new");
            },
            &error);
        ASSERT_TRUE(written) << error;
        EXPECT_EQ(temp.size(), c.prefix.size() + 6 + 5) << temp;
        EXPECT_TRUE(temp.starts_with(c.prefix) && temp.ends_with(".part")) << temp;
        EXPECT_TRUE(pello::temporary_file_name(temp));
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(dir.names(), std::vector<std::string>{c.name});
        fs::remove(target);
    }
    std::string too_long = (dir.path / std::string(256, 'd')).string(), error;
    EXPECT_FALSE(pello::write_file(too_long, "new", &error));
    EXPECT_EQ(error.rfind(too_long + ": cannot write: ", 0), 0u) << error;
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// However the filling fails, the old file stays as it was and the
// temporary goes; the reason is the filler's, or the system's.
TEST(WriteFile, AFailureLeavesTheOldFileAndNoOther)
{
    TempDir dir{"hostfiles"};
    std::string target = dir.file("p.json");
    write(target, "the old file");
    std::string error;

    EXPECT_FALSE(pello::write_file(
        target,
        [](pello::FileWriter &file, std::string *why) {
            file.write("half");
            *why = "gave up half way";
            return false;
        },
        &error));
    EXPECT_EQ(error, "gave up half way");
    EXPECT_EQ(read(target), "the old file");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"});

    EXPECT_THROW(pello::write_file(
                     target,
                     [](pello::FileWriter &file, std::string *) -> bool {
                         file.write("half");
                         throw std::runtime_error("thrown half way");
                     },
                     &error),
                 std::runtime_error);
    EXPECT_EQ(read(target), "the old file");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"});

    // A write the system refuses part of the way: the file-size limit, with
    // its signal ignored, makes write() fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = pello::write_file(target, std::string(10000, 'x'), &error);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, target + ": cannot write: File too large");
    EXPECT_EQ(read(target), "the old file");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.json"});
}

// The new file has the mode of the one it replaces; a file new to the
// directory gets what the umask allows, not the temporary's 0600.
TEST(WriteFile, KeepsTheModeOfTheFileItReplaces)
{
    TempDir dir{"hostfiles"};
    std::string kept = dir.file("kept.txt"), fresh = dir.file("fresh.txt");
    write(kept, "old");
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    mode_t mask = umask(022);
    EXPECT_TRUE(pello::write_file(kept, "new"));
    EXPECT_TRUE(pello::write_file(fresh, "new"));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(WriteFile, TemporaryNamesEndInPart)
{
    struct Case {
        const char *name;
        bool temporary;
    } cases[] = {
        {"x.wav.Ab3dE9.part", true},
        {"x.part", true},
        {"x.PART", true},
        {".part", true},
        {"part", false},
        {"x.parts", false},
        {"x.par", false},
        {"x.partx", false},
        {"", false},
        {"xpart", false},
        {"x.Part", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pello::temporary_file_name(c.name), c.temporary) << c.name;
}
