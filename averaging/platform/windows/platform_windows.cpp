// The programs' platform on Windows: the day file, the console and the
// console's Ctrl-C.
#include "platform/windows/platform_windows.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <io.h>

namespace varnel::platform {

// The programs speak of errors in errno values, whatever the system.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    default:
        return EIO;
    }
}

void take_last_error()
{
    errno = errno_of(::GetLastError());
}

std::wstring utf16(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& path)
{
    std::wstring text = utf16(path);
    if (text.empty())
        return text;
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return text;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return text;
    full.resize(length);
    // Short paths go as given, read the system's way; long ones in the form
    // that the length limit does not apply to.  A folder's path must leave
    // room for a name of 8.3 characters.
    if (full.size() < MAX_PATH - 12 || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return text;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {
SRWLOCK pending_lock = SRWLOCK_INIT;
// Never destroyed, so that a Ctrl-C as the process exits still finds it.
std::vector<void*>& pending_files = *new std::vector<void*>;
// What a Ctrl-C reports before it ends the process, under pending_lock.
InterruptReport interrupt_report = nullptr;
void* interrupt_context = nullptr;
} // namespace

void set_interrupt_report(InterruptReport report, void* context)
{
    const PendingLock lock;
    interrupt_report = report;
    interrupt_context = context;
}

void add_pending(void* file)
{
    pending_files.push_back(file);
}

void remove_pending(void* file)
{
    pending_files.erase(std::remove(pending_files.begin(), pending_files.end(), file), pending_files.end());
}

PendingLock::PendingLock()
{
    ::AcquireSRWLockExclusive(&pending_lock);
}

PendingLock::~PendingLock()
{
    ::ReleaseSRWLockExclusive(&pending_lock);
}

bool remove_when_closed(void* file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

namespace {

// Ctrl-C, Ctrl-Break, a closed console window, a logoff or a shutdown: the
// new result file goes, and the process ends as Windows' own handler ends
// it (Wine's ends it with status 0).  The lock stays held, so that the run
// cannot put the file in place meanwhile; the process ends at once, since
// the run's thread may hold any other lock, the C runtime's too.
BOOL WINAPI on_console_event(DWORD event)
{
    const PendingLock lock;
    for (void* const file : pending_files)
        remove_when_closed(file);
    if (interrupt_report != nullptr)
        interrupt_report(interrupt_context, event == CTRL_C_EVENT       ? "Ctrl-C"
                                            : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                            : event == CTRL_CLOSE_EVENT ? "the console's closing"
                                                                        : "the session's end");
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

bool is_folder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Handle open_for_reading(const std::string& name, bool regular_only)
{
    const std::wstring path = wide(name);
    // A folder is no day file.
    if (is_folder(path)) {
        errno = ENOENT;
        return no_handle;
    }
    // Others may go on writing the day file, as a logger does, and a run
    // of the same day may put a new result in place of the one compared.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        take_last_error();
        return no_handle;
    }
    if (regular_only && ::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        errno = ENOENT;
        return no_handle;
    }
    return reinterpret_cast<Handle>(file);
}

long read(Handle file, char* buffer, std::size_t size)
{
    DWORD got = 0;
    const auto want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    if (::ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr) == 0) {
        take_last_error();
        return -1;
    }
    return static_cast<long>(got);
}

bool rewind(Handle file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0;
}

void close(Handle file)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string describe_error(int error)
{
    // Windows' own texts for these differ from one version to the next;
    // the messages say the same on every system.
    switch (error) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EBUSY:
        return "The file is open in another program";
    case ENOSPC:
        return "No space left on device";
    case EEXIST:
        return "File exists";
    case EROFS:
        return "Read-only file system";
    case ENAMETOOLONG:
        return "File name too long";
    case EINVAL:
        return "Invalid argument";
    case EPIPE:
        return "Broken pipe";
    case EISDIR:
        return "Is a directory";
    case EIO:
        return "Input/output error";
    case EMFILE:
        return "Too many open files";
    case ENOMEM:
        return "Cannot allocate memory";
    default:
        return std::strerror(error);
    }
}

namespace {

// The console that `stream` writes to, or null where it goes to a file or
// a pipe.
HANDLE console_of(std::FILE* stream)
{
    const int descriptor = ::_fileno(stream);
    if (descriptor < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0)
        return nullptr;
    return handle;
}

// Writes UTF-8 text to a console as its characters: a console shows the
// bytes of a stream in its code page, so a name in UTF-8 would show as
// other characters.  The text goes in pieces through a buffer of fixed
// size, each piece ending between characters; bytes that are no UTF-8
// show as U+FFFD.
int write_console(HANDLE console, const char* data, std::size_t size)
{
    constexpr std::size_t piece = 4096;
    wchar_t wide_text[piece];
    while (size > 0) {
        std::size_t take = size < piece ? size : piece;
        // Back to the first byte of a character cut at the piece's end.
        for (std::size_t back = 0; take < size && back < 3 && take > 1; ++back) {
            if ((static_cast<unsigned char>(data[take]) & 0xC0) != 0x80)
                break;
            --take;
        }
        const int count = ::MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(take), wide_text,
                                                static_cast<int>(piece));
        if (count <= 0)
            return errno_of(::GetLastError());
        for (DWORD done = 0; done < static_cast<DWORD>(count);) {
            DWORD written = 0;
            if (::WriteConsoleW(console, wide_text + done, static_cast<DWORD>(count) - done, &written, nullptr) == 0)
                return errno_of(::GetLastError());
            if (written == 0)
                return EIO;
            done += written;
        }
        data += take;
        size -= take;
    }
    return 0;
}

} // namespace

int write_stream(std::FILE* stream, const char* data, std::size_t size)
{
    // Files and pipes get the UTF-8 bytes as they are, a console its
    // characters; what the C runtime holds goes first.
    if (const HANDLE console = console_of(stream)) {
        if (std::fflush(stream) != 0)
            return errno != 0 ? errno : EIO;
        return write_console(console, data, size);
    }
    errno = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0)
        return 0;
    // The C runtime turns a pipe that nobody reads into "Invalid argument";
    // the system's own code says what happened.
    const DWORD error = ::GetLastError();
    if (error != ERROR_SUCCESS)
        return errno_of(error);
    return errno != 0 ? errno : EIO;
}

std::string_view line_end()
{
    return "\r\n";
}

bool echoes_input(std::FILE* in, std::FILE* out)
{
    return ::_isatty(::_fileno(in)) != 0 && ::_isatty(::_fileno(out)) != 0;
}

void end_if_interrupted()
{
    // Ctrl-C is taken by a thread that the system starts for it.
}

void set_up_process()
{
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace varnel::platform
