/*
 * Runs cleanFaces over small index lists of a four-vertex group, checking the returned count of
 * dropped triangles and the index list it leaves in the group, which is edited in place.
 */
#include "varn/model/FaceCleaning.hpp"

#include <gtest/gtest.h>

using varn::PrimitiveGroup;

TEST(FaceCleaning, DropsTrianglesThatRepeatOrLeaveTheGroup) {
    struct Case {
        std::vector<std::int64_t> indices;
        std::vector<std::int64_t> kept;
        std::size_t dropped;
    };
    // The group has 4 vertices.
    for (const Case& c : std::vector<Case>{
             {{0, 1, 2, 2, 1, 3}, {0, 1, 2, 2, 1, 3}, 0},
             {{0, 0, 1, 1, 2, 3}, {1, 2, 3}, 1},
             {{0, 1, 1, 2, 3, 2, 3, 3, 3}, {}, 3},
             {{0, 1, 4, 0, 1, -1, 0, 1, 2}, {0, 1, 2}, 2},
             {{0, 1, 1, 3, 2}, {3, 2}, 1},  // leftover indices stay behind the kept triangles
             {{}, {}, 0},
         }) {
        PrimitiveGroup group;
        // Default vertices are enough: four of them make 0 to 3 the valid indices, so 4 and -1
        // fall outside.
        group.vertices.resize(4);
        group.indices = c.indices;
        EXPECT_EQ(varn::cleanFaces(group), c.dropped);
        EXPECT_EQ(group.indices, c.kept);
    }
}
