// What the files of the host commands share: the readers of a command's
// arguments, and each command of the table, by the file it is in. Not for
// use outside the commands: the runner sees runner.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runner.hpp"

namespace tavlin_run::command_parts {

// ---- reading arguments (commands.cpp) -----------------------------------------

std::string quoted(std::string_view text);
// What the host refused while a line was done, printed as a console shows
// it: the script reads on. A page's typed request that the host refuses is
// answered with the same error instead.
void print_refusal(Session &s, const Error &e, t_object *box);
void expect_count(const std::vector<t_atom> &args, std::size_t least, std::size_t most, std::string_view usage);
double number_arg(const t_atom &a, std::string_view what);
t_atom_long int_arg(const t_atom &a, std::string_view what);
t_symbol *symbol_arg(const t_atom &a, std::string_view what);
// The class a command names, or that of the current box.
t_class *class_arg(Session &s, const std::vector<t_atom> &args, std::string_view usage);

// ---- audio and cords (commands_audio.cpp) -------------------------------------

void cmd_samplerate(Session &s, std::string_view rest);
void cmd_dsp(Session &s, std::string_view rest);
void cmd_vectorsize(Session &s, std::string_view rest);
void cmd_connect(Session &s, std::string_view rest);
void cmd_disconnect(Session &s, std::string_view rest);
void cmd_render(Session &s, std::string_view rest);
void cmd_at(Session &s, std::string_view rest);

// ---- files, presets and stored values (commands_files.cpp) --------------------

void cmd_save(Session &s, std::string_view rest);
void cmd_open(Session &s, std::string_view rest);
void cmd_import(Session &s, std::string_view rest);
void cmd_export(Session &s, std::string_view rest);
void cmd_preset(Session &s, std::string_view rest);
void cmd_getvalueof(Session &s, std::string_view rest);
void cmd_setvalueof(Session &s, std::string_view rest);
void cmd_dict(Session &s, std::string_view rest);

// ---- the mouse and keys (commands_input.cpp) ----------------------------------

void cmd_mousemove(Session &s, std::string_view rest);
void cmd_mouseenter(Session &s, std::string_view rest);
void cmd_mouseleave(Session &s, std::string_view rest);
void cmd_mousedown(Session &s, std::string_view rest);
void cmd_mousedrag(Session &s, std::string_view rest);
void cmd_mouseup(Session &s, std::string_view rest);
void cmd_mousewheel(Session &s, std::string_view rest);
void cmd_key(Session &s, std::string_view rest);

}  // namespace tavlin_run::command_parts
