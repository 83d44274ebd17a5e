#include "viewer/probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "viewer/curl_handles.h"
#include "viewer/proxy.h"
#include "viewer/url.h"

namespace vorn {
namespace {

using Verdict = ProbeOutcome::Verdict;
using Failure = ProbeOutcome::Failure;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTimeLimit{3000};
constexpr int kMaxRedirects = 10;

// A URL or a reference as it is sent: the fragment left out, the path and
// the query percentEscaped(), the scheme and the authority as they are.
UriReference sendable(std::string_view reference) {
  UriReference parts = UriReference::split(reference);
  parts.path = percentEscaped(parts.path);
  if (parts.query) parts.query = percentEscaped(*parts.query);
  parts.fragment.reset();
  return parts;
}

// Whether an authority names a host: something between the user
// information and the port. An IPv6 literal holds colons of its own; the
// parser judges its inside.
bool hasHost(const std::optional<std::string>& authority) {
  if (!authority) return false;
  std::string_view host = *authority;
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host.remove_prefix(at + 1);
  }
  return host.starts_with('[') ? host.size() > 2 : !host.empty() && host.front() != ':';
}

// Compares the start of `text` with a lower-case ASCII `prefix`, ignoring
// the letter case of `text`.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Fills in a failed request and returns false, for the steps below.
bool refuse(ProbeOutcome* outcome, Failure failure, std::string detail) {
  outcome->failure = failure;
  outcome->detail = std::move(detail);
  return false;
}

// libcurl would also set itself up on the first curl_easy_init. Doing it here
// once, under the lock of a function-local static, keeps that set-up from
// racing should probes ever run on several threads. It is never undone: it
// lasts as long as the process.
CURLcode initCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// Everything that one probe holds, shared with libcurl's callbacks. The
// error buffer and the callbacks' state are declared before the handles, so
// that they outlive their clean-up.
struct Exchange {
  enum class Stop {
    kNo,         // libcurl ended the transfer by itself
    kRedirect,   // a redirect to follow arrived; its body is not wanted
    kBadStatus,  // a final response other than 200 arrived
    kBody,       // the reader is done or failed: the rest is not wanted
  };

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  char error[CURL_ERROR_SIZE] = "";
  HealthBodyJudge body;
  Stop stop = Stop::kNo;
  std::string location;               // of the latest response, white space trimmed
  CurlUrlHandle address{curl_url()};  // the address's URL, as parsed once
  CurlUrlHandle url{curl_url()};      // the URL of the current request
  CurlHandle curl;
};

// Sees each header line of every response, interim ones included. At the
// blank line that ends a head, anything but 200 or an interim (1xx) status
// ends the transfer before any body is read: a redirect, to be followed, or
// a bad status, so that a server that holds the body back costs no time.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) exchange.location.clear();
  if (startsWithFolded(line, "location:") && exchange.location.empty()) {
    line.remove_prefix(9);
    const std::size_t begin = line.find_first_not_of(" \t\r\n");
    if (begin != std::string_view::npos) {
      exchange.location = line.substr(begin, line.find_last_not_of(" \t\r\n") + 1 - begin);
    }
    return bytes;
  }
  if (line != "\r\n" && line != "\n") return bytes;
  const long status = exchange.status();
  if (status == 200 || status / 100 == 1) return bytes;
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  exchange.stop = redirect && !exchange.location.empty() ? Exchange::Stop::kRedirect
                                                         : Exchange::Stop::kBadStatus;
  return CURL_WRITEFUNC_ERROR;
}

// Sees the body of a final 200 response only (onHeader ends every other).
// Any return other than `bytes` ends the transfer, which is the only way to
// stop at once when the first value ends exactly at the end of a piece.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange.body.feed(std::string_view(data, bytes))) return bytes;
  exchange.stop = Exchange::Stop::kBody;
  return CURL_WRITEFUNC_ERROR;
}

Failure failureOf(CURLcode code, CURL* curl) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Failure::kBadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::kNameLookup;
    case CURLE_COULDNT_CONNECT: {
      // libcurl says the same for a refusal and for a host out of reach; the
      // system's error tells them apart.
      long os_error = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
      return os_error == ECONNREFUSED ? Failure::kRefused : Failure::kUnreachable;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::kTls;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::kTooManyRedirects;
    default:
      return Failure::kOther;
  }
}

// Only http and https are spoken, and the scheme is never guessed;
// libcurl's parser skips the extra slashes of "http:///10.0.0.5:8200" and
// would send that to 10.0.0.5, so an empty host is caught on the text.
bool checkAddress(std::string_view address, ProbeOutcome* outcome) {
  if (!startsWithFolded(address, "http://") && !startsWithFolded(address, "https://")) {
    return refuse(outcome, Failure::kBadAddress,
                  "unsupported protocol: the address begins with neither http:// nor https://");
  }
  return hasHost(UriReference::split(address).authority) ||
         refuse(outcome, Failure::kBadAddress, "no host in the address");
}

// The URL is parsed once, here, and sent as written: dot segments
// stay, and only the bytes of sendable() are escaped.
bool parseUrl(std::string_view address, Exchange& exchange, ProbeOutcome* outcome) {
  if (!exchange.address || !exchange.url) {
    return refuse(outcome, Failure::kOther, "curl_url failed");
  }
  const std::string text = sendable(std::string(address) + "/healthz").recomposed();
  const CURLUcode parsed = curl_url_set(exchange.address.get(), CURLUPART_URL, text.c_str(),
                                        probeUrlFlags() | CURLU_PATH_AS_IS);
  if (parsed != CURLUE_OK) {
    return refuse(outcome, parsed == CURLUE_OUT_OF_MEMORY ? Failure::kOther : Failure::kBadAddress,
                  std::string("bad address: ") + curl_url_strerror(parsed));
  }
  exchange.url.reset(curl_url_dup(exchange.address.get()));
  return exchange.url || refuse(outcome, Failure::kOther, "curl_url_dup failed");
}

// libcurl on its own ignores HTTP_PROXY in capitals, prefers no_proxy
// to NO_PROXY and falls back on ALL_PROXY, so the choice is made here
// (proxyChoice, which the doctor reports too). It is made once, by the
// address's scheme, and holds for every redirect.
ProxyChoice chooseProxy(std::string_view address) {
  return proxyChoice(startsWithFolded(address, "https://"));
}

// The options that hold for every request of the exchange.
// Certificate checks, basic authorization from the URL's user information
// and a disabled cookie engine are libcurl's defaults, left as they are.
bool prepareTransfer(Exchange& exchange, const ProxyChoice& proxy, ProbeOutcome* outcome) {
  if (const CURLcode init = initCurlOnce(); init != CURLE_OK) {
    return refuse(outcome, Failure::kOther, curl_easy_strerror(init));
  }
  exchange.curl.reset(curl_easy_init());
  CURL* const curl = exchange.curl.get();
  if (!curl) return refuse(outcome, Failure::kOther, "curl_easy_init failed");
  const std::initializer_list<CURLcode> set = {
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error),
      curl_easy_setopt(curl, CURLOPT_CURLU, exchange.url.get()),
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"),
      // libcurl may neither time a name lookup out with SIGALRM nor touch
      // the signal handling of the launcher, which starts other programs.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
      // A name lookup that never answers would otherwise hold
      // curl_easy_cleanup for its own 10 seconds after the limit.
      curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L),
      // The empty text means none, and keeps libcurl from reading the
      // environment itself.
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str()),
      curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str()),
      // A proxy's answer to CONNECT is no response of the server's.
      curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader),
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange),
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody),
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange),
  };
  for (const CURLcode result : set) {
    if (result != CURLE_OK) {
      return refuse(outcome, Failure::kOther,
                    std::string("curl_easy_setopt: ") + curl_easy_strerror(result));
    }
  }
  return true;
}

// Makes `url` the target of a redirect from it to `location`: the
// reference, as sendable() makes it, resolved by resolveReference() against
// `url` as libcurl holds it, which is as it was sent. The target is handed
// to libcurl whole, an absolute URL whose path is kept as it is: libcurl's
// own handling of a relative reference departs from the RFC (it cancels a
// "../" of the reference against a ".." of the base, removes the base's dot
// segments under a reference of only a query, drops the last segment under
// one of only a fragment), and libcurl 8 removes dot segments from a
// relative reference even with CURLU_PATH_AS_IS. An empty query ("?") goes
// out as none: libcurl's URLs cannot hold one.
CURLUcode resolve(CURLU* url, std::string_view location) {
  char* current = nullptr;
  if (const CURLUcode got = curl_url_get(url, CURLUPART_URL, &current, 0); got != CURLUE_OK) {
    return got;
  }
  const UriReference target =
      resolveReference(UriReference::split(CurlText(current).get()), sendable(location));
  // libcurl would take "http:///g" as a URL for the host "g".
  if (!hasHost(target.authority)) return CURLUE_NO_HOST;
  return curl_url_set(url, CURLUPART_URL, target.recomposed().c_str(),
                      probeUrlFlags() | CURLU_PATH_AS_IS);
}

// The scheme, host and port of `url`, to compare, or "" when it lacks one.
std::string originOf(CURLU* url) {
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    const CurlText owned(text);
    for (const char* c = text; *c != '\0'; ++c) {
      origin += *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    origin += ' ';
  }
  return origin;
}

// libcurl sends the user information of a URL as basic authorization, and
// when it followed redirects itself, it sent it only to the scheme, host and
// port of the address: there, the target's own user information or else the
// address's; elsewhere none, not even a target's own. Each request here is a
// transfer of its own, so the rule is kept by giving each target its user
// information.
CURLUcode keepCredentials(CURLU* target, CURLU* address) {
  const bool home = originOf(target) == originOf(address);
  char* user = nullptr;
  curl_url_get(target, CURLUPART_USER, &user, 0);
  const CurlText own(user);  // null when the target names none
  if (home && own) return CURLUE_OK;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* text = nullptr;
    if (home) curl_url_get(address, part, &text, 0);  // none leaves text null
    const CurlText owned(text);
    if (const CURLUcode set = curl_url_set(target, part, text, 0); set != CURLUE_OK) return set;
  }
  return CURLUE_OK;
}

// Makes the URL of the next request the target of the latest redirect.
CURLUcode follow(Exchange& exchange) {
  const CURLUcode resolved = resolve(exchange.url.get(), exchange.location);
  if (resolved != CURLUE_OK) return resolved;
  return keepCredentials(exchange.url.get(), exchange.address.get());
}

// Sends the request and follows its redirects, at most kMaxRedirects,
// all within one time limit. libcurl does not follow them itself: it would
// keep the dot segments of every target (CURLOPT_PATH_AS_IS, which the
// address needs) and encode targets its own way.
CURLcode perform(Exchange& exchange) {
  CURL* const curl = exchange.curl.get();
  const Clock::time_point deadline = Clock::now() + kTimeLimit;
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      std::snprintf(exchange.error, CURL_ERROR_SIZE, "Operation timed out after %lld milliseconds",
                    static_cast<long long>(kTimeLimit.count()));
      return CURLE_OPERATION_TIMEDOUT;
    }
    exchange.stop = Exchange::Stop::kNo;
    exchange.location.clear();
    if (const CURLcode set =
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        set != CURLE_OK) {
      return set;
    }
    const CURLcode result = curl_easy_perform(curl);
    if (exchange.stop != Exchange::Stop::kRedirect) return result;
    if (redirects == kMaxRedirects) {
      std::snprintf(exchange.error, CURL_ERROR_SIZE, "Maximum (%d) redirects followed",
                    kMaxRedirects);
      return CURLE_TOO_MANY_REDIRECTS;
    }
    if (const CURLUcode followed = follow(exchange); followed != CURLUE_OK) {
      std::snprintf(exchange.error, CURL_ERROR_SIZE, "bad redirect target: %s",
                    curl_url_strerror(followed));
      return followed == CURLUE_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_URL_MALFORMAT;
    }
  }
}

// The verdict on the last response: its status, then its body.
void judge(Exchange& exchange, CURLcode result, ProbeOutcome* outcome) {
  outcome->status = exchange.status();
  if (exchange.stop == Exchange::Stop::kBadStatus) {
    outcome->verdict = Verdict::kBadStatus;
  } else if (exchange.stop == Exchange::Stop::kBody) {
    outcome->verdict = exchange.body.finish();
  } else if (result != CURLE_OK) {
    refuse(outcome, failureOf(result, exchange.curl.get()),
           *exchange.error != '\0' ? exchange.error : curl_easy_strerror(result));
  } else if (outcome->status != 200) {
    outcome->verdict = Verdict::kBadStatus;
  } else {
    outcome->verdict = exchange.body.finish();
  }
}

// remove_dot_segments of RFC 3986 section 5.2.4, rule by rule.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  const auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {  // A
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {  // A
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {  // B
      input.remove_prefix(2);
    } else if (input == "/.") {  // B
      input = "/";
    } else if (input.starts_with("/../")) {  // C
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {  // C
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {  // D
      input = {};
    } else {  // E: the first segment, with its leading "/" if any
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output += input.substr(0, end);
      input.remove_prefix(end);
    }
  }
  return output;
}

// merge of RFC 3986 section 5.2.3: the base's path up to its last "/",
// which keeps its dot segments, then the reference's path.
std::string merge(const UriReference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

// The expression ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
// read from left to right, one group after the other.
UriReference UriReference::split(std::string_view text) {
  UriReference parts;
  if (const std::size_t colon = text.find_first_of(":/?#");
      colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    const std::size_t end = std::min(text.find_first_of("/?#", 2), text.size());
    parts.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end);
  }
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text.remove_suffix(text.size() - hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text.remove_suffix(text.size() - question);
  }
  parts.path = text;
  return parts;
}

std::string UriReference::recomposed() const {
  std::string text;
  if (scheme) text += *scheme + ':';
  if (authority) text += "//" + *authority;
  text += path;
  if (query) text += '?' + *query;
  if (fragment) text += '#' + *fragment;
  return text;
}

// Section 5.2.2's pseudo-code, its R the reference and its T the target.
UriReference resolveReference(const UriReference& base, const UriReference& reference) {
  UriReference target;
  if (reference.scheme) {
    target.scheme = reference.scheme;
    target.authority = reference.authority;
    target.path = removeDotSegments(reference.path);
    target.query = reference.query;
  } else {
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = removeDotSegments(reference.path);
      target.query = reference.query;
    } else {
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = removeDotSegments(
            reference.path.starts_with('/') ? reference.path : merge(base, reference.path));
        target.query = reference.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  target.fragment = reference.fragment;
  return target;
}

bool HealthBodyJudge::feed(std::string_view piece) {
  return reader_.feed(piece) == JsonRecordReader::Status::kNeedMore;
}

Verdict HealthBodyJudge::finish() {
  if (reader_.finish() != JsonRecordReader::Status::kDone) return Verdict::kBadBody;
  return reply_.OK ? Verdict::kPassed : Verdict::kNotOk;
}

ProbeOutcome probeHealth(std::string_view address) {
  ProbeOutcome outcome;
  if (address.empty()) return outcome;  // no request at all
  outcome.verdict = Verdict::kRequestFailed;
  Exchange exchange;
  if (!checkAddress(address, &outcome) || !parseUrl(address, exchange, &outcome) ||
      !prepareTransfer(exchange, chooseProxy(address), &outcome)) {
    return outcome;
  }
  judge(exchange, perform(exchange), &outcome);
  return outcome;
}

bool healthy(std::string_view address) { return probeHealth(address).passed(); }

}  // namespace vorn
