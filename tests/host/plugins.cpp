// The plug-in loader: the search path, finding a class by its file or its
// alias, load errors, and the properties text read from the module file.
#include <elf.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support.hpp"

namespace fs = std::filesystem;

namespace {

// Must stay the same as the text in the section of named.cpp.
const char *const properties = "{\"named\" : \"yes\"}";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector, not
// an error.
std::vector<char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A directory of plug-ins of its own, searched alone while it lives.
class PluginDir {
public:
    PluginDir()
    {
        std::string pattern = (fs::temp_directory_path() / "hostplugins-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a directory for plug-ins");
        // The canonical path has no symbolic links, so the tests can compare it with the paths the
        // loader reports.
        path_ = fs::canonical(pattern).string();
        pello::set_plugin_path({path_});
    }
    ~PluginDir()
    {
        // Goes back to an empty setting, not to the one before. Where two of these live at once,
        // the later one has replaced the path of the earlier, and the test must set it again.
        pello::set_plugin_path({});
        std::error_code ec;
        // The error_code form does not throw on a file system error, which a destructor must not
        // let out.
        fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::vector<char> &bytes) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The test plug-in names its class after its file, so a copy under a new name gives a new
    // class. The tests use different names, because a class once found is returned again without
    // loading.
    void copy(const char *from, const std::string &name) const { write(name, read_file(from)); }

private:
    std::string path_;
};

// The test plug-in's ELF headers, read here with <elf.h> to break them on purpose.
struct Elf {
    // Each Elf reads its own copy, so the damage of one case does not reach the next. The
    // references handed out below point into these bytes and end when the vector is resized.
    std::vector<char> bytes = read_file(HOST_TEST_PLUGIN);
    Elf64_Ehdr &header() { return *reinterpret_cast<Elf64_Ehdr *>(bytes.data()); }
    Elf64_Shdr &section(size_t i) { return reinterpret_cast<Elf64_Shdr *>(bytes.data() + header().e_shoff)[i]; }
    Elf64_Shdr &named(const char *name)
    {
        // Section names are offsets into the string table that e_shstrndx points to, so this
        // lookup works only while that table and the header are still intact.
        const char *names = bytes.data() + section(header().e_shstrndx).sh_offset;
        for (size_t i = 0; i < header().e_shnum; ++i)
            if (std::strcmp(names + section(i).sh_name, name) == 0)
                return section(i);
        // Throwing keeps a case from passing with nothing broken.
        throw std::runtime_error(std::string("no section ") + name + " in the test plug-in");
    }
};

}  // namespace

TEST(Plugins, AClassIsFoundByItsFileName)
{
    PluginDir dir;
    dir.copy(HOST_TEST_PLUGIN, "hostplugA.so");
    std::string error;
    t_class *c = pello::find_class("hostplugA", &error);
    ASSERT_NE(c, nullptr) << error;
    pello::ClassInfo info = pello::class_info(c);
    EXPECT_EQ(info.name, "hostplugA");
    EXPECT_EQ(info.aliases, std::vector<std::string>{"hostplugA_alias"});
    EXPECT_EQ(info.module_path, dir.file("hostplugA.so"));
    EXPECT_EQ(info.properties, properties);
    // Its boxes work, and it is not loaded a second time.
    Events events;
    TestBox box("hostplugA");
    ASSERT_TRUE(box.send("bang"));
    ASSERT_EQ(events.of(pello::Event::Kind::post).size(), 1u);
    EXPECT_EQ(events.of(pello::Event::Kind::post)[0].text, "bang from hostplugA");
    EXPECT_EQ(pello::find_class("hostplugA"), c);
    EXPECT_TRUE(events.of(pello::Event::Kind::error).empty());
}

TEST(Plugins, AnAliasIsFoundBeforeItsPluginIsLoaded)
{
    PluginDir dir;
    dir.copy(HOST_TEST_PLUGIN, "hostplugB.so");
    std::string error;
    // No file is named after the alias, and the plug-in tells of it only in ext_main, so the
    // loader has to load the file to find it.
    t_class *c = pello::find_class("hostplugB_alias", &error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(pello::class_info(c).name, "hostplugB");
    EXPECT_EQ(pello::find_class("hostplugB"), c);
}

TEST(Plugins, TheFirstDirectoryThatHasTheFileWins)
{
    PluginDir first, second;
    first.copy(HOST_TEST_PLUGIN, "hostplugC.so");
    second.copy(HOST_TEST_PLUGIN, "hostplugC.so");
    // The reverse of the order in which the directories were made, so the result can come only
    // from the order of this list.
    pello::set_plugin_path({second.path(), first.path()});
    t_class *c = pello::find_class("hostplugC");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pello::class_info(c).module_path, second.file("hostplugC.so"));
}

TEST(Plugins, AMissingClassSaysWhereItLooked)
{
    PluginDir dir;
    std::string error;
    EXPECT_EQ(pello::find_class("hostnowhere", &error), nullptr);
    EXPECT_EQ(error, "hostnowhere: no such class (looked in " + dir.path() + ")");
    // A name that leads out of the directory and an empty name find no class either.
    EXPECT_EQ(pello::find_class("../hostnowhere", &error), nullptr);
    EXPECT_EQ(pello::find_class("", &error), nullptr);
}

TEST(Plugins, LoadErrorsNameTheFileAndTheReason)
{
    PluginDir dir;
    // 200 letters x lack the ELF magic, so the dynamic loader refuses the file. The other plug-in
    // does load, but has no entry point.
    dir.write("hostbroken.so", std::vector<char>(200, 'x'));
    dir.copy(HOST_TEST_NOENTRY, "hostnoentry.so");
    std::string error;
    EXPECT_EQ(pello::find_class("hostbroken", &error), nullptr);
    EXPECT_EQ(error, dir.file("hostbroken.so") + ": invalid ELF header");
    EXPECT_EQ(pello::find_class("hostnoentry", &error), nullptr);
    EXPECT_EQ(error.rfind(dir.file("hostnoentry.so") + ": no ext_main", 0), 0u) << error;
    // Looking for an alias tries every file and says which would not load.
    EXPECT_EQ(pello::find_class("hostunknown", &error), nullptr);
    EXPECT_NE(error.find("; " + dir.file("hostbroken.so") + ": invalid ELF header"), std::string::npos) << error;
}

TEST(Plugins, TheSearchPathComesFromTheCallThenTheEnvironmentThenTheBuild)
{
    // Both the path set by call and the variable must be cleared before the built-in directories
    // show.
    pello::set_plugin_path({});
    unsetenv("PELLO_PATH");
    std::vector<std::string> path = pello::plugin_path();
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], HOST_TEST_DEFAULT_PLUGIN_DIR);
    EXPECT_TRUE(path[1].ends_with("/lib/pello/plugins")) << path[1];
    // Empty parts are dropped: "/one::/two:" splits into four parts, of which two remain.
    setenv("PELLO_PATH", "/one::/two:", 1);
    EXPECT_EQ(pello::plugin_path(), (std::vector<std::string>{"/one", "/two"}));
    // The variable is still set here, so this shows that the call goes before it.
    pello::set_plugin_path({"/three"});
    EXPECT_EQ(pello::plugin_path(), std::vector<std::string>{"/three"});
    pello::set_plugin_path({});
    unsetenv("PELLO_PATH");
}

TEST(Plugins, MalformedSectionHeadersGiveNoPropertiesAndNoCrash)
{
    // The loader needs only the program headers, so these files still load;
    // only the section headers that lead to the properties are broken.
    struct Case {
        const char *name;
        std::function<void(Elf &)> breakit;
    };
    const Case cases[] = {
        {"shoff_past_end", [](Elf &e) { e.header().e_shoff = e.bytes.size() + 4096; }},
        {"shoff_overflows", [](Elf &e) { e.header().e_shoff = UINT64_MAX - 8; }},
        {"shentsize_wrong", [](Elf &e) { e.header().e_shentsize = 12; }},
        {"shstrndx_too_big", [](Elf &e) { e.header().e_shstrndx = static_cast<Elf64_Half>(e.header().e_shnum + 3); }},
        {"shnum_from_section0", [](Elf &e) {
             // When e_shnum is 0, ELF keeps the real count in sh_size of section 0. Here that
             // claims 2^40 headers of 64 bytes each, far more than the file holds.
             e.section(0).sh_size = uint64_t(1) << 40;
             e.header().e_shnum = 0;
         }},
        {"names_past_end", [](Elf &e) { e.section(e.header().e_shstrndx).sh_offset = e.bytes.size(); }},
        {"names_too_long", [](Elf &e) { e.section(e.header().e_shstrndx).sh_size = UINT64_MAX; }},
        {"name_offset_too_big", [](Elf &e) { e.named("VQ3OBJECTPROPERTIES").sh_name = 0x7fffffff; }},
        {"data_past_end", [](Elf &e) { e.named("VQ3OBJECTPROPERTIES").sh_offset = e.bytes.size(); }},
        {"data_overflows", [](Elf &e) {
             // 16 + (UINT64_MAX - 8) wraps round to 7, so a check that simply adds offset and size
             // would take the data to lie inside the file.
             e.named("VQ3OBJECTPROPERTIES").sh_offset = 16;
             e.named("VQ3OBJECTPROPERTIES").sh_size = UINT64_MAX - 8;
         }},
        {"data_is_nobits", [](Elf &e) { e.named("VQ3OBJECTPROPERTIES").sh_type = SHT_NOBITS; }},
        {"table_cut_short", [](Elf &e) {
             // The linker puts the section headers last: cut the file in their middle.
             ASSERT_EQ(e.header().e_shoff + e.header().e_shnum * sizeof(Elf64_Shdr), e.bytes.size());
             // Leaves two whole headers and 7 bytes of the third, while e_shnum still promises
             // them all.
             e.bytes.resize(e.header().e_shoff + sizeof(Elf64_Shdr) * 2 + 7);
         }},
    };
    PluginDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Elf elf;
        ASSERT_EQ(elf.header().e_ident[EI_CLASS], ELFCLASS64);
        c.breakit(elf);
        // A name of its own for each case makes find_class load the broken file, not return a
        // class from an earlier round.
        std::string name = std::string("hostelf_") + c.name;
        dir.write(name + ".so", elf.bytes);
        std::string error;
        t_class *cls = pello::find_class(name, &error);
        // The class must still be found: damage to the section headers costs the properties text
        // and nothing else.
        ASSERT_NE(cls, nullptr) << error;
        EXPECT_EQ(pello::class_info(cls).properties, "");
    }
}
