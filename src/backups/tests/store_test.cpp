/*
 * Fixes the exact JSON text and the on-disk behaviour of the backup store. The record tests work
 * on strings alone: they compare written text byte for byte and check which texts the readers
 * accept. The StoreFile tests go through load_store and save_store in a fresh temporary folder
 * that XDG_CONFIG_HOME is pointed at before each test. Both groups share one sample source and one
 * helper that wraps source text into a whole store, so a change to either affects many
 * expectations.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "backups/records.hpp"
#include "backups/store.hpp"
#include "platform/tests/scarce.hpp"

namespace korvane_drive_lib::backups {
namespace {

namespace fs = std::filesystem;

// The values are positional, so they depend on the field order of BackupSource. The pretty and
// compact tests spell the same values out as literals and must change with them.
BackupSource sample_source() {
  return {"6f1c2c1e-8a7b-4c1d-9e2f-0a1b2c3d4e5f", "/home/u/Pictures", "Pictures", "fold-1", false, 1700000000, 3, 1234};
}

TEST(BackupRecords, EmptyStoreIsFourLines) {
  EXPECT_EQ(to_pretty_json(Store{}), "{\n  \"sources\": [],\n  \"index\": {}\n}");
}

TEST(BackupRecords, PrettyFormIndentsByLevel) {
  Store s;
  s.sources.push_back(sample_source());
  // The index key differs from the source's id on purpose of form only: the writer prints both
  // parts as they are, without matching them.
  s.index["6f1c"]["a/b.txt"] = ItemRec{12, 99, "f-1"};
  EXPECT_EQ(to_pretty_json(s),
            "{\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"id\": \"6f1c2c1e-8a7b-4c1d-9e2f-0a1b2c3d4e5f\",\n"
            "      \"path\": \"/home/u/Pictures\",\n"
            "      \"name\": \"Pictures\",\n"
            "      \"driveRootId\": \"fold-1\",\n"
            "      \"paused\": false,\n"
            "      \"lastRun\": 1700000000,\n"
            "      \"fileCount\": 3,\n"
            "      \"byteSize\": 1234\n"
            "    }\n"
            "  ],\n"
            "  \"index\": {\n"
            "    \"6f1c\": {\n"
            "      \"a/b.txt\": {\n"
            "        \"size\": 12,\n"
            "        \"mtime\": 99,\n"
            "        \"drive_file_id\": \"f-1\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(BackupRecords, StreamedTextIsThePrettyTextInPieces) {
  Store s;
  s.sources.push_back(sample_source());
  auto& files = s.index[s.sources[0].id];
  // An entry with a five-digit number takes about 117 bytes in pretty form, so 30000 of them give
  // roughly 3.5 million bytes, well above the 2097152 asserted below.
  for (int i = 0; i < 30000; ++i) files["folder/file-" + std::to_string(i) + ".jpg"] = ItemRec{7, 9, "drive-id"};
  const std::string whole = to_pretty_json(s);
  ASSERT_GT(whole.size(), 2u << 20);  // several pieces

  std::string joined;
  int pieces = 0;
  // Returning true asks for the next piece. Joining the pieces in call order must give the whole
  // text, so a gap, a repeat or a swap shows up as a difference.
  write_pretty_json(s, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
    return true;
  });
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 2);

  // A sink that fails is not called again.
  int calls = 0;
  write_pretty_json(s, [&](std::string_view) {
    ++calls;
    return false;
  });
  // The same store came in at least three pieces above, so a writer that ignored the false would
  // push this count past one.
  EXPECT_EQ(calls, 1);
}

TEST(BackupRecords, CompactFormsAndEscaping) {
  BackupSource s = sample_source();
  s.path = "C:/a\"b\\c\td/\x01\xC3\xA9";
  EXPECT_EQ(to_compact_json(s),
            "{\"id\":\"6f1c2c1e-8a7b-4c1d-9e2f-0a1b2c3d4e5f\",\"path\":\"C:/a\\\"b\\\\c\\td/\\u0001\xC3\xA9\","
            "\"name\":\"Pictures\",\"driveRootId\":\"fold-1\",\"paused\":false,\"lastRun\":1700000000,"
            "\"fileCount\":3,\"byteSize\":1234}");
  EXPECT_EQ(to_compact_json(BackupStatus{"x", "error", 2, 10, "unauthorized"}),
            "{\"id\":\"x\",\"state\":\"error\",\"uploaded\":2,\"scanned\":10,\"error\":\"unauthorized\"}");
  // An unset error is still written, as null, so the key is present in both forms.
  EXPECT_EQ(to_compact_json(BackupStatus{"x", "done", 0, 0, std::nullopt}),
            "{\"id\":\"x\",\"state\":\"done\",\"uploaded\":0,\"scanned\":0,\"error\":null}");
  // The compact and the pretty text of one source read back as the same record.
  Store one;
  one.sources.push_back(s);
  // File records too: escapes in the path and the id, and a path far longer than usual.
  one.index[s.id]["a\"b\\c\n\x01\xC3\xA9/" + std::string(5000, '\x1f')] = ItemRec{1, 2, "id\"\x7f\t"};
  // An empty id has to come back empty. The reader also takes an absent drive_file_id as empty, so
  // this holds whether or not the writer prints the key.
  one.index[s.id]["plain.txt"] = ItemRec{3, 4, ""};
  auto back = parse_store(to_pretty_json(one));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, one);
  auto compact_back = parse_source(to_compact_json(s));
  ASSERT_TRUE(compact_back) << compact_back.error();
  EXPECT_EQ(*compact_back, s);
}

// The table below edits this text by exact match, so its spacing and values must stay in step with
// the search strings there.
const char* SOURCE =
    R"({"id":"a","path":"/p","name":"p","driveRootId":"r","paused":false,"lastRun":1,"fileCount":2,"byteSize":3})";

std::string store_with(const std::string& source, const std::string& index = "{}") {
  return "{\"sources\":[" + source + "],\"index\":" + index + "}";
}

TEST(BackupRecords, ReaderRulesTable) {
  struct Case {
    std::string name;
    std::string text;
    bool loads;
  };
  std::string s = SOURCE;
  // Edits a fresh copy of the source, first match only. The searched text must occur: otherwise
  // find returns npos and std::string::replace throws out_of_range.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string out = s;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // Numbers must be plain unsigned integers: 1.0 and 1e3 are refused although they are whole, and
  // 18446744073709551615 (2^64 - 1) loads while one more fails instead of wrapping. Unknown keys
  // are skipped with their nested values, but a repeated known key in a source is an error. A file
  // record may lack drive_file_id, yet may not hold null there.
  const std::vector<Case> cases = {
      {"plain", store_with(s), true},
      {"third top-level key", R"({"sources":[],"index":{},"extra":[1,{"a":null}]})", true},
      {"only braces", "{}", false},
      {"empty text", "", false},
      {"whitespace only", " \n\t ", false},
      {"missing byteSize", store_with(replace(",\"byteSize\":3", "")), false},
      {"paused as 0", store_with(replace("\"paused\":false", "\"paused\":0")), false},
      {"lastRun negative", store_with(replace("\"lastRun\":1", "\"lastRun\":-1")), false},
      {"lastRun fraction", store_with(replace("\"lastRun\":1", "\"lastRun\":1.5")), false},
      {"lastRun 1.0", store_with(replace("\"lastRun\":1", "\"lastRun\":1.0")), false},
      {"lastRun exponent", store_with(replace("\"lastRun\":1", "\"lastRun\":1e3")), false},
      {"lastRun too big", store_with(replace("\"lastRun\":1", "\"lastRun\":18446744073709551616")), false},
      {"lastRun max", store_with(replace("\"lastRun\":1", "\"lastRun\":18446744073709551615")), true},
      {"name null", store_with(replace("\"name\":\"p\"", "\"name\":null")), false},
      {"duplicate key in source", store_with(replace("\"name\":\"p\"", "\"name\":\"p\",\"name\":\"q\"")), false},
      {"unknown key in source", store_with(replace("\"name\":\"p\"", "\"name\":\"p\",\"colour\":{\"x\":[1]}")), true},
      {"item without drive_file_id", store_with(s, R"({"a":{"x":{"size":1,"mtime":2}}})"), true},
      {"item with null id", store_with(s, R"({"a":{"x":{"size":1,"mtime":2,"drive_file_id":null}}})"), false},
      {"trailing whitespace", store_with(s) + " \r\n\t", true},
      {"trailing text", store_with(s) + " x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + store_with(s), false},
      {"comment", "/* c */" + store_with(s), false},
      {"trailing comma", R"({"sources":[],"index":{},})", false},
      {"not UTF-8", store_with(replace("\"name\":\"p\"", "\"name\":\"\xff\"")), false},
      {"index entry without source", store_with(s, R"({"zzz":{}})"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_store(c.text).has_value(), c.loads) << c.name;
  }
}

// Unlike the fields of a source, map keys in the index may repeat: x is read with size 1, then
// again with size 2, and 2 remains.
TEST(BackupRecords, RepeatedIndexKeysKeepTheLast) {
  auto st = parse_store(store_with(SOURCE, R"({"a":{"x":{"size":1,"mtime":1},"x":{"size":2,"mtime":2}}})"));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->index.at("a").at("x").size, 2u);
  EXPECT_EQ(st->index.at("a").at("x").drive_file_id, "");
  auto failed = parse_store("{}");
  ASSERT_FALSE(failed);
  // Only a part of the message is checked: it must name the type that could not be read.
  EXPECT_NE(failed.error().find("struct Store"), std::string::npos);
}

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kwd-backups-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The last argument replaces a value already set, which keeps the tests away from the user's
    // real configuration folder.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path config() const { return dir_ / "com.korvane.drive"; }
  // A file that cannot be opened reads as an empty string here, so comparisons against non-empty
  // text also prove that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(StoreFile, MissingFileLoadsEmptyAndMakesTheFolder) {
  EXPECT_EQ(load_store(), Store{});
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_FALSE(fs::exists(config() / "backups.json"));
}

TEST_F(StoreFile, SaveAndLoadRoundTrip) {
  Store s;
  s.sources.push_back(sample_source());
  s.index[s.sources[0].id]["dir/\xC3\xA9.txt"] = ItemRec{5, 6, ""};
  // No source has this id; the entry must still survive saving and loading.
  s.index["orphan"]["x"] = ItemRec{1, 2, "id"};
  ASSERT_TRUE(save_store(s));
  EXPECT_EQ(slurp(config() / "backups.json"), to_pretty_json(s));
  // No temporary file may remain beside the store after a successful save.
  EXPECT_FALSE(fs::exists(config() / "backups.json.tmp"));
  EXPECT_EQ(load_store(), s);
}

TEST_F(StoreFile, CorruptFileIsMovedAsideNotOverwritten) {
  fs::create_directories(config());
  const std::string corrupt = store_with(SOURCE) + "garbage";
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and closed
  // before load_store reads it.
  std::ofstream(config() / "backups.json") << corrupt;
  EXPECT_EQ(load_store(), Store{});
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(config())) {
    // The rest of the name is not fixed by the test, so the folder is searched by prefix.
    if (e.path().filename().string().starts_with("backups.json.bad-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), corrupt);
  // A later save creates a new backups.json and must leave the copy set aside untouched.
  ASSERT_TRUE(save_store(Store{}));
  EXPECT_EQ(slurp(kept[0]), corrupt);
}

TEST_F(StoreFile, WhatIsNotARegularFileIsSetAsideAndNeverWaitedOn) {
  const std::string elsewhere_text = store_with(SOURCE);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
  // so following either would hang the test. The link to another file points at a store that would
  // parse, so an empty result shows it was not followed. The folder is not empty, so it cannot be
  // removed by a plain rmdir.
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to another file", [&](const fs::path& p) { fs::create_symlink(dir_ / "elsewhere.json", p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case set aside; otherwise the count of one below would fail from
    // the second case on.
    fs::remove_all(config());
    fs::create_directories(config());
    std::ofstream(dir_ / "elsewhere.json") << elsewhere_text;
    c.make(config() / "backups.json");
    EXPECT_EQ(load_store(), Store{});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config())) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("backups.json.bad-")) << names[0];
    Store saved;
    saved.sources.push_back(sample_source());
    ASSERT_TRUE(save_store(saved));
    EXPECT_EQ(load_store(), saved);
    // Neither setting the link aside nor the save after it may write through to the link's target.
    EXPECT_EQ(slurp(dir_ / "elsewhere.json"), elsewhere_text);
  }
}

// With no descriptor left for a moment, backups.json is neither set aside nor read as empty: the
// load fails with the system's text and the file reads as it was afterwards.
TEST_F(StoreFile, AStoreThatCannotBeReadForTheMomentStaysAsItIs) {
  Store s;
  s.sources.push_back(sample_source());
  ASSERT_TRUE(save_store(s));
  std::expected<Store, std::string> loaded;
  {
    // The inner block ends this object's life before the folder listing and the second load, which
    // need descriptors themselves.
    korvane_drive_lib::testing::DescriptorsUsedUp used_up;
    loaded = load_store();
  }
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("Too many open files"), std::string::npos) << loaded.error();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(config())) names.push_back(e.path().filename().string());
  // Exactly this one name means that no set-aside copy and no temporary file was made.
  EXPECT_EQ(names, std::vector<std::string>{"backups.json"});
  EXPECT_EQ(load_store(), s);
}

TEST_F(StoreFile, SaveThatCannotWriteAnswersTheSystemsErrorText) {
  // The configuration folder's place is taken by a file: nothing can be written below it.
  std::ofstream(config()) << "not a folder";
  auto saved = save_store(Store{});
  ASSERT_FALSE(saved);
  // The match is exact: the system's text for a path component that is not a folder, with no path
  // or prefix added.
  EXPECT_EQ(saved.error(), "Not a directory");
  EXPECT_EQ(slurp(config()), "not a folder");
}

}  // namespace
}  // namespace korvane_drive_lib::backups
