// URLs read as the health probe reads them: by libcurl's URL parser (CURLU)
// with the probe's flags, so that whatever looks at an address (the doctor
// finding its host or its password) agrees with the probe that uses it.
#ifndef VIEWER_URL_H_
#define VIEWER_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The flags with which the probe parses an address: a space is let through
// in the user information (a password may hold one); one in the host still
// fails. Paths and queries are parsed escaped (percentEscaped()), so
// libcurl's own encoding, which writes lower-case hex and a space in a query
// as "+", is never asked for.
unsigned int probeUrlFlags();

// `text` with every byte that a request target may not hold as it is
// percent-encoded with upper-case hex: the controls, the space, DEL, every
// byte of a non-ASCII character, and the characters that RFC 3986 allows
// nowhere in a URI (" < > \ ^ ` { | }). "%" and every other byte stay as
// they are. With `keep_space`, a space stays too (the parser lets it
// through in the user information).
std::string percentEscaped(std::string_view text, bool keep_space = false);

// The parts of a URL that libcurl read, as written (nothing decoded).
struct UrlParts {
  std::string host;                     // "10.0.0.5", "[::1]", "server.lan"
  std::optional<std::string> user;      // set when the URL has user information
  std::optional<std::string> password;  // set when that information has a ":"
};

// Parses `text` as the probe parses an address (bytes that it would
// escape in a path tried escaped). With `guess_scheme`, a text
// that does not start with "scheme:/" is read as if "http://" stood in
// front, as libcurl reads a proxy variable and as normalize() completes a
// settings value; any scheme is accepted then. Nothing when libcurl does not
// read it.
std::optional<UrlParts> parseUrl(std::string_view text, bool guess_scheme);

// The origin of an http or https address as the probe reads it: the scheme
// in lower case, "://", the host as written, and ":" and the port unless it
// is the scheme's default ("http://10.0.0.5:8200", "https://board.lan").
// No user information, path or query. Empty when `address` does not parse
// or names another scheme.
std::string originOf(std::string_view address);

}  // namespace vorn

#endif  // VIEWER_URL_H_
