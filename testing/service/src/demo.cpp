// The demo account (test-only fixture) and the small PNG pictures it holds.
#include "internal.hpp"

#include <algorithm>

namespace kwd_test_service::detail {

namespace {

// High byte first, the order used by PNG fields and the zlib checksum, unlike the ZIP writer's.
void put32be(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data. The type must have four
// characters.
void chunk(std::string& png, const char* type, const std::string& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32be(png, crc32_update(0, body.data(), body.size()));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  std::size_t at = 0;
  do {
    // A stored block has a 16-bit length, so longer input is split. A 320x240 picture has 230640
    // raw bytes and takes three full blocks and one of 34035. Empty input still gets one final
    // block, as the loop tests at its end.
    std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    // The length is repeated with its bits inverted, as the format requires.
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 over the raw bytes, not the block headers. For the single byte "a" (97), both sums
  // are 98 and the result is 0x00620062.
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  put32be(out, (b << 16) | a);
  return out;
}

}  // namespace

// The picture depends only on size and seed, so the same arguments give the same bytes: a vertical
// gradient with a disc on it.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  // The remainders keep each channel within a byte, at most 229. Seed 1 gives 113, 177, 121.
  const std::uint8_t base[3] = {static_cast<std::uint8_t>(60 + seed * 53 % 160),
                                static_cast<std::uint8_t>(80 + seed * 97 % 150),
                                static_cast<std::uint8_t>(90 + seed * 31 % 140)};
  std::string raw;
  // Each row is one filter byte and three bytes per pixel, 961 bytes at a width of 320.
  raw.reserve((width * 3 + 1) * height);
  // The disc's centre lies between 30% and 70% of the width, depending on seed % 5. Seed 1 at a
  // width of 320 puts it at 128.
  const double cx = width * (0.3 + 0.4 * (seed % 5) / 4.0), cy = height * 0.5;
  const double r2 = (height * 0.3) * (height * 0.3);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool in_sun = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r2;
      for (int ch = 0; ch < 3; ++ch) {
        // Adds -30 at the top row, rising to just under +30 at the bottom. A base of 229 can reach
        // 258, hence the clamp below.
        int v = base[ch] + static_cast<int>(60.0 * y / std::max(height, 1u)) - 30;
        if (in_sun) v = ch == 2 ? 80 : 240;
        raw.push_back(static_cast<char>(std::clamp(v, 0, 255)));
      }
    }
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32be(header, width);
  put32be(header, height);
  // The explicit length is needed because the zero bytes would otherwise end the string early.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  return png;
}

// Holds the lock throughout; the helpers called here, such as add_file_version, rely on that.
void seed_demo(State& st) {
  std::lock_guard lock(st.mu);
  Store& store = st.store;
  AccountRec acc;
  acc.token = std::string(demo_token);
  acc.user_id = new_id(store, "user");
  acc.email = std::string(demo_email);
  acc.password = std::string(demo_password);
  acc.name = "Demo User";
  acc.limit = 15 * gib;
  acc.ingest_alias = "demo-in@in.korvane.example";
  // From here on a is the stored account; acc has been moved from.
  AccountRec& a = insert_account(store, std::move(acc));

  auto add = [&](const std::string& folder, const std::string& name, const std::string& mime,
                 const std::string& content) -> FileRec& {
    auto key = new_object_key(store, a.user_id);
    write_object(st, key, content);
    return create_file(store, a, folder, name, mime, key, content.size());
  };

  auto& docs = create_folder(store, a, "", "Documents");
  auto& photos = create_folder(store, a, "", "Photos");
  auto& trip = create_folder(store, a, photos.id, "Trip 2024");
  auto& projects = create_folder(store, a, "", "Projects");
  auto docs_id = docs.id, photos_id = photos.id, trip_id = trip.id, projects_id = projects.id;

  add("", "Getting started.txt", "text/plain",
      "Welcome to Korvane Drive.\nThis is the demo account of the local test service.\n");
  auto& notes = add(docs_id, "Notes.md", "text/markdown", "# Notes\n\n- Buy milk\n- Call Anna\n");
  notes.starred = true;
  add_file_version(st, notes.id, "# Notes\n\n- Buy milk\n", "Before edit");
  add(docs_id, "Budget.csv", "text/csv", "month,amount\nJanuary,1200\nFebruary,980\n");
  // The same bytes as Budget.csv under an object key of its own, which gives the account a pair of
  // duplicates.
  add(docs_id, "Budget copy.csv", "text/csv", "month,amount\nJanuary,1200\nFebruary,980\n");
  auto& report = add(projects_id, "Report.pdf", "application/pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  // A link without an expiry time or a password.
  report.share = ShareRec{random_hex(10), std::nullopt, {}};

  // The LL suffix makes the product 64-bit: 31,536,000,000 does not fit in 32 bits.
  const std::int64_t year_ms = 365LL * 24 * 3600 * 1000;
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::string folder = i < 3 ? photos_id : trip_id;
    auto& img = add(folder, "Photo " + std::to_string(i + 1) + ".png", "image/png", make_png(320, 240, i + 1));
    auto thumb_key = new_object_key(store, a.user_id);
    // The same seed and the same 4:3 shape make the thumbnail a small copy of the picture.
    write_object(st, thumb_key, make_png(64, 48, i + 1));
    img.thumb_key = thumb_key;
    // Some pictures from earlier years, for memories.
    if (i % 2 == 0) img.created_at = img.updated_at = img.created_at - (1 + i / 2) * year_ms;
  }

  auto& old = add(docs_id, "Old draft.txt", "text/plain", "An old draft.\n");
  // Set before record_change, so that the feed entry shows the file as trashed.
  old.trashed = true;
  record_change(store, "file", old.id);

  AccountRec mfa;
  mfa.token = std::string(demo_mfa_token);
  mfa.user_id = new_id(store, "user");
  mfa.email = std::string(demo_mfa_email);
  mfa.password = std::string(demo_password);
  mfa.name = "Second Factor Demo";
  // A non-empty value makes sign-in ask for the second factor. The password is the one of the
  // first demo account.
  mfa.second_factor = std::string(demo_second_factor);
  mfa.recovery_codes = 8;
  mfa.ingest_alias = "mfa-in@in.korvane.example";
  insert_account(store, std::move(mfa));
}

}  // namespace kwd_test_service::detail
