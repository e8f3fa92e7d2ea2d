// The console and the event sink: what the boxes say and do goes to the
// tool as events, in the order it happens.
#include <cstdio>

#include "internal.hpp"

namespace pello::detail {

bool has_sink() { return host().sink != nullptr; }

void emit(Event e)
{
    // Hold the sink while it runs: it may replace itself.
    std::shared_ptr<const EventSink> sink = host().sink;
    if (sink)
        (*sink)(e);
}

void report(Event::Kind kind, t_object *box, std::string text)
{
    if (!has_sink())
        return;
    Event e = event(kind, box);
    e.text = std::move(text);
    emit(std::move(e));
}

std::string vformat(const char *fmt, va_list ap)
{
    if (!fmt)
        return {};
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        // An encoding error: nothing usable was written.
    } else if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    }
    va_end(again);
    return out;
}

}  // namespace pello::detail

using namespace pello::detail;

namespace {
void console(pello::Event::Kind kind, t_object *x, const char *fmt, va_list ap)
{
    if (has_sink())
        report(kind, x, vformat(fmt, ap));
}
}  // namespace

void object_post(t_object *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console(pello::Event::Kind::post, x, fmt, ap);
    va_end(ap);
}

void object_error(t_object *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console(pello::Event::Kind::error, x, fmt, ap);
    va_end(ap);
}

void object_warn(t_object *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console(pello::Event::Kind::warning, x, fmt, ap);
    va_end(ap);
}

int snprintf_zero(char *buffer, size_t size, const char *fmt, ...)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!fmt)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[size - 1] = '\0';
    // What is in the buffer, not what would have been.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

namespace pello {
PELLO_EXPORT void set_event_sink(EventSink sink)
{
    host().sink = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
}
}  // namespace pello
