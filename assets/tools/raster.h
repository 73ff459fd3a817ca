#pragma once
// A tiny anti-aliased painter for the program's artwork. Shapes are signed
// distance functions in pixel units (negative inside); a pixel's coverage is
// taken from the distance at its centre, which gives a one-pixel soft edge
// without supersampling. Colours are composited "over" in premultiplied form.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace artwork {

struct Vec {
    double x = 0;
    double y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double length(Vec a) { return std::sqrt(dot(a, a)); }

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;  // straight alpha, 0..1
};
inline Colour rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1.0}; }
inline Colour mix(Colour p, Colour q, double t) {
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

using Shape = std::function<double(Vec)>;
using Paint = std::function<Colour(Vec)>;

// --- distance functions -----------------------------------------------------

inline double circle(Vec p, Vec c, double r) { return length(p - c) - r; }

inline double ring(Vec p, Vec c, double r, double half_width) {
    return std::abs(length(p - c) - r) - half_width;
}

// A line from a to b with round ends of radius r.
inline double capsule(Vec p, Vec a, Vec b, double r) {
    Vec pa = p - a, ba = b - a;
    double h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h) - r;
}

// A box centred on c with half sizes h, its corners rounded by r.
inline double rounded_box(Vec p, Vec c, Vec h, double r) {
    Vec q{std::abs(p.x - c.x) - h.x + r, std::abs(p.y - c.y) - h.y + r};
    Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
    return length(outside) + std::min(std::max(q.x, q.y), 0.0) - r;
}

// A convex or concave polygon, vertices in order.
inline double polygon(Vec p, const std::vector<Vec>& v) {
    double d = dot(p - v[0], p - v[0]);
    double s = 1.0;
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
        Vec e = v[j] - v[i], w = p - v[i];
        Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
        d = std::min(d, dot(b, b));
        bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

// A circular stroke from angle a0 to a1 (radians, clockwise on screen since
// y grows downwards), with round ends.
inline double arc(Vec p, Vec c, double r, double half_width, double a0, double a1) {
    constexpr double two_pi = 6.283185307179586;
    double a = std::atan2(p.y - c.y, p.x - c.x);
    double t = std::fmod(a - a0 + 2 * two_pi, two_pi);
    if (t <= a1 - a0) return ring(p, c, r, half_width);
    Vec e0 = c + Vec{std::cos(a0), std::sin(a0)} * r;
    Vec e1 = c + Vec{std::cos(a1), std::sin(a1)} * r;
    return std::min(length(p - e0), length(p - e1)) - half_width;
}

inline double unite(double a, double b) { return std::min(a, b); }
inline double subtract(double a, double b) { return std::max(a, -b); }

// --- the canvas ---------------------------------------------------------------

class Canvas {
public:
    Canvas(int width, int height)
        : width_(width), height_(height), px_(static_cast<std::size_t>(width) * height * 4, 0.0) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // Paints `paint` wherever `shape` covers the pixel, `opacity` scaling it.
    void fill(const Shape& shape, const Paint& paint, double opacity = 1.0) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                Vec p{x + 0.5, y + 0.5};
                double cover = std::clamp(0.5 - shape(p), 0.0, 1.0) * opacity;
                if (cover <= 0.0) continue;
                blend(x, y, paint(p), cover);
            }
        }
    }
    void fill(const Shape& shape, Colour colour, double opacity = 1.0) {
        fill(shape, [colour](Vec) { return colour; }, opacity);
    }

    // Composites one pixel of `colour` with coverage `cover`.
    void blend(int x, int y, Colour colour, double cover) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        double a = colour.a * cover;
        double* d = &px_[(static_cast<std::size_t>(y) * width_ + x) * 4];
        d[0] = colour.r * a + d[0] * (1 - a);
        d[1] = colour.g * a + d[1] * (1 - a);
        d[2] = colour.b * a + d[2] * (1 - a);
        d[3] = a + d[3] * (1 - a);
    }

    // 8-bit straight-alpha RGBA, row after row. Fully transparent pixels are
    // written as all zeros so that empty areas compress well.
    std::vector<std::uint8_t> rgba() const {
        std::vector<std::uint8_t> out(px_.size());
        for (std::size_t i = 0; i < px_.size(); i += 4) {
            double a = px_[i + 3];
            auto a8 = static_cast<int>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
            if (a8 == 0) continue;
            for (int k = 0; k < 3; ++k) {
                double v = px_[i + k] / a;
                out[i + k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            }
            out[i + 3] = static_cast<std::uint8_t>(a8);
        }
        return out;
    }

private:
    int width_;
    int height_;
    std::vector<double> px_;  // premultiplied RGBA
};

}  // namespace artwork
