#pragma once

#include "recording_device.h"

#include <gtest/gtest.h>
#include <corvane.h>

namespace corvane::test {

// Card 0 as a recording device, opened through the library.
class CardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        winapi_standin::clear_call_log();
        device = VXR_OpenDevice(0);
        ASSERT_NE(device, -1);
    }
    void TearDown() override { VXR_CloseDevice(device); }

    RecordingDevice card{"\\\\.\\VXR2417qq-0"};
    int32_t device = -1;
};

} // namespace corvane::test
