#ifdef _WIN32

#include "varn/core/Platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace varn::platform {

namespace {

// The POSIX code for a Windows error, so messages read the same on both systems.
int posixError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

void failWith(DWORD error) {
    errno = posixError(error);
}

void failLast() {
    failWith(::GetLastError());
}

std::wstring wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

// FILETIME (100 ns since 1601) to nanoseconds since 1970.
std::int64_t nanoseconds(std::int64_t ticks) {
    constexpr std::int64_t epoch = 116444736000000000;  // 1970-01-01 in FILETIME ticks
    return (ticks - epoch) * 100;
}

std::int64_t ticksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// A reparse point that is a link: a symbolic link or a junction (mount point). Others (placeholders of cloud
// storage, deduplicated files) are the files they stand for.
bool isLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

Status statusOf(HANDLE handle) {
    Status status;
    DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        status.kind = Kind::stream;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        failLast();
        return status;
    }
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.mtime = nanoseconds(ticksOf(info.ftLastWriteTime));
    status.device = info.dwVolumeSerialNumber;
    status.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.links = info.nNumberOfLinks;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) && isLinkTag(tag.ReparseTag)) {
        status.kind = Kind::link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = Kind::folder;
    } else {
        status.kind = Kind::regular;
    }
    return status;
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// name opened relative to folder's handle (the folder cannot be swapped between the look-up and the open).
HANDLE openRelative(const Handle& folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        errno = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring text = wide(name);
    UNICODE_STRING object{};
    object.Buffer = text.data();
    object.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    object.MaximumLength = object.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder.get();
    attributes.ObjectName = &object;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS result = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                     share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        failWith(::RtlNtStatusToDosError(result));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

std::wstring joined(const Handle& folder, const std::string& name) {
    return folder.path() + L"\\" + wide(name);
}

HANDLE openPath(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failLast();
    }
    return handle;
}

// The device namespace (\\.\pipe\NAME, \\.\COM1): opened for a status, a pipe would take a connection.
bool isDevicePath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    return text.size() > 4 && (text.starts_with(L"\\\\.\\") || text.starts_with(L"//./"));
}

// A folder's final path: "\\?\C:\x" as C:/x, "\\?\UNC\host\share" as //host/share.
std::string generic(std::wstring text) {
    if (text.starts_with(L"\\\\?\\UNC\\")) {
        text = L"\\\\" + text.substr(8);
    } else if (text.starts_with(L"\\\\?\\")) {
        text = text.substr(4);
    }
    std::string out = narrow(text);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::string finalPath(HANDLE handle) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0) {
            failLast();
            return {};
        }
        if (size < text.size()) {
            text.resize(size);
            return generic(text);
        }
        text.resize(size + 1);
    }
}

}  // namespace

void Handle::reset() noexcept {
    if (native_ != none) {
        ::CloseHandle(native_);
        native_ = none;
    }
}

bool Handle::close() {
    Native native = release();
    if (native != none && !::CloseHandle(native)) {
        failLast();
        return false;
    }
    return true;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(wide(text));
}

std::string utf8(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::string genericUtf8(const std::filesystem::path& path) {
    return narrow(path.generic_wstring());
}

std::string shownPath(const std::filesystem::path& path) {
    std::filesystem::path shown = path;
    return utf8(shown.make_preferred());
}

Status status(const std::filesystem::path& path) {
    if (isDevicePath(path)) {
        Status status;
        status.kind = Kind::stream;
        return status;
    }
    HANDLE handle = openPath(path, FILE_READ_ATTRIBUTES, shareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    Status status = statusOf(handle);
    if (status.kind == Kind::link) {
        status.kind = Kind::other;  // a reparse point not followed: an unknown kind of link
    }
    ::CloseHandle(handle);
    return status;
}

Status status(const Handle& handle) {
    return statusOf(handle.get());
}

Status statusAt(const Handle& folder, const std::string& name) {
    HANDLE handle = openRelative(folder, name, FILE_READ_ATTRIBUTES, shareAll, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    Status status = statusOf(handle);
    ::CloseHandle(handle);
    return status;
}

Handle openFolder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    HANDLE handle = openPath(absolute, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                             shareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return Handle();
    }
    Handle folder(handle);
    if (statusOf(handle).kind != Kind::folder) {
        errno = ENOTDIR;
        return Handle();
    }
    std::wstring text = absolute.native();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    folder.setPath(std::move(text));
    return folder;
}

Handle openFolderAt(const Handle& folder, const std::string& name) {
    HANDLE handle = openRelative(folder, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, shareAll,
                                 FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
    if (handle == INVALID_HANDLE_VALUE) {
        return Handle();
    }
    Handle opened(handle);
    Status status = statusOf(handle);
    if (status.kind != Kind::folder) {
        errno = status.kind == Kind::link ? ELOOP : ENOTDIR;
        return Handle();
    }
    opened.setPath(joined(folder, name));
    return opened;
}

bool makeFolderAt(const Handle& folder, const std::string& name) {
    HANDLE handle = openRelative(folder, name, FILE_LIST_DIRECTORY, shareAll, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

std::optional<std::vector<Entry>> list(const Handle& folder) {
    BY_HANDLE_FILE_INFORMATION self{};
    if (!::GetFileInformationByHandle(folder.get(), &self)) {
        failLast();
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::vector<std::uint64_t> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS which = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder.get(), which, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                return entries;
            }
            failWith(error);
            return std::nullopt;
        }
        which = FileIdBothDirectoryInfo;
        auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                Entry entry{narrow(name), {}};
                Status& status = entry.status;
                status.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                status.mtime = nanoseconds(info->LastWriteTime.QuadPart);
                status.device = self.dwVolumeSerialNumber;
                status.file = static_cast<std::uint64_t>(info->FileId.QuadPart);
                // For a reparse point the extended-attribute size holds its tag.
                if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLinkTag(info->EaSize)) {
                    status.kind = Kind::link;
                } else if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    status.kind = Kind::folder;
                } else {
                    status.kind = Kind::regular;
                }
                entries.push_back(std::move(entry));
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
    }
}

std::optional<std::string> readLinkAt(const Handle& folder, const std::string& name) {
    // Windows resolves the link (a relative one against its own folder); what it reaches is the answer.
    HANDLE handle = openRelative(folder, name, FILE_READ_ATTRIBUTES, shareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string path = finalPath(handle);
    ::CloseHandle(handle);
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::string resolvedPath(const Handle& folder) {
    return finalPath(folder.get());
}

Handle openReadAt(const Handle& folder, const std::string& name) {
    return Handle(openRelative(folder, name, GENERIC_READ, shareAll, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT));
}

Handle openRead(const std::filesystem::path& path) {
    return Handle(openPath(path, GENERIC_READ, shareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

BeneathResult openBeneath(const Handle&, const std::string&, bool, Handle&) {
    errno = ENOSYS;
    return BeneathResult::walk;
}

Handle createAt(const Handle& folder, const std::string& name, std::uint32_t) {
    return Handle(openRelative(folder, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT));
}

bool setMode(const Handle&, std::uint32_t) {
    return true;
}

bool renameAt(const Handle& folder, const std::string& from, const std::string& to) {
    Handle file(openRelative(folder, from, DELETE, shareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT));
    if (!file) {
        return false;
    }
    // Straight to the kernel: the name is relative to the folder's handle, as the open of the file was.
    std::wstring target = wide(to);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder.get();
    info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    NTSTATUS result = ::NtSetInformationFile(file.get(), &io, info, static_cast<ULONG>(buffer.size()),
                                             FileRenameInformation);
    if (result < 0) {
        failWith(::RtlNtStatusToDosError(result));
        return false;
    }
    return true;
}

bool removeAt(const Handle& folder, const std::string& name) {
    HANDLE handle = openRelative(folder, name, DELETE, shareAll, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

Handle openStream(const std::filesystem::path& path, const Status&) {
    return Handle(openPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
}

Handle duplicateStandardOutput() {
    HANDLE copy = INVALID_HANDLE_VALUE;
    HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        failLast();
        return Handle();
    }
    return Handle(copy);
}

std::FILE* openRegularFile(const std::filesystem::path& path) {
    Handle file = openRead(path);
    if (!file) {
        return nullptr;
    }
    Kind kind = statusOf(file.get()).kind;
    if (kind != Kind::regular) {
        errno = kind == Kind::folder ? EISDIR : EINVAL;
        return nullptr;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return nullptr;
    }
    file.release();  // the descriptor owns it now
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (stream == nullptr) {
        int err = errno;
        ::_close(fd);
        errno = err;
    }
    return stream;
}

bool seek(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::_fseeki64(file, static_cast<std::int64_t>(offset), SEEK_SET) == 0;
}

std::int64_t fileSize(std::FILE* file) {
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size)) {
        errno = EIO;
        return -1;
    }
    return size.QuadPart;
}

namespace {

std::int64_t readFrom(HANDLE handle, void* into, std::size_t size) {
    DWORD got = 0;
    DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
    if (!::ReadFile(handle, into, asked, &got, nullptr)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
            return 0;
        }
        failWith(error);
        return -1;
    }
    return got;
}

bool writeAllTo(HANDLE handle, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD wrote = 0;
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
        if (!::WriteFile(handle, p, piece, &wrote, nullptr)) {
            failLast();
            return false;
        }
        p += wrote;
        size -= wrote;
    }
    return true;
}

}  // namespace

std::int64_t read(const Handle& file, void* into, std::size_t size) {
    return readFrom(file.get(), into, size);
}

bool writeAll(const Handle& file, const void* data, std::size_t size) {
    return writeAllTo(file.get(), data, size);
}

std::int64_t readStandardInput(void* into, std::size_t size) {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return 0;  // no standard input: an empty one
    }
    return readFrom(input, into, size);
}

bool writeStandardOutput(const void* data, std::size_t size) {
    return writeAllTo(::GetStdHandle(STD_OUTPUT_HANDLE), data, size);
}

namespace {

// The temporary files alive in this process, for the console's interruption handler, which runs on a thread of its
// own: a fixed table of full paths. A slot is claimed (1) while its path is filled, and live (2) once it can be read.
struct Slot {
    std::atomic<int> state{0};
    wchar_t path[1024] = {};
};
constexpr int slotCount = 256;
Slot slots[slotCount];

BOOL WINAPI removeTemporaries(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (Slot& slot : slots) {
            if (slot.state.load() == 2) {
                ::DeleteFileW(slot.path);
            }
        }
    }
    return FALSE;  // the next handler, in the end the system's, ends the process as it would have
}

}  // namespace

int rememberTemporary(const Handle& folder, const std::string& name) {
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(removeTemporaries, TRUE); });
    std::wstring path = joined(folder, name);
    if (path.size() >= std::size(slots[0].path)) {
        return -1;
    }
    for (int i = 0; i < slotCount; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0) {
        slots[slot].state.store(0);
    }
}

bool randomBytes(void* into, std::size_t size) {
    if (::BCryptGenRandom(nullptr, static_cast<PUCHAR>(into), static_cast<ULONG>(size),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        errno = EIO;
        return false;
    }
    return true;
}

std::uint64_t processId() {
    return ::GetCurrentProcessId();
}

void* reservePages(std::size_t bytes) {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(void* pages, std::size_t) noexcept {
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

void discardPages(void* pages, std::size_t bytes) noexcept {
    // Decommitted and committed again: the memory goes back, the range reads zero.
    if (::VirtualFree(pages, bytes, MEM_DECOMMIT)) {
        ::VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE);
    }
}

std::size_t pageSize() {
    static const std::size_t page = [] {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
    }();
    return page;
}

void adviseHugePages(void*, std::size_t) noexcept {}

const char* mapFile(const Handle& file, std::size_t size) {
    HANDLE mapping = ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return nullptr;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    ::CloseHandle(mapping);  // the view keeps the mapping
    return static_cast<const char*>(view);
}

void releaseView(const char* view, std::size_t) noexcept {
    ::UnmapViewOfFile(view);
}

std::uint64_t physicalMemory() {
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    return ::GlobalMemoryStatusEx(&memory) ? memory.ullTotalPhys : 0;
}

bool isTerminal(StandardStream stream) {
    HANDLE handle = ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

void prepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wideArguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wideArguments == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(narrow(wideArguments[i]));
    }
    ::LocalFree(wideArguments);
    return out;
}

bool openUrl(const std::string& url) {
    auto result = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

bool touch(const std::filesystem::path& path) {
    HANDLE file = openPath(path, FILE_WRITE_ATTRIBUTES, shareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    bool set = ::SetFileTime(file, nullptr, nullptr, &now) != 0;
    if (!set) {
        failLast();
    }
    ::CloseHandle(file);
    return set;
}

std::filesystem::path executablePath() {
    // The name is cut to the buffer without a word: a full buffer may be a cut one. Paths end at 32767 characters.
    for (std::size_t size = MAX_PATH; size <= 65536; size *= 2) {
        std::wstring path(size, L'\0');
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(size));
        if (length == 0) {
            return {};
        }
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return {};
}

}  // namespace varn::platform

#endif
