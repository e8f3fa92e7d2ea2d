// Symbols: interned once, compared by identity, and the host's table of
// the symbols it uses itself.
#include "internal.hpp"

namespace pello::detail {

t_symbol *Host::intern(std::string_view text)
{
    // A name ends at its first NUL, as the C side reads it.
    text = text.substr(0, text.find('\0'));
    auto it = symbols.find(text);
    if (it != symbols.end())
        return &it->second;
    // Nodes of an unordered_map never move, so the key's text and the
    // symbol stay where they are for the life of the process.
    auto [pos, inserted] = symbols.emplace(std::string(text), t_symbol{nullptr, nullptr});
    pos->second.name = pos->first.c_str();
    return &pos->second;
}

Host::Host()
{
    t_common_symbols &c = common;
    c.sym_nothing = intern("");
    c.sym_bang = intern("bang");
    c.sym_int = intern("int");
    c.sym_float = intern("float");
    c.sym_list = intern("list");
    c.sym_set = intern("set");
    c.sym_anything = intern("anything");
    c.sym_long = intern("long");
    c.sym_float32 = intern("float32");
    c.sym_float64 = intern("float64");
    c.sym_atom = intern("atom");
    c.sym_symbol = intern("symbol");
    c.sym_char = intern("char");
    c.sym_box = intern("box");
    c.sym_modified = intern("modified");
    c.sym_dictionary = intern("dictionary");
    c.sym_methods = intern("methods");
    c.sym_bgcolor = intern("bgcolor");
    c.sym_textcolor = intern("textcolor");
    c.sym_color = intern("color");
    c.sym_rgba = intern("rgba");
    c.sym_default = intern("default");
    c.sym_label = intern("label");
    c.sym_style = intern("style");
    c.sym_order = intern("order");
    c.sym_category = intern("category");
    c.sym_save = intern("save");
    c.sym_paint = intern("paint");
    c.sym_basic = intern("basic");
    c.sym_enumvals = intern("enumvals");
    c.sym_invisible = intern("invisible");
    c.sym_obsolete = intern("obsolete");
    c.sym_undocumented = intern("undocumented");
    c.sym_introduced = intern("introduced");
    c.sym_legacydefault = intern("legacydefault");
    c.sym_legacydefaults = intern("legacydefaults");
    c.sym_patching_rect = intern("patching_rect");
    c.sym_fontname = intern("fontname");
    c.sym_fontsize = intern("fontsize");
    sym_attr_modified = intern("attr_modified");
    sym_preset = intern("_preset");
    sym_notify = intern("notify");
}

}  // namespace pello::detail

using pello::detail::host;

t_symbol *gensym(const char *text)
{
    return host().intern(text ? std::string_view(text) : std::string_view());
}

t_symbol *gensym_tr(const char *text) { return gensym(text); }

const char *str_tr(const char *text) { return text; }

t_common_symbols *common_symbols_gettable(void) { return &host().common; }
