// Dictionaries: keys in the order first added, each holding atoms or a
// dictionary of its own; and the registry of named dictionaries shared by
// the whole process.
//
// Appending under a key that is present replaces its value where it
// stands. A dictionary appended into another belongs to it from then on
// and goes when its parent goes.
//
// A registered dictionary is shared: dictobj_findregistered_retain counts a
// reference and dictobj_release gives it back. When its owner frees it, its
// name goes at once; the dictionary itself goes when the last reference
// has been released.
#include <algorithm>

#include "internal.hpp"

using namespace pello::detail;

namespace pello::detail {

Dictionary::~Dictionary()
{
    for (Entry &e : entries)
        delete e.child;
}

t_dictionary *handle(Dictionary *d) { return reinterpret_cast<t_dictionary *>(&d->ob); }

Dictionary *find_dictionary(t_dictionary *d)
{
    return find<Dictionary>(reinterpret_cast<t_object *>(d), Record::Kind::dictionary);
}

Dictionary *new_dictionary()
{
    auto *d = new Dictionary;
    add_object(&d->ob, d);
    return d;
}

namespace {

// Takes a dictionary and everything inside it out of the object table.
void forget(Dictionary *d)
{
    host().objects.erase(&d->ob);
    for (Dictionary::Entry &e : d->entries)
        if (e.child)
            forget(e.child);
}

void destroy(Dictionary *d)
{
    forget(d);
    delete d;
}

Dictionary::Entry *entry(Dictionary *d, t_symbol *key)
{
    auto it = d->index.find(key);
    return it == d->index.end() ? nullptr : &d->entries[it->second];
}

// The entry for a key, emptied of what it held, at its place or at the end.
Dictionary::Entry &slot(Dictionary *d, t_symbol *key)
{
    if (Dictionary::Entry *e = entry(d, key)) {
        if (e->child) {
            destroy(e->child);
            e->child = nullptr;
        }
        e->atoms.clear();
        return *e;
    }
    d->index.emplace(key, d->entries.size());
    d->entries.push_back(Dictionary::Entry{key, {}, nullptr});
    return d->entries.back();
}

Dictionary *usable(t_dictionary *d, t_symbol *key)
{
    return key ? find_dictionary(d) : nullptr;
}

const std::vector<t_atom> *atoms_of(t_dictionary *d, t_symbol *key)
{
    Dictionary *dict = usable(d, key);
    const Dictionary::Entry *e = dict ? entry(dict, key) : nullptr;
    return e && !e->child ? &e->atoms : nullptr;
}

// The key's value when it is one number, int or float; else null.
const t_atom *one_number(t_dictionary *d, t_symbol *key)
{
    const std::vector<t_atom> *atoms = atoms_of(d, key);
    if (!atoms || atoms->size() != 1 || ((*atoms)[0].type != ATOM_LONG && (*atoms)[0].type != ATOM_FLOAT))
        return nullptr;
    return &(*atoms)[0];
}

}  // namespace

const Dictionary::Entry *dictionary_entry(Dictionary *d, t_symbol *key) { return entry(d, key); }

Dictionary *copy_dictionary(const Dictionary &d)
{
    Dictionary *out = new_dictionary();
    out->entries.reserve(d.entries.size());
    out->index = d.index;
    for (const Dictionary::Entry &e : d.entries) {
        Dictionary::Entry copy{e.key, e.atoms, nullptr};
        if (e.child) {
            copy.child = copy_dictionary(*e.child);
            copy.child->parent = out;
        }
        out->entries.push_back(std::move(copy));
    }
    return out;
}

void free_dictionary(Dictionary *d)
{
    if (d->parent)
        return;  // it belongs to the dictionary it was appended into
    Host &h = host();
    if (d->registered) {
        h.registry.erase(d->registered);
        d->registered = nullptr;
    }
    if (d->retains > 0) {
        d->owner_freed = true;  // the last dictobj_release frees it
        return;
    }
    destroy(d);
}

}  // namespace pello::detail

t_dictionary *dictionary_new(void) { return handle(new_dictionary()); }

long dictionary_hasentry(t_dictionary *d, t_symbol *key)
{
    Dictionary *dict = usable(d, key);
    return dict && entry(dict, key) ? 1 : 0;
}

t_result dictionary_getsym(t_dictionary *d, t_symbol *key, t_symbol **value)
{
    const std::vector<t_atom> *atoms = atoms_of(d, key);
    if (!value)
        return RESULT_INVALID_PTR;
    if (!atoms || atoms->size() != 1 || (*atoms)[0].type != ATOM_SYM)
        return RESULT_NOT_FOUND;
    *value = atom_getsym(&(*atoms)[0]);
    return RESULT_OK;
}

t_result dictionary_getlong(t_dictionary *d, t_symbol *key, t_atom_long *value)
{
    const t_atom *number = one_number(d, key);
    if (!value)
        return RESULT_INVALID_PTR;
    if (!number)
        return RESULT_NOT_FOUND;
    *value = atom_getlong(number);
    return RESULT_OK;
}

t_result dictionary_getfloat(t_dictionary *d, t_symbol *key, double *value)
{
    const t_atom *number = one_number(d, key);
    if (!value)
        return RESULT_INVALID_PTR;
    if (!number)
        return RESULT_NOT_FOUND;
    *value = atom_getfloat(number);
    return RESULT_OK;
}

t_result dictionary_getatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av)
{
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    // The dictionary's own array: it stays valid until the key changes.
    auto *atoms = const_cast<std::vector<t_atom> *>(atoms_of(d, key));
    if (!atoms)
        return RESULT_NOT_FOUND;
    *ac = static_cast<long>(atoms->size());
    *av = atoms->empty() ? nullptr : atoms->data();
    return RESULT_OK;
}

t_result dictionary_getdictionary(t_dictionary *d, t_symbol *key, t_dictionary **value)
{
    Dictionary *dict = usable(d, key);
    if (!value)
        return RESULT_INVALID_PTR;
    const Dictionary::Entry *e = dict ? entry(dict, key) : nullptr;
    if (!e || !e->child)
        return RESULT_NOT_FOUND;
    *value = handle(e->child);
    return RESULT_OK;
}

t_result dictionary_appendatoms(t_dictionary *d, t_symbol *key, long ac, const t_atom *av)
{
    Dictionary *dict = usable(d, key);
    if (!dict || ac < 0 || (ac > 0 && !av))
        return RESULT_INVALID_PTR;
    std::vector<t_atom> value(av, av + ac);  // before the slot: av may be this key's own array
    slot(dict, key).atoms = std::move(value);
    return RESULT_OK;
}

t_result dictionary_appendatom(t_dictionary *d, t_symbol *key, const t_atom *value)
{
    if (!value)
        return RESULT_INVALID_PTR;
    return dictionary_appendatoms(d, key, 1, value);
}

t_result dictionary_appendlong(t_dictionary *d, t_symbol *key, t_atom_long value)
{
    t_atom a{};
    atom_setlong(&a, value);
    return dictionary_appendatoms(d, key, 1, &a);
}

t_result dictionary_appendfloat(t_dictionary *d, t_symbol *key, double value)
{
    t_atom a{};
    atom_setfloat(&a, value);
    return dictionary_appendatoms(d, key, 1, &a);
}

t_result dictionary_appendsym(t_dictionary *d, t_symbol *key, t_symbol *value)
{
    t_atom a{};
    atom_setsym(&a, value);
    return dictionary_appendatoms(d, key, 1, &a);
}

t_result dictionary_appenddictionary(t_dictionary *d, t_symbol *key, t_dictionary *value)
{
    Dictionary *dict = usable(d, key);
    Dictionary *child = find_dictionary(value);
    if (!dict || !child)
        return RESULT_INVALID_PTR;
    // Only a free-standing dictionary can move in, and never into itself or
    // into one of its own descendants.
    if (child->parent || child->registered || child->retains > 0)
        return RESULT_BAD_ARGUMENT;
    for (Dictionary *p = dict; p; p = p->parent)
        if (p == child)
            return RESULT_BAD_ARGUMENT;
    Dictionary::Entry &e = slot(dict, key);
    e.child = child;
    child->parent = dict;
    return RESULT_OK;
}

// ---- the registry --------------------------------------------------------------

t_result dictobj_register(t_dictionary *d, t_symbol *name)
{
    Dictionary *dict = find_dictionary(d);
    if (!dict || !name || name == host().common.sym_nothing)
        return RESULT_INVALID_PTR;
    if (dict->parent)
        return RESULT_BAD_ARGUMENT;
    Host &h = host();
    auto it = h.registry.find(name);
    if (it != h.registry.end() && it->second != dict)
        return RESULT_GENERIC;  // the name is taken
    if (dict->registered && dict->registered != name)
        h.registry.erase(dict->registered);
    h.registry[name] = dict;
    dict->registered = name;
    return RESULT_OK;
}

t_dictionary *dictobj_findregistered_retain(t_symbol *name)
{
    Host &h = host();
    auto it = h.registry.find(name);
    if (it == h.registry.end())
        return nullptr;
    ++it->second->retains;
    return handle(it->second);
}

t_result dictobj_release(t_dictionary *d)
{
    Dictionary *dict = find_dictionary(d);
    if (!dict)
        return RESULT_INVALID_PTR;
    if (dict->retains <= 0)
        return RESULT_GENERIC;  // released more often than retained
    if (--dict->retains == 0 && dict->owner_freed)
        destroy(dict);
    return RESULT_OK;
}

namespace pello {

PELLO_EXPORT std::vector<t_symbol *> dictionary_keys(t_dictionary *d)
{
    std::vector<t_symbol *> keys;
    if (Dictionary *dict = find_dictionary(d))
        for (const Dictionary::Entry &e : dict->entries)
            keys.push_back(e.key);
    return keys;
}

}  // namespace pello
