// UriReference and resolveReference on any text, read as a base, a line
// end, and a reference (without a line end: the reference alone, against
// RFC 3986's example base "http://a/b/c/d;p?q"):
//  - splitting and recomposing gives every text back;
//  - against a base with a scheme and an authority, a path made by
//    resolution (not the base's own, which a reference of only a query or a
//    fragment keeps as it is) holds no "." or ".." segment; where the target
//    names an authority, that path is empty or begins with "/", so that the
//    target's text splits into the same parts, and the target resolves to
//    itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "viewer/probe.h"

namespace {

bool hasDotSegment(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = text.find('\n');
  const std::string_view base_text =
      line_end == std::string_view::npos ? "http://a/b/c/d;p?q" : text.substr(0, line_end);
  const std::string_view reference_text =
      line_end == std::string_view::npos ? text : text.substr(line_end + 1);

  const vorn::UriReference base = vorn::UriReference::split(base_text);
  const vorn::UriReference reference = vorn::UriReference::split(reference_text);
  VORN_FUZZ_CHECK(base.recomposed() == base_text);
  VORN_FUZZ_CHECK(reference.recomposed() == reference_text);
  if (!base.scheme || !base.authority) return 0;

  if (!reference.scheme && !reference.authority && reference.path.empty()) return 0;

  const vorn::UriReference target = vorn::resolveReference(base, reference);
  VORN_FUZZ_CHECK(!hasDotSegment(target.path));
  if (!target.authority) return 0;
  VORN_FUZZ_CHECK(target.path.empty() || target.path.starts_with('/'));
  const std::string target_text = target.recomposed();
  VORN_FUZZ_CHECK(
      vorn::resolveReference(base, vorn::UriReference::split(target_text)).recomposed() ==
      target_text);
  return 0;
}
