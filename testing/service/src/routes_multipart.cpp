// Multipart uploads: create, status, sign, complete (which assembles the parts into one object).
#include "internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwd_test_service::detail {

namespace {

// The upload that a status/sign/complete body names, when it is the caller's and the key matches.
MultipartRec* named_upload(Call& c) {
  // A bad body, an unknown id, another owner and a wrong key all give null, and the callers answer
  // each of them with 404. The pointer leads into the store and ends with the upload's entry.
  if (!c.body_ok()) return nullptr;
  const json& b = c.json_body();
  if (!b.contains("uploadId") || !b["uploadId"].is_string() || !b.contains("key") || !b["key"].is_string())
    return nullptr;
  auto it = c.st.store.multiparts.find(b["uploadId"].get<std::string>());
  if (it == c.st.store.multiparts.end() || it->second.owner != c.account->user_id ||
      it->second.key != b["key"].get<std::string>())
    return nullptr;
  return &it->second;
}

bool part_stored(const State& st, const MultipartRec& m, std::uint32_t n) {
  // With an error code instead of an exception, a failed lookup simply counts as a part that is
  // not stored.
  std::error_code ec;
  return std::filesystem::is_regular_file(part_file(st, m.upload_id, n), ec);
}

// Starts the upload and records its plan. The name and folder are checked here but not kept;
// complete reads both again from its own body.
void create(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  if (!b.contains("name") || !b["name"].is_string() || !b.contains("size") || !b["size"].is_number_unsigned())
    return reply_error(c.res, 400, "name and size are required");
  auto folder = folder_or_root(*c.account, b.contains("folderId") ? b["folderId"] : json());
  if (!live_folder(c.st.store, *c.account, folder)) return reply_error(c.res, 404, "Folder not found");
  auto size = b["size"].get<std::uint64_t>();
  if (used_bytes(c.st.store, *c.account) + size > c.account->limit)
    return reply_error(c.res, 413, "Storage quota exceeded");
  MultipartRec m;
  m.upload_id = "mpu-" + random_hex(12);
  m.key = new_object_key(c.st.store, c.account->user_id);
  m.owner = c.account->user_id;
  m.mime = b.value("mimeType", "application/octet-stream");
  m.size = size;
  // At least 1, because the next line divides by it.
  m.part_size = std::max<std::uint64_t>(c.st.options.part_size, 1);
  // Rounds up so that a short last part counts: size 11 with parts of 5 gives (11 + 4) / 5 = 3.
  // Size 0 gives no parts.
  m.part_count = static_cast<std::uint32_t>((size + m.part_size - 1) / m.part_size);
  reply_json(c.res, 200,
             json{{"key", m.key}, {"uploadId", m.upload_id}, {"partSize", m.part_size}, {"partCount", m.part_count}});
  // Last, because the reply above still reads m and this moves its contents away.
  c.st.store.multiparts[m.upload_id] = std::move(m);
}

// Finds the stored parts by looking for their files, not from a list in the record, so a client
// can carry on with just the missing numbers.
void status(Call& c) {
  auto* m = named_upload(c);
  if (!m) return reply_error(c.res, 404, "Upload not found");
  json parts = json::array();
  for (std::uint32_t n = 1; n <= m->part_count; ++n) {
    if (part_stored(c.st, *m, n)) parts.push_back(n);
  }
  reply_json(c.res, 200, json{{"parts", parts}});
}

void sign_parts(Call& c) {
  auto* m = named_upload(c);
  if (!m) return reply_error(c.res, 404, "Upload not found");
  // Both branches yield a temporary copy, which the const reference keeps alive to the end of the
  // function.
  const json& numbers = c.json_body().contains("partNumbers") ? c.json_body()["partNumbers"] : json();
  if (!numbers.is_array()) return reply_error(c.res, 400, "partNumbers is required");
  json urls = json::array();
  for (const auto& n : numbers) {
    if (!n.is_number_unsigned()) return reply_error(c.res, 400, "Invalid part number");
    auto part = n.get<std::uint64_t>();
    // Compared as 64 bits before the narrowing below, or 4294967297 would turn into part 1. An
    // upload with no parts may still have part 1 signed. One bad number refuses the whole request,
    // since the links are sent only after the loop.
    if (part < 1 || part > std::max<std::uint32_t>(m->part_count, 1))
      return reply_error(c.res, 400, "Part number out of range");
    auto p = static_cast<std::uint32_t>(part);
    urls.push_back(json{{"partNumber", p},
                        {"url", presigned_url(c.st, "PUT", m->key, c.st.options.url_lifetime, m->upload_id, p)}});
  }
  reply_json(c.res, 200, json{{"urls", urls}});
}

// Concatenates the parts into the object file through a temporary file, in large copies.
bool assemble(const State& st, const MultipartRec& m) {
  auto target = object_file(st, m.key);
  // The temporary file sits beside the target, so the rename stays within one directory and the
  // object appears under its key only when complete. The random suffix keeps two runs from writing
  // to the same file.
  auto tmp = target;
  tmp += ".tmp-" + random_hex(6);
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  bool ok = true;
  for (std::uint32_t n = 1; ok && n <= m.part_count; ++n) {
    int in = ::open(part_file(st, m.upload_id, n).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      ok = false;
      break;
    }
    for (;;) {
      // Null offsets make the call use and advance both file positions, so each part lands right
      // after the one before. It may copy less than asked, hence the loop until 0, the end of the
      // part.
      auto copied = ::copy_file_range(in, nullptr, out, nullptr, 64 * mib, 0);
      if (copied == 0) break;
      if (copied < 0) {
        ok = false;
        break;
      }
    }
    ::close(in);
  }
  ::close(out);
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, target, ec);
  if (!ok || ec) {
    // The parts stay on disk after a failure, so complete can be called again.
    std::filesystem::remove(tmp, ec);
    return false;
  }
  // Part 1's path serves only to find the directory of the parts, which goes as a whole; nothing
  // else may be kept there. An error here does not undo the finished object.
  std::filesystem::remove_all(part_file(st, m.upload_id, 1).parent_path(), ec);
  return true;
}

void complete(Call& c) {
  auto* m = named_upload(c);
  if (!m) return reply_error(c.res, 404, "Upload not found");
  const json& b = c.json_body();
  if (!b.contains("name") || !b["name"].is_string()) return reply_error(c.res, 400, "name is required");
  auto folder = folder_or_root(*c.account, b.contains("folderId") ? b["folderId"] : json());
  if (!live_folder(c.st.store, *c.account, folder)) return reply_error(c.res, 404, "Folder not found");
  // Looks for every part before any copying, and names the first one missing.
  for (std::uint32_t n = 1; n <= m->part_count; ++n) {
    if (!part_stored(c.st, *m, n)) return reply_error(c.res, 400, "Part " + std::to_string(n) + " is missing");
  }
  if (!assemble(c.st, *m)) return reply_error(c.res, 500, "Could not assemble the parts");
  // The file gets the size of the assembled object, not the size announced at create.
  auto size = object_size(c.st, m->key).value_or(0);
  auto& file = create_file(c.st.store, *c.account, folder, b["name"].get<std::string>(), m->mime, m->key, size);
  // m points into this map, so its key and type must be used before this line. From here on the
  // same uploadId gets 404.
  c.st.store.multiparts.erase(m->upload_id);
  reply_json(c.res, 200, file_json(c.st, file));
}

}  // namespace

void add_multipart_routes(Router& r) {
  r.add("POST", "/storage/multipart/create", create);
  r.add("POST", "/storage/multipart/status", status);
  r.add("POST", "/storage/multipart/sign", sign_parts);
  r.add("POST", "/storage/multipart/complete", complete);
}

}  // namespace kwd_test_service::detail
