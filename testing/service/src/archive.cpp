// CRC-32 and a small ZIP writer (stored entries) for the archive downloads.
#include "internal.hpp"

#include <array>
#include <fstream>

namespace kwd_test_service::detail {

namespace {

// Holds the effect of eight shift steps of the bit-reversed CRC-32 for each byte value. For n =
// 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

// Low byte first, as ZIP wants it: 0x0800 becomes 00 08. Bits above the lowest 16 are dropped.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

}  // namespace

// The inversion on entry undoes the one on return, so passing the previous result continues the
// checksum over the next block. With no data, the value comes back unchanged.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len) {
  static const auto table = make_crc_table();
  auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < len; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Each object is read twice: its checksum and size must be in the header that precedes its bytes.
// The objects must not change in between. A failure can leave a partial file at out_path.
bool write_zip(const State& st, const std::vector<ArchiveEntry>& entries, const std::filesystem::path& out_path) {
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string central;
  std::uint64_t offset = 0;
  std::vector<char> buf(1 * mib);
  constexpr std::uint32_t dos_time = 0, dos_date = (1 << 5) | 1;  // 1980-01-01
  for (const auto& e : entries) {
    std::ifstream in(object_file(st, e.key), std::ios::binary);
    if (!in) return false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // The last, short block makes read() fail but still has a byte count. An object of 1.5 MiB
    // gives 1 MiB, then 0.5 MiB through gcount(), then 0, which ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      crc = crc32_update(crc, buf.data(), static_cast<std::size_t>(in.gcount()));
      size += static_cast<std::uint64_t>(in.gcount());
    }
    std::string head;
    put32(head, 0x04034b50);
    put16(head, 20);
    put16(head, 0x0800);  // names in UTF-8
    put16(head, 0);       // stored
    put16(head, dos_time);
    put16(head, dos_date);
    put32(head, crc);
    put32(head, static_cast<std::uint32_t>(size));
    put32(head, static_cast<std::uint32_t>(size));
    put16(head, static_cast<std::uint32_t>(e.name.size()));
    put16(head, 0);
    head += e.name;
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    // The first pass ended with the fail bit set, and seekg does nothing until it is cleared.
    in.clear();
    in.seekg(0);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      out.write(buf.data(), in.gcount());
    }

    // The directory repeats each header's data and is collected in memory, since it has to follow
    // the last entry.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(size));
    put32(central, static_cast<std::uint32_t>(size));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    // Position of this entry's local header, so it must be stored before offset moves on. A first
    // entry "a.txt" of 10 bytes is at 0 and takes 30 + 5 + 10 bytes, which puts the next at 45.
    put32(central, static_cast<std::uint32_t>(offset));
    central += e.name;
    offset += head.size() + size;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  // After the loop, offset is the length of all entries, which is where the directory starts.
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);
  out.write(central.data(), static_cast<std::streamsize>(central.size()));
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  // Stream errors stick, so this one check also reports a failed write from earlier on, and
  // flushing brings out those still in the buffer.
  return static_cast<bool>(out.flush());
}

}  // namespace kwd_test_service::detail
