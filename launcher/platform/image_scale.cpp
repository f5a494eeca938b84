#include "launcher/platform/image_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::os {

namespace {

// The Catmull-Rom cubic (a = -0.5).
double cubicWeight(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1) {
        return ((a + 2) * x - (a + 3)) * x * x + 1;
    }
    if (x < 2) {
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    }
    return 0;
}

struct Tap {
    int index;
    double weight;
};

// For each target position, the source positions and their normalised weights.
std::vector<std::vector<Tap>> makeTaps(int sourceLength, int targetLength) {
    const double scale = static_cast<double>(targetLength) / sourceLength;
    const double stretch = std::min(1.0, scale);  // shrinking widens the kernel
    const double support = 2.0 / stretch;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(targetLength));
    for (int i = 0; i < targetLength; ++i) {
        const double centre = (i + 0.5) / scale - 0.5;
        const int first = static_cast<int>(std::floor(centre - support)) + 1;
        const int last = static_cast<int>(std::floor(centre + support));
        double total = 0;
        auto& list = taps[static_cast<std::size_t>(i)];
        for (int j = first; j <= last; ++j) {
            const double w = cubicWeight((j - centre) * stretch);
            if (w != 0) {
                list.push_back(Tap{std::clamp(j, 0, sourceLength - 1), w});
                total += w;
            }
        }
        if (total != 0) {
            for (Tap& t : list) {
                t.weight /= total;
            }
        }
    }
    return taps;
}

using Pixel = std::array<double, 4>;  // a, r, g, b, premultiplied

Pixel unpack(std::uint32_t p) {
    return {static_cast<double>(p >> 24), static_cast<double>((p >> 16) & 0xFF),
            static_cast<double>((p >> 8) & 0xFF), static_cast<double>(p & 0xFF)};
}

std::uint32_t pack(const Pixel& p) {
    const double a = std::clamp(std::round(p[0]), 0.0, 255.0);
    auto channel = [a](double v) {
        // Premultiplied colour never exceeds its alpha.
        return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, a));
    };
    return (static_cast<std::uint32_t>(a) << 24) | (channel(p[1]) << 16) | (channel(p[2]) << 8) |
           channel(p[3]);
}

}  // namespace

Image resampleBicubic(const Image& source, int width, int height) {
    if (!source.valid() || width <= 0 || height <= 0) {
        return {};
    }
    const auto columns = makeTaps(source.width, width);
    const auto rows = makeTaps(source.height, height);

    // Horizontal pass into doubles, then the vertical pass into the result.
    std::vector<Pixel> across(static_cast<std::size_t>(width) * source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < width; ++x) {
            Pixel sum{};
            for (const Tap& t : columns[static_cast<std::size_t>(x)]) {
                const Pixel p = unpack(source.pixel(t.index, y));
                for (int c = 0; c < 4; ++c) {
                    sum[c] += p[c] * t.weight;
                }
            }
            across[static_cast<std::size_t>(y) * width + x] = sum;
        }
    }
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Pixel sum{};
            for (const Tap& t : rows[static_cast<std::size_t>(y)]) {
                const Pixel& p = across[static_cast<std::size_t>(t.index) * width + x];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += p[c] * t.weight;
                }
            }
            out.pixels[static_cast<std::size_t>(y) * width + x] = pack(sum);
        }
    }
    return out;
}

}  // namespace qm::os
