/*
 * Turns text into atoms, registers small test classes, and owns the boxes and scratch directories
 * of the tests. A test class is built once and kept in a map by name; plain_new looks the box's
 * name up there, so such a class must be registered before a TestBox asks for it. TestBox then
 * hands messages and attribute values, written as text, to the host. Unreadable text and failed
 * attribute calls are recorded as test failures and the test goes on, while a class, box or
 * directory that cannot be made throws.
 */
#include "support.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <map>
#include <stdexcept>

std::vector<t_atom> atoms(std::string_view line)
{
    std::vector<t_atom> out;
    std::string error;
    if (!pello::parse_atoms(line, out, &error))
        ADD_FAILURE() << "cannot read \"" << line << "\": " << error;
    return out;
}

std::string text(std::span<const t_atom> a) { return pello::format_atoms(a); }

Events::Events()
{
    pello::set_event_sink([this](const pello::Event &e) { all.push_back(e); });
}

// The sink holds this recorder's address, so it has to be removed before the recorder is gone.
Events::~Events() { pello::set_event_sink(nullptr); }

std::vector<pello::Event> Events::of(pello::Event::Kind kind) const
{
    std::vector<pello::Event> out;
    for (const pello::Event &e : all)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

namespace {
std::map<std::string, t_class *> &classes()
{
    // Built on first use, so it exists whatever the order in which the test files' static objects
    // are set up.
    static std::map<std::string, t_class *> registered;
    return registered;
}
}  // namespace

t_class *test_class(const char *name, long size, void (*define)(t_class *c), long flags, method destructor)
{
    auto it = classes().find(name);
    // A repeated name gets the first class back; the size, flags and methods passed this time are
    // ignored.
    if (it != classes().end())
        return it->second;
    t_class *c = class_new(name, to_method(&plain_new), destructor, size, nullptr, ARG_MESSAGE, 0);
    if (!c)
        throw std::runtime_error(std::string("class_new failed for ") + name);
    class_setflags(c, flags);
    if (define)
        define(c);
    class_register(gensym("box"), c);
    classes()[name] = c;
    return c;
}

void *plain_new(t_symbol *name, long, t_atom *)
{
    auto it = classes().find(name->name);
    return it == classes().end() ? nullptr : object_alloc(it->second);
}

TestBox::TestBox(const char *classname, std::string_view args)
{
    std::string error;
    x_ = pello::new_box(classname, atoms(args), &error);
    // The destructor does not run after a throw here, and with x_ null there is no box to free.
    if (!x_)
        throw std::runtime_error(std::string("cannot make ") + classname + ": " + error);
}

TestBox::~TestBox() { pello::free_box(x_); }

bool TestBox::send(std::string_view line, long inlet, std::string *error) const
{
    std::vector<t_atom> a = atoms(line);
    if (a.empty() || a[0].type != ATOM_SYM) {
        ADD_FAILURE() << "a message needs a selector: " << line;
        return false;
    }
    t_symbol *selector = a[0].w.w_sym;
    a.erase(a.begin());
    return pello::send(x_, inlet, selector, a, error);
}

std::vector<t_atom> TestBox::get(const char *attr) const
{
    auto v = pello::attr_get(x_, gensym(attr));
    if (!v)
        ADD_FAILURE() << "no value for " << attr;
    return v ? *v : std::vector<t_atom>{};
}

bool TestBox::set(const char *attr, std::string_view values) const
{
    std::string error;
    bool ok = pello::attr_set(x_, gensym(attr), atoms(values), &error);
    if (!ok)
        ADD_FAILURE() << error;
    return ok;
}

TempDir::TempDir(const char *prefix)
{
    // A name nobody has taken: create_directory makes it only when it is
    // not there already.
    static std::random_device seed;
    // A name already taken makes create_directory return false, and the next try draws another
    // number.
    for (int tries = 0; tries < 100; ++tries) {
        path = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(seed()));
        if (std::filesystem::create_directory(path))
            return;
    }
    throw std::runtime_error("no scratch directory could be made");
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is reported there instead of thrown, as an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path))
        out.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string &path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}
