// render_frame: any moment of the production as a PNG, without playing it.
//
//     render_frame --width W --height H --time T --out file.png [--time T2 --out file2.png ...] [--frames N]
//                  [--probe]
//
// Renders the production's pipeline off screen at music time T (seconds) and
// writes the picture, sRGB-encoded exactly as the screen would get it. Several
// moments share one start-up: each --time takes the --out given in the same
// position. With N > 1 every moment is rendered N times and the cost per frame
// is reported on stdout, which makes this the benchmark too; the --out files
// may then be left out altogether. With --probe each file holds instead what
// the fragment program wrote, unclamped and unencoded: 32-bit floats R, G, B,
// A per pixel, row by row from the top, in the machine's byte order; two
// programs that agree there agree bit for bit. Needs a display (Xvfb will do).

#include "tests/support/offscreen_frame.hpp"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ostrel::offscreen::Picture;

struct Options {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> times;
    std::vector<std::string> outs;
    std::uint32_t frames = 1;
    bool probe = false;
};

constexpr std::string_view usage =
    "usage: render_frame --width W --height H --time T --out file.png [--time T --out file.png ...] [--frames N]\n"
    "  renders the production at each music time T seconds into a W x H PNG;\n"
    "  with N > 1 renders each moment N times and prints wall and CPU milliseconds\n"
    "  per frame and the pipeline's creation time (the --out files are then optional);\n"
    "  --probe writes the program's raw float output instead of PNGs\n";

template <class Number> bool parseNumber(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool have_width = false, have_height = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--probe") {
            options.probe = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        bool good = false;
        if (name == "--width") {
            good = have_width = parseNumber(value, options.width) && options.width > 0;
        } else if (name == "--height") {
            good = have_height = parseNumber(value, options.height) && options.height > 0;
        } else if (name == "--time") {
            float time = 0.0f;
            good = parseNumber(value, time);
            options.times.push_back(time);
        } else if (name == "--out") {
            options.outs.emplace_back(value);
            good = !value.empty();
        } else if (name == "--frames") {
            good = parseNumber(value, options.frames) && options.frames > 0;
        }
        if (!good) return std::nullopt;
    }
    if (!have_width || !have_height || options.times.empty()) return std::nullopt;
    // A picture per moment, or (when benchmarking) none at all.
    const bool pictures = options.outs.size() == options.times.size();
    if (!pictures && !(options.outs.empty() && options.frames > 1)) return std::nullopt;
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

bool writeFloats(const std::string& path, const ostrel::offscreen::Probe& probe) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(probe.rgba.data(), sizeof(float), probe.rgba.size(), file) == probe.rgba.size();
    return std::fclose(file) == 0 && written;
}

// Wall time and the CPU time of every thread of the process (the driver
// draws on threads of its own), in milliseconds. On a shared machine the CPU
// figure is the steady one: other processes stretch the wall time only.
struct Clocks {
    double wall;
    double cpu;

    static Clocks now() {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return {std::chrono::duration<double, std::milli>(wall).count(),
                static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) * 1e-6};
    }
    Clocks operator-(const Clocks& earlier) const { return {wall - earlier.wall, cpu - earlier.cpu}; }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    const Clocks started = Clocks::now();
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    const bool benchmark = options->frames > 1;

    auto renderer = ostrel::offscreen::OffscreenRenderer::open();
    if (!renderer) {
        std::fprintf(stderr, "render_frame: %s\n", renderer.error().c_str());
        return 1;
    }

    // The production's programs, in a pipeline for the PNG's format or, with
    // --probe, for the float format. Building it is most of the start-up.
    const Clocks building = Clocks::now();
    const auto program = (*renderer)->addProgram(
        {}, {}, options->probe ? ostrel::offscreen::probe_format : ostrel::offscreen::picture_format);
    const Clocks built = Clocks::now() - building;
    if (!program) {
        std::fprintf(stderr, "render_frame: %s\n", program.error().c_str());
        return 1;
    }

    for (std::size_t moment = 0; moment < options->times.size(); ++moment) {
        const float time = options->times[moment];
        std::vector<Clocks> costs;
        Picture picture;
        ostrel::offscreen::Probe probe;
        for (std::uint32_t frame = 0; frame < options->frames; ++frame) {
            const Clocks before = Clocks::now();
            std::string failure;
            if (options->probe) {
                auto rendered = (*renderer)->renderProbe(*program, options->width, options->height, time);
                if (rendered)
                    probe = std::move(*rendered);
                else
                    failure = rendered.error();
            } else {
                auto rendered = (*renderer)->render(*program, options->width, options->height, time);
                if (rendered)
                    picture = std::move(*rendered);
                else
                    failure = rendered.error();
            }
            const Clocks after = Clocks::now();
            if (!failure.empty()) {
                std::fprintf(stderr, "render_frame: %s\n", failure.c_str());
                return 1;
            }
            costs.push_back(after - before);
            if (moment == 0 && frame == 0 && benchmark) {
                std::printf("start-up to the first frame: %.0f ms wall, %.0f ms CPU\n", (after - started).wall,
                            (after - started).cpu);
            }
        }
        const bool written = options->outs.empty() || (options->probe ? writeFloats(options->outs[moment], probe)
                                                                      : writePng(options->outs[moment], picture));
        if (!written) {
            std::fprintf(stderr, "render_frame: cannot write %s\n", options->outs[moment].c_str());
            return 1;
        }
        // The section counter the fragment program derives from the time.
        const double section = time * 123.0 / 960.0;
        const std::string name = options->outs.empty() ? std::string("frame") : options->outs[moment];
        std::printf("%s: %ux%u at %.3f s (section %.3f)\n", name.c_str(), options->width, options->height,
                    static_cast<double>(time), section);
        if (benchmark) {
            // The first frame also pays for the target image and the first
            // draw's shader compile; the rest are the steady state.
            std::vector<double> wall, cpu;
            for (std::size_t i = 1; i < costs.size(); ++i) {
                wall.push_back(costs[i].wall);
                cpu.push_back(costs[i].cpu);
            }
            std::printf("  per frame: %.1f ms wall, %.1f ms CPU (median of frames 2 to %u; first %.1f ms wall, %.1f "
                        "ms CPU)\n",
                        median(wall), median(cpu), options->frames, costs.front().wall, costs.front().cpu);
        }
    }

    if (benchmark) std::printf("pipeline creation: %.0f ms wall, %.0f ms CPU\n", built.wall, built.cpu);

    if (auto closed = (*renderer)->close(); !closed) {
        std::fprintf(stderr, "render_frame: %s\n", closed.error().c_str());
        return 1;
    }
    return 0;
}
