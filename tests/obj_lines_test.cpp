// The wide OBJ line writers against lines made number by number with the one-number writers: the same bytes, and
// a stop exactly at the first vertex or face that they leave to the one-number path.
#include "varn/core/Number.hpp"
#include "varn/model/detail/ObjLines.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using varn::detail::LineFrame;

std::string fixed(double value) {
    return varn::fixed6(value);
}

// The reference: what the OBJ writer writes for one vertex through the one-number path.
std::string vertexText(const double* p, const double* n, const double* uv, const LineFrame& f) {
    auto mapped = [&](const double* v, int k) { return f.sign[k] * (v[f.from[k]] * f.factor[f.from[k]]); };
    std::string out = "v";
    for (int k = 0; k < 3; ++k) {
        out.append(" ").append(fixed(mapped(p, k)));
    }
    out += "\nvn";
    for (int k = 0; k < 3; ++k) {
        out.append(" ").append(fixed(mapped(n, k)));
    }
    out.append("\nvt ").append(fixed(uv[0] * 1.0)).append(" ").append(fixed(uv[1] * 1.0)).append("\n");
    return out;
}

// Empty when the texts are the same; else the first line where they differ, of both.
std::string firstDifference(const std::string& got, const std::string& expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
        ++at;
    }
    if (at == got.size() && at == expected.size()) {
        return {};
    }
    auto line = [&](const std::string& text) {
        std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        start = start == std::string::npos || at == 0 ? 0 : start + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    return "got '" + line(got) + "', expected '" + line(expected) + "'";
}

bool shortPath(double value) {
    double scaled = std::fabs(value) * 1e6;
    return scaled < 99'999'999.0 && scaled - std::floor(scaled) != 0.5;
}

// Writes every vertex, the wide writer where it goes and the reference where it stops, and checks each stop.
std::string wideVertices(const std::vector<double>& p, const std::vector<double>& n, const std::vector<double>& uv,
                         std::size_t count, const LineFrame& f) {
    std::vector<char> buffer(count * varn::detail::WIDE_VERTEX_ROOM + 64);
    std::string out;
    for (std::size_t i = 0; i < count;) {
        std::size_t done = 0;
        char* end = varn::detail::writeVertexLinesWide(buffer.data(), p.data() + 3 * i, n.data() + 3 * i,
                                                       uv.data() + 2 * i, count - i, f, done);
        out.append(buffer.data(), end);
        i += done;
        if (i < count) {
            std::string stopped = vertexText(&p[3 * i], &n[3 * i], &uv[2 * i], f);
            bool all = true;
            for (int k = 0; k < 3; ++k) {
                all = all && shortPath(f.sign[k] * (p[3 * i + f.from[k]] * f.factor[f.from[k]])) &&
                      shortPath(f.sign[k] * (n[3 * i + f.from[k]] * f.factor[f.from[k]]));
            }
            all = all && shortPath(uv[2 * i]) && shortPath(uv[2 * i + 1]);
            EXPECT_FALSE(all) << "stopped at vertex " << i << ", which the short path writes: " << stopped;
            out += stopped;
            ++i;
        }
    }
    return out;
}

TEST(ObjLines, VerticesAsNumberByNumber) {
    if (!varn::detail::hasWideLines()) {
        GTEST_SKIP() << "no wide line writers on this processor";
    }
    // Signs, zeros of both signs, one and two integer digits, carries into a second digit and to the edge of the
    // short path, exact halves of a millionth (left to the long path), and values beyond it.
    const double edges[] = {0.0,
                            -0.0,
                            1.5,
                            -1.5,
                            9.9999994,
                            9.9999996,
                            -9.9999996,
                            99.9999994,
                            99.9999996,
                            0.0078125,
                            -0.0078125,
                            0.0000004,
                            -0.0000004,
                            0.0000006,
                            12.3456785,
                            100.0,
                            -250.5,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            std::nan(""),
                            5e-7,
                            63.999999,
                            static_cast<double>(0.1f),
                            static_cast<double>(-33.3f)};
    std::mt19937_64 rng(36);
    std::uniform_real_distribution<double> metres(-120.0, 120.0);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(edges) - 1);
    std::vector<double> p, n, uv;
    // Random values of a few metres and the edges, then f32 bit patterns spread evenly over every one below 100
    // (the magnitudes the wide writer takes), of both signs.
    std::uint64_t step = 0;
    for (int i = 0; i < 20000 + 140000; ++i) {
        auto value = [&] {
            if (i >= 20000) {
                step += 997;
                auto bits = static_cast<std::uint32_t>(step % 0x42C80000) | static_cast<std::uint32_t>(step & 1) << 31;
                return static_cast<double>(std::bit_cast<float>(bits));
            }
            return rng() % 4 == 0 ? edges[pick(rng)] : metres(rng) / (1 + rng() % 50);
        };
        for (int k = 0; k < 3; ++k) {
            p.push_back(value());
            n.push_back(value());
        }
        uv.push_back(value());
        uv.push_back(value());
    }
    std::size_t count = uv.size() / 2;
    for (auto* v : {&p, &n, &uv}) {
        v->resize(v->size() + 8);  // room that the wide writer may read past the last vertex
    }
    const LineFrame frames[] = {
        {{0, 1, 2}, {1, 1, 1}, {1, 1, 1}},
        {{0, 2, 1}, {1, 1, 1}, {1, 1, -1}},
        {{2, 0, 1}, {0.01, 2.5, -1}, {-1, 1, 1}},
    };
    for (const LineFrame& f : frames) {
        std::string expected;
        for (std::size_t i = 0; i < count; ++i) {
            expected += vertexText(&p[3 * i], &n[3 * i], &uv[2 * i], f);
        }
        EXPECT_EQ(firstDifference(wideVertices(p, n, uv, count, f), expected), "")
            << "frame from " << f.from[0] << f.from[1] << f.from[2];
    }
}

std::string faceText(const std::int64_t* c) {
    std::string out = "f";
    for (int k = 0; k < 3; ++k) {
        std::string number = std::to_string(c[k]);
        out.append(" ").append(number).append("/").append(number).append("/").append(number);
    }
    out += "\n";
    return out;
}

TEST(ObjLines, FacesAsNumberByNumber) {
    if (!varn::detail::hasWideLines()) {
        GTEST_SKIP() << "no wide line writers on this processor";
    }
    // Every digit count, and the corners the wide writer leaves: not positive, or nine digits.
    const std::int64_t edges[] = {1,       9,        10,       99,        100, 9999, 10000, 1234567,
                                  9999999, 10000000, 99999999, 100000000, 0,   -1,   -42,   123456789012};
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> corners;
    for (int i = 0; i < 3 * 20000; ++i) {
        corners.push_back(rng() % 5 == 0 ? edges[rng() % std::size(edges)]
                                         : static_cast<std::int64_t>(1 + rng() % (std::uint64_t(1) << (rng() % 27))));
    }
    std::size_t count = corners.size() / 3;
    std::vector<char> buffer(count * varn::detail::WIDE_FACE_ROOM + 64);
    std::string expected, out;
    for (std::size_t i = 0; i < count; ++i) {
        expected += faceText(&corners[3 * i]);
    }
    for (std::size_t i = 0; i < count;) {
        std::size_t done = 0;
        char* end = varn::detail::writeFaceLinesWide(buffer.data(), corners.data() + 3 * i, count - i, done);
        out.append(buffer.data(), end);
        i += done;
        if (i < count) {
            const std::int64_t* c = &corners[3 * i];
            bool leaves = false;
            for (int k = 0; k < 3; ++k) {
                leaves = leaves || c[k] < 1 || c[k] > 99999999;
            }
            EXPECT_TRUE(leaves) << "stopped at face " << i << ": " << faceText(c);
            out += faceText(c);
            ++i;
        }
    }
    EXPECT_EQ(firstDifference(out, expected), "");
}

}  // namespace
