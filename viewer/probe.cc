#include "viewer/probe.h"

#include <curl/curl.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "viewer/environment.h"

namespace vorn {
namespace {

using Verdict = ProbeOutcome::Verdict;

constexpr long kTimeLimitMs = 3000;
constexpr long kMaxRedirects = 10;

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlCleanup>;

// How the probe's URL is parsed. A space is taken where a URL may hold one
// and, like every other byte that a URL cannot carry as it is, sent
// percent-encoded (%20), as browsers send it; a space in the host still
// fails. Dot segments ("/a/../b") are kept: the path goes out as written.
constexpr unsigned int kUrlFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_PATH_AS_IS;

// Whether the authority of `address`, which begins with "http://" or
// "https://", names a host. libcurl's parser skips the extra slashes of
// "http:///10.0.0.5:8200" and would then send the request to 10.0.0.5, so an
// empty host is caught here, on the text itself.
bool namesAHost(std::string_view address) {
  std::string_view authority = address.substr(address.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal holds colons of its own; the parser judges its inside.
  if (authority.starts_with('[')) return authority.size() > 2;
  return !authority.empty() && authority.front() != ':';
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

// The value of the first of `names` that is set and not empty, else "".
std::string firstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const std::string_view value = environmentValue(name); !value.empty()) {
      return std::string(value);
    }
  }
  return {};
}

// libcurl would also set itself up on the first curl_easy_init. Doing it here
// once, under the lock of a function-local static, keeps that set-up from
// racing should probes ever run on several threads. It is never undone: it
// lasts as long as the process.
CURLcode initCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// What one transfer has read so far, shared with libcurl's callbacks.
struct Transfer {
  enum class Stop {
    kNo,         // libcurl ended the transfer by itself
    kBadStatus,  // a final response other than 200 arrived
    kBody,       // the reader is done or failed: the rest is not wanted
  };

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  CURL* curl = nullptr;
  HealthBodyJudge body;
  Stop stop = Stop::kNo;
};

// Sees each header line of every response, redirects included. At the blank
// line that ends a head, a status that is neither 200, nor interim (1xx), nor
// a redirect that libcurl may follow ends the transfer before any body is
// read, so a server that holds the body of a 404 back costs no time.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  const long status = transfer.status();
  if (status == 200 || status / 100 == 1 || status / 100 == 3) return bytes;
  transfer.stop = Transfer::Stop::kBadStatus;
  return CURL_WRITEFUNC_ERROR;
}

// Sees the body of the final response only; libcurl drops the bodies of the
// redirects that it follows. A 3xx that it does not follow (no Location)
// still arrives here, hence the status check. Any return other than `bytes`
// ends the transfer, which is the only way to stop at once when the first
// value ends exactly at the end of a piece.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.status() != 200) {
    transfer.stop = Transfer::Stop::kBadStatus;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.body.feed(std::string_view(data, bytes))) return bytes;
  transfer.stop = Transfer::Stop::kBody;
  return CURL_WRITEFUNC_ERROR;
}

ProbeOutcome::Failure failureOf(CURLcode code, CURL* curl) {
  using Failure = ProbeOutcome::Failure;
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

}  // namespace

bool HealthBodyJudge::feed(std::string_view piece) {
  return reader_.feed(piece) == JsonRecordReader::Status::kNeedMore;
}

Verdict HealthBodyJudge::finish() {
  if (reader_.finish() != JsonRecordReader::Status::kDone) return Verdict::kBadBody;
  return reply_.OK ? Verdict::kPassed : Verdict::kNotOk;
}

ProbeOutcome probeHealth(std::string_view address) {
  ProbeOutcome outcome;
  if (address.empty()) return outcome;
  outcome.verdict = Verdict::kRequestFailed;

  // The scheme picks the proxy variables, so it is decided here rather than
  // by libcurl, which would guess one for an address that names none.
  const bool https = startsWithFolded(address, "https://");
  if (!https && !startsWithFolded(address, "http://")) {
    outcome.failure = ProbeOutcome::Failure::kBadAddress;
    outcome.detail = "unsupported protocol: the address begins with neither http:// nor https://";
    return outcome;
  }

  if (!namesAHost(address)) {
    outcome.failure = ProbeOutcome::Failure::kBadAddress;
    outcome.detail = "no host in the address";
    return outcome;
  }

  if (const CURLcode init = initCurlOnce(); init != CURLE_OK) {
    outcome.failure = ProbeOutcome::Failure::kOther;
    outcome.detail = curl_easy_strerror(init);
    return outcome;
  }
  // Declared before the handle, so that they outlive its clean-up.
  char error[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  const CurlUrlHandle url(curl_url());
  const CurlHandle handle(curl_easy_init());
  if (!url || !handle) {
    outcome.failure = ProbeOutcome::Failure::kOther;
    outcome.detail = "curl_url or curl_easy_init failed";
    return outcome;
  }
  CURL* const curl = handle.get();
  transfer.curl = curl;

  // The URL is parsed once, here; libcurl sends what this parse made of it.
  const std::string text = std::string(address) + "/healthz";
  if (const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kUrlFlags);
      parsed != CURLUE_OK) {
    outcome.failure = parsed == CURLUE_OUT_OF_MEMORY ? ProbeOutcome::Failure::kOther
                                                     : ProbeOutcome::Failure::kBadAddress;
    outcome.detail = std::string("bad address: ") + curl_url_strerror(parsed);
    return outcome;
  }

  // libcurl on its own ignores HTTP_PROXY in capitals, prefers no_proxy to
  // NO_PROXY and falls back on ALL_PROXY. Setting both options, the empty
  // text meaning none, keeps it from reading the environment at all. The
  // choice holds for the whole exchange, redirects to the other scheme
  // included.
  const std::string proxy =
      https ? firstEnv({"HTTPS_PROXY", "https_proxy"}) : firstEnv({"HTTP_PROXY", "http_proxy"});
  const std::string no_proxy = firstEnv({"NO_PROXY", "no_proxy"});

  // Certificate checks, basic authorization from the URL's user information
  // and a disabled cookie engine are libcurl's defaults, left as they are.
  const std::initializer_list<CURLcode> set = {
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error),
      curl_easy_setopt(curl, CURLOPT_CURLU, url.get()),
      // Also for the targets of redirects: no path is rewritten.
      curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L),
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeLimitMs),
      // libcurl may neither time a name lookup out with SIGALRM nor touch
      // the signal handling of the launcher, which starts other programs.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
      // A name lookup that never answers would otherwise hold
      // curl_easy_cleanup for its own 10 seconds after the limit.
      curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L),
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()),
      curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str()),
      // A proxy's answer to CONNECT is no response of the server's.
      curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader),
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody),
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer),
  };
  for (const CURLcode result : set) {
    if (result != CURLE_OK) {
      outcome.failure = ProbeOutcome::Failure::kOther;
      outcome.detail = std::string("curl_easy_setopt: ") + curl_easy_strerror(result);
      return outcome;
    }
  }

  const CURLcode result = curl_easy_perform(curl);
  outcome.status = transfer.status();
  switch (transfer.stop) {
    case Transfer::Stop::kBadStatus:
      outcome.verdict = Verdict::kBadStatus;
      return outcome;
    case Transfer::Stop::kBody:
      outcome.verdict = transfer.body.finish();
      return outcome;
    case Transfer::Stop::kNo:
      break;
  }
  if (result != CURLE_OK) {
    outcome.failure = failureOf(result, curl);
    outcome.detail = *error != '\0' ? error : curl_easy_strerror(result);
    return outcome;
  }
  if (outcome.status != 200) {
    outcome.verdict = Verdict::kBadStatus;
    return outcome;
  }
  outcome.verdict = transfer.body.finish();
  return outcome;
}

bool healthy(std::string_view address) { return probeHealth(address).passed(); }

}  // namespace vorn
