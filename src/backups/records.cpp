/*
 * Turns backup records into JSON text and back. Records and the store are written by a Writer that
 * appends to one string; while the store's index is written, that string is handed to a sink and
 * emptied as it fills, so a large index need not sit in memory as one text. Reading has two
 * stages: a SAX handler builds a tree of nodes, then a reader checks each record's keys and types
 * and fills the structs. Errors travel as std::expected text, and the first one ends the read.
 * Writer and reader each spell out the key names, so a new field must be added to both.
 */
#include "backups/records.hpp"

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace korvane_drive_lib::backups {

// ---------------------------------------------------------------------------------------------
// Writers

namespace {

// JSON string as the file writes it: \" \\ \b \t \n \f \r, other controls as \u00xx (lower-case
// hex), "/" and non-ASCII written raw. Texts are UTF-8 (paths come from the page or the walker).
// Writes at most max_escaped_len(text.size()) bytes at `p` and answers the end.
constexpr std::size_t max_escaped_len(std::size_t len) { return 6 * len + 2; }

char* write_string(char* p, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  *p++ = '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  auto two = [&p](char a, char b) {
    *p++ = a;
    *p++ = b;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes of non-ASCII UTF-8 would be negative, fall
    // below 0x20 and be escaped as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Brings over the plain bytes before this one, possibly none; run then steps past it, so the
    // byte appears only in its escaped form.
    std::memcpy(p, text.data() + run, i - run);
    p += i - run;
    run = i + 1;
    switch (c) {
      case '"':
        two('\\', '"');
        break;
      case '\\':
        two('\\', '\\');
        break;
      case '\b':
        two('\\', 'b');
        break;
      case '\t':
        two('\\', 't');
        break;
      case '\n':
        two('\\', 'n');
        break;
      case '\f':
        two('\\', 'f');
        break;
      case '\r':
        two('\\', 'r');
        break;
      default:
        two('\\', 'u');
        two('0', '0');
        two(HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]);
    }
  }
  // The rest after the last escape, or the whole text when nothing was escaped.
  std::memcpy(p, text.data() + run, text.size() - run);
  p += text.size() - run;
  *p++ = '"';
  return p;
}

// Appends through `write(char*) -> char*`, which writes at most `bound` bytes.
template <class Write>
void append_bounded(std::string& out, std::size_t bound, Write&& write) {
  // The old end of the text: resize_and_overwrite keeps the bytes before it, and the length
  // answered to it counts from the start of the string, so the unused part of the bound is cut off
  // again. The callback must not touch `out` itself while it runs.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + bound,
                           [&](char* data, std::size_t) { return static_cast<std::size_t>(write(data + at) - data); });
}

void append_string(std::string& out, std::string_view text) {
  append_bounded(out, max_escaped_len(text.size()), [&](char* p) { return write_string(p, text); });
}

char* write_literal(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// 20 bytes hold any 64-bit value, the largest being 18446744073709551615, so to_chars cannot run
// out of room.
char* write_number(char* p, std::uint64_t value) { return std::to_chars(p, p + 20, value).ptr; }

char* write_newline(char* p, std::size_t indent) {
  *p++ = '\n';
  std::memset(p, ' ', indent);
  return p + indent;
}

// `depth` is the number of containers now open and sets the indent, two spaces for each. Nesting
// is kept right by container(); the other methods only append, so a caller must follow each key
// with exactly one value.
struct Writer {
  std::string out;
  bool pretty;
  int depth = 0;
  // Set: `out` is handed over and emptied whenever it passes FLUSH_LEN, at the end of a file record.
  std::function<bool(std::string_view)> flush = {};
  // Once true it stays true: the sink is not called again, and further text is dropped.
  bool flush_failed = false;

  static constexpr std::size_t FLUSH_LEN = 1 << 20;

  // Empties `out` even after the sink has failed, so that the rest of a large index is still
  // walked but does not pile up in memory. clear() keeps the capacity in practice, so the next
  // piece reuses the buffer.
  void maybe_flush() {
    if (!flush || out.size() < FLUSH_LEN) return;
    if (!flush_failed) flush_failed = !flush(out);
    out.clear();
  }

  void newline() {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  void number(std::uint64_t value) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  void key(std::string_view name) {
    append_string(out, name);
    out += pretty ? ": " : ":";
  }
  // An object or array: each member or element on its own line when pretty; "{}" / "[]" when empty.
  template <class Fn>
  void container(char open, char close, std::size_t count, Fn&& each) {
    // `each` is called with 0 to count - 1 in order and must write exactly one member or element
    // per call, since the comma and line break before it are written here.
    out += open;
    if (count == 0) {
      out += close;
      return;
    }
    ++depth;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ',';
      newline();
      each(i);
    }
    // Lowered before the line break, so that the closing bracket lines up with the line that
    // opened the container.
    --depth;
    newline();
    out += close;
  }
  template <class Fn>
  void object(std::size_t count, Fn&& each) {
    container('{', '}', count, each);
  }
  template <class Fn>
  void array(std::size_t count, Fn&& each) {
    container('[', ']', count, each);
  }

  void source(const BackupSource& s) {
    // An empty account is left out by counting one member fewer, which works only while "account"
    // is the last case. The reader takes the missing key as an empty text.
    object(s.account.empty() ? 8 : 9, [&](std::size_t i) {
      switch (i) {
        case 0:
          key("id");
          append_string(out, s.id);
          break;
        case 1:
          key("path");
          append_string(out, s.path);
          break;
        case 2:
          key("name");
          append_string(out, s.name);
          break;
        case 3:
          key("driveRootId");
          append_string(out, s.driveRootId);
          break;
        case 4:
          key("paused");
          out += s.paused ? "true" : "false";
          break;
        case 5:
          key("lastRun");
          number(s.lastRun);
          break;
        case 6:
          key("fileCount");
          number(s.fileCount);
          break;
        case 7:
          key("byteSize");
          number(s.byteSize);
          break;
        case 8:
          key("account");
          append_string(out, s.account);
          break;
      }
    });
  }
  // One file of the index as the key and its record, in one append (the index is nearly all of
  // backups.json, so this is the writer's hot path).
  void file(const std::string& rel_path, const ItemRec& r) {
    // The compact form goes member by member through item() and does not flush.
    if (!pretty) {
      key(rel_path);
      item(r);
      return;
    }
    const auto indent = static_cast<std::size_t>(depth) * 2;
    // Room for the worst case: two escaped texts, up to seven line breaks of at most 1 + indent +
    // 2 bytes, five numbers of 20 digits, and 96 bytes for the fixed text, which comes to 69 with
    // the identity (63 for the key literals and opening brace, 5 commas, 1 closing brace). A new
    // field must raise these figures, or the writes run past the buffer.
    const std::size_t bound =
        max_escaped_len(rel_path.size()) + max_escaped_len(r.drive_file_id.size()) + 7 * (indent + 3) + 5 * 20 + 96;
    append_bounded(out, bound, [&](char* p) {
      p = write_string(p, rel_path);
      p = write_literal(p, ": {");
      p = write_newline(p, indent + 2);
      p = write_literal(p, "\"size\": ");
      p = write_number(p, r.size);
      *p++ = ',';
      p = write_newline(p, indent + 2);
      p = write_literal(p, "\"mtime\": ");
      p = write_number(p, r.mtime);
      *p++ = ',';
      p = write_newline(p, indent + 2);
      if (r.identity) {
        p = write_literal(p, "\"mtime_ns\": ");
        p = write_number(p, r.identity->mtime_ns);
        *p++ = ',';
        p = write_newline(p, indent + 2);
        p = write_literal(p, "\"dev\": ");
        p = write_number(p, r.identity->dev);
        *p++ = ',';
        p = write_newline(p, indent + 2);
        p = write_literal(p, "\"ino\": ");
        p = write_number(p, r.identity->ino);
        *p++ = ',';
        p = write_newline(p, indent + 2);
      }
      p = write_literal(p, "\"drive_file_id\": ");
      p = write_string(p, r.drive_file_id);
      p = write_newline(p, indent);
      *p++ = '}';
      return p;
    });
    // A record is complete here, and the comma for the next one is appended after the flush, so a
    // piece may end between records.
    maybe_flush();
  }
  void files(const SourceIndex& index) {
    // Moves in step with container()'s count, which calls back once per entry. The order is that
    // of the hash map, so files come in no particular order.
    auto it = index.begin();
    object(index.size(), [&](std::size_t) {
      file(it->first, it->second);
      ++it;
    });
  }
  // Must give the same keys in the same order as the pretty branch of file().
  void item(const ItemRec& r) {
    object(r.identity ? 6 : 3, [&](std::size_t i) {
      // The identity's three keys come between mtime and drive_file_id.
      const std::size_t field = (!r.identity && i == 2) ? 5 : i;
      switch (field) {
        case 0:
          key("size");
          number(r.size);
          break;
        case 1:
          key("mtime");
          number(r.mtime);
          break;
        case 2:
          key("mtime_ns");
          number(r.identity->mtime_ns);
          break;
        case 3:
          key("dev");
          number(r.identity->dev);
          break;
        case 4:
          key("ino");
          number(r.identity->ino);
          break;
        case 5:
          key("drive_file_id");
          append_string(out, r.drive_file_id);
          break;
      }
    });
  }
  template <class Map, class Fn>
  void map(const Map& m, Fn&& value) {
    // container() asks for members by number, which a hash map cannot answer, so its iterators are
    // gathered first. They stay valid because the map is not changed meanwhile.
    std::vector<typename Map::const_iterator> entries;
    entries.reserve(m.size());
    for (auto it = m.begin(); it != m.end(); ++it) entries.push_back(it);
    object(entries.size(), [&](std::size_t i) {
      key(entries[i]->first);
      value(entries[i]->second);
    });
  }
};

}  // namespace

std::string to_compact_json(const BackupSource& source) {
  Writer w{.out = {}, .pretty = false};
  w.source(source);
  // `out` is a member of the local, which a plain return would copy.
  return std::move(w.out);
}

std::string to_compact_json(const std::vector<BackupSource>& sources) {
  Writer w{.out = {}, .pretty = false};
  w.array(sources.size(), [&](std::size_t i) { w.source(sources[i]); });
  return std::move(w.out);
}

// Unlike an empty account, a missing error is still written, as null, so the page finds the same
// five keys in each status.
std::string to_compact_json(const BackupStatus& status) {
  std::string out = "{\"id\":";
  append_string(out, status.id);
  out += ",\"state\":";
  append_string(out, status.state);
  out += ",\"uploaded\":" + std::to_string(status.uploaded);
  out += ",\"scanned\":" + std::to_string(status.scanned);
  out += ",\"error\":";
  if (status.error) {
    append_string(out, *status.error);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// An empty store gives an object with "sources": [] and "index": {} on lines of their own. Each
// piece is a view into the writer's buffer, valid only during the sink's call. Nothing is
// returned, so a sink that can fail must remember that itself.
void write_pretty_json(const Store& store, const std::function<bool(std::string_view)>& sink) {
  Writer w{.out = {}, .pretty = true, .flush = sink};
  // Flushing happens only after a record has passed FLUSH_LEN; the extra 64 KiB takes that
  // overshoot and the bound reserved for it, normally without a reallocation.
  w.out.reserve(Writer::FLUSH_LEN + 64 * 1024);
  w.object(2, [&](std::size_t i) {
    if (i == 0) {
      w.key("sources");
      w.array(store.sources.size(), [&](std::size_t j) { w.source(store.sources[j]); });
    } else {
      w.key("index");
      w.map(store.index, [&](const SourceIndex& files) { w.files(files); });
    }
  });
  // The tail, which is never empty because the closing braces come after the last flush. Its
  // answer changes nothing here, as no text is left.
  if (!w.flush_failed) sink(w.out);
}

std::string to_pretty_json(const Store& store) {
  std::string text;
  write_pretty_json(store, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// ---------------------------------------------------------------------------------------------
// Reader: parse into a small tree that keeps duplicate keys and tells unsigned integers apart,
// then map it onto the records with the file's strict rules.

namespace {

// Node and Member contain each other; a vector may name a type that is completed later, so this
// declaration is enough.
struct Member;

// `kind` tells which of the other fields counts. Members keep the order of the text, repeated keys
// included, which lets the reader reject or resolve duplicates by its own rules.
struct Node {
  enum class Kind { Null, Bool, Unsigned, OtherNumber, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::uint64_t number = 0;
  std::string text;
  std::vector<Node> items;
  // A named struct rather than a pair: clang cannot check a pair of a type still being defined.
  std::vector<Member> members;
};

struct Member {
  std::string key;
  Node value;
};

// Takes the parser's events in text order. A scalar goes straight to put(); a container is opened,
// filled by the events that follow, and put into its parent when it closes. Answering false stops
// the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = v;
    return put(std::move(n));
  }
  // The parser calls this for integers with a minus sign, so -1 is kept apart from the unsigned
  // values and later refused by u64().
  bool number_integer(number_integer_t) override { return put(other_number()); }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.number = v;
    return put(std::move(n));
  }
  // Fractions and exponents come here, and so do integers too large for 64 bits: 5.0 and
  // 18446744073709551616 are both no unsigned integer to the reader.
  bool number_float(number_float_t, const string_t&) override { return put(other_number()); }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  static Node other_number() {
    Node n;
    n.kind = Node::Kind::OtherNumber;
    return n;
  }
  // Adds a finished value to the open container (or makes it the root).
  bool put(Node n) {
    // No container is open, so this value is the whole document.
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Object) {
      parent.members.push_back(Member{std::move(pending_key_), std::move(n)});
    } else {
      parent.items.push_back(std::move(n));
    }
    return true;
  }
  bool open(Node n) {
    // Containers are built detached and attached on close, so pointers into vectors stay valid.
    owned_.push_back(std::make_unique<Node>(std::move(n)));
    // The key this container will be stored under must wait until it closes, because keys inside
    // it overwrite pending_key_. In {"index":{"s1":{}}} the key "index" is saved here while "s1"
    // is read, and close() brings it back.
    keys_.push_back(std::move(pending_key_));
    stack_.push_back(owned_.back().get());
    return true;
  }
  bool close() {
    // The node leaves the stacks before put() runs, so that put() sees its parent on top, or an
    // empty stack for the root.
    std::unique_ptr<Node> done = std::move(owned_.back());
    owned_.pop_back();
    stack_.pop_back();
    pending_key_ = std::move(keys_.back());
    keys_.pop_back();
    return put(std::move(*done));
  }

  // owned_, stack_ and keys_ grow and shrink together, one entry per open container. The nodes
  // live on the heap, so the pointers in stack_ survive a reallocation of owned_.
  std::vector<std::unique_ptr<Node>> owned_;
  std::vector<Node*> stack_;
  std::vector<std::string> keys_;
  std::string pending_key_;
};

std::expected<Node, std::string> parse_tree(std::string_view text) {
  // The library would skip the mark silently, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  // The text is empty when a callback stopped the parse without a syntax error.
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("malformed JSON") : builder.error);
  return std::move(builder.root);
}

// Reads a record's members: each defined key at most once, undefined keys skipped.
class RecordReader {
 public:
  // Keeps a reference to the node and a view of the record name; both must outlive the reader.
  RecordReader(const Node& node, std::string_view record) : node_(node), record_(record) {}

  // To be called before the fields are read: find() takes the first match and would hide a second
  // one. Two "size" keys in a file record give "duplicate field `size`, expected struct ItemRec".
  std::expected<void, std::string> check(std::initializer_list<std::string_view> defined) {
    if (node_.kind != Node::Kind::Object) return fail("expected an object");
    std::unordered_set<std::string_view> seen;
    for (const auto& [k, _] : node_.members) {
      bool is_defined = false;
      for (std::string_view d : defined) is_defined |= (d == k);
      if (is_defined && !seen.insert(k).second) return fail("duplicate field `" + k + "`");
    }
    return {};
  }
  const Node* find(std::string_view key) const {
    for (const auto& [k, v] : node_.members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // `optional` forgives only a missing key; one that is present but null or of another type is
  // still an error.
  std::expected<std::string, std::string> text(std::string_view key, bool optional = false) const {
    const Node* v = find(key);
    if (v == nullptr) {
      if (optional) return std::string();
      return fail("missing field `" + std::string(key) + "`");
    }
    if (v->kind != Node::Kind::String) return fail("field `" + std::string(key) + "` is not a string");
    return v->text;
  }
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const {
    const Node* v = find(key);
    if (v == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (v->kind != Node::Kind::Unsigned) return fail("field `" + std::string(key) + "` is not an unsigned integer");
    return v->number;
  }
  std::expected<bool, std::string> boolean(std::string_view key) const {
    const Node* v = find(key);
    if (v == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (v->kind != Node::Kind::Bool) return fail("field `" + std::string(key) + "` is not a boolean");
    return v->boolean;
  }
  // The bare std::unexpected converts to whichever std::expected the calling method returns.
  std::unexpected<std::string> fail(const std::string& why) const {
    return std::unexpected(why + ", expected " + std::string(record_));
  }

 private:
  const Node& node_;
  std::string_view record_;
};

// Declares `var` with the value, or leaves the enclosing function with the error. It expands to
// several statements, so it needs a block of its own and cannot be the body of an unbraced if.
#define KWD_TRY(var, expr)                               \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

std::expected<BackupSource, std::string> read_source(const Node& node) {
  RecordReader r(node, "struct BackupSource");
  if (auto c = r.check({"id", "path", "name", "driveRootId", "paused", "lastRun", "fileCount", "byteSize", "account"});
      !c) {
    return std::unexpected(c.error());
  }
  KWD_TRY(id, r.text("id"));
  KWD_TRY(path, r.text("path"));
  KWD_TRY(name, r.text("name"));
  KWD_TRY(root, r.text("driveRootId"));
  KWD_TRY(paused, r.boolean("paused"));
  KWD_TRY(last_run, r.u64("lastRun"));
  KWD_TRY(file_count, r.u64("fileCount"));
  KWD_TRY(byte_size, r.u64("byteSize"));
  KWD_TRY(account, r.text("account", /*optional=*/true));
  // Filled by position, so the order must follow the declaration of BackupSource. Several
  // neighbours share a type, and a swap would compile unnoticed.
  return BackupSource{std::move(id), std::move(path), std::move(name), std::move(root),   paused,
                      last_run,      file_count,      byte_size,       std::move(account)};
}

// A missing drive_file_id reads as empty, which has the same meaning as an empty one in the file.
// When any identity key is missing, the others are not looked at, not even for their type.
std::expected<ItemRec, std::string> read_item(const Node& node) {
  RecordReader r(node, "struct ItemRec");
  if (auto c = r.check({"size", "mtime", "drive_file_id", "mtime_ns", "dev", "ino"}); !c) {
    return std::unexpected(c.error());
  }
  KWD_TRY(size, r.u64("size"));
  KWD_TRY(mtime, r.u64("mtime"));
  KWD_TRY(file_id, r.text("drive_file_id", /*optional=*/true));
  ItemRec rec{size, mtime, std::move(file_id), {}};
  // Records written before identities were kept have none; one with only some of its keys has none.
  if (r.find("mtime_ns") != nullptr && r.find("dev") != nullptr && r.find("ino") != nullptr) {
    KWD_TRY(ns, r.u64("mtime_ns"));
    KWD_TRY(dev, r.u64("dev"));
    KWD_TRY(ino, r.u64("ino"));
    // A whole second or more cannot be a fraction of one; the limit also makes the cast to 32 bits
    // lossless.
    if (ns >= 1'000'000'000) return r.fail("field `mtime_ns` is not below 1000000000");
    rec.identity = kwd_client_core::fs_util::FileIdentity{static_cast<std::uint32_t>(ns), dev, ino};
  }
  return rec;
}

// One bad record fails the whole store instead of being left out. Index entries are not matched
// against the sources, so an id without a source is kept.
std::expected<Store, std::string> read_store(const Node& node) {
  RecordReader r(node, "struct Store");
  if (auto c = r.check({"sources", "index"}); !c) return std::unexpected(c.error());
  const Node* sources = r.find("sources");
  if (sources == nullptr) return r.fail("missing field `sources`");
  if (sources->kind != Node::Kind::Array) return r.fail("field `sources` is not an array");
  const Node* index = r.find("index");
  if (index == nullptr) return r.fail("missing field `index`");
  if (index->kind != Node::Kind::Object) return r.fail("field `index` is not a map");

  Store store;
  store.sources.reserve(sources->items.size());
  for (const Node& item : sources->items) {
    KWD_TRY(source, read_source(item));
    store.sources.push_back(std::move(source));
  }
  for (const auto& [source_id, files] : index->members) {
    if (files.kind != Node::Kind::Object) return r.fail("an index entry is not a map");
    SourceIndex entry;
    entry.reserve(files.members.size());
    for (const auto& [rel_path, rec] : files.members) {
      // Each occurrence of a repeated path must be a valid record, even those that a later one
      // replaces.
      KWD_TRY(item, read_item(rec));
      entry.insert_or_assign(rel_path, std::move(item));  // a repeated path: the last one wins
    }
    store.index.insert_or_assign(source_id, std::move(entry));  // a repeated id: the last one wins
  }
  return store;
}

#undef KWD_TRY

}  // namespace

std::expected<Store, std::string> parse_store(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(tree.error());
  return read_store(*tree);
}

std::expected<BackupSource, std::string> parse_source(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(tree.error());
  return read_source(*tree);
}

}  // namespace korvane_drive_lib::backups
