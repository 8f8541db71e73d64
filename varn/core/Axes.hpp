// The one rule for axes: how the game's coordinates reach each output format, and back again on import.
// The game stores everything left-handed with its second axis up and its third forward ("stored" space). Model
// records swap the second and third axes (x, y, z = s0, s2, s1: right-handed, z up, +y forward). glTF, and every
// output written y-up, is right-handed with y up and the front toward +z.
//
//   stored (s0, s1, s2)  ──►  glTF (−s0,  s1, s2)         (a mirror: triangles change winding)
//   record (x, y, z)     ──►  glTF (−x,   z,  y)          (a rotation: winding kept)
//
// Normals and tangents map like points; a transform M becomes A·M·A⁻¹. Every map here is a signed permutation,
// so the inverse of each is exact and the round trip gives the same doubles back.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace varn::axes {

using Vec3 = std::array<double, 3>;

// The up axis of a written OBJ or COLLADA file: y maps the records as glTF does, z writes them as they are.
enum class Up { y, z };

// Maps a point p to q with q[i] = sign[i] * p[from[i]].
struct AxisMap {
    std::array<int, 3> from;
    std::array<double, 3> sign;

    constexpr Vec3 operator()(const Vec3& p) const {
        return {sign[0] * p[from[0]], sign[1] * p[from[1]], sign[2] * p[from[2]]};
    }

    // In place on three doubles (a position or normal inside a larger array).
    constexpr void apply(double* p) const {
        Vec3 q = (*this)({p[0], p[1], p[2]});
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
    }

    constexpr AxisMap inverse() const {
        AxisMap r{};
        for (int i = 0; i < 3; ++i) {
            r.from[from[i]] = i;
            r.sign[from[i]] = sign[i];
        }
        return r;
    }

    // This map, then next.
    constexpr AxisMap then(const AxisMap& next) const {
        AxisMap r{};
        for (int i = 0; i < 3; ++i) {
            r.from[i] = from[next.from[i]];
            r.sign[i] = next.sign[i] * sign[next.from[i]];
        }
        return r;
    }

    constexpr double determinant() const {
        double d = sign[0] * sign[1] * sign[2];
        // An odd permutation of the axes adds a sign.
        int inversions = (from[0] > from[1]) + (from[0] > from[2]) + (from[1] > from[2]);
        return inversions % 2 == 0 ? d : -d;
    }

    // A mirror turns the winding of every triangle: writers then reverse their corners.
    constexpr bool mirrors() const { return determinant() < 0; }

    constexpr bool identity() const {
        return from[0] == 0 && from[1] == 1 && from[2] == 2 && sign[0] == 1 && sign[1] == 1 && sign[2] == 1;
    }

    // A tangent (x, y, z, handedness): the direction maps like a normal; a mirror flips the handedness so the
    // bitangent, the cross product times it, still maps like a vector.
    constexpr std::array<double, 4> tangent(const std::array<double, 4>& t) const {
        Vec3 d = (*this)({t[0], t[1], t[2]});
        return {d[0], d[1], d[2], mirrors() ? -t[3] : t[3]};
    }

    // A Rows × Cols matrix stored row after row, Rows and Cols 3 or 4, index 3 being the homogeneous one: A·M·A⁻¹.
    // The result is the same whichever of rows and columns holds the basis vectors (a signed permutation commutes
    // with transposing), so it serves 4x4 matrices in either order, four rows of three (translation last) and
    // three rows of four (translation in the last column).
    template <std::size_t Rows, std::size_t Cols>
    constexpr std::array<double, Rows * Cols> conjugate(const std::array<double, Rows * Cols>& m) const {
        static_assert((Rows == 3 || Rows == 4) && (Cols == 3 || Cols == 4));
        std::array<double, Rows * Cols> r{};
        for (std::size_t i = 0; i < Rows; ++i) {
            for (std::size_t j = 0; j < Cols; ++j) {
                std::size_t fi = i < 3 ? static_cast<std::size_t>(from[i]) : 3;
                std::size_t fj = j < 3 ? static_cast<std::size_t>(from[j]) : 3;
                double si = i < 3 ? sign[i] : 1.0;
                double sj = j < 3 ? sign[j] : 1.0;
                r[i * Cols + j] = si * sj * m[fi * Cols + fj];
            }
        }
        return r;
    }

    constexpr std::array<double, 16> conjugate(const std::array<double, 16>& m) const { return conjugate<4, 4>(m); }
};

inline constexpr AxisMap IDENTITY{{0, 1, 2}, {1, 1, 1}};

// Stored game space to model records: the second and third axes change places.
inline constexpr AxisMap STORED_TO_RECORD{{0, 2, 1}, {1, 1, 1}};
// Model records to glTF (and to every y-up output): (x, y, z) -> (-x, z, y). Its own inverse.
inline constexpr AxisMap RECORD_TO_GLTF{{0, 2, 1}, {-1, 1, 1}};
inline constexpr AxisMap GLTF_TO_RECORD = RECORD_TO_GLTF.inverse();
// Stored game space (spaces, trees, water, decals, placements, node transforms) to glTF: (s0, s1, s2) ->
// (-s0, s1, s2).
inline constexpr AxisMap STORED_TO_GLTF = STORED_TO_RECORD.then(RECORD_TO_GLTF);
inline constexpr AxisMap GLTF_TO_STORED = STORED_TO_GLTF.inverse();

// What a writer with the given up axis does to model records.
constexpr AxisMap recordTo(Up up) {
    return up == Up::y ? RECORD_TO_GLTF : IDENTITY;
}

// "y" or "z" (as the command lines and Python take them); anything else is nothing.
constexpr std::optional<Up> parseUp(std::string_view text) {
    if (text == "y" || text == "Y") {
        return Up::y;
    }
    if (text == "z" || text == "Z") {
        return Up::z;
    }
    return std::nullopt;
}

constexpr std::string_view name(Up up) {
    return up == Up::y ? "y" : "z";
}

}  // namespace varn::axes
