// Build tool: turns files into C++ sources that the program compiles in.
//   kwd-embed assets  OUT.cpp FUNCTION DIR   every file below DIR, Brotli-compressed, with its path,
//                                            MIME type and uncompressed size
//   kwd-embed scripts OUT.cpp FUNCTION FILE.. each script as text with its CSP source expression
//                                            ('sha256-<base64>')
//   kwd-embed raw     OUT.cpp FUNCTION FILE  the file's bytes as they are
// Files are read in chunks and compressed as a stream, so large assets never sit in memory twice.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Blob {
  std::vector<unsigned char> bytes;
  std::uint64_t plain_size = 0;
};

bool read_stream(const fs::path& file, auto&& consume) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && !consume(reinterpret_cast<const unsigned char*>(chunk.data()), got)) return false;
  }
  return in.eof();
}

bool compress_file(const fs::path& file, Blob& out) {
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (enc == nullptr) return false;
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  std::vector<unsigned char> buffer(1 << 16);
  auto pump = [&](const unsigned char* data, std::size_t size, BrotliEncoderOperation op) {
    std::size_t avail_in = size;
    const uint8_t* next_in = data;
    do {
      std::size_t avail_out = buffer.size();
      uint8_t* next_out = buffer.data();
      if (!BrotliEncoderCompressStream(enc, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) return false;
      out.bytes.insert(out.bytes.end(), buffer.data(), next_out);
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(enc) ||
             (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(enc)));
    return true;
  };
  bool ok = read_stream(file, [&](const unsigned char* d, std::size_t n) {
    out.plain_size += n;
    return pump(d, n, BROTLI_OPERATION_PROCESS);
  });
  ok = ok && pump(nullptr, 0, BROTLI_OPERATION_FINISH);
  BrotliEncoderDestroyInstance(enc);
  return ok;
}

std::string mime_of(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

// C++ string literal of arbitrary text (escapes everything outside printable ASCII).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + "\"";
}

void write_array(std::ostream& os, const std::string& name, const std::vector<unsigned char>& bytes) {
  os << "alignas(16) constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) os << "\n";
    os << static_cast<unsigned>(bytes[i]) << ",";
  }
  if (bytes.empty()) os << "0";
  os << "\n};\n";
}

bool write_if_changed(const fs::path& out, const std::string& text) {
  std::ifstream old(out, std::ios::binary);
  if (old) {
    std::string existing((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (existing == text) return true;
  }
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
    os << text;
    if (!os.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  return !ec;
}

std::string csp_hash(const fs::path& file, bool& ok) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  ok = read_stream(file, [&](const unsigned char* d, std::size_t n) {
    crypto_hash_sha256_update(&st, d, n);
    return true;
  });
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::vector<unsigned char> read_all(const fs::path& file, bool& ok) {
  std::vector<unsigned char> bytes;
  ok = read_stream(file, [&](const unsigned char* d, std::size_t n) {
    bytes.insert(bytes.end(), d, d + n);
    return true;
  });
  return bytes;
}

int usage() {
  std::cerr << "usage: kwd-embed assets|scripts|raw OUT.cpp FUNCTION ARGS...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || sodium_init() < 0) return usage();
  const std::string mode = argv[1];
  const fs::path out = argv[2];
  const std::string function = argv[3];
  std::ostringstream os;
  os << "// Generated by kwd-embed; do not edit.\n#include \"config/embedded.hpp\"\n\nnamespace {\n";

  if (mode == "assets") {
    const fs::path dir = argv[4];
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    if (ec || files.empty()) {
      std::cerr << "kwd-embed: no files under " << dir << "\n";
      return 1;
    }
    std::sort(files.begin(), files.end());
    std::string table;
    for (std::size_t i = 0; i < files.size(); ++i) {
      Blob blob;
      if (!compress_file(files[i], blob)) {
        std::cerr << "kwd-embed: cannot read " << files[i] << "\n";
        return 1;
      }
      write_array(os, "a" + std::to_string(i), blob.bytes);
      const std::string path = "/" + fs::relative(files[i], dir).generic_string();
      table += "    {" + quoted(path) + ", " + quoted(mime_of(files[i])) + ", {a" + std::to_string(i) + ", sizeof a" +
               std::to_string(i) + "}, " + std::to_string(blob.plain_size) + "u},\n";
    }
    os << "constexpr kwd_config::EmbeddedAsset ASSETS[] = {\n"
       << table << "};\n}  // namespace\n\n"
       << "std::span<const kwd_config::EmbeddedAsset> " << function << "() { return ASSETS; }\n";
  } else if (mode == "scripts") {
    std::string table;
    for (int i = 4; i < argc; ++i) {
      bool ok = false;
      const auto bytes = read_all(argv[i], ok);
      const std::string hash = csp_hash(argv[i], ok);
      if (!ok) {
        std::cerr << "kwd-embed: cannot read " << argv[i] << "\n";
        return 1;
      }
      table += "    {" + quoted(fs::path(argv[i]).filename().string()) + ", " +
               quoted(std::string(bytes.begin(), bytes.end())) + ", " + quoted(hash) + "},\n";
    }
    os << "constexpr kwd_config::EmbeddedScript SCRIPTS[] = {\n"
       << table << "};\n}  // namespace\n\n"
       << "std::span<const kwd_config::EmbeddedScript> " << function << "() { return SCRIPTS; }\n";
  } else if (mode == "raw") {
    bool ok = false;
    const auto bytes = read_all(argv[4], ok);
    if (!ok) {
      std::cerr << "kwd-embed: cannot read " << argv[4] << "\n";
      return 1;
    }
    write_array(os, "kRaw", bytes);
    os << "}  // namespace\n\nstd::span<const unsigned char> " << function << "() { return {kRaw, sizeof kRaw}; }\n";
  } else {
    return usage();
  }
  if (!write_if_changed(out, os.str())) {
    std::cerr << "kwd-embed: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
