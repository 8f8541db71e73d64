#include "varn/core/FileLookup.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <string>
#include <vector>

namespace varn {

namespace fs = std::filesystem;

namespace {

// The steps of a name, or nothing when the name is refused.
std::optional<std::vector<std::string_view>> stepsOf(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return std::nullopt;
    }
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return std::nullopt;
        }
    }
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        std::string_view step = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (step == "..") {
            return std::nullopt;
        }
        // A drive ("C:") makes a name absolute where the game runs.
        if (steps.empty() && step.size() == 2 && step[1] == ':') {
            return std::nullopt;
        }
        if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (steps.empty()) {
        return std::nullopt;
    }
    return steps;
}

bool isKind(const fs::path& path, bool folder) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return folder ? fs::is_directory(status) : fs::is_regular_file(status);
}

// The entry of folder spelt step in some letter case, of the kind wanted; absent when there is none.
std::optional<fs::path> otherSpelling(const fs::path& folder, std::string_view step, bool wantFolder) {
    std::string lowered = asciiLower(step);
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = platform::utf8(it->path().filename());
        if (name.size() != step.size() || asciiLower(name) != lowered || !isKind(it->path(), wantFolder)) {
            continue;
        }
        if (found) {
            std::string first = platform::utf8(found->filename());
            auto [a, b] = first < name ? std::pair(first, name) : std::pair(name, first);
            throw Error(ErrorKind::invalid,
                        fmt::format("'{}' and '{}' differ only in letter case; '{}' could be either", a, b, step),
                        platform::shownPath(folder));
        }
        found = it->path();
    }
    return found;
}

// True when path, its links resolved, still lies in folder.
bool staysIn(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) {
        return false;
    }
    fs::path target = fs::canonical(path, ec);
    if (ec) {
        return false;
    }
    auto [rootEnd, targetAt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end() && targetAt != target.end();
}

}  // namespace

std::optional<fs::path> findBelow(const fs::path& given, std::string_view name) {
    std::optional<std::vector<std::string_view>> steps = stepsOf(name);
    if (!steps) {
        return std::nullopt;
    }
    const fs::path folder = given.empty() ? fs::path(".") : given;  // the working folder
    fs::path at = folder;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        std::string_view step = (*steps)[i];
        bool wantFolder = i + 1 < steps->size();
        fs::path exact = at / platform::pathFromUtf8(step);
        if (isKind(exact, wantFolder)) {
            at = std::move(exact);
            continue;
        }
        std::optional<fs::path> other = otherSpelling(at, step, wantFolder);
        if (!other) {
            return std::nullopt;
        }
        at = std::move(*other);
    }
    if (!staysIn(folder, at)) {
        return std::nullopt;
    }
    return at;
}

std::optional<fs::path> findTextureBelow(const fs::path& folder, std::string_view texture) {
    std::optional<std::vector<std::string_view>> steps = stepsOf(texture);
    if (!steps) {
        return std::nullopt;
    }
    auto lookUp = [&](std::string_view name) -> std::optional<fs::path> {
        if (std::optional<fs::path> found = findBelow(folder, name)) {
            return found;
        }
        if (name.size() > 4 && asciiLower(name.substr(name.size() - 4)) == ".dds") {
            return findBelow(folder, std::string(name.substr(0, name.size() - 4)) + ".png");
        }
        return std::nullopt;
    };
    if (std::optional<fs::path> found = lookUp(texture)) {
        return found;
    }
    // The name's first k steps are folder's last k: the rest of the name lies below folder.
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    std::vector<std::string> names;
    for (const fs::path& part : absolute) {
        if (!part.empty() && part != "/" && part != ".") {
            names.push_back(platform::utf8(part));
        }
    }
    for (std::size_t k = std::min(names.size(), steps->size() - 1); k >= 1; --k) {
        bool same = true;
        for (std::size_t j = 0; j < k && same; ++j) {
            same = asciiLower(names[names.size() - k + j]) == asciiLower((*steps)[j]);
        }
        if (!same) {
            continue;
        }
        std::string rest;
        for (std::size_t j = k; j < steps->size(); ++j) {
            rest += rest.empty() ? "" : "/";
            rest += (*steps)[j];
        }
        if (std::optional<fs::path> found = lookUp(rest)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace varn
