#pragma once
// Plane geometry of the interface: positions and sizes in points (logical
// pixels), x to the right and y downwards.

#include <algorithm>
#include <cmath>
#include <limits>

namespace tambrelo::toolkit {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  static constexpr Vec2 splat(float v) { return {v, v}; }

  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr Vec2 operator*(float k) const { return {x * k, y * k}; }
  constexpr Vec2 operator/(float k) const { return {x / k, y / k}; }
  constexpr Vec2& operator+=(Vec2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  constexpr Vec2& operator-=(Vec2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr bool operator==(const Vec2&) const = default;

  float length() const { return std::sqrt(x * x + y * y); }
  constexpr float length_sq() const { return x * x + y * y; }
  // The unit vector, or (0, 0) for a vector too short to have a direction.
  Vec2 normalized() const {
    float len = length();
    return len > 1e-12f ? Vec2{x / len, y / len} : Vec2{};
  }
  // Turned a quarter turn clockwise on screen (y down).
  constexpr Vec2 rot90() const { return {-y, x}; }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
};

constexpr float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
constexpr Vec2 operator*(float k, Vec2 v) { return v * k; }

// A position; the same representation as a vector, named for what it holds.
using Pos2 = Vec2;

struct Rect {
  Pos2 min;
  Pos2 max;

  constexpr Rect() = default;
  constexpr Rect(Pos2 min_, Pos2 max_) : min(min_), max(max_) {}
  static constexpr Rect from_min_size(Pos2 min, Vec2 size) { return {min, min + size}; }
  static constexpr Rect from_center_size(Pos2 center, Vec2 size) {
    return {center - size / 2.0f, center + size / 2.0f};
  }
  // Contains nothing; any union with it gives the other rectangle.
  static constexpr Rect nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }

  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Pos2 center() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f}; }
  constexpr Pos2 left_top() const { return min; }
  constexpr Pos2 right_top() const { return {max.x, min.y}; }
  constexpr Pos2 left_bottom() const { return {min.x, max.y}; }
  constexpr Pos2 right_bottom() const { return max; }

  bool is_finite() const { return min.is_finite() && max.is_finite(); }
  // Width and height both above zero (false for NaN).
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  // min <= max on both axes (false for NaN).
  constexpr bool is_valid() const { return min.x <= max.x && min.y <= max.y; }

  constexpr bool contains(Pos2 p) const { return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y; }
  constexpr bool intersects(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  Rect union_with(const Rect& o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  constexpr Rect expand(float amount) const { return expand2({amount, amount}); }
  constexpr Rect expand2(Vec2 amount) const { return {min - amount, max + amount}; }
  constexpr Rect shrink(float amount) const { return expand(-amount); }
  constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
  constexpr bool operator==(const Rect&) const = default;
};

// Where something is anchored along one axis.
enum class Align : unsigned char { Min = 0, Center = 1, Max = 2 };

struct Align2 {
  Align x = Align::Min;
  Align y = Align::Min;

  static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
  static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
  constexpr bool operator==(const Align2&) const = default;

  // The rectangle of the given size anchored at pos by this alignment.
  constexpr Rect anchor_size(Pos2 pos, Vec2 size) const {
    float left = x == Align::Min ? pos.x : x == Align::Center ? pos.x - size.x / 2.0f : pos.x - size.x;
    float top = y == Align::Min ? pos.y : y == Align::Center ? pos.y - size.y / 2.0f : pos.y - size.y;
    return Rect::from_min_size({left, top}, size);
  }
};

}  // namespace tambrelo::toolkit
