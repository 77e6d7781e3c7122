#include "simulated_card.h"

namespace corvane::e2e {

std::string card_name(int card) { return "\\\\.\\VXR2417qq-" + std::to_string(card); }

void SimulatedCard::SetUp() {
    control = CreateFileA(card_name(0).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(control, INVALID_HANDLE_VALUE) << "simulated card 0 is not there, error " << GetLastError();
    DWORD returned = 0;
    ASSERT_NE(DeviceIoControl(control, SIM_IOCTL_RESET, nullptr, 0, nullptr, 0, &returned, nullptr), 0);
    device = VXR_OpenDevice(0);
    ASSERT_NE(device, -1);
}

void SimulatedCard::TearDown() {
    if (device != -1) {
        VXR_CloseDevice(device);
    }
    if (control != INVALID_HANDLE_VALUE) {
        CloseHandle(control);
    }
}

std::vector<sim_journal_entry> SimulatedCard::journal(uint32_t *total) const {
    static sim_journal read;
    DWORD returned = 0;
    EXPECT_NE(DeviceIoControl(control, SIM_IOCTL_READ_JOURNAL, nullptr, 0, &read, sizeof read, &returned, nullptr), 0);
    EXPECT_EQ(returned, SIM_JOURNAL_HEADER_SIZE + read.count * sizeof(sim_journal_entry));
    if (total != nullptr) {
        *total = read.total;
    }
    return std::vector<sim_journal_entry>(read.entries, read.entries + read.count);
}

void SimulatedCard::set_faults(const std::vector<sim_fault> &faults) const {
    DWORD returned = 0;
    ASSERT_NE(DeviceIoControl(control, SIM_IOCTL_SET_FAULTS, const_cast<sim_fault *>(faults.data()),
                              static_cast<DWORD>(faults.size() * sizeof(sim_fault)), nullptr, 0, &returned, nullptr),
              0);
}

void SimulatedCard::start_counter() const {
    ASSERT_NE(VXR_Configure(SIM_MODE_COUNTER, 48000, 0, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
}

} // namespace corvane::e2e
