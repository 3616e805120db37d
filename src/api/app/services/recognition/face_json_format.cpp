/*
 * Writes general JSON and stored embedding objects with ", " and ": " separators, and reads
 * embedding objects back. Floats go through shortest_float_text, which lays out the shortest
 * round-trip digits in positional form for decimal exponents -4 through 15 and in exponent form
 * otherwise. Reading first tries a hand-written scanner for the plain stored shape. On any
 * surprise it falls back to a SAX reader that builds the same entries, and a shape that reader
 * also rejects becomes CorruptFaceDataError.
 */
#include "recognition/face_json_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "recognition/face_errors.h"

namespace orlune {

std::string shortest_float_text(double value) {
  char digits[64];
  // Scientific to_chars without a precision gives the shortest digits that round-trip the double;
  // the code below only rearranges them.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
  if (ec != std::errc()) throw std::runtime_error("number formatting failed");
  std::string sci(digits, end);  // e.g. "-1.2345e-05"
  bool negative = sci[0] == '-';
  std::string body = negative ? sci.substr(1) : sci;
  auto e = body.find('e');
  std::string mantissa = body.substr(0, e);
  int exponent = std::stoi(body.substr(e + 1));
  std::string significant;
  for (char c : mantissa) {
    if (c != '.') significant.push_back(c);
  }
  const int count = static_cast<int>(significant.size());
  std::string out = negative ? "-" : "";
  // For example, 0.00012 arrives as 1.2e-04 with exponent -4 and takes the positional form
  // "0.00012". 1.2345e-05 has exponent -5 and keeps the exponent form.
  if (exponent >= -4 && exponent < 16) {
    // Positional form, always with a fraction part.
    if (exponent < 0) {
      // For example, 1.5e-02 has digits "15" and exponent -2, giving "0." + "0" + "15" = "0.015".
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
    } else if (exponent + 1 >= count) {
      // For example, 1.5e+02 has digits "15", count 2 and exponent 2, giving "15" + "0" + ".0" =
      // "150.0".
      out += significant + std::string(static_cast<std::size_t>(exponent + 1 - count), '0') + ".0";
    } else {
      // For example, 1.2345e+01 gives "12" + "." + "345" = "12.345".
      out += significant.substr(0, exponent + 1) + "." + significant.substr(exponent + 1);
    }
    return out;
  }
  // Exponent form: one digit, optional fraction, "e", sign, at least two digits.
  out += significant.substr(0, 1);
  if (count > 1) out += "." + significant.substr(1);
  char tail[16];
  // For example, 1.5e+16 gives "1.5e+16" and 1e-05 gives "1e-05".
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + tail;
}

namespace {

// Only number_float values go through shortest_float_text. Integers, strings, booleans and null
// use the library dump with ensure_ascii, and keys follow the library's iteration order.
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += Json(key).dump(-1, ' ', true);
        out += ": ";
        append_json(out, item);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_json(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::number_float:
      out += shortest_float_text(value.get<double>());
      break;
    default:
      out += value.dump(-1, ' ', true);
  }
}

// Builds the entries straight from parser events; any other shape is an error.
class EmbeddingObjectReader : public nlohmann::json_sax<Json> {
 public:
  explicit EmbeddingObjectReader(EmbeddingEntries& out) : out_(out) {}
  std::string problem;

  bool null() override { return fail("null value"); }
  bool boolean(bool) override { return fail("boolean value"); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t&) override { return fail("string value"); }
  bool binary(binary_t&) override { return fail("binary value"); }
  bool start_object(std::size_t) override {
    // Only the single top-level object is accepted; any nested object fails.
    if (depth_ != 0) return fail("nested object");
    depth_ = 1;
    return true;
  }
  bool key(string_t& key) override {
    // A repeated key keeps its first position, and its vector is cleared and refilled, so the last
    // vector wins. For example, {"a":[1],"b":[2],"a":[3]} gives a:[3] then b:[2].
    auto [it, inserted] = position_.emplace(key, out_.size());
    if (inserted) {
      out_.emplace_back(key, Embedding{});
    }
    current_ = &out_[it->second].second;
    current_->clear();
    return true;
  }
  bool end_object() override {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    // current_ is null before the first key and after each vector closes, so an array that no key
    // introduced is rejected.
    if (depth_ != 1 || current_ == nullptr) return fail("array outside a face entry");
    depth_ = 2;
    return true;
  }
  bool end_array() override {
    depth_ = 1;
    current_ = nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

 private:
  bool number(double v) {
    // Integer forms arrive widened to double and are then narrowed to float like the rest.
    if (depth_ != 2) return fail("number outside a vector");
    current_->push_back(static_cast<float>(v));
    return true;
  }
  bool fail(const std::string& why) {
    // Only the first reason is kept, so a later parse_error call cannot overwrite the more
    // specific one.
    if (problem.empty()) problem = why;
    return false;
  }
  EmbeddingEntries& out_;
  std::unordered_map<std::string, std::size_t> position_;
  Embedding* current_ = nullptr;
  int depth_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The stored files' own shape, read without building a JSON tree: plain keys (no escapes)
// and arrays of numbers. Anything else returns false and the full parser takes over.
bool parse_plain_embedding_object(const std::string& text, EmbeddingEntries& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip = [&] {
    while (p < end && is_space(*p)) ++p;
  };
  std::unordered_map<std::string, std::size_t> position;
  skip();
  if (p == end || *p++ != '{') return false;
  skip();
  if (p < end && *p == '}') {
    ++p;
    skip();
    return p == end;
  }
  while (true) {
    skip();
    if (p == end || *p++ != '"') return false;
    const char* key_start = p;
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    if (p == end || *p != '"') return false;
    std::string key(key_start, p);
    ++p;
    skip();
    if (p == end || *p++ != ':') return false;
    skip();
    if (p == end || *p++ != '[') return false;
    Embedding vector;
    skip();
    if (p < end && *p == ']') {
      ++p;
    } else {
      while (true) {
        skip();
        // A JSON number starts with '-' or a digit, which keeps forms such as "inf" or "+1" out
        // before from_chars sees them.
        if (p == end || !(*p == '-' || (*p >= '0' && *p <= '9'))) return false;
        double value;
        auto [next, ec] = std::from_chars(p, end, value);
        // from_chars also accepts "1." or "-inf", which JSON does not; both end on a non-digit and
        // are refused here.
        if (ec != std::errc() || next[-1] < '0' || next[-1] > '9') return false;  // JSON ends on a digit
        p = next;
        vector.push_back(static_cast<float>(value));
        skip();
        if (p == end) return false;
        if (*p == ',') {
          ++p;
          continue;
        }
        if (*p++ != ']') return false;
        break;
      }
    }
    // A duplicate key keeps its first place and takes the last vector, the same as the SAX reader.
    auto [it, inserted] = position.emplace(key, out.size());
    if (inserted) {
      out.emplace_back(std::move(key), std::move(vector));
    } else {
      out[it->second].second = std::move(vector);
    }
    skip();
    if (p == end) return false;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p++ != '}') return false;
    skip();
    // Any non-space text after the closing brace sends the whole input to the fallback parser.
    return p == end;
  }
}

}  // namespace

std::string dump_spaced_json(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string dump_embedding_object(const std::vector<std::pair<std::string, std::span<const float>>>& faces) {
  std::string out;
  // The reservation is a guess sized from the first vector: about 48 bytes per face and 22 per
  // number.
  std::size_t width = faces.empty() ? 0 : faces.front().second.size();
  out.reserve(2 + faces.size() * (48 + width * 22));
  out += '{';
  bool first_face = true;
  char number[64];
  for (const auto& [face_id, vector] : faces) {
    if (!first_face) out += ", ";
    first_face = false;
    out += Json(face_id).dump(-1, ' ', true);
    out += ": [";
    for (std::size_t i = 0; i < vector.size(); ++i) {
      if (i) out += ", ";
      double value = vector[i];
      // The text is only returned once complete, so this throw leaves nothing partly written.
      if (!std::isfinite(value)) throw InvalidEmbeddingError("Embeddings must hold finite numbers");
      // Fast path: the positional form is what to_chars gives for typical magnitudes.
      auto [end, ec] = std::to_chars(number, number + sizeof number, value);
      std::string_view text(number, static_cast<std::size_t>(end - number));
      bool plain = ec == std::errc() && text.find('e') == std::string_view::npos &&
                   text.find('.') != std::string_view::npos && std::fabs(value) >= 1e-4;
      if (plain) {
        out.append(text);
      } else {
        out += shortest_float_text(value);
      }
    }
    out += ']';
  }
  out += '}';
  return out;
}

EmbeddingEntries parse_embedding_object(const std::string& text, const std::string& what) {
  EmbeddingEntries entries;
  // When the scanner returns false, its partial entries are discarded and the SAX parser reads the
  // text from the start.
  if (parse_plain_embedding_object(text, entries)) return entries;
  entries.clear();
  EmbeddingObjectReader reader(entries);
  bool ok = Json::sax_parse(text, &reader);
  // A failed parse and a recorded problem both throw; `what` names the source in the message.
  if (!ok || !reader.problem.empty()) {
    throw CorruptFaceDataError("Invalid embedding data in " + what + ": " +
                               (reader.problem.empty() ? "not a JSON object of vectors" : reader.problem));
  }
  return entries;
}

}  // namespace orlune
