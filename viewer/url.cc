#include "viewer/url.h"

#include <curl/curl.h>

#include <memory>

#include "viewer/curl_handles.h"

namespace vorn {
namespace {

// A part that libcurl holds, or nothing when the URL has none.
std::optional<std::string> partOf(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlText text(raw);
  return std::string(text.get());
}

// Whether a request target may not hold `byte` as it is: the controls, the
// space, DEL, every byte of a non-ASCII character, and the characters that
// RFC 3986 allows nowhere in a URI.
bool mustEscape(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F ||
         std::string_view(R"("<>\^`{|})").find(static_cast<char>(byte)) != std::string_view::npos;
}

CurlUrlHandle parsed(const std::string& text, unsigned int flags) {
  CurlUrlHandle url(curl_url());
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) url.reset();
  return url;
}

}  // namespace

unsigned int probeUrlFlags() { return CURLU_ALLOW_SPACE; }

std::string percentEscaped(std::string_view text, bool keep_space) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (mustEscape(byte) && !(keep_space && c == ' ')) {
      out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<UrlParts> parseUrl(std::string_view text, bool guess_scheme) {
  unsigned int flags = probeUrlFlags() | CURLU_PATH_AS_IS;
  // What libcurl itself does with a proxy variable.
  if (guess_scheme) flags |= CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
  // The probe escapes its path before parsing; a byte that the parser would
  // refuse in a path is tried escaped. Escaped, the parts no longer read as
  // written where such a byte lies in them.
  CurlUrlHandle url = parsed(std::string(text), flags);
  if (!url) url = parsed(percentEscaped(text, /*keep_space=*/true), flags);
  if (!url) return std::nullopt;
  UrlParts parts;
  parts.host = partOf(url.get(), CURLUPART_HOST).value_or("");
  parts.user = partOf(url.get(), CURLUPART_USER);
  parts.password = partOf(url.get(), CURLUPART_PASSWORD);
  return parts;
}

std::string originOf(std::string_view address) {
  const CurlUrlHandle url = parsed(percentEscaped(address, /*keep_space=*/true), probeUrlFlags());
  if (!url) return {};
  const std::optional<std::string> scheme = partOf(url.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = partOf(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty() || (*scheme != "http" && *scheme != "https")) return {};
  std::string origin = *scheme + "://" + *host;
  // Without CURLU_DEFAULT_PORT the port is there only when written; one
  // written as the default is left out, as a browser's origin leaves it.
  if (const std::optional<std::string> port = partOf(url.get(), CURLUPART_PORT);
      port && *port != (*scheme == "http" ? "80" : "443")) {
    origin += ":" + *port;
  }
  return origin;
}

}  // namespace vorn
