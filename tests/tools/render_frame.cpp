// render_frame: any moment of the production as a PNG, without playing it.
//
//     render_frame --width W --height H --time T --out file.png [--frames N]
//
// Renders the production's pipeline off screen at music time T (seconds) and
// writes the picture, sRGB-encoded exactly as the screen would get it. With
// N > 1 the frame is rendered N times and the time per frame is reported on
// stdout, which makes this the benchmark too. Needs a display (Xvfb will do).

#include "tests/support/offscreen_frame.hpp"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ostrel::offscreen::Picture;

struct Options {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float time = 0.0f;
    std::string out;
    std::uint32_t frames = 1;
};

constexpr std::string_view usage = "usage: render_frame --width W --height H --time T --out file.png [--frames N]\n"
                                   "  renders the production at music time T seconds into a W x H PNG;\n"
                                   "  with N > 1 renders it N times and prints the milliseconds per frame\n";

template <class Number> bool parseNumber(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool have_width = false, have_height = false, have_time = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        bool good = false;
        if (name == "--width") {
            good = have_width = parseNumber(value, options.width) && options.width > 0;
        } else if (name == "--height") {
            good = have_height = parseNumber(value, options.height) && options.height > 0;
        } else if (name == "--time") {
            good = have_time = parseNumber(value, options.time);
        } else if (name == "--out") {
            options.out = value;
            good = !value.empty();
        } else if (name == "--frames") {
            good = parseNumber(value, options.frames) && options.frames > 0;
        }
        if (!good) return std::nullopt;
    }
    if (!have_width || !have_height || !have_time || options.out.empty()) return std::nullopt;
    return options;
}

bool writePng(const std::string& path, const Picture& picture) {
    // Made before libpng may jump out of its calls, so nothing is skipped.
    std::vector<png_const_bytep> rows(picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        rows[y] = picture.rgba.data() + std::size_t{y} * picture.width * 4;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The bytes are what an sRGB swapchain image holds.
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage.data(), stderr);
        return 2;
    }

    auto renderer = ostrel::offscreen::OffscreenRenderer::open();
    if (!renderer) {
        std::fprintf(stderr, "render_frame: %s\n", renderer.error().c_str());
        return 1;
    }

    // The production's own pipeline.
    const auto production = (*renderer)->addProgram({}, {}, ostrel::offscreen::picture_format);
    if (!production) {
        std::fprintf(stderr, "render_frame: %s\n", production.error().c_str());
        return 1;
    }

    std::vector<double> milliseconds;
    Picture picture;
    for (std::uint32_t frame = 0; frame < options->frames; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        auto rendered = (*renderer)->render(*production, options->width, options->height, options->time);
        const auto stop = std::chrono::steady_clock::now();
        if (!rendered) {
            std::fprintf(stderr, "render_frame: %s\n", rendered.error().c_str());
            return 1;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        picture = std::move(*rendered);
    }
    if (auto closed = (*renderer)->close(); !closed) {
        std::fprintf(stderr, "render_frame: %s\n", closed.error().c_str());
        return 1;
    }

    if (!writePng(options->out, picture)) {
        std::fprintf(stderr, "render_frame: cannot write %s\n", options->out.c_str());
        return 1;
    }
    // The section counter the fragment program derives from the time.
    const double section = options->time * 123.0 / 960.0;
    std::printf("%s: %ux%u at %.3f s (section %.3f)\n", options->out.c_str(), options->width, options->height,
                static_cast<double>(options->time), section);
    if (options->frames > 1) {
        // The first frame also pays for the target image; the rest are steady state.
        double total = 0.0;
        for (std::size_t i = 1; i < milliseconds.size(); ++i)
            total += milliseconds[i];
        const double mean = total / static_cast<double>(milliseconds.size() - 1);
        const auto [least, most] = std::minmax_element(milliseconds.begin() + 1, milliseconds.end());
        std::printf("%.1f ms per frame (mean of frames 2 to %u; min %.1f, max %.1f; first %.1f)\n", mean,
                    options->frames, *least, *most, milliseconds.front());
    }
    return 0;
}
