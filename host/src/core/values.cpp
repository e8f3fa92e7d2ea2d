// Stored values: a box hands out its state as one list of atoms and takes
// such a list back, through its class's "getvalueof" and "setvalueof".
#include "internal.hpp"

using namespace pello::detail;

namespace {

using GetValue = t_result (*)(t_object *, long *, t_atom **);
using SetValue = t_result (*)(t_object *, long, t_atom *);

method value_method(t_object *box, const char *name, std::string *error)
{
    Instance *inst = find_instance(box);
    if (!inst) {
        fail(error, "not a box");
        return nullptr;
    }
    method fn = private_method(inst->cls, host().intern(name));
    if (!fn)
        fail(error, std::string(inst->cls->name->name) + ": the class has no " + name);
    return fn;
}

}  // namespace

namespace pello {

PELLO_EXPORT std::optional<std::vector<t_atom>> getvalueof(t_object *box, std::string *error)
{
    method fn = value_method(box, "getvalueof", error);
    if (!fn)
        return std::nullopt;
    // The class allocates the list with sysmem_newptr and the caller frees it.
    long ac = 0;
    t_atom *av = nullptr;
    t_result r = reinterpret_cast<GetValue>(fn)(box, &ac, &av);
    std::vector<t_atom> value;
    if (r == RESULT_OK && av && ac > 0)
        value.assign(av, av + ac);
    sysmem_freeptr(av);
    if (r != RESULT_OK) {
        fail(error, std::string(object_classname(box)->name) + ": getvalueof failed (" + std::to_string(r) + ")");
        return std::nullopt;
    }
    return value;
}

PELLO_EXPORT bool setvalueof(t_object *box, std::span<const t_atom> value, std::string *error)
{
    method fn = value_method(box, "setvalueof", error);
    if (!fn)
        return false;
    AtomBuffer buf(value);
    t_result r = reinterpret_cast<SetValue>(fn)(box, buf.size(), buf.data());
    if (r != RESULT_OK)
        return fail(error, std::string(object_classname(box)->name) + ": setvalueof failed (" + std::to_string(r) + ")");
    return true;
}

}  // namespace pello
