// tavlin-run: options, the help text, and reading scripts line by line.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "runner.hpp"
#if defined(TAVLIN_SERVE)
#include <memory>

#include "../serve/files.hpp"
#include "../serve/serve.hpp"
#endif

namespace tavlin_run {
namespace {

constexpr const char *usage_line =
    "usage: tavlin-run [--path DIR]... [--trace] [--json] [--serve[=PORT]] [--bind ADDRESS] [SCRIPT...]";

// The list of commands is built from the table that commands() returns, so a command added there
// shows up in the help without a change here.
void print_help()
{
    std::cout << usage_line << "\n"
              << "Runs SCRIPT files (or standard input, also as '-') against boxes made through\n"
              << "the stand-in host, and prints what the boxes do, one event a line.\n"
              << "  --path DIR  search DIR for plug-ins (repeatable; else PELLO_PATH, else the\n"
              << "              build's own plug-in directory)\n"
              << "  --trace     also print notify, redraw, attr disabled/touched, cursor\n"
              << "  --json      print events as JSON objects, one a line\n"
              << "  --serve[=PORT]  after the scripts, serve the session to pages in the browser\n"
              << "              at the address printed (PORT 0 or none: a free port) until\n"
              << "              interrupted; no script means no standard input\n"
              << "  --bind ADDRESS  listen on ADDRESS instead of 127.0.0.1 (the token is\n"
              << "              still needed)\n"
              << "Script lines: 'MESSAGE' goes to inlet 0 of the current box, 'N: MESSAGE' to\n"
              << "inlet N ('bang', '0.5', '1 2 3', 'freq 1000.', '5: list 100 1 0.7'); a line\n"
              << "starting with '#' is a comment. Before any :new a default tavlin~ box is made.\n"
              << "Commands:\n";
    for (const Command &c : commands()) {
        std::string head = ":" + std::string(c.name);
        if (!c.args.empty())
            head += " " + std::string(c.args);
        // Pads the head to a column of 25: one of 16 characters gets 9 blanks. A head of 25 or
        // more gets a single blank, so that it does not run into its help text.
        if (head.size() < 25)
            head.resize(25, ' ');
        else
            head += ' ';
        std::cout << "  " << head << c.help << "\n";
    }
    std::cout << "Output: out N int|float|list VALUES, error TEXT, warning TEXT, and replies to\n"
              << "commands; '[K] ' before each line while more than one box is alive.\n"
              << "Exit status: 0 done, 1 script error (FILE:LINE: on standard error), 2 bad usage.\n";
}

// std::exit does not destroy the caller's local objects, so this is called only before main makes
// the Session.
[[noreturn]] void usage_error(const std::string &what)
{
    std::cerr << "tavlin-run: " << what << "\n" << usage_line << "\n";
    std::exit(2);
}

// --help only sets the flag and parsing goes on, so "--help --bogus" still ends as a usage error
// with status 2.
Options parse_options(int argc, char **argv, bool &help)
{
    Options o;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // After "--" each argument is a script, even one that starts with a dash. A lone "-"
        // counts as a file too, which run_file reads as standard input. The test for empty guards
        // arg[0].
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.emplace_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--path") {
            // The next argument is taken whatever it looks like: "--path --json" searches a
            // directory named "--json". Stepping i past it keeps it from being read again as an
            // option.
            if (i + 1 >= argc)
                usage_error("--path needs a directory");
            o.path.emplace_back(argv[++i]);
            o.path_given = true;
        } else if (arg == "--serve") {
            // The port is left as it was, so "--serve=8080 --serve" still asks for 8080.
            o.serve = true;
        } else if (arg.starts_with("--serve=")) {
            std::string_view port = arg.substr(8);
            int value = 0;
            auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            // from_chars stops at the first character that is no digit, so "80x" is caught by end
            // falling short of the text's end, while "70000" parses and is caught by the range.
            if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
                usage_error("--serve=PORT needs a port number from 0 to 65535");
            o.serve = true;
            o.port = value;
        } else if (arg == "--bind") {
            if (i + 1 >= argc)
                usage_error("--bind needs an address");
            o.bind = argv[++i];
            o.bind_given = true;
        } else if (arg.starts_with("--bind=")) {
            o.bind = arg.substr(7);
            o.bind_given = true;
        } else if (arg.starts_with("--path=")) {
            o.path.emplace_back(arg.substr(7));
            o.path_given = true;
        } else {
            usage_error("unknown option " + std::string(arg));
        }
    }
    return o;
}

// Runs one script; false after a script error. Read from a terminal, the
// script goes on after an error (the error still counts for the exit
// status), since stopping would end the session over a typo.
bool run_stream(Session &s, std::istream &in, const std::string &name, bool interactive)
{
    bool ok = true;
    std::string line;
    for (long number = 1;; ++number) {
        // Prompts go to standard error, which leaves standard output to the events alone. Flushing
        // first puts the previous line's output ahead of the new prompt.
        if (interactive) {
            std::cout.flush();
            std::cerr << "> " << std::flush;
        }
        if (!std::getline(in, line))
            break;
        try {
            run_line(s, line);
        } catch (const Error &e) {
            std::cout.flush();
            // Told against the script's line; one about a place of its own
            // names it after.
            std::cerr << Error{e.located(), name, number}.located() << "\n";
            ok = false;
            if (!interactive)
                return false;
        }
    }
    if (interactive)
        std::cerr << "\n";
    // getline fails both at the end of the input and on a read error; only the latter sets bad().
    // The error carries no line number, so it is told against the file as a whole.
    if (in.bad()) {
        std::cout.flush();
        std::cerr << Error{std::string("cannot read: ") + std::strerror(errno), name}.located() << "\n";
        return false;
    }
    return ok;
}

bool stdin_is_terminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool run_file(Session &s, const std::string &file)
{
    if (file == "-")
        return run_stream(s, std::cin, "<stdin>", stdin_is_terminal());
    std::ifstream in(file);
    if (!in) {
        std::cout.flush();
        std::cerr << Error{std::string("cannot open: ") + std::strerror(errno), file}.located() << "\n";
        return false;
    }
    // A named file is read as not interactive even when the runner itself sits at a terminal, so
    // its first error ends it.
    return run_stream(s, in, file, false);
}

}  // namespace
}  // namespace tavlin_run

// Options are settled first, then the host is set up, the scripts run in order, and serving comes
// last. The result is 1 for a failed script or unwritable output, otherwise the server's status or
// 0; usage errors leave through usage_error with 2.
int main(int argc, char **argv)
{
    using namespace tavlin_run;
#if defined(_WIN32)
    // Lines end in "\n" alone, as on every other system, so that what the
    // runner prints is the same text everywhere. Scripts are still read in
    // text mode, which takes "\r\n" too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool help = false;
    Options options = parse_options(argc, argv, help);
    if (help) {
        print_help();
        return 0;
    }
#if !defined(TAVLIN_SERVE)
    if (options.serve || options.bind_given)
        usage_error("--serve is not available on this system");
#endif
    if (options.bind_given && !options.serve)
        usage_error("--bind is for --serve");
    // Served, the session is the page's: it reads no script from standard
    // input unless told to with "-".
    if (options.files.empty() && !options.serve)
        options.files.emplace_back("-");
    if (options.path_given)
        pello::set_plugin_path(options.path);
    // The rate until a script changes it: ":dsp" without a number starts audio at whatever rate
    // the host holds, which is this one if nothing has set another.
    pello::set_samplerate(44100);

    bool ok = true;
    int status = 0;
    {
        // One session for all the scripts: boxes made by one are there for
        // the next.
        Session session(options);
#if defined(TAVLIN_SERVE)
        // The pages' console starts with what the scripts printed.
        std::unique_ptr<tavlin_serve::Hub> hub;
        // hub is declared after session and so destroyed before it: the session it was given
        // outlives it.
        if (options.serve)
            hub = std::make_unique<tavlin_serve::Hub>(session, tavlin_serve::starting_directory());
#endif
        // The assignment inside the condition is meant: the first script that fails leaves ok
        // false, and the ones after it are not run. With no files, as when only serving, ok stays
        // true.
        for (const std::string &file : options.files)
            if (!(ok = run_file(session, file)))
                break;
#if defined(TAVLIN_SERVE)
        // After a failed script nothing is served, and the exit status is 1.
        if (ok && hub)
            status = tavlin_serve::serve(session, *hub, options);
#endif
    }
    // Output may still sit in the buffer, and a full disk may show only when it is written out, so
    // the stream is tested after the flush.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "tavlin-run: cannot write standard output\n";
        return 1;
    }
    return ok ? status : 1;
}
