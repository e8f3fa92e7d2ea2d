// A plug-in for the loader's tests. It registers one class named after its
// own file, so that each copy of it under another name is another class,
// with the alias NAME_alias; and it carries an object-properties text.
#include <dlfcn.h>

#include <string>

#include "pello/pello.h"

// The host reads this section from the file, not from memory.
__attribute__((section("VQ3OBJECTPROPERTIES"), used)) static const char properties[] = "{\"named\" : \"yes\"}";

namespace {

struct t_named {
    t_object ob;
};

t_class *named_class;

void *named_new(t_symbol *, long, t_atom *) { return object_alloc(named_class); }

void named_bang(t_object *x) { object_post(x, "bang from %s", class_nameget(named_class)->name); }

std::string own_stem()
{
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void *>(&named_new), &info) && info.dli_fname)
        path = info.dli_fname;
    size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind(".so");
    return dot == std::string::npos ? file : file.substr(0, dot);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    std::string name = own_stem();
    named_class = class_new(name.c_str(), reinterpret_cast<method>(&named_new), nullptr, sizeof(t_named), nullptr,
                            ARG_MESSAGE, 0);
    class_addmethod(named_class, reinterpret_cast<method>(&named_bang), "bang", ARG_NONE, 0);
    class_register(gensym("box"), named_class);
    class_alias(named_class, gensym((name + "_alias").c_str()));
}
