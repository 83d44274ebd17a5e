// The fields of /proc/PID/stat that the kiosk and the doctor read: the
// process's state, its parent and its process group.
#ifndef KIOSK_PROC_STAT_H_
#define KIOSK_PROC_STAT_H_

#include <optional>
#include <string_view>

namespace vorn::kiosk {

struct ProcStat {
  char state = '?';  // 'R', 'S', 'D', 'Z' (a zombie), ...
  long parent = 0;
  long group = 0;
};

// Reads a /proc/PID/stat text ("PID (COMM) STATE PPID PGRP ..."). The
// command's name may hold anything, spaces and ")" included, so the fields
// are counted from the last ")". Nothing when the text is not of that form.
std::optional<ProcStat> parseProcStat(std::string_view text);

}  // namespace vorn::kiosk

#endif  // KIOSK_PROC_STAT_H_
