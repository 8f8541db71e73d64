#include "varn/gltf/detail/GltfScene.hpp"

#include "varn/core/Axes.hpp"

#include <cmath>
#include <limits>

namespace varn::gltf::detail {

namespace {

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The rows of a transform (the images of the stored axes, then the translation: points as row vectors) in glTF's
// axes, where the same transform is A M A^-1 for the stored-to-glTF map A. width: 3 or 4 numbers per row (the
// fourth column is the homogeneous one).
std::array<Vec3, 4> gltfRows(const std::vector<double>& transform, std::size_t width) {
    std::array<double, 12> stored{};
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            stored[r * 3 + c] = transform[r * width + c];
        }
    }
    std::array<double, 12> mapped = axes::STORED_TO_GLTF.conjugate<4, 3>(stored);
    std::array<Vec3, 4> rows{};
    for (std::size_t r = 0; r < 4; ++r) {
        rows[r] = {mapped[r * 3], mapped[r * 3 + 1], mapped[r * 3 + 2]};
    }
    return rows;
}

}  // namespace

NodeTransform nodeTransform(const std::vector<double>& transform) {
    NodeTransform out;
    std::size_t width = transform.size() == 16 ? 4 : 3;
    std::array<Vec3, 4> rows{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, 0}};
    if (transform.empty()) {
        return out;  // a node without a transform
    }
    bool usable = transform.size() == 12 || transform.size() == 16;
    for (double value : transform) {
        usable = usable && std::isfinite(value);
    }
    if (!usable) {
        out.replaced = transform.size() == 12 || transform.size() == 16 ? "a number that is not finite"
                                                                         : "not four rows of three or four numbers";
        return out;
    }
    rows = gltfRows(transform, width);

    // Lengths through hypot, which does not overflow on the way; what a float cannot hold is given up.
    const double floatMax = std::numeric_limits<float>::max();
    std::array<double, 3> lengths{};
    for (std::size_t r = 0; r < 3; ++r) {
        lengths[r] = std::hypot(rows[r][0], rows[r][1], rows[r][2]);
        if (!(lengths[r] <= floatMax)) {
            out.replaced = "a scale beyond what a float holds";
            return out;
        }
        if (lengths[r] < 1e-12) {
            out.replaced = "an axis of length zero";
            return out;
        }
    }
    for (double v : rows[3]) {
        if (std::fabs(v) > floatMax) {
            out.replaced = "a translation beyond what a float holds";
            return out;
        }
    }

    // Gram-Schmidt on the unit axes keeps each axis's length and the first axis's direction; perpendicular axes
    // come through unchanged.
    std::array<Vec3, 3> unit{};
    for (std::size_t r = 0; r < 3; ++r) {
        Vec3 v{rows[r][0] / lengths[r], rows[r][1] / lengths[r], rows[r][2] / lengths[r]};
        for (std::size_t q = 0; q < r; ++q) {
            double along = dot(v, unit[q]);
            for (std::size_t k = 0; k < 3; ++k) {
                v[k] -= along * unit[q][k];
            }
        }
        double length = std::sqrt(dot(v, v));
        if (length < 1e-9) {
            // Parallel to the axes before it: the direction across both.
            const Vec3& a = unit[0];
            const Vec3& b = r == 2 ? unit[1] : Vec3{-a[1], a[0], 0.0};
            v = cross(a, b);
            if (r == 1 && dot(v, v) < 1e-24) {
                v = {0.0, -a[2], a[1]};
            }
            length = std::sqrt(dot(v, v));
        }
        for (std::size_t k = 0; k < 3; ++k) {
            unit[r][k] = v[k] / length;
        }
    }
    std::array<double, 3> scale = lengths;
    if (dot(cross(unit[0], unit[1]), unit[2]) < 0) {
        // A mirror: the third axis takes the sign, so the rest is a rotation.
        scale[2] = -scale[2];
        unit[2] = {-unit[2][0], -unit[2][1], -unit[2][2]};
    }

    // The rotation whose columns are the unit axes, as a quaternion (the largest component first, for accuracy).
    auto m = [&](std::size_t row, std::size_t column) { return unit[column][row]; };
    double trace = m(0, 0) + m(1, 1) + m(2, 2);
    std::array<double, 4> q{};
    if (trace > 0) {
        double s = 0.5 / std::sqrt(trace + 1.0);
        q = {(m(2, 1) - m(1, 2)) * s, (m(0, 2) - m(2, 0)) * s, (m(1, 0) - m(0, 1)) * s, 0.25 / s};
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
        q = {0.25 * s, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
    } else if (m(1, 1) > m(2, 2)) {
        double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
        q = {(m(0, 1) + m(1, 0)) / s, 0.25 * s, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
    } else {
        double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
        q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, 0.25 * s, (m(1, 0) - m(0, 1)) / s};
    }
    double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (q[3] < 0) {
        norm = -norm;  // one sign for each rotation, so the output does not depend on the branch taken
    }
    for (double& v : q) {
        v = v / norm;
        v = std::fabs(v) < 1e-15 ? 0.0 : v;  // no negative zero, no noise where an exact zero is meant
    }

    auto clean = [](double v) { return v == 0 ? 0.0 : v; };
    if (rows[3] != Vec3{0, 0, 0}) {
        out.translation = {clean(rows[3][0]), clean(rows[3][1]), clean(rows[3][2])};
    }
    if (q != std::array<double, 4>{0, 0, 0, 1}) {
        out.rotation = q;
    }
    if (scale != std::array<double, 3>{1, 1, 1}) {
        out.scale = scale;
    }
    return out;
}

std::optional<std::array<double, 16>> nodeMatrix(const std::vector<double>& transform) {
    std::size_t width = transform.size() == 16 ? 4 : 3;
    std::array<Vec3, 4> rows{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, 0}};
    bool usable = transform.size() == 12 || transform.size() == 16;
    for (double value : transform) {
        usable = usable && std::isfinite(value);
    }
    if (usable) {
        rows = gltfRows(transform, width);
    }

    // glTF wants a matrix that splits into translation, rotation and scale: the three axes must be perpendicular
    // and not flat. Gram-Schmidt keeps each axis's length and the first axis's direction.
    std::array<double, 3> lengths{};
    for (std::size_t r = 0; r < 3; ++r) {
        lengths[r] = std::sqrt(dot(rows[r], rows[r]));
    }
    const double tolerance = 1e-6;
    bool orthogonal = true;
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = a + 1; b < 3; ++b) {
            orthogonal = orthogonal && std::fabs(dot(rows[a], rows[b])) <= tolerance * lengths[a] * lengths[b];
        }
    }
    bool flat = lengths[0] < 1e-12 || lengths[1] < 1e-12 || lengths[2] < 1e-12;
    if (flat) {
        rows[0] = {1, 0, 0};
        rows[1] = {0, 1, 0};
        rows[2] = {0, 0, 1};
    } else if (!orthogonal) {
        std::array<Vec3, 3> unit{};
        for (std::size_t r = 0; r < 3; ++r) {
            Vec3 v = rows[r];
            for (std::size_t q = 0; q < r; ++q) {
                double along = dot(v, unit[q]);
                for (std::size_t k = 0; k < 3; ++k) {
                    v[k] -= along * unit[q][k];
                }
            }
            double length = std::sqrt(dot(v, v));
            if (length < 1e-12) {
                // Parallel to the axes before it: the direction across both.
                const Vec3& a = unit[0];
                const Vec3& b = r == 2 ? unit[1] : Vec3{-a[1], a[0], 0.0};
                v = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                if (r == 1 && dot(v, v) < 1e-24) {
                    v = {0.0, -a[2], a[1]};
                }
                length = std::sqrt(dot(v, v));
            }
            for (std::size_t k = 0; k < 3; ++k) {
                unit[r][k] = v[k] / length;
                rows[r][k] = unit[r][k] * lengths[r];
            }
        }
    }

    std::array<double, 16> out{};
    bool identity = true;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[r * 4 + c] = rows[r][c] == 0 ? 0.0 : rows[r][c];  // no negative zero in the output
            identity = identity && out[r * 4 + c] == (r == c ? 1.0 : 0.0);
        }
        out[r * 4 + 3] = r == 3 ? 1.0 : 0.0;
    }
    if (identity) {
        return std::nullopt;
    }
    return out;
}

std::string uriOf(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~/!$&'()*+,;=@").find(ch) != std::string_view::npos;
        if (c == '\\') {
            out += '/';
        } else if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool hasControlCharacter(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace varn::gltf::detail
