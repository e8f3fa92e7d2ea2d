// Classes, their methods and named tables, registration and aliases.
#include "internal.hpp"

using namespace pello::detail;

namespace pello::detail {

bool valid_class(t_class *c)
{
    if (!c)
        return false;
    for (const auto &owned : host().classes)
        if (owned.get() == c)
            return true;
    return false;
}

const Method *find_method(t_class *c, t_symbol *name)
{
    if (!c)
        return nullptr;
    auto it = c->method_index.find(name);
    return it == c->method_index.end() ? nullptr : &c->methods[it->second];
}

method private_method(t_class *c, t_symbol *name)
{
    const Method *m = find_method(c, name);
    return m && m->form == ARG_PRIVATE ? m->fn : nullptr;
}

t_symbol *class_name(t_class *c) { return c->name; }
bool class_is_box(t_class *c) { return c->box; }
long class_flags(t_class *c) { return c->flags; }
Module *class_module(t_class *c) { return c->module; }
const std::vector<t_symbol *> &class_aliases(t_class *c) { return c->aliases; }

}  // namespace pello::detail

t_class *class_new(const char *name, method constructor, method destructor, long size,
                   method menufun, short form, ...)
{
    (void)menufun;  // this host has no menus
    (void)form;     // the constructor always gets the name, the count and the atoms
    if (!name || !*name || !constructor || size < static_cast<long>(sizeof(t_object))) {
        report(pello::Event::Kind::error, nullptr,
               std::string("class_new: cannot make class ") + (name ? name : "(null)"));
        return nullptr;
    }
    Host &h = host();
    auto c = std::make_unique<t_class>();
    c->name = h.intern(name);
    c->constructor = constructor;
    c->destructor = destructor;
    c->size = size;
    c->module = h.loading;
    h.classes.push_back(std::move(c));
    return h.classes.back().get();
}

long class_getflags(t_class *c) { return valid_class(c) ? c->flags : 0; }

void class_setflags(t_class *c, long flags)
{
    if (valid_class(c))
        c->flags = flags;
}

t_result class_addmethod(t_class *c, method m, const char *name, short form, long end)
{
    (void)end;
    if (!valid_class(c) || !m || !name || !*name)
        return RESULT_INVALID_PTR;
    switch (form) {
    case ARG_NONE:
    case ARG_LONG:
    case ARG_FLOAT:
    case ARG_SYM:
    case ARG_DEFLONG:
    case ARG_MESSAGE:
    case ARG_PRIVATE:
        break;
    default:
        return RESULT_BAD_ARGUMENT;
    }
    Host &h = host();
    t_symbol *s = h.intern(name);
    auto it = c->method_index.find(s);
    if (it != c->method_index.end()) {
        // A second addition replaces the handler where the first one stood,
        // and keeps the entry with its marks.
        Method &old = c->methods[it->second];
        old.fn = m;
        old.form = form;
        return RESULT_OK;
    }
    auto entry = std::make_unique<MethodEntry>();
    entry->name = s;
    MethodEntry *e = entry.get();
    add_object(&e->ob, e);
    h.class_records.push_back(std::move(entry));
    c->method_index.emplace(s, c->methods.size());
    c->methods.push_back(Method{s, m, form, e});
    hashtab_store(&c->method_table, s, &e->ob);
    return RESULT_OK;
}

t_hashtab *class_extra_lookup(t_class *c, t_symbol *name)
{
    if (!valid_class(c) || !name)
        return nullptr;
    if (name == host().common.sym_methods)
        return &c->method_table;
    auto it = c->extras.find(name);
    return it == c->extras.end() ? nullptr : it->second;
}

t_result class_extra_store(t_class *c, t_symbol *name, t_hashtab *table)
{
    if (!valid_class(c) || !name || !table)
        return RESULT_INVALID_PTR;
    if (name == host().common.sym_methods)
        return RESULT_BAD_ARGUMENT;  // the host keeps that one itself
    c->extras[name] = table;
    return RESULT_OK;
}

t_result class_register(t_symbol *name_space, t_class *c)
{
    (void)name_space;  // every class lives in the one "box" name space here
    if (!valid_class(c))
        return RESULT_INVALID_PTR;
    auto [it, inserted] = host().class_names.emplace(c->name, c);
    if (!inserted && it->second != c) {
        report(pello::Event::Kind::error, nullptr,
               std::string("class_register: ") + c->name->name + " is already registered");
        return RESULT_GENERIC;
    }
    return RESULT_OK;
}

t_result class_alias(t_class *c, t_symbol *alias)
{
    if (!valid_class(c) || !alias)
        return RESULT_INVALID_PTR;
    auto [it, inserted] = host().class_names.emplace(alias, c);
    if (!inserted) {
        if (it->second == c)
            return RESULT_OK;
        report(pello::Event::Kind::error, nullptr,
               std::string("class_alias: ") + alias->name + " already names another class");
        return RESULT_GENERIC;
    }
    c->aliases.push_back(alias);
    return RESULT_OK;
}

t_symbol *class_nameget(t_class *c) { return valid_class(c) ? c->name : host().common.sym_nothing; }

t_hashtab *hashtab_new(long slots)
{
    (void)slots;  // the table grows as it needs
    Host &h = host();
    h.hashtabs.push_back(std::make_unique<t_hashtab>());
    return h.hashtabs.back().get();
}

t_result hashtab_store(t_hashtab *t, t_symbol *key, void *value)
{
    if (!t || !key)
        return RESULT_INVALID_PTR;
    auto it = t->index.find(key);
    if (it != t->index.end()) {
        t->entries[it->second].second = value;
    } else {
        t->index.emplace(key, t->entries.size());
        t->entries.emplace_back(key, value);
    }
    return RESULT_OK;
}

t_result hashtab_lookup(t_hashtab *t, t_symbol *key, void **value)
{
    if (!t || !key || !value)
        return RESULT_INVALID_PTR;
    auto it = t->index.find(key);
    if (it == t->index.end()) {
        *value = nullptr;
        return RESULT_NOT_FOUND;
    }
    *value = t->entries[it->second].second;
    return RESULT_OK;
}

namespace pello {

PELLO_EXPORT std::vector<MethodInfo> class_methods(t_class *c)
{
    std::vector<MethodInfo> out;
    if (!valid_class(c))
        return out;
    for (const Method &m : c->methods) {
        MethodInfo info{m.name->name, m.form, {}};
        for (const SubAttr &s : m.entry->attrs)
            if (subattr_flag(&s))
                info.marks.emplace_back(s.name->name);
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace pello
