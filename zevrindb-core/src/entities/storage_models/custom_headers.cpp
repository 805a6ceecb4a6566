/*
 * Reads custom header entries from JSON and writes lists of them, values in clear, as either
 * secret text or a JSON value. Both outputs go through write_headers, so they share one layout.
 */
#include <string>

#include <openssl/crypto.h>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

// The one place a header value is printed in clear.
struct SecretTextCodec {
  static void write(json::Writer& w, const SecretString& value) { w.string(value.expose_secret()); }
  static void read(json::Reader& r, SecretString& value) { read_json(r, value); }
};

constexpr auto kHeaderShape = json::record("CustomHeaderEntry",                             //
                                           json::required("key", &CustomHeaderEntry::key),  //
                                           json::required<SecretTextCodec>("value", &CustomHeaderEntry::value));

void write_headers(json::Writer& w, std::span<const CustomHeaderEntry> headers) {
  w.begin_array();
  for (const CustomHeaderEntry& header : headers) json::write_record(w, header, kHeaderShape);
  w.end_array();
}

}  // namespace

void read_json(json::Reader& r, CustomHeaderEntry& entry) { json::read_record(r, entry, kHeaderShape); }

SecretString custom_headers_secret_text(std::span<const CustomHeaderEntry> headers) {
  // Sized first so the text never moves: no copy of a value is freed unwiped.
  json_len::Counter counter;
  write_headers(counter, headers);
  std::string text;
  // The count comes from the same write_headers call that fills the text below; if the two passes
  // differed, the string could grow and move.
  text.reserve(counter.count());
  json::TextWriter writer(text);
  write_headers(writer, headers);
  SecretString secret(text);
  // Wiped only after secret has been built from it. Unlike a plain memset, OPENSSL_cleanse is not
  // optimized away.
  OPENSSL_cleanse(text.data(), text.size());
  return secret;
}

// The resulting value holds the header values in clear, so handle it like the secret text.
json::JsonValue custom_headers_value(std::span<const CustomHeaderEntry> headers) {
  json::ValueBuilder builder;
  write_headers(builder, headers);
  return builder.take();
}

}  // namespace zevrindb::core
