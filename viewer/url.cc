#include "viewer/url.h"

#include <curl/curl.h>

#include <memory>

namespace vorn {
namespace {

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// A part that libcurl holds, or nothing when the URL has none.
std::optional<std::string> partOf(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlText text(raw);
  return std::string(text.get());
}

}  // namespace

unsigned int probeUrlFlags() { return CURLU_ALLOW_SPACE; }

std::optional<UrlParts> parseUrl(std::string_view text, bool guess_scheme) {
  const std::unique_ptr<CURLU, CurlUrlCleanup> url(curl_url());
  if (!url) return std::nullopt;
  unsigned int flags = probeUrlFlags() | CURLU_PATH_AS_IS;
  // What libcurl itself does with a proxy variable.
  if (guess_scheme) flags |= CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
  const std::string whole(text);
  if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.host = partOf(url.get(), CURLUPART_HOST).value_or("");
  parts.user = partOf(url.get(), CURLUPART_USER);
  parts.password = partOf(url.get(), CURLUPART_PASSWORD);
  return parts;
}

}  // namespace vorn
