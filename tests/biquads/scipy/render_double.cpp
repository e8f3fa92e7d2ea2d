// A tavlin~ box's cascade rendered through biquads~ in double precision,
// with no file in between, for the comparison with scipy.signal.sosfilt:
//   biquads_render_double SCRIPT IN OUT RATE CHANNELS
// SCRIPT holds messages for the tavlin~ box, one a line in the host's text
// form (lines starting with '#' or ':' are passed over). IN holds CHANNELS
// channels of raw doubles, one channel after the other; OUT gets what
// biquads~ CHANNELS sends, the same way. Both plug-ins are loaded from the
// build, the tavlin~ box's left outlet is connected to biquads~'s left
// inlet, and the host's double render runs at RATE. Prints, as a JSON array,
// the last coefficient list the tavlin~ box sent, which is the one the
// render played (audio starting makes the box redesign at RATE and send).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pello/host.hpp"

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "biquads_render_double: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: biquads_render_double SCRIPT IN OUT RATE CHANNELS\n");
        return 2;
    }
    double rate = std::atof(argv[4]);
    int channels = std::atoi(argv[5]);
    std::string error;

    std::vector<t_atom> last_list;
    t_object *tavlin = nullptr;
    pello::set_event_sink([&](const pello::Event &e) {
        if (e.kind == pello::Event::Kind::outlet && e.box == tavlin && e.outlet == 0)
            last_list = e.atoms;
        if (e.kind == pello::Event::Kind::error)
            std::fprintf(stderr, "error: %s\n", e.text.c_str());
    });
    tavlin = pello::new_box("tavlin~", {}, &error);
    if (!tavlin)
        return fail(error);
    std::vector<t_atom> args{pello::long_atom(channels)};
    t_object *filter = pello::new_box("biquads~", args, &error);
    if (!filter)
        return fail(error);
    if (!pello::connect(tavlin, 0, filter, 0, &error))
        return fail(error);

    std::ifstream script(argv[1]);
    if (!script)
        return fail(std::string(argv[1]) + ": cannot read");
    std::string line;
    while (std::getline(script, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ':')
            continue;
        std::vector<t_atom> a;
        if (!pello::parse_atoms(line, a, &error) || a.empty() || a[0].type != ATOM_SYM)
            return fail(std::string(argv[1]) + ": " + line);
        t_symbol *selector = a[0].w.w_sym;
        a.erase(a.begin());
        if (!pello::send(tavlin, 0, selector, a, &error))
            return fail(std::string(argv[1]) + ": " + line + ": " + error);
    }

    std::ifstream in(argv[2], std::ios::binary);
    std::vector<double> all;
    double v;
    while (in.read(reinterpret_cast<char *>(&v), sizeof v))
        all.push_back(v);
    if (channels < 1 || all.empty() || all.size() % (size_t)channels)
        return fail(std::string(argv[2]) + ": not " + argv[5] + " channels of doubles");
    size_t frames = all.size() / (size_t)channels;
    std::vector<std::vector<double>> ins;
    for (int c = 0; c < channels; ++c)
        ins.emplace_back(all.begin() + (long)(c * frames), all.begin() + (long)((c + 1) * frames));

    std::optional<std::vector<std::vector<double>>> outs = pello::render(filter, rate, ins, &error);
    if (!outs)
        return fail(error);
    std::ofstream out(argv[3], std::ios::binary);
    for (const std::vector<double> &channel : *outs)
        out.write(reinterpret_cast<const char *>(channel.data()), (std::streamsize)(channel.size() * sizeof(double)));
    if (!out.flush())
        return fail(std::string(argv[3]) + ": cannot write");

    std::printf("[");
    for (size_t i = 0; i < last_list.size(); ++i)
        std::printf("%s%.17g", i ? ", " : "", atom_getfloat(&last_list[i]));
    std::printf("]\n");
    pello::free_box(filter);
    pello::free_box(tavlin);
    return 0;
}
