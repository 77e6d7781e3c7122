// The simulated card as a test sees it: reached through the library for the
// requests under test, and through a control handle of its own for reset,
// journal and fault script.
#pragma once

#include <corvane.h>
#include <windows.h>

#include "sim_card.h"
#include "sim_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::e2e {

class SimulatedCard : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<sim_journal_entry> journal(uint32_t *total = nullptr) const;
    void set_faults(const std::vector<sim_fault> &faults) const;
    // The opens a card's control handle reports.
    static sim_opens opens(HANDLE card);
    // Configures the library's handle for the counter and starts the stream.
    void start_counter() const;

    HANDLE control = INVALID_HANDLE_VALUE;
    int32_t device = -1;
};

} // namespace corvane::e2e
