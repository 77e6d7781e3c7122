/*
 * Turns a channel description, from a JSON document or from command line options, into the factor
 * and unit that make values of raw counts. resolve_channel_setup() picks the source and checks it
 * against the run's channel count; both sources go through parse_sensitivity() and the unit table,
 * and channel_scale() then combines the card's volts per count with a channel's sensitivity.
 * Channels are matched by position throughout. Input that does not fit ends in a SetupError that
 * names the field or option, and channel_setup_json() writes a setup back in the form the parser
 * reads.
 */
#include "channel_setup.h"

#include "names.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <utility>

namespace recording {
namespace {

using json = nlohmann::ordered_json;

constexpr double standard_gravity = 9.80665;
constexpr double reference_sound_pressure = 20e-6;

// One accepted way to write a unit. Several spellings may share a symbol, and the symbol is what
// gets shown and saved.
struct UnitSpelling {
    const char *spelling;
    const char *symbol;
    Quantity quantity;
    double in_base;
};

// Matching is exact, case included. Each unit needs one row whose spelling equals its symbol:
// channel_units() lists only those rows, and a saved setup is read back by the symbol.
constexpr UnitSpelling units[] = {
    {"g", "g", Quantity::acceleration, standard_gravity},
    {"m/s\u00b2", "m/s\u00b2", Quantity::acceleration, 1},
    {"m/s^2", "m/s\u00b2", Quantity::acceleration, 1},
    {"m/s2", "m/s\u00b2", Quantity::acceleration, 1},
    {"m/s", "m/s", Quantity::velocity, 1},
    {"mm/s", "mm/s", Quantity::velocity, 1e-3},
    {"in/s", "in/s", Quantity::velocity, 0.0254},
    {"Pa", "Pa", Quantity::pressure, 1},
    {"kPa", "kPa", Quantity::pressure, 1e3},
    {"psi", "psi", Quantity::pressure, 6894.757293168361},
    {"N", "N", Quantity::force, 1},
    {"kN", "kN", Quantity::force, 1e3},
    {"lbf", "lbf", Quantity::force, 4.4482216152605},
    {"V", "V", Quantity::voltage, 1},
    {"mV", "mV", Quantity::voltage, 1e-3},
};

// Indexed by the value of Quantity, so the order has to follow the enum.
constexpr const char *quantity_names[] = {"acceleration", "velocity", "pressure", "force", "voltage"};

// The volts of the sensitivity's numerator: "mV" in "100 mV/g".
std::optional<double> volts_of(std::string_view spelling) {
    if (spelling == "V")
        return 1;
    if (spelling == "mV")
        return 1e-3;
    // The micro sign and the Greek letter mu look alike but are different characters, and either
    // may be typed.
    if (spelling == "uV" || spelling == "\u00b5V" || spelling == "\u03bcV")
        return 1e-6;
    return std::nullopt;
}

// Returns a view into the caller's text, which has to outlive it. The casts are needed because
// isspace() is undefined for negative char values.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string known_units() {
    std::string list;
    for (const auto &unit : channel_units()) {
        list += list.empty() ? "" : ", ";
        list += unit.symbol;
    }
    return list;
}

// Being noreturn lets unit_named() end in a call to this without a return value.
[[noreturn]] void refuse(const std::string &field, const std::string &why) { throw SetupError(field, why); }

Unit unit_named(std::string_view spelling, const std::string &field) {
    if (auto unit = find_unit(spelling))
        return *unit;
    refuse(field, "unknown unit '" + std::string(spelling) + "' (known: " + known_units() + ")");
}

// A missing key and an empty string both come back empty, so callers treat them alike; null or a
// number is refused.
std::string string_field(const json &object, const char *key, const std::string &field) {
    auto found = object.find(key);
    if (found == object.end())
        return {};
    if (!found->is_string())
        refuse(field + "." + key, "must be a string");
    return found->get<std::string>();
}

// Checks the form and the ranges, month 1 to 12 and day 1 to 31, without regard to the length of
// the month. The digits are checked first, so std::stoi cannot throw.
bool is_calendar_date(const std::string &text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    int month = std::stoi(text.substr(5, 2));
    int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A misspelt key is reported instead of being silently ignored. An empty `field` stands for the
// top level, where the key is named without a prefix.
void refuse_unknown_keys(const json &object, std::initializer_list<const char *> keys, const std::string &field) {
    for (const auto &item : object.items()) {
        bool known = false;
        for (const char *key : keys)
            known = known || item.key() == key;
        if (!known)
            refuse(field.empty() ? item.key() : field + "." + item.key(), "unknown field");
    }
}

// The order matters: the sensitivity sets the unit, an explicit "unit" may then replace it, and
// "quantity" is checked last against whichever unit resulted.
ChannelSetup parse_channel(const json &entry, const std::string &field) {
    if (!entry.is_object())
        refuse(field, "must be an object");
    refuse_unknown_keys(entry, {"name", "quantity", "unit", "sensitivity", "model", "serial", "calibration_date"},
                        field);
    ChannelSetup channel;
    channel.name = string_field(entry, "name", field);
    channel.model = string_field(entry, "model", field);
    channel.serial = string_field(entry, "serial", field);
    channel.calibration_date = string_field(entry, "calibration_date", field);
    if (!channel.calibration_date.empty() && !is_calendar_date(channel.calibration_date))
        refuse(field + ".calibration_date", "'" + channel.calibration_date + "' is not a date as YYYY-MM-DD");
    // Unlike the other text fields, an empty sensitivity is refused, because it does not start
    // with a number.
    if (entry.contains("sensitivity")) {
        if (!entry["sensitivity"].is_string())
            refuse(field + ".sensitivity", "must be a string such as \"100 mV/g\"");
        channel.sensitivity = parse_sensitivity(entry["sensitivity"].get<std::string>(), field + ".sensitivity");
        channel.unit = channel.sensitivity->unit;
    }
    std::string unit = string_field(entry, "unit", field);
    if (!unit.empty()) {
        Unit shown = unit_named(unit, field + ".unit");
        // Quantities are compared, not units: a sensor rated in mV/g may be shown in m/s² but not
        // in Pa. Without a sensitivity any known unit is accepted.
        if (channel.sensitivity && shown.quantity != channel.sensitivity->unit.quantity)
            refuse(field + ".unit", "'" + unit + "' is not a unit of " +
                                        quantity_name(channel.sensitivity->unit.quantity) + " as the sensitivity is");
        channel.unit = shown;
    }
    std::string quantity = string_field(entry, "quantity", field);
    // A quantity with no unit beside it is refused too, as there is nothing to check it against.
    if (!quantity.empty() && (!channel.unit || quantity != quantity_name(channel.unit->quantity)))
        refuse(field + ".quantity", "'" + quantity + "' does not match the channel's unit");
    return channel;
}

} // namespace

std::optional<Unit> find_unit(std::string_view spelling) {
    for (const auto &unit : units)
        if (spelling == unit.spelling)
            return Unit{unit.symbol, unit.quantity, unit.in_base};
    return std::nullopt;
}

std::vector<Unit> channel_units() {
    std::vector<Unit> list;
    // Leaves out alternative spellings such as "m/s2". The string_view makes this a comparison of
    // text, where two plain pointers would compare addresses.
    for (const auto &unit : units)
        if (unit.spelling == std::string_view(unit.symbol))
            list.push_back({unit.symbol, unit.quantity, unit.in_base});
    return list;
}

const char *quantity_name(Quantity quantity) { return quantity_names[static_cast<int>(quantity)]; }

// Reads number, volts, slash, unit. "10.2 mV/(m/s²)" gives 10.2, then 1e-3 for mV, then m/s² once
// the brackets are off: 0.0102 volts per m/s².
Sensitivity parse_sensitivity(std::string_view text, const std::string &field) {
    // A copy, because strtod needs a terminated string and a view need not end in one.
    std::string given(trimmed(text));
    const char *start = given.c_str();
    char *end = nullptr;
    double value = std::strtod(start, &end);
    if (end == start)
        refuse(field, "'" + given + "' does not start with a number");
    // strtod also accepts "inf" and "nan" and turns 1e999 into infinity. NaN would pass the
    // comparison with 0, so isfinite() has to catch it.
    if (!std::isfinite(value) || value <= 0)
        refuse(field, "'" + given + "' must be a finite number above 0");
    std::string_view rest = trimmed(std::string_view(given).substr(end - start));
    // The first slash divides volts from unit; later ones belong to the unit, so "100 mV/m/s2"
    // works without brackets.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        refuse(field, "'" + given + "' has no unit such as mV/g");
    auto volts = volts_of(trimmed(rest.substr(0, slash)));
    if (!volts)
        refuse(field, "'" + given + "': the sensor's output is in V, mV or uV");
    std::string_view per = trimmed(rest.substr(slash + 1));
    if (per.size() >= 2 && per.front() == '(' && per.back() == ')')
        per = trimmed(per.substr(1, per.size() - 2));
    Unit unit = unit_named(per, field);
    if (unit.quantity == Quantity::voltage)
        refuse(field, "'" + given + "': a sensitivity is per unit of what the sensor measures");
    // The trimmed text is kept so that a saved setup shows the sensitivity as it was given, not a
    // recomputed number.
    return {given, value * *volts, unit};
}

ChannelSetupDocument parse_channel_setup(std::string_view json_text) {
    json document;
    try {
        document = json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception &error) {
        // The library's message names the byte where the document broke, or
        // the number beyond a double's range.
        std::string what = error.what();
        // Drops the library's bracketed error identifier in front of the readable part.
        size_t cut = what.find("] ");
        throw SetupError("not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
    }
    if (!document.is_object())
        refuse("setup", "must be a JSON object");
    refuse_unknown_keys(document, {"version", "card", "channels"}, "");
    // A document without a version is accepted. 1.0 is refused, since the library holds it as a
    // floating-point number.
    if (document.contains("version") &&
        (!document["version"].is_number_integer() || document["version"].get<int64_t>() != channel_setup_version))
        refuse("version", "this program reads version " + std::to_string(channel_setup_version));

    ChannelSetupDocument setup;
    if (document.contains("card")) {
        const json &card = document["card"];
        if (!card.is_object())
            refuse("card", "must be an object");
        refuse_unknown_keys(card, {"volts_per_count"}, "card");
        if (card.contains("volts_per_count")) {
            const json &scale = card["volts_per_count"];
            if (!scale.is_number() || !(scale.get<double>() > 0) || !std::isfinite(scale.get<double>()))
                refuse("card.volts_per_count", "must be a number above 0");
            setup.volts_per_count = scale.get<double>();
        }
    }
    if (document.contains("channels")) {
        const json &channels = document["channels"];
        if (!channels.is_array())
            refuse("channels", "must be an array");
        // The index is the channel number, counted from 0 in messages too. An empty object is
        // valid and keeps the place of a channel with nothing to say.
        for (size_t i = 0; i < channels.size(); ++i)
            setup.channels.push_back(parse_channel(channels[i], "channels[" + std::to_string(i) + "]"));
    }
    return setup;
}

// Fewer channels than the run has are fine: channel_scale() covers those beyond the list.
void check_setup_fits(const ChannelSetupDocument &setup, uint32_t channels) {
    if (setup.channels.size() > channels)
        refuse("channels", "describes " + std::to_string(setup.channels.size()) + " channels, the run has " +
                               std::to_string(channels));
}

// Empty fields are left out, but each channel gets an object, if only {}, so that later ones keep
// their positions. Bytes that are not UTF-8 are replaced, where the library's default would throw.
std::string channel_setup_json(const ChannelSetupDocument &setup) {
    json document = {{"version", channel_setup_version}};
    if (setup.volts_per_count)
        document["card"] = {{"volts_per_count", *setup.volts_per_count}};
    json channels = json::array();
    for (const auto &channel : setup.channels) {
        json entry = json::object();
        if (!channel.name.empty())
            entry["name"] = channel.name;
        // Written as a pair, because parse_channel() refuses a quantity without a unit.
        if (channel.unit) {
            entry["quantity"] = quantity_name(channel.unit->quantity);
            entry["unit"] = channel.unit->symbol;
        }
        if (channel.sensitivity)
            entry["sensitivity"] = channel.sensitivity->text;
        const std::pair<const char *, const std::string *> details[] = {
            {"model", &channel.model}, {"serial", &channel.serial}, {"calibration_date", &channel.calibration_date}};
        for (const auto &[key, value] : details)
            if (!value->empty())
                entry[key] = *value;
        channels.push_back(entry);
    }
    document["channels"] = channels;
    // A name from a command line may be any bytes.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Falls back in steps: counts without a card scale, volts without a sensitivity, otherwise the
// sensor's unit. A channel past the end of the list counts as one without a sensitivity.
ChannelScale channel_scale(const ChannelSetupDocument &setup, uint32_t channel) {
    ChannelScale scale;
    if (!setup.volts_per_count)
        return scale;
    scale.per_count = *setup.volts_per_count;
    scale.unit = "V";
    // A unit given without a sensitivity has no effect here, as nothing relates it to volts.
    if (channel >= setup.channels.size() || !setup.channels[channel].sensitivity)
        return scale;
    const ChannelSetup &described = setup.channels[channel];
    const Unit &rated = described.sensitivity->unit;
    const Unit &shown = described.unit ? *described.unit : rated;
    // Counts to volts, to the rated unit, to the SI unit, to the shown unit. With 0.000305 V per
    // count and 100 mV/g, one count is 0.000305 / 0.1 = 0.00305 g; shown in m/s² it is 0.00305 *
    // 9.80665 / 1, about 0.0299.
    scale.per_count = *setup.volts_per_count / described.sensitivity->volts_per_unit * rated.in_base / shown.in_base;
    scale.unit = shown.symbol;
    scale.sound_pressure = shown.quantity == Quantity::pressure;
    scale.in_base = shown.in_base;
    return scale;
}

namespace {

// The name is taken as UTF-8. Only the input stream is tested: an empty file sets the failure flag
// on `text` instead, comes back as an empty string and is then refused as not JSON.
std::string read_setup_file(const std::string &name, const std::string &option) {
    std::ifstream in(std::filesystem::u8path(name), std::ios::binary);
    std::ostringstream text;
    if (in) {
        text << in.rdbuf();
    }
    if (!in || in.bad()) {
        throw SetupError(option + ": cannot be read");
    }
    return text.str();
}

ChannelSetup sensor_from_command_line(const std::string &given, size_t index) {
    const std::string field = "--sensor " + quoted_name(given);
    ChannelSetup channel;
    // The last colon divides, so "rig:2:100 mV/g" names the channel "rig:2". Whatever follows a
    // colon has to be a sensitivity; "rig:2" alone is refused. With no colon the whole text is the
    // name.
    const size_t colon = given.rfind(':');
    channel.name = given.substr(0, colon);
    if (colon != std::string::npos) {
        channel.sensitivity = parse_sensitivity(given.substr(colon + 1), field);
        channel.unit = channel.sensitivity->unit;
    }
    // Only an empty argument gets here, since a colon either yields a sensitivity or throws. The
    // message counts channels from 1.
    if (channel.name.empty() && !channel.sensitivity) {
        refuse(field, "gives neither a name nor a sensitivity for channel " + std::to_string(index + 1));
    }
    return channel;
}

} // namespace

std::optional<ChannelSetupDocument> resolve_channel_setup(const ChannelSetupRequest &request, uint32_t channels) {
    if (request.empty()) {
        return std::nullopt;
    }
    if (!request.file.empty() && !request.sensors.empty()) {
        throw SetupError("give the channels by --setup or by --sensor, not both");
    }
    ChannelSetupDocument setup;
    if (!request.file.empty()) {
        const std::string option = "--setup " + quoted_name(request.file);
        try {
            setup = parse_channel_setup(read_setup_file(request.file, option));
            check_setup_fits(setup, channels);
        } catch (const SetupError &error) {
            const std::string what = error.what();
            // read_setup_file() already starts its message with the option; the parser's messages
            // do not, so the prefix is added only where it is absent.
            throw SetupError(what.rfind(option, 0) == 0 ? what : option + ": " + what);
        }
    }
    for (size_t i = 0; i < request.sensors.size(); ++i) {
        setup.channels.push_back(sensor_from_command_line(request.sensors[i], i));
    }
    // Checked after the sensors are parsed, so a malformed one is reported ahead of there being
    // too many.
    if (request.sensors.size() > channels) {
        throw SetupError("--sensor given for " + std::to_string(request.sensors.size()) + " channels, the run has " +
                         std::to_string(channels) + " (--channels)");
    }
    // Applied last so that it replaces the file's scale. Given alone, it makes a setup with no
    // channels, in which all values are in volts.
    if (request.volts_per_count) {
        setup.volts_per_count = request.volts_per_count;
    }
    return setup;
}

// Takes pascals, so a value in kPa or psi has to be multiplied by its in_base first. 1 Pa gives 20
// * log10(50000), about 94 dB; an RMS of 0 gives minus infinity.
double sound_pressure_level(double rms_pascals) { return 20 * std::log10(rms_pascals / reference_sound_pressure); }

} // namespace recording
