// Texts that the doctor's report and the kiosk's screen share: values with
// their passwords hidden, and why a health probe failed, in words.
#ifndef VIEWER_REPORT_TEXT_H_
#define VIEWER_REPORT_TEXT_H_

#include <string>
#include <string_view>

#include "viewer/probe.h"

namespace vorn {

// One value that may be a URL, with its password replaced by "***": a
// settings value or a proxy variable, with or without a scheme. The user
// information is found by the probe's own URL parser (viewer/url.h), so
// whatever the probe would send as a password is what is hidden, whatever it
// holds ("'", spaces, percent-escapes). A value that the parser does not read
// is masked as maskedBytes() masks it. The rest is kept byte for byte.
std::string maskedValue(std::string_view value);

// Bytes that no URL parser reads (a damaged settings file, an error text),
// with every run of bytes between a ":" and the next "@" replaced by "***";
// a run goes on to the last "@" of those that follow with no ":" between
// them. JSON's escapes count as what they stand for: "\u003a" as ":",
// "\u0040" as "@"; "\/" needs nothing, being neither. The rest is kept.
std::string maskedBytes(std::string_view bytes);

// Why a probe got no response, in words ("kết nối bị từ chối: ..."); a
// general text for kNone and kOther.
std::string probeFailureText(ProbeOutcome::Failure failure);

}  // namespace vorn

#endif  // VIEWER_REPORT_TEXT_H_
