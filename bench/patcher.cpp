// Loading at scale: a dictionary of many keys from JSON text (what `:dict`
// reads), of the usual kind and with a rare one last, and patcher files of
// many tavlin~ boxes opened and freed again.
// Each reports the time per key or box, so the three sizes show whether it
// grows in proportion; the big-O line is the fit over them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box.hpp"

namespace {

namespace fs = std::filesystem;

// With `rare`, the last key is written with a \u escape, which only the
// full JSON parser reads: the text is then read twice, first as far as
// that key by the direct reader, then whole by the parser.
std::string keys_json(long n, bool rare)
{
    std::string json = "{";
    for (long i = 0; i < n; ++i)
        json += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": [" + std::to_string(i) + ", 0.5]";
    return json + (rare ? ", \"\\u00e9\": 0}" : "}");
}

void read_keys(benchmark::State &state, bool rare)
{
    const long n = state.range(0);
    const std::string json = keys_json(n, rare);
    for (auto _ : state) {
        std::string error;
        t_dictionary *d = pello::dictionary_from_json(json, "bench", &error);
        if (!d) {
            state.SkipWithError(error.c_str());
            break;
        }
        freeobject(reinterpret_cast<t_object *>(d));
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes"] = static_cast<double>(json.size());
}

void BM_DictionaryKeys(benchmark::State &state) { read_keys(state, false); }
BENCHMARK(BM_DictionaryKeys)->ArgName("keys")->RangeMultiplier(10)->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_DictionaryKeysRare(benchmark::State &state) { read_keys(state, true); }
BENCHMARK(BM_DictionaryKeysRare)->ArgName("keys")->RangeMultiplier(10)->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

std::string read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written as every file of ours is, through a fresh temporary renamed
// over the last run's.
fs::path write(const fs::path &path, const std::string &text)
{
    std::string error;
    if (!pello::write_file(path.string(), text, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    return path;
}

// A patcher of n boxes, each what a tavlin~ box saves: with its 24
// sections (some 2.3 KB of text a box, so that the file cap of 64 MiB comes
// before 10^5 of them), or, `bare`, with only its rectangle.
fs::path patcher_of(long n, bool bare)
{
    fs::path path = fs::temp_directory_path() / ("tavlin-bench-" + std::to_string(getpid()) + ".json");
    if (bare) {
        std::string all = "{\"version\": 1, \"boxes\": [";
        for (long i = 0; i < n; ++i)
            all += std::string(i ? "," : "") +
                   "\n {\"class\": \"tavlin~\", \"dictionary\": {\"patching_rect\": [0.0, 0.0, 256.0, 128.0]}}";
        return write(path, all + "]}\n");
    }
    t_tavlin *x = bench::new_box(TAVLIN_SECTIONS);
    t_object *one[] = {&x->box.ob};
    std::string error;
    bool saved = pello::save_patcher(path.string(), one, &error);
    pello::free_box(&x->box.ob);
    if (!saved) {
        std::fprintf(stderr, "cannot save: %s\n", error.c_str());
        return {};
    }
    // The saved box is everything between the list's brackets.
    std::string text = read(path);
    const std::string open = "\"boxes\": [", close = "\n  ]";
    size_t first = text.find(open) + open.size();
    std::string box = text.substr(first, text.rfind(close) - first);
    std::string all = text.substr(0, first);
    for (long i = 0; i < n; ++i)
        all += i ? "," + box : box;
    all += text.substr(text.rfind(close));
    return write(path, all);
}

void BM_OpenPatcher(benchmark::State &state)
{
    bench::register_class();
    const long n = state.range(0);
    fs::path path = patcher_of(n, state.range(1) == 0);
    for (auto _ : state) {
        std::string error;
        auto boxes = pello::open_patcher(path.string(), {}, &error);
        state.PauseTiming();
        if (!boxes || static_cast<long>(boxes->size()) != n) {
            state.ResumeTiming();
            state.SkipWithError(boxes ? "not every box was made" : error.c_str());
            break;
        }
        pello::free_boxes(*boxes);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    fs::remove(path);
}
BENCHMARK(BM_OpenPatcher)->ArgNames({"boxes", "sections"})
    ->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})->Args({1000, 24})->Args({10000, 24})
    ->Unit(benchmark::kMillisecond);

// Freeing them all again, in the order they were made, as closing a
// patcher does. (One by one, each box costs a look through every symbol,
// and after BM_DictionaryKeys there are 10^5 of them.)
void BM_FreeBoxes(benchmark::State &state)
{
    bench::register_class();
    const long n = state.range(0);
    fs::path path = patcher_of(n, true);
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto boxes = pello::open_patcher(path.string(), {}, &error);
        state.ResumeTiming();
        if (!boxes) {
            state.SkipWithError(error.c_str());
            break;
        }
        pello::free_boxes(*boxes);
    }
    state.SetItemsProcessed(state.iterations() * n);
    fs::remove(path);
}
BENCHMARK(BM_FreeBoxes)->ArgName("boxes")->RangeMultiplier(10)->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
