#include "varn/core/Axes.hpp"

#include <gtest/gtest.h>

#include <cmath>

using varn::axes::AxisMap;
using varn::axes::Vec3;
namespace axes = varn::axes;

namespace {

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// p' = M·p with M stored row after row, translation in the last column.
Vec3 applyRowMajor(const std::array<double, 16>& m, const Vec3& p) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i * 4 + 0] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3];
    }
    return r;
}

// p' = p·T with T four rows of three: the basis rows, then the translation.
Vec3 applyRows(const std::array<double, 12>& t, const Vec3& p) {
    Vec3 r{};
    for (int j = 0; j < 3; ++j) {
        r[j] = p[0] * t[j] + p[1] * t[3 + j] + p[2] * t[6 + j] + t[9 + j];
    }
    return r;
}

}  // namespace

TEST(Axes, MapsPointsAsTheGameAndGltfDefineThem) {
    struct Case {
        const char* name;
        AxisMap map;
        Vec3 out;
        double determinant;
    };
    const Vec3 p{1, 2, 3};
    for (const Case& c : {Case{"stored to record", axes::STORED_TO_RECORD, {1, 3, 2}, -1},
                          Case{"record to glTF", axes::RECORD_TO_GLTF, {-1, 3, 2}, 1},
                          Case{"glTF to record", axes::GLTF_TO_RECORD, {-1, 3, 2}, 1},
                          Case{"stored to glTF", axes::STORED_TO_GLTF, {-1, 2, 3}, -1},
                          Case{"glTF to stored", axes::GLTF_TO_STORED, {-1, 2, 3}, -1},
                          Case{"up z", axes::recordTo(axes::Up::z), {1, 2, 3}, 1},
                          Case{"up y", axes::recordTo(axes::Up::y), {-1, 3, 2}, 1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.map(p), c.out);
        EXPECT_EQ(c.map.determinant(), c.determinant);
        EXPECT_EQ(c.map.mirrors(), c.determinant < 0);
        // Every map undoes exactly, signed zeros included.
        for (const Vec3& q : {p, Vec3{-0.0, 0.0, -7.25}}) {
            Vec3 back = c.map.inverse()(c.map(q));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(back[i], q[i]);
                EXPECT_EQ(std::signbit(back[i]), std::signbit(q[i]));
            }
        }
    }
    // The stored second axis is up in glTF, the stored third is its front; a record's z is up, its y the front.
    EXPECT_EQ(axes::STORED_TO_GLTF({0, 1, 0}), (Vec3{0, 1, 0}));
    EXPECT_EQ(axes::STORED_TO_GLTF({0, 0, 1}), (Vec3{0, 0, 1}));
    EXPECT_EQ(axes::RECORD_TO_GLTF(axes::STORED_TO_RECORD({0.5, 2, 3})), axes::STORED_TO_GLTF({0.5, 2, 3}));
    EXPECT_TRUE(axes::IDENTITY.identity());
    EXPECT_TRUE(axes::RECORD_TO_GLTF.then(axes::GLTF_TO_RECORD).identity());
    EXPECT_FALSE(axes::STORED_TO_GLTF.identity());
}

TEST(Axes, ConjugatedTransformsMoveMappedPointsWhereTheOriginalsGo) {
    // A turn about the stored up axis, a stretch, a shear and a move: nothing symmetric that could hide a slip.
    const std::array<double, 16> m{0.6, 0, -0.8, 5, 0.1, 2, 0, 6, 0.8, 0.3, 0.6, 7, 0, 0, 0, 1};
    std::array<double, 16> columnMajor{};
    std::array<double, 12> rows{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            columnMajor[j * 4 + i] = m[i * 4 + j];
            if (i < 3) {
                rows[j * 3 + i] = m[i * 4 + j];
            }
        }
    }
    for (const AxisMap& a : {axes::STORED_TO_GLTF, axes::RECORD_TO_GLTF, axes::GLTF_TO_STORED}) {
        std::array<double, 16> mapped = a.conjugate(m);
        std::array<double, 16> mappedColumns = a.conjugate(columnMajor);
        std::array<double, 12> mappedRows = a.conjugate<4, 3>(rows);
        for (const Vec3& p : {Vec3{1, 2, 3}, Vec3{-4, 0.5, 0}}) {
            Vec3 want = a(applyRowMajor(m, p));
            EXPECT_EQ(applyRowMajor(mapped, a(p)), want);
            EXPECT_EQ(applyRows(mappedRows, a(p)), want);
            // The same matrix in the other storage order maps to the same matrix transposed.
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    EXPECT_EQ(mappedColumns[j * 4 + i], mapped[i * 4 + j]);
                }
            }
        }
        EXPECT_EQ(a.inverse().conjugate(mapped), m);
    }
}

TEST(Axes, TangentHandednessFollowsTheMirror) {
    const Vec3 n{0, 0, 1};
    const std::array<double, 4> t{1, 0, 0, -1};
    const Vec3 bitangent{0, -1, 0};  // w · (n × t)
    for (const AxisMap& a : {axes::STORED_TO_GLTF, axes::RECORD_TO_GLTF}) {
        std::array<double, 4> mt = a.tangent(t);
        Vec3 mb = cross(a(n), {mt[0], mt[1], mt[2]});
        for (double& v : mb) {
            v *= mt[3];
        }
        EXPECT_EQ(mb, a(bitangent));
        EXPECT_EQ(mt[3], a.mirrors() ? 1 : -1);
    }
}

TEST(Axes, ParsesUp) {
    EXPECT_EQ(axes::parseUp("y"), axes::Up::y);
    EXPECT_EQ(axes::parseUp("Z"), axes::Up::z);
    EXPECT_FALSE(axes::parseUp("x"));
    EXPECT_FALSE(axes::parseUp(""));
    EXPECT_EQ(axes::name(axes::Up::z), "z");
}
