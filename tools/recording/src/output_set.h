// The outputs of one recording taken together: opened before the card,
// and settled together by the recording's outcome.
#pragma once

#include "acquisition.h"
#include "output_file.h"
#include "request.h"
#include "writers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recording {

using Outputs = std::vector<std::unique_ptr<OutputFile>>;

// Everything that can be known to fail before the card is opened: a target
// that cannot be written, two outputs that are one file, a folder where no
// file can be made. Returns the reason, empty when every output is open.
std::string prepare_outputs(const std::vector<OutputRequest> &requests, const StreamShape &shape,
                            std::optional<uint64_t> planned_samples, Outputs &outputs,
                            const RecordingDescription *description = nullptr);

void discard_all(Outputs &outputs);

// Closes every output as the acquisition's outcome allows, and deletes
// nothing that holds a sample: a complete or interrupted acquisition gives
// the files their names; after a failure each keeps what it holds under its
// temporary name. Returns the lines for the summary.
std::vector<std::string> settle_outputs(Outputs &outputs, AcquisitionResult &result, uint64_t samples_planned);

// The summary's line for an output completed, or kept under its temporary
// name.
std::string settled_line(const OutputFile &output, bool complete);

} // namespace recording
