// The health reply's body as the probe receives it: in pieces whose bounds
// the network chooses. A fuzz input is two bytes that choose the cuts, then
// the body (the same layout as the JSON record targets):
//  - the verdict is the same for the whole body, the body cut once, and the
//    body in many small pieces;
//  - whenever the verdict is not kBadBody, the judge has stopped asking for
//    more by the time the body ends: a body that passes never waits for the
//    server to close the connection;
//  - once the judge has stopped, what follows changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_record_check.h"
#include "viewer/probe.h"

namespace {

using vorn::ProbeOutcome;

struct Judged {
  ProbeOutcome::Verdict verdict;
  bool stopped;  // feed returned false for some piece
};

Judged judge(const std::vector<std::string_view>& pieces) {
  vorn::HealthBodyJudge judge;
  bool stopped = false;
  for (const std::string_view piece : pieces) {
    if (!judge.feed(piece)) stopped = true;
    // Later pieces are ignored; feeding them anyway checks that.
  }
  return {judge.finish(), stopped};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorn::fuzz::JsonInput input = vorn::fuzz::splitInput(data, size);
  const std::string_view body = input.text;
  const std::size_t cut = input.seed % (body.size() + 1);

  const Judged whole = judge({body});
  const Judged cut_once = judge({body.substr(0, cut), body.substr(cut)});
  const Judged in_pieces = judge(vorn::fuzz::smallPieces(body, input.seed));
  VORN_FUZZ_CHECK(cut_once.verdict == whole.verdict);
  VORN_FUZZ_CHECK(in_pieces.verdict == whole.verdict);
  VORN_FUZZ_CHECK(cut_once.stopped == whole.stopped);
  VORN_FUZZ_CHECK(in_pieces.stopped == whole.stopped);
  if (whole.verdict != ProbeOutcome::Verdict::kBadBody) VORN_FUZZ_CHECK(whole.stopped);
  if (whole.stopped) {
    const Judged followed = judge({body, body});
    VORN_FUZZ_CHECK(followed.verdict == whole.verdict);
  }
  return 0;
}
