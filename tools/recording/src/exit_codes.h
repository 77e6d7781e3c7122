// The exit status of a recording program: one value per kind of failure,
// so scripts can tell them apart.
#pragma once

namespace recording {

enum class ExitCode : int {
    success = 0,
    bad_arguments = 2,
    no_card = 3,
    configure_failed = 4,
    start_failed = 5,
    read_failed = 6,
    stop_failed = 7,
    close_failed = 8,
    output_failed = 9,
    interrupted = 10,
    report_failed = 11,
    samples_lost = 12,
    out_of_memory = 13,
};

} // namespace recording
