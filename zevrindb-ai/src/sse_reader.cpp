/*
 * Turns the bytes of a streamed chat reply into text pieces for a sink and one final answer.
 * read_event_stream pulls chunks from the body and feeds them to a reader, whose splitter decodes
 * them into UTF-8 lines; handle_line then reads the data payloads, and the pieces found are sent
 * before the next chunk is awaited. Text, model, usage and error gather in the reader across
 * chunks. finish must run after the last chunk, as the reasoning filter may still hold text, and
 * once an error is set the reader takes nothing more.
 */
#include "zevrindb/ai/sse_reader.hpp"

#include <nlohmann/json.hpp>

#include "zevrindb/ai/api_styles.hpp"
#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// How many bytes at the end of `bytes` start a UTF-8 character still missing
// its continuation bytes.
std::size_t incomplete_tail(std::string_view bytes) {
  // The longest UTF-8 character has four bytes, so an unfinished one has at most three to look at.
  const std::size_t look = std::min<std::size_t>(bytes.size(), 3);
  for (std::size_t back = 1; back <= look; ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The lead byte tells the full length. A tail of E2 82 reaches E2 at back 2 with need 3, so 2
    // bytes are held; C3 A9 has need 2 at back 2 and counts as complete. A byte that is no valid
    // lead gets 1 and is left to the lossy decoding.
    const std::size_t need = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// What the reader takes from an event, read without building the document:
// the model, the first choice's delta content, and whether an error or the
// usage is there (not null), in which case the event is read as a document
// instead. A key given twice counts as its last value, as in a document.
class EventScan {
 public:
  using string_t = Json::string_t;

  bool root_object = false;
  bool needs_document = false;
  std::optional<std::string> model;
  std::optional<std::string> content;

  bool null() { return value(Kind::null); }
  bool boolean(bool) { return value(Kind::scalar); }
  bool number_integer(Json::number_integer_t) { return value(Kind::scalar); }
  bool number_unsigned(Json::number_unsigned_t) { return value(Kind::scalar); }
  bool number_float(Json::number_float_t, const string_t&) { return value(Kind::scalar); }
  bool string(string_t& text) { return value(Kind::scalar, &text); }
  bool binary(Json::binary_t&) { return value(Kind::scalar); }
  bool start_object(std::size_t) { return value(Kind::object); }
  bool start_array(std::size_t) { return value(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Remembers which tracked key was read, so that the value callback coming next knows where it
  // belongs. The container's role decides: "model" counts at the root, while the same name inside
  // a delta gives Slot::none.
  bool key(string_t& name) {
    switch (parent()) {
      case Role::root:
        slot_ = name == "model"     ? Slot::model
                : name == "choices" ? Slot::choices
                : name == "error"   ? Slot::error
                : name == "usage"   ? Slot::usage
                                    : Slot::none;
        break;
      case Role::choice:
        slot_ = name == "delta" ? Slot::delta : Slot::none;
        break;
      case Role::delta:
        slot_ = name == "content" ? Slot::content : Slot::none;
        break;
      default:
        slot_ = Slot::none;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind : unsigned char { null, scalar, object, array };
  enum class Role : unsigned char { other, root, choices, choice, delta };
  enum class Slot : unsigned char { none, model, choices, error, usage, delta, content };
  static constexpr std::size_t kTracked = 4;  // root, choices, the first choice, its delta

  Role parent() const { return depth_ == 0 ? Role::other : depth_ <= kTracked ? roles_[depth_ - 1] : Role::other; }

  // Scalars and opened containers all pass through here. For
  // {"choices":[{"delta":{"content":"hi"}}]} the containers get the roles root, choices, choice
  // and delta at depths 1 to 4, and "hi" lands in content.
  bool value(Kind kind, string_t* text = nullptr) {
    Role role = Role::other;
    if (depth_ == 0) {
      root_object = kind == Kind::object;
      role = Role::root;
    } else {
      switch (parent()) {
        case Role::root:
          if (slot_ == Slot::model) {
            // A model that is not a string clears an earlier one, so the last value counts
            // whatever its type.
            model = text != nullptr ? std::optional<std::string>(std::move(*text)) : std::nullopt;
          } else if (slot_ == Slot::error) {
            error_ = kind != Kind::null;
          } else if (slot_ == Slot::usage) {
            usage_ = kind != Kind::null;
          } else if (slot_ == Slot::choices) {
            // A repeated key drops what the earlier choices gave, even if the new value is no
            // array.
            content.reset();
            if (kind == Kind::array) {
              role = Role::choices;
              first_choice_ = true;
            }
          }
          break;
        case Role::choices:
          if (first_choice_ && kind == Kind::object) role = Role::choice;
          // Cleared by whatever the first element is: in [null, {...}] the object is not taken for
          // the first choice.
          first_choice_ = false;
          break;
        case Role::choice:
          if (slot_ == Slot::delta) {
            content.reset();
            if (kind == Kind::object) role = Role::delta;
          }
          break;
        case Role::delta:
          if (slot_ == Slot::content)
            content = text != nullptr ? std::optional<std::string>(std::move(*text)) : std::nullopt;
          break;
        case Role::other:
          break;
      }
      slot_ = Slot::none;
    }
    if (kind == Kind::object || kind == Kind::array) {
      // Deeper containers are counted but get no entry, so the array stays in bounds while close
      // still finds its way back to the right parent.
      if (depth_ < kTracked) roles_[depth_] = role;
      ++depth_;
    }
    // Worked out anew after each value, so a later "error": null takes back an earlier error.
    needs_document = error_ || usage_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Role roles_[kTracked] = {};
  Slot slot_ = Slot::none;
  bool first_choice_ = false;
  bool error_ = false;
  bool usage_ = false;
};

}  // namespace

// Decodes what is complete and keeps an unfinished last character in raw_ for the next call. With
// nothing held over, the input is decoded directly and just its tail is copied.
void SseLineSplitter::decode(std::string_view bytes) {
  if (raw_.empty()) {
    const std::size_t keep = incomplete_tail(bytes);
    append_utf8_lossy(lines_, bytes.substr(0, bytes.size() - keep));
    if (keep != 0) raw_.assign(bytes.substr(bytes.size() - keep));
    return;
  }
  // The held bytes come first: after E2 was kept, 82 AC completes the three-byte character. At
  // most three bytes stay in raw_ afterwards.
  raw_.append(bytes);
  const std::size_t keep = incomplete_tail(raw_);
  append_utf8_lossy(lines_, std::string_view(raw_).substr(0, raw_.size() - keep));
  raw_.erase(0, raw_.size() - keep);
}

std::string_view SseLineSplitter::trim_line(std::string_view line) { return trim_blanks(line); }

std::optional<std::string_view> sse_data(std::string_view line) {
  // The blank after the colon is required, so "data:x" is no data line; "data: " alone gives an
  // empty payload.
  if (line.size() < 6 || !line.starts_with("data: ")) return std::nullopt;
  return line.substr(6);
}

OpenAIStreamReader::OpenAIStreamReader(std::string_view model)
    : EventStreamReader(model), filter_(ReasoningFilter::for_model(model)) {}

void EventStreamReader::feed(std::string_view bytes, std::vector<std::string>& pieces) {
  if (error_) return;
  lines_.feed(bytes, [&](std::string_view line) {
    handle_line(line, pieces);
    // Tells the splitter whether to go on: lines after an error event in the same chunk are not
    // wanted.
    return !error_;
  });
}

void OpenAIStreamReader::finish(std::vector<std::string>& pieces) {
  if (error_) return;
  std::string rest = filter_.finish();
  if (!rest.empty()) {
    text_ += rest;
    pieces.push_back(std::move(rest));
  }
}

void OpenAIStreamReader::emit(const std::string& content, std::vector<std::string>& pieces) {
  std::string visible = filter_.push(content);
  if (!visible.empty()) {
    text_ += visible;
    pieces.push_back(std::move(visible));
  }
}

void OpenAIStreamReader::handle_line(std::string_view line, std::vector<std::string>& pieces) {
  const auto data = sse_data(line);
  if (!data) return;
  const std::string_view payload = *data;
  // The end marker is not JSON. It ends this line's handling, not the reading, which goes on until
  // the body ends.
  if (trim_blanks(payload) == "[DONE]") return;
  // Most events carry a piece of text only: they are scanned, not built.
  EventScan scan;
  if (!Json::sax_parse(payload, &scan, nlohmann::detail::input_format_t::json, true, false) || !scan.root_object)
    return;
  if (!scan.needs_document) {
    if (scan.model) model_ = std::move(*scan.model);
    if (scan.content) emit(*scan.content, pieces);
    return;
  }
  const Json event = Json::parse(payload, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  // An error event ends the reply: passing over it would report a cut-off
  // answer as complete.
  if (const auto failed = event.find("error"); failed != event.end() && !failed->is_null()) {
    const auto message = failed->is_object() ? failed->find("message") : failed->end();
    // An object with a string message gives that message; other shapes are dumped as JSON, so a
    // plain string error is reported with its quotes.
    error_ = message != failed->end() && message->is_string() ? message->get<std::string>() : failed->dump();
    return;
  }
  if (const auto model = event.find("model"); model != event.end() && model->is_string())
    model_ = model->get<std::string>();
  if (const auto choices = event.find("choices"); choices != event.end() && choices->is_array() && !choices->empty()) {
    const Json& choice = (*choices)[0];
    const auto delta = choice.is_object() ? choice.find("delta") : choice.end();
    if (delta != choice.end() && delta->is_object()) {
      if (const auto content = delta->find("content"); content != delta->end() && content->is_string())
        emit(content->get_ref<const std::string&>(), pieces);
    }
  }
  // Read after the content, since one event may carry both. A later usage replaces this one.
  if (const auto usage = event.find("usage"); usage != event.end() && !usage->is_null()) {
    usage_ = ops::ai::TokenUsage{usage_count(*usage, "prompt_tokens"), usage_count(*usage, "completion_tokens"),
                                 usage_count(*usage, "total_tokens")};
  }
}

core::ZevrinDbError stream_failure(std::string_view what) {
  return ai_service_error("Stream error: " + std::string(what), "Try again");
}

boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> read_event_stream(HttpBody& body,
                                                                                 EventStreamReader& reader,
                                                                                 const ops::ai::ChunkSender& sink) {
  std::vector<std::string> pieces;
  const auto forward = [&]() -> boost::asio::awaitable<void> {
    for (std::string& piece : pieces) co_await sink.send(std::move(piece));
    pieces.clear();
  };
  for (;;) {
    auto piece = co_await body.next();
    if (!piece) co_return std::unexpected(stream_failure(piece.error().description));
    if (!*piece) break;
    reader.feed(**piece, pieces);
    // Sent before the error check, so text that came ahead of the error in the same chunk still
    // reaches the sink.
    co_await forward();
    if (reader.stream_error()) co_return std::unexpected(stream_failure(*reader.stream_error()));
  }
  reader.finish(pieces);
  co_await forward();
  // The provider name is left empty for the caller to fill in.
  co_return ops::ai::AIResponse{reader.text(), reader.model(), "", reader.usage()};
}

boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> read_openai_stream(HttpBody& body, std::string model,
                                                                                  const ops::ai::ChunkSender& sink) {
  OpenAIStreamReader reader(model);
  co_return co_await read_event_stream(body, reader, sink);
}

boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> stream_chat_completion(
    const OpenAICompatibleClient& engine, const CompletionRequest& request, const Json& messages,
    const ops::ai::ChunkSender& sink) {
  auto outcome = co_await engine.post(request, chat_body(request, messages, true));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
    co_return std::unexpected(engine.http_error(failed->status, failed->body));
  }
  // The body stays inside outcome, which must outlive the read.
  co_return co_await read_openai_stream(std::get<HttpResponse>(*outcome).body, request.model, sink);
}

}  // namespace zevrindb::ai
