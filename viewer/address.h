// Server addresses: the base URL of a VORN server, as a text with no
// trailing slash ("http://192.168.1.10:8200"). The empty text stands for no
// address.
#ifndef VIEWER_ADDRESS_H_
#define VIEWER_ADDRESS_H_

#include <string>
#include <string_view>

namespace vorn {

// Turns an address as a user types it, or as the settings file holds it, into
// a Server address: trims Unicode white space, puts "http://" in front unless
// the text begins with "http://" or "https://" (compared case-sensitively),
// drops every trailing "/", and appends ":8200" when the text begins with
// "http://" and holds exactly one ":". Nothing is parsed or validated; the
// result of a text that is empty after trimming is empty. Cannot fail.
std::string normalize(std::string_view text);

}  // namespace vorn

#endif  // VIEWER_ADDRESS_H_
