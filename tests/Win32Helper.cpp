// Another Windows program beside vessrin.exe, for its tests under Wine: it
// does to files what other programs do while a search runs, and answers as
// the system's own find functions answer. Writes UTF-8, a line each.
//
//   win32-helper hold PATH          opens PATH sharing nothing, writes "held",
//                                   and keeps it open until its input ends
//   win32-helper move FROM TO...    MoveFileExW of each pair in turn; writes
//                                   "moved" or "refused ERROR" for each
//   win32-helper find DIR PATTERN   the names FindFirstFileW gives for
//                                   DIR\PATTERN, "." and ".." aside

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void writeLine(const std::string& line)
{
    const std::string ended = line + "\n";
    std::fwrite(ended.data(), 1, ended.size(), stdout);
    std::fflush(stdout);
}

std::string utf8(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.pop_back();
    return text;
}

int hold(const wchar_t* path)
{
    const HANDLE held = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        writeLine("refused " + std::to_string(GetLastError()));
        return 1;
    }
    writeLine("held");
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(held);
    return 0;
}

int move(wchar_t** pairs, int count)
{
    int status = 0;
    for (int i = 0; i + 1 < count; i += 2) {
        if (MoveFileExW(pairs[i], pairs[i + 1], 0)) {
            writeLine("moved");
        } else {
            writeLine("refused " + std::to_string(GetLastError()));
            status = 1;
        }
    }
    return status;
}

int find(const wchar_t* directory, const wchar_t* pattern)
{
    const std::wstring spec = std::wstring(directory) + L"\\" + pattern;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(spec.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            writeLine(utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

} // namespace

int main()
{
    // Lines end in "\n" alone, as the tests read them.
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring command = count > 1 ? arguments[1] : L"";
    if (command == L"hold" && count == 3)
        return hold(arguments[2]);
    if (command == L"move" && count >= 4 && count % 2 == 0)
        return move(arguments + 2, count - 2);
    if (command == L"find" && count == 4)
        return find(arguments[2], arguments[3]);
    writeLine("usage: win32-helper hold PATH | move FROM TO... | find DIR PATTERN");
    return 2;
}
