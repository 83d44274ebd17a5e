// The texts that several sections of the doctor's report share: values
// with their passwords hidden, the health probe's verdict, and the small
// helpers that lay text out.
#ifndef TOOLS_DOCTOR_REPORT_H_
#define TOOLS_DOCTOR_REPORT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/probe.h"
#include "viewer/report_text.h"

namespace vorn::doctor {

// The masks live with the launcher's code, which the kiosk shares.
using vorn::maskedBytes;
using vorn::maskedValue;

// The health probe's verdict in words, with the reason of a failure; every
// address in it is masked.
std::string probeVerdictText(const ProbeOutcome& outcome);

// A duration in whole seconds, or tenths below ten: "5 giây", "0,3 giây".
std::string secondsText(std::chrono::milliseconds duration);

// The lines of `text`, without their line feeds; a last line without one
// counts too.
std::vector<std::string_view> lines(std::string_view text);

// The words of `line`, split at spaces and tabs.
std::vector<std::string_view> words(std::string_view line);

// Each line of `text` with `prefix` in front, each ended by a line feed.
std::string indented(std::string_view text, std::string_view prefix);

// Bytes as a quoted, printable text: printable ASCII as it is, with `"` and
// `\` escaped, every other byte as \xNN. Cut after `limit` bytes, with the
// whole size named.
std::string quoted(std::string_view bytes, std::size_t limit);

// Text for the terminal, whoever wrote it: valid UTF-8 is kept, except the
// control characters (C0 and C1, and DEL), which a terminal acts on; those
// and every byte that is not part of valid UTF-8 become \xNN. Line feeds
// stay where `keep_line_feeds`; tabs stay. Applied to text that is printable
// already, it changes nothing.
std::string printable(std::string_view text, bool keep_line_feeds);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_REPORT_H_
