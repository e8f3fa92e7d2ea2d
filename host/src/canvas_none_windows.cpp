// The Windows build has no drawing canvas yet (one over GDI+ is to come, in
// a canvas_*_windows.cpp of its own; it replaces this file). Until then a
// paint runs and is recorded as everywhere, but draws no pixels, text is
// measured by a fixed rule of thumb, and writing or reading an image says
// that this build cannot.
#include "canvas.hpp"
#include "internal.hpp"

namespace pello::detail {

namespace {

const char *const no_images = "this build of the host draws no images yet";

class NoCanvas final : public Canvas {
public:
    NoCanvas(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    void line(int, int, int, int, const t_rgba &) override {}
    void fill_rect(int, int, int, int, const t_rgba &) override {}
    void frame_rect(int, int, int, int, const t_rgba &) override {}
    void fill_oval(int, int, int, int, const t_rgba &) override {}
    void fill_path(std::span<const PathPoint>, const t_rgba &) override {}
    void frame_path(std::span<const PathPoint>, const t_rgba &) override {}
    void text(const Font &, std::string_view, double, double, double, double, long, const t_rgba &) override {}
    bool write(const std::string &, ImageFormat, std::string *error) const override
    {
        return fail(error, std::string("cannot draw the image: ") + no_images);
    }

private:
    int width_, height_;
};

}  // namespace

std::unique_ptr<Canvas> new_canvas(int width, int height)
{
    return std::make_unique<NoCanvas>(width > 1 ? width : 1, height > 1 ? height : 1);
}

// Six tenths of the size a character, the line 1.2 sizes high: near
// enough for layouts that keep labels apart.
TextExtent measure_text(const Font &f, std::string_view text)
{
    double size = f.size > 0 && f.size < 10000 ? f.size : 12;
    return {0.6 * size * static_cast<double>(text.size()), 1.2 * size};
}

std::optional<Image> load_png(const std::string &path, std::string *error)
{
    fail(error, path + ": cannot read the image: " + no_images);
    return std::nullopt;
}

}  // namespace pello::detail
