// The health probe: does a VORN server answer at a Server address?
#ifndef VIEWER_PROBE_H_
#define VIEWER_PROBE_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/json_reader.h"

namespace vorn {

// What one probe found. `healthy` only looks at passed(); the reasons are
// kept for diagnostics, so that a report and the launcher never disagree.
struct ProbeOutcome {
  enum class Verdict {
    kPassed,         // status 200 and a first JSON value with "ok": true
    kNoAddress,      // the empty address: no request was made
    kRequestFailed,  // no response: bad URL, lookup, refused, TLS, time limit, redirects
    kBadStatus,      // a status other than 200; the body was not read
    kBadBody,        // the body's first value is malformed, incomplete or of the wrong kind
    kNotOk,          // the body decoded but "ok" is missing, null or false
  };
  // Why no response came, for kRequestFailed; kNone for every other verdict.
  enum class Failure {
    kNone,
    kBadAddress,        // not an http or https URL that parses, or one without a host
    kNameLookup,        // the host (or the proxy) name could not be resolved
    kRefused,           // the connection was refused: nothing listens there
    kUnreachable,       // no connection for another reason (no route, host down)
    kTimedOut,          // the 3-second limit ran out
    kTls,               // the TLS handshake or the certificate check failed
    kTooManyRedirects,  // an eleventh redirect would have been needed
    kOther,
  };
  Verdict verdict = Verdict::kNoAddress;
  Failure failure = Failure::kNone;
  long status = 0;     // the HTTP status of the last response, 0 without one
  std::string detail;  // the HTTP client's own error text for kRequestFailed

  bool passed() const { return verdict == Verdict::kPassed; }
};

// The record that a health reply's body is decoded into.
struct healthReply {
  bool OK = false;  // "ok"
};

// Judges the body of a health reply as it arrives, piece by piece: only its
// first JSON value is read, into a fresh healthReply. The verdict does not
// depend on how the body is cut into pieces.
class HealthBodyJudge {
 public:
  HealthBodyJudge() = default;
  HealthBodyJudge(const HealthBodyJudge&) = delete;
  HealthBodyJudge& operator=(const HealthBodyJudge&) = delete;

  // Takes the next piece of the body. Returns false once the first value is
  // complete or can no longer be: the rest of the body is not wanted, and
  // later pieces are ignored.
  bool feed(std::string_view piece);

  // Ends the body, which fails a first value still incomplete (an empty body
  // included), and returns the verdict: kPassed when "ok" is true, kNotOk
  // when it is missing, null or false, kBadBody otherwise.
  ProbeOutcome::Verdict finish();

 private:
  healthReply reply_;
  std::array<JsonField, 1> fields_{{{"ok", &reply_.OK}}};
  JsonRecordReader reader_{fields_};
};

// Sends one GET to `address` + "/healthz" and judges the reply. The whole
// exchange (lookup, connection, TLS, every redirect, the body) is cut off
// after 3 seconds. The body is read only up to the end of its first JSON
// value. Only http and https are spoken: an address that begins with neither
// "http://" nor "https://" (in any letter case) fails as kRequestFailed
// (kBadAddress) without a request. The URL is parsed once, by libcurl's URL
// parser: an address whose host is empty ("http:///10.0.0.5:8200",
// "http://:8200") or that does not parse, a space in the host included, fails
// the same way, without a request. The path is sent as written, dot segments
// ("/a/../b") included. In the path and the query, every byte at or below
// 0x20 or at or above 0x7F and each of " < > \ ^ ` { | } goes out
// percent-encoded with upper-case hex ("%20", "%7B", "%C3%A9"); "%" and every
// other byte go out as they are. A 301, 302, 303, 307 or 308 with a Location
// is followed as soon as its head has arrived, at most 10 times: the Location
// is resolved by resolveReference() against the URL that was answered, its
// path as it was sent, dot segments included, and the target goes out under
// the same byte rule. A target without a host ("http:g", "http:///g") fails
// as kRequestFailed (kBadAddress) without a request. Every other status but
// 200 fails as kBadStatus, its body unread. The proxy comes from HTTP_PROXY
// for an http address and HTTPS_PROXY for an https one, each else in lower
// case, with the exceptions of NO_PROXY, else no_proxy; it is chosen once, by
// the address's scheme, and serves every redirect. User information in the
// address is sent as basic authorization to the address's own scheme, host
// and port, also after redirects; a redirect elsewhere carries none, not
// even its own.
ProbeOutcome probeHealth(std::string_view address);

// A URI reference in its five components, as the regular expression of
// RFC 3986 Appendix B splits one. A component that the text does not have
// is nullopt, which is not the same as an empty one: "g?" has an empty
// query, "g" none. Nothing is decoded, checked or changed.
struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Splits `text`, a valid reference or not: every text splits.
  static UriReference split(std::string_view text);
  // The components put back together as RFC 3986 section 5.3 says;
  // split(text).recomposed() == text.
  std::string recomposed() const;
};

// The target of `reference` against `base`, as RFC 3986 section 5.2 says
// (5.2.2 to 5.2.4): a relative path is merged with the base's path as it is,
// dot segments included, and the dot segments of the whole are then removed;
// empty segments stay. A reference that names a scheme is taken as absolute
// even when the scheme is the base's (the strict parser: "http:g" stays
// "http:g"). Nothing else is normalised: letter case and percent-escapes
// stay as they are, and "%2E" is no dot.
UriReference resolveReference(const UriReference& base, const UriReference& reference);

// True when a VORN server answers the health request at `address`; false at
// once for the empty address, and false for every failure.
bool healthy(std::string_view address);

}  // namespace vorn

#endif  // VIEWER_PROBE_H_
