// Owners of what libcurl hands out, for the units that call it.
#ifndef VIEWER_CURL_HANDLES_H_
#define VIEWER_CURL_HANDLES_H_

#include <curl/curl.h>

#include <memory>

namespace vorn {

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlCleanup>;

// A text that libcurl allocated (curl_url_get and the like).
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace vorn

#endif  // VIEWER_CURL_HANDLES_H_
