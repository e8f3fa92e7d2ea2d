// A driver for the fuzz targets that prints what each input did to the
// box, for tools/compare.py to set side by side between two builds:
//   bank-dump-NAME DIR|FILE...
// Each file (a directory's in name order) is one input. It prints a line
// "input NAME", then a line for everything the object sends from its
// outlets and, as each box is freed, its whole record: every field of
// every section, the coefficient list, the display settings and the mouse
// state, doubles in hexadecimal so that no digit is lost.
//
// It is linked with a fuzz target's source and the object's library of
// the build under comparison, and hears the object by standing in for a
// few of the host's C functions (ELF interposition): the outlets' makers
// and senders, and jbox_free, which the box calls as it goes. Each hands
// over to the host's own function, so the target runs as it always does.
// It reads the record through the revision's own tavlin.h, so it builds
// against any revision whose record has the fields it names.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tavlin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

template <typename F>
F next_definition(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "bank-dump: the host has no %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(f);
}

// Outlets are numbered in the order they were made, over the whole run
// (an outlet's memory may be used again for a later one).
std::map<const t_outlet *, long> &outlet_numbers()
{
    static std::map<const t_outlet *, long> numbers;
    return numbers;
}

t_outlet *numbered(t_outlet *o)
{
    static long made = 0;
    outlet_numbers()[o] = made++;
    return o;
}

long number_of(const t_outlet *o)
{
    auto it = outlet_numbers().find(o);
    return it == outlet_numbers().end() ? -1 : it->second;
}

void print_atom(const t_atom &a)
{
    switch (a.type) {
    case ATOM_LONG:
        std::printf(" l%lld", static_cast<long long>(a.w.w_long));
        break;
    case ATOM_FLOAT:
        std::printf(" f%a", a.w.w_float);
        break;
    case ATOM_SYM:
        std::printf(" s'%s'", a.w.w_sym ? a.w.w_sym->name : "(null)");
        break;
    default:
        std::printf(" t%d", static_cast<int>(a.type));
        break;
    }
}

void print_atoms(const char *label, const t_atom *a, long n)
{
    std::printf("  %s", label);
    for (long i = 0; i < n; ++i)
        print_atom(a[i]);
    std::printf("\n");
}

void print_doubles(const char *label, const double *v, long n)
{
    std::printf("  %s", label);
    for (long i = 0; i < n; ++i)
        std::printf(" %a", v[i]);
    std::printf("\n");
}

void print_rgba(const char *label, const t_rgba &c)
{
    std::printf("  %s %a %a %a %a\n", label, c.red, c.green, c.blue, c.alpha);
}

long section_index(const t_tavlin *x, const t_filtersection *s) { return s ? static_cast<long>(s - x->bank) : -1; }

void print_section(const t_tavlin *x, long i)
{
    const t_filtersection &s = x->bank[i];
    std::printf("  section %ld mode %d gainmode %d analog %d displaydot %d group %d handle %d %d %d %d\n", i, s.mode,
                s.gainmode, s.analog, s.displaydot, s.group, s.handle.left, s.handle.top, s.handle.right,
                s.handle.bottom);
    std::printf("   freq %a/%a q %a/%a gain %a/%a bandwidth %a\n", s.freq, s.freqratio, s.q, s.qratio, s.gain,
                s.gainratio, s.bandwidth);
    std::printf("   omega %a alpha %a cosw %a\n", s.omega, s.alpha, s.cosw);
    std::printf("   limits %a %a %a %a %a %a\n", s.amplow, s.amphigh, s.freqlow, s.freqhigh, s.qlow, s.qhigh);
    print_atoms(" constraints", s.fconstrain, 2);
    print_atoms(" ", s.aconstrain, 2);
    print_atoms(" ", s.qconstrain, 2);
    std::printf("   coefficients %a %a %a %a %a\n", s.a0, s.a1, s.a2, s.b1, s.b2);
}

void print_record(const t_tavlin *x)
{
    std::printf("box samplerate %a omegascale %a inletcell %d\n", x->samplerate, x->omegascale, x->inletcell);
    std::printf("  display autoout %d numdisplay %d dbdisplay %d logfreq %d logamp %d phasespect %d fullspect %d "
                "flat %d\n",
                x->autoout, x->numdisplay, x->dbdisplay, x->logfreq, x->logamp, x->phasespect, x->fullspect,
                x->display_flat);
    std::printf("  range %a %a domain %a %a\n", x->range[0], x->range[1], x->domain[0], x->domain[1]);
    print_doubles("logmarkers", x->logmarkers, std::clamp<long>(x->logmarkercount, 0, TAVLIN_MARKERS));
    print_doubles("linmarkers", x->linmarkers, std::clamp<long>(x->linmarkercount, 0, TAVLIN_MARKERS));
    print_rgba("bgcolor", x->bgcolor);
    print_rgba("curvecolor", x->curvecolor);
    print_rgba("markercolor", x->markercolor);
    print_rgba("textcolor", x->textcolor);
    print_rgba("hcurvecolor", x->hcurvecolor);
    std::printf("  scales %d %d %d readout %d %d %d %d\n", x->xscale, x->xoffset, x->yscale, x->hzx, x->qx, x->dbx,
                x->labelright);
    std::printf("  mouse %a %a state %d consumed %d lastpress %ld hdrag %d origin %a %a anchored %d grab %a %a "
                "hover %d edge %d\n",
                x->hscale, x->vscale, x->dragstate, x->pressconsumed, x->lastpress, x->hdrag, x->dragorigin.x,
                x->dragorigin.y, x->anchored, x->grabdx, x->grabybase, x->hovergroup, x->edgegroup);
    std::printf("  bank nfilters %d current %d selected %d focus %ld activegroup %d nextgroup %d editindex %d\n",
                x->nfilters, x->current, x->selected, section_index(x, x->focus), x->activegroup, x->nextgroup,
                x->editindex);
    std::printf("  zorder");
    for (int32_t z : x->zorder)
        std::printf(" %d", z);
    std::printf("\n");
    for (long i = 0; i < TAVLIN_SECTIONS; ++i)
        print_section(x, i);
    print_atoms("coefflist", x->coefflist, TAVLIN_COEFFS);
    std::printf("  highorder active %d count %d\n", x->hoactive, x->hocount);
    print_doubles("hocoefs", x->hocoefs, TAVLIN_HOCOEFS);
    std::fflush(stdout);
}

std::vector<uint8_t> read_input(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", file.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// ---- the host's functions the driver stands in for ----------------------------

extern "C" {

t_outlet *listout(t_object *x)
{
    static auto host = next_definition<t_outlet *(*)(t_object *)>("listout");
    return numbered(host(x));
}

t_outlet *floatout(t_object *x)
{
    static auto host = next_definition<t_outlet *(*)(t_object *)>("floatout");
    return numbered(host(x));
}

t_outlet *intout(t_object *x)
{
    static auto host = next_definition<t_outlet *(*)(t_object *)>("intout");
    return numbered(host(x));
}

void outlet_list(t_outlet *o, t_symbol *s, short ac, t_atom *av)
{
    static auto host = next_definition<void (*)(t_outlet *, t_symbol *, short, t_atom *)>("outlet_list");
    std::printf("out %ld %s", number_of(o), s ? s->name : "(null)");
    for (short i = 0; av && i < ac; ++i)
        print_atom(av[i]);
    std::printf("\n");
    host(o, s, ac, av);
}

void outlet_float(t_outlet *o, double v)
{
    static auto host = next_definition<void (*)(t_outlet *, double)>("outlet_float");
    std::printf("out %ld float %a\n", number_of(o), v);
    host(o, v);
}

void outlet_int(t_outlet *o, t_atom_long v)
{
    static auto host = next_definition<void (*)(t_outlet *, t_atom_long)>("outlet_int");
    std::printf("out %ld int %lld\n", number_of(o), static_cast<long long>(v));
    host(o, v);
}

// Only the object calls this, with the box at the head of its record.
void jbox_free(t_box *b)
{
    static auto host = next_definition<void (*)(t_box *)>("jbox_free");
    print_record(reinterpret_cast<const t_tavlin *>(b));
    host(b);
}

}  // extern "C"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR|FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    namespace fs = std::filesystem;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const fs::directory_entry &e : fs::directory_iterator(argv[i], ec))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const fs::path &file : files) {
            std::vector<uint8_t> input = read_input(file);
            std::printf("input %s\n", file.filename().c_str());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
    }
    return 0;
}
