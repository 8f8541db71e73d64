// A fresh temporary folder made the working folder for the lifetime of the object, for code that writes files
// relative to it (the debug dumps); the old working folder comes back and the folder goes when the object does.
#pragma once

#include "varn/core/Platform.hpp"

#include <filesystem>
#include <string>

namespace varn::test {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& tag)
        : old_(std::filesystem::current_path()),
          path_(std::filesystem::temp_directory_path() / ("varn_" + tag + "_" + std::to_string(varn::platform::processId()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~WorkingFolder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path old_;
    std::filesystem::path path_;
};

}  // namespace varn::test
