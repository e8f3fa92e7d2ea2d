// What the host's tests share: atoms from text, an event recorder, and
// small classes defined by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pello/host.hpp"

// Atoms from the host's text form; a line that does not parse fails the test.
std::vector<t_atom> atoms(std::string_view text);
std::string text(std::span<const t_atom> atoms);

// Records the host's events while it lives.
struct Events {
    Events();
    ~Events();
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;

    std::vector<pello::Event> of(pello::Event::Kind kind) const;
    std::vector<pello::Event> all;
};

// Registers a test class once per process (classes live as long as the
// host) with a constructor that only allocates. `define` adds the methods
// and attributes.
t_class *test_class(const char *name, long size, void (*define)(t_class *c), long flags = 0,
                    method destructor = nullptr);
// The constructor test_class uses: an instance of the class registered
// under the name it is called with.
void *plain_new(t_symbol *name, long ac, t_atom *av);

// A box made for a test and freed after it.
class TestBox {
public:
    explicit TestBox(const char *classname, std::string_view args = "");
    ~TestBox();
    TestBox(const TestBox &) = delete;
    TestBox &operator=(const TestBox &) = delete;
    t_object *ob() const { return x_; }
    template <class T>
    T *as() const { return reinterpret_cast<T *>(x_); }
    // A message in text form: the first word is the selector.
    bool send(std::string_view line, long inlet = 0, std::string *error = nullptr) const;
    std::vector<t_atom> get(const char *attr) const;
    bool set(const char *attr, std::string_view values) const;

private:
    t_object *x_;
};

// A directory of the test's own, named from `prefix`, removed with all it
// holds when the test ends.
struct TempDir {
    explicit TempDir(const char *prefix = "hosttest");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const char *name) const { return (path / name).string(); }
    std::vector<std::string> names() const;  // what it holds, sorted
    std::filesystem::path path;
};
// A whole file's bytes, and a file written whole (for the tests' inputs).
std::string read(const std::string &path);
void write(const std::string &path, std::string_view content);

template <class F>
method to_method(F *f)
{
    return reinterpret_cast<method>(f);
}
