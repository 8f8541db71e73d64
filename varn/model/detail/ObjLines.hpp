// The OBJ writer's vertex lines ("v", "vn" and "vt") and face lines ("f a/a/a b/b/b c/c/c") formed with the
// processor's 64-byte registers where it has them: the eight numbers of a vertex, or the three corners of a face,
// in one step of a few dozen instructions. The text is byte for byte that of the one-number writers; whatever
// they would take their longer path for is left to them. Internal to the OBJ writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varn::detail {

// Whether the wide line writers run here (a 64-bit x86 processor with the byte-permuting instructions, on a system
// that keeps those registers across threads).
bool hasWideLines();

// The scale and axes of the v and vn lines: component k is sign[k] * (value[from[k]] * factor[from[k]]).
struct LineFrame {
    int from[3];
    double factor[3];
    double sign[3];
};

// The room a vertex or a face takes at the output: the text, and the whole registers stored past its end.
inline constexpr std::size_t WIDE_VERTEX_ROOM = 128;
inline constexpr std::size_t WIDE_FACE_ROOM = 128;

// Writes the v, vn and vt lines of up to count vertices: positions and normals three values a vertex, uvs two
// (each array readable 8 values past the last vertex), at out with WIDE_VERTEX_ROOM bytes a vertex. Stops before
// the first vertex with a value that the short number path does not write (beyond 100 in magnitude, an exact half
// millionth, not finite); returns the end of the text and sets done to the vertices written.
char* writeVertexLinesWide(char* out, const double* positions, const double* normals, const double* uvs,
                           std::size_t count, const LineFrame& frame, std::size_t& done);

// Writes the face lines "f a/a/a b/b/b c/c/c" of up to count triangles (three corners a triangle, the numbers as
// written) at out with WIDE_FACE_ROOM bytes a face. Stops before the first face with a corner below 1 or of more
// than eight digits; returns the end of the text and sets done to the faces written.
char* writeFaceLinesWide(char* out, const std::int64_t* corners, std::size_t count, std::size_t& done);

}  // namespace varn::detail
