/*
 * Builds a PDF and a WAV file byte by byte in strings, computing the offsets and sizes their
 * formats demand from the content.
 */
#include "harness/documents.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace kwd_e2e {

std::string pdf_document() {
  // Object numbers follow the position in this list, so the references such as "4 0 R" depend on
  // its order. /Length 44 is the byte count of the text drawing line and must change with it.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length 44 >>\nstream\nBT /F1 24 Tf 40 100 Td (Hello preview) Tj ET\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto at : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes, hence the space before the newline. The
    // first object follows the 9-byte header, giving "0000000009 00000 n".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string wav_silence(int ms) {
  // For 1000 ms: 8000 samples, 16000 data bytes.
  const std::uint32_t rate = 8000, samples = rate * static_cast<std::uint32_t>(ms) / 1000, data = samples * 2;
  std::string out = "RIFF";
  // Writes the lowest byte first, as RIFF requires.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The 36 covers the header bytes after this field.
  put(36 + data, 4);
  out += "WAVEfmt ";
  // Format chunk: size 16, PCM, mono, the rate, bytes per second, block align 2, 16 bits.
  for (auto [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {rate, 4}, {rate * 2, 4}, {2u, 2}, {16u, 2}}) {
    put(value, bytes);
  }
  out += "data";
  put(data, 4);
  out.append(data, '\0');
  return out;
}

}  // namespace kwd_e2e
