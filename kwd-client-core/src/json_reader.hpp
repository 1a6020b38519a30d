#pragma once
// Strict, streaming reading of JSON replies into records described by a small schema: only the
// defined keys are kept, everything else is skipped while it streams past.
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kwd_client_core::json {

enum class Kind : std::uint8_t { Text, U64, U32, ListU32, ListRecord };

struct Schema;

struct Field {
  std::string_view name;
  Kind kind;
  bool required;                 // a missing optional field reads as its empty value
  const Schema* item = nullptr;  // element schema of a ListRecord
};

struct Schema {
  std::span<const Field> fields;
};

struct Record;
using Value = std::variant<std::monostate, std::string, std::uint64_t, std::vector<std::uint32_t>, std::vector<Record>>;

struct Record {
  std::vector<Value> values;  // one per schema field, monostate when absent

  std::string take_text(std::size_t i) { return std::get<std::string>(std::move(values[i])); }
  std::uint64_t number(std::size_t i) const { return std::get<std::uint64_t>(values[i]); }
  std::vector<std::uint32_t> take_u32_list(std::size_t i) {
    if (std::holds_alternative<std::monostate>(values[i])) return {};
    return std::get<std::vector<std::uint32_t>>(std::move(values[i]));
  }
  std::vector<Record> take_records(std::size_t i) {
    if (std::holds_alternative<std::monostate>(values[i])) return {};
    return std::get<std::vector<Record>>(std::move(values[i]));
  }
};

// One JSON object read by the schema, or nullopt when unreadable.
std::optional<Record> read(std::istream& in, const Schema& schema);

// One JSON value of any type; its member "id" when it is an object with a text "id" (the last one
// given wins), else the empty text. nullopt when the input is not exactly one JSON value.
std::optional<std::string> read_free_id(std::istream& in);

}  // namespace kwd_client_core::json
