// A program outside the project that uses an installed varn.
#include <varn/core/Number.hpp>

#include <cstdio>

int main() {
    std::string text = varn::fixed6(0.5);
    std::puts(text.c_str());
    return text == "0.500000" ? 0 : 1;
}
