#include "varn/package/ResourcePath.hpp"

namespace varn {

std::optional<std::string> normaliseResourcePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view step = path.substr(start, slash - start);
        start = slash + 1;
        if (step == "..") {
            if (out.empty()) {
                return std::nullopt;
            }
            std::size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (!step.empty() && step != ".") {
            if (!out.empty()) {
                out += '/';
            }
            out += step;
        }
    }
    return out;
}

}  // namespace varn
