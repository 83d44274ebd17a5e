/*
 * Turns the browser's byte stream into decoded messages, and commands into bytes to send. The
 * splitter holds an unfinished message between reads and is the only part with state.
 * decodeMessage takes one complete text, without its NUL, and checks its shape by way of error
 * codes and empty results. The lookups at the end treat a missing member and one of the wrong type
 * alike.
 */
#include "kiosk/devtools_pipe.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace vorn::kiosk {

bool MessageSplitter::feed(std::string_view bytes,
                           const std::function<void(std::string_view)>& message) {
  if (failed_) return false;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, end);
    // Checked before the append, so partial_ never outgrows max_. The NUL is not counted: with a
    // bound of 8, eight bytes pass and a ninth fails.
    if (partial_.size() + piece.size() > max_) {
      // Final for this splitter; messages completed earlier in the same call have already been
      // delivered.
      failed_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
      return false;
    }
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return true;
    }
    // A message that lies whole in one read is passed on without a copy. Either way the view holds
    // only during the call, since partial_ is cleared next.
    if (partial_.empty()) {
      message(piece);
    } else {
      partial_.append(piece);
      message(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
  return true;
}

std::optional<Incoming> decodeMessage(std::string_view text) {
  boost::system::error_code error;
  boost::json::parse_options options;
  options.max_depth = 32;
  boost::json::value value = boost::json::parse(text, error, {}, options);
  if (error || !value.is_object()) return std::nullopt;
  boost::json::object& object = value.as_object();

  Incoming incoming;
  if (const boost::json::value* session = object.if_contains("sessionId")) {
    if (!session->is_string()) return std::nullopt;
    incoming.session_id = std::string(session->as_string());
  }
  // An "id" decides first, so a message that also has a "method" is still a reply.
  if (const boost::json::value* id = object.if_contains("id")) {
    if (!id->is_int64()) return std::nullopt;
    incoming.kind = Incoming::Kind::kReply;
    incoming.id = id->as_int64();
    if (const boost::json::value* failure = object.if_contains("error")) {
      const boost::json::object* fields = failure->if_object();
      // An "error" that is no object still sets the field, to an empty text: test whether it is
      // set, not its length.
      incoming.error = fields ? textOf(*fields, "message") : std::string();
    } else if (boost::json::value* result = object.if_contains("result");
               result && result->is_object()) {
      incoming.body = std::move(result->as_object());
    }
    return incoming;
  }
  const boost::json::value* method = object.if_contains("method");
  if (!method || !method->is_string()) return std::nullopt;
  incoming.method = std::string(method->as_string());
  if (boost::json::value* params = object.if_contains("params"); params && params->is_object()) {
    incoming.body = std::move(params->as_object());
  }
  return incoming;
}

std::string encodeCommand(std::int64_t id, std::string_view method,
                          const boost::json::object& params, std::string_view session_id) {
  boost::json::object command{{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) command["sessionId"] = session_id;
  std::string bytes = boost::json::serialize(command);
  bytes.push_back('\0');
  return bytes;
}

std::string textOf(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::optional<double> numberOf(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (!value || !value->is_number()) return std::nullopt;
  // Integers convert too: 5 gives 5.0.
  return value->to_number<double>();
}

const boost::json::object* objectOf(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  return value ? value->if_object() : nullptr;
}

}  // namespace vorn::kiosk
