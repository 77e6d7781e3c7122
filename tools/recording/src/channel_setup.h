// What each channel's counts mean: the sensor on it, its sensitivity and the
// card's volts per count. One JSON document for every surface:
//
//   {"version": 1,
//    "card": {"volts_per_count": 0.000305},
//    "channels": [{"name": "hammer", "unit": "g", "sensitivity": "100 mV/g",
//                  "model": "...", "serial": "...", "calibration_date": "2026-05-01"}]}
//
// The card's scale is the card's business: without it values stay in counts.
// With it a channel without a sensitivity is in volts.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// A setup that cannot be used; the message names the field.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    SetupError(const std::string &field, const std::string &why)
        : std::runtime_error(field + ": " + why), field_(field) {}
    // The field at fault ("channels[1].sensitivity"), empty when the
    // document as a whole is.
    const std::string &field() const { return field_; }

  private:
    std::string field_;
};

enum class Quantity { acceleration, velocity, pressure, force, voltage };

struct Unit {
    std::string symbol; // as shown: "g", "m/s²", "Pa"
    Quantity quantity;
    double in_base; // the unit in the quantity's SI unit: g is 9.80665 m/s²
};

// The units a channel may be in, by any spelling the setup accepts; nullopt
// for an unknown one.
std::optional<Unit> find_unit(std::string_view spelling);
// Each unit once, by its symbol, in the order of its quantity.
std::vector<Unit> channel_units();
// "acceleration", as a setup's "quantity" names it.
const char *quantity_name(Quantity quantity);

struct Sensitivity {
    std::string text;      // as given, "100 mV/g"
    double volts_per_unit; // per `unit`
    Unit unit;
};

// "100 mV/g", "10.2 mV/(m/s²)", "0.05 V/Pa". Throws SetupError naming `field`.
Sensitivity parse_sensitivity(std::string_view text, const std::string &field);

struct ChannelSetup {
    std::string name;
    std::optional<Sensitivity> sensitivity;
    // The unit values are shown in: the sensitivity's own unless the setup
    // names another of the same quantity (m/s² for a sensor rated in mV/g).
    std::optional<Unit> unit;
    std::string model;
    std::string serial;
    std::string calibration_date; // YYYY-MM-DD
};

struct ChannelSetupDocument {
    std::optional<double> volts_per_count;
    std::vector<ChannelSetup> channels;
};

constexpr int channel_setup_version = 1;

// Throws SetupError for malformed JSON and for every field out of place,
// naming it ("channels[1].sensitivity: ...").
ChannelSetupDocument parse_channel_setup(std::string_view json_text);
// Throws SetupError when the setup describes more channels than the run has.
void check_setup_fits(const ChannelSetupDocument &setup, uint32_t channels);
// The document as parse_channel_setup reads it back.
std::string channel_setup_json(const ChannelSetupDocument &setup);

// How one channel's counts become values.
struct ChannelScale {
    double per_count = 1;        // value of one count
    std::string unit = "counts"; // "counts", "V", or the sensor's unit
    bool sound_pressure = false; // a pressure channel also gives dB SPL
    double in_base = 1;          // the unit in its quantity's SI unit: dB SPL is of pascals
};
ChannelScale channel_scale(const ChannelSetupDocument &setup, uint32_t channel);

// A channel setup as a command line asks for it: a document, the common
// case of a name and a sensitivity per channel, and the card's scale.
struct ChannelSetupRequest {
    std::string file;
    // "NAME:SENSITIVITY", "NAME" or ":SENSITIVITY", one per channel in order.
    std::vector<std::string> sensors;
    std::optional<double> volts_per_count;
    bool empty() const { return file.empty() && sensors.empty() && !volts_per_count; }
};

// The setup asked for, checked against a run of `channels` channels; nullopt
// when none was asked. The command line's scale wins over the file's.
// Throws SetupError, naming the option or the field.
std::optional<ChannelSetupDocument> resolve_channel_setup(const ChannelSetupRequest &request, uint32_t channels);

// Sound pressure level re 20 µPa of an RMS pressure in pascals.
double sound_pressure_level(double rms_pascals);

} // namespace recording
