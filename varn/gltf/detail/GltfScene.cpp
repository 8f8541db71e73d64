#include "varn/gltf/detail/GltfScene.hpp"

#include <cmath>

namespace varn::gltf::detail {

namespace {

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

std::optional<std::array<double, 16>> nodeMatrix(const std::vector<double>& transform) {
    std::size_t width = transform.size() == 16 ? 4 : 3;
    std::array<Vec3, 4> rows{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, 0}};
    bool usable = transform.size() == 12 || transform.size() == 16;
    for (double value : transform) {
        usable = usable && std::isfinite(value);
    }
    if (usable) {
        // The visual's rows are the images of the stored axes and then the translation (points as row vectors).
        // The vertices exchange the stored second and third axes, a swap P that is its own inverse, so the same
        // transform in the vertices' axes is P M P: rows 1 and 2 change places, and so do columns 1 and 2.
        for (std::size_t r = 0; r < 4; ++r) {
            const double* row = transform.data() + r * width;
            rows[r] = {row[0], row[2], row[1]};
        }
        std::swap(rows[1], rows[2]);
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
