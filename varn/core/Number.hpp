// Number text. Reals in generated text are fixed-point with exactly six decimals, correctly rounded like "%f"
// ("-0.000000" for negative zero, "nan", "inf", "-inf"); JSON reals use the shortest form that reads back.
#pragma once

#include <cstddef>
#include <string>

namespace varn {

// Appends value as "%f" would print it.
void appendFixed6(std::string& out, double value);
// The most characters writeFixed6 writes (the largest doubles have 309 integer digits).
inline constexpr std::size_t FIXED6_MAX_CHARS = 330;
// Writes value as "%f" would print it at out (room for FIXED6_MAX_CHARS) and returns the end of the text.
char* writeFixed6(char* out, double value);
// The same text for a float, faster.
char* writeFixed6(char* out, float value);
std::string fixed6(double value);

// Appends the shortest decimal text that reads back to the same double; integral values keep a ".0" so they
// stay reals for typed readers. Not-finite values have no such text: callers decide (JSON writes null).
void appendShortest(std::string& out, double value);

}  // namespace varn
