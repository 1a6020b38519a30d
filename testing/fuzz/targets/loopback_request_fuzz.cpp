// The sign-in listener's reading of one connection's bytes (any local process can connect, and so can
// a web page whose host name was rebound to 127.0.0.1). The seeds address a listener on port 5000.
#include "fuzz_input.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "lib/auth_loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane_drive_lib::LoopbackVerdict;
  // The listener reads at most this much of a connection.
  const std::string_view bytes(reinterpret_cast<const char*>(data),
                               std::min(size, korvane_drive_lib::LOOPBACK_READ_LIMIT));
  const LoopbackVerdict verdict = korvane_drive_lib::judge_loopback_request(bytes, 5000);
  switch (verdict.kind) {
    case LoopbackVerdict::Kind::Drop:
      kwd_fuzz::expect(verdict.text.empty(), "a dropped request carries nothing");
      break;
    case LoopbackVerdict::Kind::Page:
      kwd_fuzz::expect(verdict.text == "localhost" || verdict.text == "127.0.0.1", "the call-back host is fixed");
      kwd_fuzz::expect(bytes.find(":5000") != std::string_view::npos, "only a request naming the listener is served");
      (void)korvane_drive_lib::page_with_callback(verdict.text, 1);
      break;
    case LoopbackVerdict::Kind::Finish:
      kwd_fuzz::expect(bytes.find(":5000") != std::string_view::npos, "only a request naming the listener ends it");
      kwd_fuzz::expect(kwd_client_core::fs_util::is_valid_utf8(verdict.text), "the address is UTF-8");
      kwd_fuzz::expect(verdict.text.find("\r\n") == std::string::npos, "the address is one header value");
      break;
    case LoopbackVerdict::Kind::Refuse:
      kwd_fuzz::expect(verdict.text.starts_with("HTTP/1.1 4") && verdict.text.find("\r\n\r\n") != std::string::npos,
                       "a refusal is a complete answer");
      kwd_fuzz::expect(verdict.text.find("signed in") == std::string::npos, "a refusal shows no page");
      break;
  }
  return 0;
}
