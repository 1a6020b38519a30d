/*
 * Turns a JSON stream into either a schema-shaped record or a lone id text through SAX events,
 * without building a document tree. The parser calls a handler once per token, and a handler
 * answering false ends the parse, which the caller sees as nullopt. SchemaReader keeps a stack of
 * open containers whose top frame decides what the next event means; values are written straight
 * into the record tree under root_. FreeIdReader accepts any well-formed JSON and needs just a
 * depth counter and a flag for the pending key.
 */
#include "json_reader.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace kwd_client_core::json {

namespace {

using Json = nlohmann::json;

// Builds the record while the parser streams events; any event that does not fit ends the parse.
class SchemaReader {
 public:
  explicit SchemaReader(const Schema& schema) : root_schema_(schema) {}

  // Moves the record out, so it is good for one call after the parse. complete_ is set once the
  // root object has closed with its required fields present.
  std::optional<Record> take() {
    if (!complete_) return std::nullopt;
    return std::move(root_);
  }

  // nlohmann::json SAX interface.
  bool null() { return scalar(Token::Null); }
  bool boolean(bool) { return scalar(Token::Other); }
  // The parser reports integers without a minus sign through number_unsigned, so this one gets the
  // negative ones: -1 never fits a U64 or U32 field.
  bool number_integer(Json::number_integer_t) { return scalar(Token::Other); }
  bool number_unsigned(Json::number_unsigned_t v) {
    unsigned_value_ = v;
    return scalar(Token::Unsigned);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Token::Other); }
  bool string(Json::string_t& s) {
    // Points at the parser's own buffer, so it is good only during this event; scalar() uses it
    // before returning.
    text_value_ = &s;
    return scalar(Token::String);
  }
  bool binary(Json::binary_t&) { return scalar(Token::Other); }

  bool start_object(std::size_t) {
    if (stack_.empty()) {
      if (complete_) return false;
      // One empty slot per schema field, so the same index serves both fields and values.
      root_.values.assign(root_schema_.fields.size(), Value{});
      stack_.push_back(Frame::record(&root_schema_, &root_));
      return true;
    }
    Frame& top = stack_.back();
    if (top.type == Frame::Skipping) {
      ++top.depth;
      return true;
    }
    if (top.type == Frame::InList) {
      if (top.field->kind != Kind::ListRecord) return false;
      auto& list = std::get<std::vector<Record>>(*top.target);
      // Growing the list may move its records, but a sibling is added only after the previous
      // item's frame was popped, so no frame is left pointing at a moved record.
      Record& item = list.emplace_back();
      item.values.assign(top.field->item->fields.size(), Value{});
      stack_.push_back(Frame::record(top.field->item, &item));
      return true;
    }
    // In a record: the value of the pending key.
    if (top.pending == SKIP) {
      // Cleared before the push, which may reallocate stack_ and leave top dangling.
      top.pending = NONE;
      stack_.push_back(Frame::skip());
      return true;
    }
    return false;  // no defined field takes an object
  }

  bool end_object() {
    if (stack_.empty()) return false;
    Frame top = stack_.back();
    if (top.type == Frame::Skipping) return close_skip();
    if (top.type != Frame::InRecord) return false;
    // An empty slot means the key never came, so a missing required field ends the parse here, for
    // list items as well as for the root.
    for (std::size_t i = 0; i < top.schema->fields.size(); ++i)
      if (top.schema->fields[i].required && std::holds_alternative<std::monostate>(top.rec->values[i])) return false;
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  bool start_array(std::size_t) {
    if (stack_.empty()) return false;  // the root must be an object
    Frame& top = stack_.back();
    if (top.type == Frame::Skipping) {
      ++top.depth;
      return true;
    }
    if (top.type == Frame::InList) return false;  // no lists of lists
    if (top.pending == SKIP) {
      top.pending = NONE;
      stack_.push_back(Frame::skip());
      return true;
    }
    if (top.pending < 0) return false;
    const Field& field = top.schema->fields[static_cast<std::size_t>(top.pending)];
    Value& target = top.rec->values[static_cast<std::size_t>(top.pending)];
    top.pending = NONE;
    // The empty list is stored before any element arrives: "[]" thus counts as given, and the
    // std::get calls that add elements find the right alternative.
    if (field.kind == Kind::ListU32) {
      target = std::vector<std::uint32_t>{};
    } else if (field.kind == Kind::ListRecord) {
      target = std::vector<Record>{};
    } else {
      return false;
    }
    stack_.push_back(Frame::list(&field, &target));
    return true;
  }

  bool end_array() {
    if (stack_.empty()) return false;
    if (stack_.back().type == Frame::Skipping) return close_skip();
    if (stack_.back().type != Frame::InList) return false;
    stack_.pop_back();
    return true;
  }

  bool key(Json::string_t& k) {
    if (stack_.empty()) return false;
    Frame& top = stack_.back();
    if (top.type == Frame::Skipping) return true;
    if (top.type != Frame::InRecord) return false;
    // Stays SKIP when no field has this name, so the value that follows is dropped whatever its
    // type.
    top.pending = SKIP;
    for (std::size_t i = 0; i < top.schema->fields.size(); ++i) {
      if (top.schema->fields[i].name != k) continue;
      // A filled slot doubles as the mark of a key already seen. Repeated unknown keys are not
      // noticed, since they fill no slot.
      if (!std::holds_alternative<std::monostate>(top.rec->values[i])) return false;  // given twice
      top.pending = static_cast<int>(i);
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Token { Null, Unsigned, String, Other };
  // Both markers are negative so that they cannot be mistaken for a field index.
  static constexpr int NONE = -2;
  static constexpr int SKIP = -1;

  struct Frame {
    enum Type { InRecord, InList, Skipping } type = InRecord;
    const Schema* schema = nullptr;
    Record* rec = nullptr;
    int pending = NONE;            // Record: field index of the value to come, SKIP, or NONE
    const Field* field = nullptr;  // List: the list field
    Value* target = nullptr;       // List: where the elements go
    int depth = 0;                 // Skip: open containers

    static Frame record(const Schema* s, Record* r) { return Frame{InRecord, s, r, NONE, nullptr, nullptr, 0}; }
    static Frame list(const Field* f, Value* t) { return Frame{InList, nullptr, nullptr, NONE, f, t, 0}; }
    // Depth starts at 1 for the container just opened. For an unknown key with {"a":[1]} it goes
    // 1, 2, 1, 0, and at 0 the frame is popped.
    static Frame skip() { return Frame{Skipping, nullptr, nullptr, NONE, nullptr, nullptr, 1}; }
  };

  bool close_skip() {
    if (--stack_.back().depth == 0) stack_.pop_back();
    return true;
  }

  // Common end of the scalar events: the token tells whether unsigned_value_ or text_value_ holds
  // the current value. For other tokens both may be stale and must not be read.
  bool scalar(Token token) {
    if (stack_.empty()) return false;  // the root must be an object
    Frame& top = stack_.back();
    if (top.type == Frame::Skipping) return true;
    if (top.type == Frame::InList) {
      if (top.field->kind != Kind::ListU32 || token != Token::Unsigned) return false;
      if (unsigned_value_ > std::numeric_limits<std::uint32_t>::max()) return false;
      std::get<std::vector<std::uint32_t>>(*top.target).push_back(static_cast<std::uint32_t>(unsigned_value_));
      return true;
    }
    if (top.pending == SKIP) {
      top.pending = NONE;
      return true;
    }
    if (top.pending < 0) return false;
    const auto index = static_cast<std::size_t>(top.pending);
    const Field& field = top.schema->fields[index];
    Value& target = top.rec->values[index];
    top.pending = NONE;
    switch (field.kind) {
      case Kind::Text:
        // Null is refused even for an optional field; only leaving the key out reads as absent.
        if (token != Token::String) return false;
        target = std::move(*text_value_);
        return true;
      case Kind::U64:
        if (token != Token::Unsigned) return false;
        target = unsigned_value_;
        return true;
      case Kind::U32:
        if (token != Token::Unsigned || unsigned_value_ > std::numeric_limits<std::uint32_t>::max()) return false;
        // Kept as 64 bits although range-checked to 32, because Record::number() reads that
        // alternative for both kinds.
        target = unsigned_value_;
        return true;
      case Kind::ListU32:
      case Kind::ListRecord:
        return false;  // null or a scalar where a list belongs
    }
    return false;
  }

  // Held by reference, and frames point into it and into root_, so the schema must outlive the
  // parse and the reader must stay where it is meanwhile.
  const Schema& root_schema_;
  Record root_;
  std::vector<Frame> stack_;
  bool complete_ = false;
  std::uint64_t unsigned_value_ = 0;
  Json::string_t* text_value_ = nullptr;
};

// Reads any one JSON value and keeps only the root object's "id" text.
class FreeIdReader {
 public:
  std::string id;

  bool null() { return value(false); }
  bool boolean(bool) { return value(false); }
  bool number_integer(Json::number_integer_t) { return value(false); }
  bool number_unsigned(Json::number_unsigned_t) { return value(false); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(false); }
  bool binary(Json::binary_t&) { return value(false); }
  bool string(Json::string_t& s) {
    if (depth_ == 1 && at_id_) id = std::move(s);
    return value(true);
  }
  bool start_object(std::size_t) {
    // A later "id" that is not text wipes an earlier one: {"id":"a","id":{}} leaves the empty
    // text.
    if (depth_ == 1 && at_id_) id.clear();
    at_id_ = false;
    ++depth_;
    root_is_object_ = root_is_object_ || depth_ == 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 1 && at_id_) id.clear();
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(Json::string_t& k) {
    // Depth 1 is the root's own level, so an "id" inside a nested object, or in an object within a
    // root array, is ignored.
    at_id_ = depth_ == 1 && root_is_object_ && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool value(bool is_text) {
    if (depth_ == 1 && at_id_ && !is_text) id.clear();
    // The flag covers one value only; the next key sets it anew.
    at_id_ = false;
    return true;
  }
  int depth_ = 0;
  bool at_id_ = false;
  bool root_is_object_ = false;
};

}  // namespace

std::optional<Record> read(std::istream& in, const Schema& schema) {
  SchemaReader reader(schema);
  // strict: nothing but white space may follow the value.
  if (!Json::sax_parse(in, &reader, Json::input_format_t::json, true)) return std::nullopt;
  return reader.take();
}

std::optional<std::string> read_free_id(std::istream& in) {
  FreeIdReader reader;
  if (!Json::sax_parse(in, &reader, Json::input_format_t::json, true)) return std::nullopt;
  return std::move(reader.id);
}

}  // namespace kwd_client_core::json
