// The change feed: GET /storage/changes?since=&limit= lists the account's file and folder changes in
// order. The cursor is the sequence number of the last change sent; a delete carries the item's last
// name and parentId, and every change (content included) carries a new updatedAt.
#include "internal.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kwd_test_service::detail {

namespace {

constexpr std::size_t default_limit = 500;
constexpr std::size_t max_limit = 5000;

// A whole decimal number and nothing else; absent means fallback.
std::optional<std::int64_t> whole_number(const std::string& text, std::int64_t fallback) {
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

void changes(Call& c) {
  auto since = whole_number(c.param("since"), 0);
  if (!since) return reply_error(c.res, 400, "Invalid cursor");
  auto limit = whole_number(c.param("limit"), default_limit);
  if (!limit || *limit < 1) return reply_error(c.res, 400, "Invalid limit");
  const auto page_size = std::min<std::size_t>(static_cast<std::size_t>(*limit), max_limit);

  const auto& all = c.st.store.changes;  // in sequence order
  auto it = std::upper_bound(all.begin(), all.end(), *since,
                             [](std::int64_t seq, const ChangeRec& ch) { return seq < ch.seq; });
  json out = json::array();
  std::int64_t last = *since;
  bool more = false;
  for (; it != all.end(); ++it) {
    if (it->owner != c.account->user_id) continue;
    if (out.size() == page_size) {
      more = true;
      break;
    }
    out.push_back(it->entry);
    last = it->seq;
  }
  reply_json(c.res, 200, json{{"changes", out}, {"nextCursor", std::to_string(last)}, {"hasMore", more}});
}

}  // namespace

void add_change_routes(Router& r) { r.add("GET", "/storage/changes", changes); }

}  // namespace kwd_test_service::detail
