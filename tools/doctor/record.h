// What crosses from the user side to the root side of a run as root: one
// JSON object, written once by the user side as it ends. The user side runs
// as the user, who may control it (a process of one's own can be traced),
// so the root side takes the record as data from the user, never as trust:
// it is at most kMaxRecordBytes, decoded strictly (every member of its own
// kind, none missing, none unknown), every text in it made printable, and
// the addresses in it parsed to numbers and written anew. No value of it
// reaches a command or a path on the root side.
#ifndef TOOLS_DOCTOR_RECORD_H_
#define TOOLS_DOCTOR_RECORD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tools/doctor/user_side.h"

namespace vorn::doctor {

inline constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

// The record of what the user side found: its sections' texts (made
// printable), its facts, the hosts that answered it.
std::string encodeRecord(const UserFindings& findings);

// The record of a user side that could not run: `why` is what failed
// ("setuid 4321: Operation not permitted").
std::string encodeFailure(std::string_view why);

// A record read: the findings, or why there are none.
struct DecodedRecord {
  std::optional<UserFindings> findings;
  std::string problem;  // in words: the failure the user side sent, or what is wrong with it
};

// Decodes `bytes` by the rules above. Every text of the findings is
// printable (report.h), the facts' on one line; `heard` and
// `remembered_host` hold IPv4 addresses in dotted decimal, or nothing.
DecodedRecord decodeRecord(std::string_view bytes);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_RECORD_H_
