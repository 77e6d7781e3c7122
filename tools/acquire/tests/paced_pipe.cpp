// Under Wine: corvane-acquire.exe against card 0 of the driver, made paced
// at the top rate with a 256 KiB FIFO, writing raw samples into a pipe that
// this program reads with a 300 ms stall every second. Prints what arrived
// and what the card's FIFO dropped; exits 0 when that, and the tool's exit
// status, is what was expected.
// Usage: paced_pipe TOOL.exe no-drops|drops [ARGUMENT...]
#include "counter_stream.h"
#include "sim_client.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring quoted(const char *argument) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, argument, -1, nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, argument, -1, text.data(), size);
    text.pop_back();
    return L"\"" + text + L"\"";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[2], "drops") != 0 && std::strcmp(argv[2], "no-drops") != 0)) {
        std::fprintf(stderr, "usage: %s TOOL.exe no-drops|drops [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const bool drops_expected = std::strcmp(argv[2], "drops") == 0;
    HANDLE control = sim_open_card(0);
    if (control == INVALID_HANDLE_VALUE || !sim_reset(control) || !sim_set_pacing(control, 1, 256 * 1024)) {
        std::printf("FAIL card 0 cannot be made paced through test control\n");
        return 1;
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 65536);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = quoted(argv[1]) + L" --mode 0 --rate 1000000 --seconds 5 --raw -";
    for (int i = 3; i < argc; ++i) {
        command += L" " + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("FAIL cannot start the tool: error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(write_end);

    acquire::test::CounterStream stream;
    static uint8_t chunk[65536];
    ULONGLONG stall_at = GetTickCount64() + 1000;
    DWORD got = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got != 0) {
        stream.add(chunk, got);
        if (GetTickCount64() >= stall_at) {
            Sleep(300);
            stall_at = GetTickCount64() + 1000;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    sim_journal journal{};
    DWORD returned = 0;
    sim_read_journal(control, &journal, &returned);
    // The other tests find the card at its power-on pacing again.
    sim_reset(control);
    CloseHandle(control);

    std::printf("exit status %lu, %llu samples, %llu breaks in the counter, %llu bytes dropped by the card\n", status,
                static_cast<unsigned long long>(stream.samples), static_cast<unsigned long long>(stream.breaks),
                static_cast<unsigned long long>(journal.dropped));
    const bool dropped = journal.dropped != 0 && stream.breaks != 0;
    const bool clean = journal.dropped == 0 && stream.breaks == 0;
    // A loss the tool can tell from the card's clock ends the run with 12.
    const DWORD expected_status = drops_expected ? 12 : 0;
    const bool good = status == expected_status && stream.samples == 5000000 && (drops_expected ? dropped : clean);
    std::printf("%s\n", good ? "as expected" : "FAIL");
    return good ? 0 : 1;
}
