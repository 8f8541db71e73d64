#include "varn/model/ModelFile.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace varn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view blanks = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;
         at = text.find_first_not_of(blanks, at)) {
        std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

double number(std::string_view text, std::string_view what) {
    std::string_view piece = trim(text);
    if (!piece.empty() && piece[0] == '+') {
        piece.remove_prefix(1);
    }
    double value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
        throw Error(ErrorKind::invalid, fmt::format("{}: '{}' is not a number", what, text));
    }
    return value;
}

std::optional<std::string> trimmedText(const Element* element) {
    if (element == nullptr) {
        return std::nullopt;
    }
    return std::string(trim(element->text ? element->text.view() : std::string_view()));
}

// A resource path as the chain compares it: "\" as "/", letter case ignored.
std::string chainKey(std::string_view resource) {
    std::string key = asciiLower(trim(resource));
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

std::string chainText(const std::vector<ModelLevel>& levels, std::string_view last) {
    std::string text;
    auto add = [&](std::string_view name) {
        text += text.empty() ? "" : " -> ";
        text += name;
    };
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels.size() > 8 && i == 4) {
            add(fmt::format("... ({} more)", levels.size() - 6));
            i = levels.size() - 3;
        }
        add(levels[i].name);
    }
    add(last);
    return text;
}

}  // namespace

ModelFile readModelFile(ByteView bytes, std::string_view name) {
    Element root = readXml(bytes, name);
    ModelFile out;
    try {
        if (std::optional<std::string> visual = trimmedText(root.find("nodefullVisual"))) {
            out.visual = std::move(visual);
        } else if ((visual = trimmedText(root.find("nodelessVisual")))) {
            out.visual = std::move(visual);
            out.nodeless = true;
        }
        if (out.visual && out.visual->empty()) {
            out.visual.reset();
        }
        out.parent = trimmedText(root.find("parent"));
        if (out.parent && out.parent->empty()) {
            out.parent.reset();
        }
        if (const Element* extent = root.find("extent")) {
            out.extent = number(extent->text ? extent->text.view() : std::string_view(), "extent");
        }
        if (const Element* box = root.find("visibilityBox")) {
            std::array<std::vector<double>, 2> corners;
            for (std::size_t k = 0; k < 2; ++k) {
                const char* tag = k == 0 ? "min" : "max";
                const Element* corner = box->find(tag);
                if (corner == nullptr) {
                    throw Error(ErrorKind::invalid, fmt::format("visibilityBox: missing element '{}'", tag));
                }
                for (std::string_view word : words(corner->text ? corner->text.view() : std::string_view())) {
                    corners[k].push_back(number(word, fmt::format("visibilityBox/{}", tag)));
                }
            }
            out.visibilityBox = std::move(corners);
        }
        if (const Element* names = root.find("materialNames")) {
            for (const Element& child : *names) {
                out.materialNames.emplace_back(trim(child.text ? child.text.view() : std::string_view()));
            }
            if (names->children.empty()) {
                for (std::string_view word : words(names->text ? names->text.view() : std::string_view())) {
                    out.materialNames.emplace_back(word);
                }
            }
        }
        if (std::optional<std::string> shadow = trimmedText(root.find("castsShadow"))) {
            std::string lower = asciiLower(*shadow);
            out.castsShadow = lower == "true" || lower == "1";
        }
        if (const Element* meta = root.find("metaData")) {
            out.metaData = *meta;
        }
    } catch (const Error& e) {
        throw e.withFile(std::string(name));
    }
    return out;
}

ModelFile readModelFile(const fs::path& path) {
    Bytes bytes = readFile(path);
    return readModelFile(bytes, platform::utf8(path));
}

std::vector<ModelLevel> modelChain(ModelLevel first, const ModelFileSource& source, Diagnostics* diagnostics) {
    std::vector<ModelLevel> levels;
    // Each level by the resource path that named it and by where it was found, letter case ignored.
    std::unordered_set<std::string> seen{chainKey(first.name)};
    levels.push_back(std::move(first));
    while (std::optional<std::string> parent = levels.back().model.parent) {
        auto loops = [&](const std::string& name) {
            throw Error(ErrorKind::invalid, fmt::format("the levels of detail loop: {}", chainText(levels, name)),
                        levels.front().name);
        };
        if (seen.contains("resource:" + chainKey(*parent))) {
            loops(*parent);
        }
        if (levels.size() >= maxModelLevels) {
            throw Error(
                ErrorKind::limit,
                fmt::format("the levels of detail run {} deep or more: {}", maxModelLevels, chainText(levels, *parent)),
                levels.front().name);
        }
        std::optional<std::pair<std::string, Bytes>> found = source(*parent);
        if (!found) {
            (diagnostics != nullptr ? *diagnostics : Diagnostics::standard())
                .warning(fmt::format("parent '{}' of {} is not there; the levels of detail end with it", *parent,
                                     levels.back().name));
            break;
        }
        if (!seen.insert(chainKey(found->first)).second) {
            loops(found->first);
        }
        seen.insert("resource:" + chainKey(*parent));
        levels.push_back({found->first, readModelFile(found->second, found->first)});
    }
    return levels;
}

ModelFolder::ModelFolder(const fs::path& first, const ModelFile& model) {
    std::error_code ec;
    fs::path folder = fs::absolute(first, ec).lexically_normal().parent_path();
    root_ = folder;
    if (!model.visual) {
        return;
    }
    // The visual's folder steps, matched against the model's folder from its end.
    std::string visual = *model.visual;
    std::replace(visual.begin(), visual.end(), '\\', '/');
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start < visual.size()) {
        std::size_t slash = std::min(visual.find('/', start), visual.size());
        if (slash > start) {
            steps.push_back(visual.substr(start, slash - start));
        }
        start = slash + 1;
    }
    if (steps.size() < 2) {
        return;
    }
    steps.pop_back();  // the visual's own name
    std::vector<fs::path> up{folder};  // up[k]: the folder k steps above the model's
    while (up.back().has_parent_path() && up.back().parent_path() != up.back() && up.size() <= steps.size()) {
        up.push_back(up.back().parent_path());
    }
    // The most of the visual's first folder steps that the model's folder ends with: the visual may lie in the
    // model's folder or below it.
    for (std::size_t k = std::min(steps.size(), up.size() - 1); k >= 1; --k) {
        bool same = true;
        for (std::size_t j = 0; j < k && same; ++j) {
            same = asciiLower(platform::utf8(up[k - 1 - j].filename())) == asciiLower(steps[j]);
        }
        if (same) {
            root_ = up[k];
            return;
        }
    }
}

std::optional<std::pair<std::string, Bytes>> ModelFolder::modelFile(const std::string& resource) const {
    std::optional<fs::path> found = findBelow(root_, resource + ".model");
    if (!found) {
        return std::nullopt;
    }
    return std::pair<std::string, Bytes>(platform::utf8(*found), readFile(*found));
}

std::optional<fs::path> ModelFolder::primitivesOf(const std::string& visual) const {
    for (const char* ext : {".primitives_processed", ".primitives"}) {
        if (std::optional<fs::path> found = findBelow(root_, visual + ext)) {
            return found;
        }
    }
    return std::nullopt;
}

std::pair<fs::path, fs::path> ModelObject::filesOf(std::size_t level) const {
    const ModelLevel& at = levels.at(level);
    if (!at.model.visual) {
        throw Error(ErrorKind::invalid, "names no visual (nodefullVisual or nodelessVisual)", at.name);
    }
    std::optional<fs::path> primitives = folder.primitivesOf(*at.model.visual);
    if (!primitives) {
        throw Error(ErrorKind::io,
                    fmt::format("the primitives of visual '{}' are not below {}", *at.model.visual,
                                platform::shownPath(folder.root())),
                    at.name);
    }
    return {*primitives, platform::pathFromUtf8(findVisualFile(platform::utf8(*primitives)))};
}

ModelObject openModelObject(const fs::path& file, Diagnostics* diagnostics) {
    std::error_code ec;
    fs::path path = fs::absolute(file, ec).lexically_normal();
    ModelFile first = readModelFile(file);
    ModelObject out{ModelFolder(path, first), {}};
    out.levels = modelChain(
        {platform::utf8(path), std::move(first)},
        [&](const std::string& resource) { return out.folder.modelFile(resource); }, diagnostics);
    return out;
}

bool isModelFilePath(std::string_view path) {
    return asciiLower(extensionOf(path)) == ".model";
}

}  // namespace varn
