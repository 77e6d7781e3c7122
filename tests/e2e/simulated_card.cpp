#include "simulated_card.h"

namespace corvane::e2e {

void SimulatedCard::SetUp() {
    control = sim_open_card(0);
    ASSERT_NE(control, INVALID_HANDLE_VALUE) << "simulated card 0 is not there, error " << GetLastError();
    ASSERT_NE(sim_reset(control), 0);
    device = VXR_OpenDevice(0);
    ASSERT_NE(device, -1);
}

void SimulatedCard::TearDown() {
    if (device != -1) {
        VXR_CloseDevice(device);
    }
    if (control != INVALID_HANDLE_VALUE) {
        // The next program meets the card as powered on, with no faults left.
        EXPECT_NE(sim_reset(control), 0);
        CloseHandle(control);
    }
}

std::vector<sim_journal_entry> SimulatedCard::journal(uint32_t *total) const {
    static sim_journal read;
    DWORD returned = 0;
    EXPECT_NE(sim_read_journal(control, &read, &returned), 0);
    EXPECT_EQ(returned, SIM_JOURNAL_HEADER_SIZE + read.count * sizeof(sim_journal_entry));
    if (total != nullptr) {
        *total = read.total;
    }
    return std::vector<sim_journal_entry>(read.entries, read.entries + read.count);
}

void SimulatedCard::set_faults(const std::vector<sim_fault> &faults) const {
    ASSERT_NE(sim_set_faults(control, faults.data(), static_cast<uint32_t>(faults.size())), 0);
}

sim_opens SimulatedCard::opens(HANDLE card) {
    sim_opens got{0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_NE(sim_read_opens(card, &got), 0);
    return got;
}

void SimulatedCard::start_counter() const {
    ASSERT_NE(VXR_Configure(SIM_MODE_COUNTER, 48000, 0, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
}

} // namespace corvane::e2e
