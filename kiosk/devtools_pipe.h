// The DevTools protocol as the browser speaks it on --remote-debugging-pipe:
// each message is one JSON object followed by a NUL byte, commands on the
// browser's descriptor 3, replies and events on its descriptor 4. This unit
// frames and decodes; it does no I/O. What a message means to the kiosk is
// kiosk/page_driver.h's business.
#ifndef KIOSK_DEVTOOLS_PIPE_H_
#define KIOSK_DEVTOOLS_PIPE_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::kiosk {

// The largest message read. The browser's replies and events that the kiosk
// asks for are a few kilobytes; a longer one means a browser that cannot be
// trusted, and the stream is given up.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// Cuts the bytes read from the browser into messages at their NUL bytes.
// Memory stays below kMaxMessageBytes plus one read, whatever arrives.
class MessageSplitter {
 public:
  explicit MessageSplitter(std::size_t max_message = kMaxMessageBytes) : max_(max_message) {}

  // Takes the next bytes read and calls `message` with each message that
  // they complete (without its NUL). Returns false, and takes nothing more,
  // once a message grows past the bound.
  bool feed(std::string_view bytes, const std::function<void(std::string_view)>& message);

 private:
  std::size_t max_;
  std::string partial_;
  bool failed_ = false;
};

// One message from the browser.
struct Incoming {
  enum class Kind {
    kReply,  // the answer to the command `id`: `result`, or `error` set
    kEvent,  // `method` with `params`
  };
  Kind kind = Kind::kEvent;
  std::int64_t id = 0;
  std::optional<std::string> error;  // a reply's error message
  std::string method;
  std::string session_id;  // empty for the browser's own target
  boost::json::object body;  // a reply's "result" or an event's "params"
};

// Decodes one message: a JSON object with an integer "id" (a reply, with
// "result" or "error") or a string "method" (an event, with "params"), and
// an optional string "sessionId". Nothing for any other text, malformed or
// deeper than 32 levels.
std::optional<Incoming> decodeMessage(std::string_view text);

// The bytes of the command `id`: {"id":..,"method":..,"params":..} with
// "sessionId" when `session_id` is not empty, and its NUL.
std::string encodeCommand(std::int64_t id, std::string_view method,
                          const boost::json::object& params, std::string_view session_id);

// The member `key` of `object` as a text, or empty when it is missing or no
// string; as a number, or nothing.
std::string textOf(const boost::json::object& object, std::string_view key);
std::optional<double> numberOf(const boost::json::object& object, std::string_view key);
// The member `key` as an object, or nullptr.
const boost::json::object* objectOf(const boost::json::object& object, std::string_view key);

}  // namespace vorn::kiosk

#endif  // KIOSK_DEVTOOLS_PIPE_H_
