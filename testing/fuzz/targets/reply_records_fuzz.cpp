// Every reply record the storage client reads from the service, through the strict reader: the
// first byte picks the record, the rest is the reply body.
#include <sstream>
#include <string>

#include "fuzz_input.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/folders.hpp"

namespace {

using namespace kwd_client_core;

template <class R>
std::optional<R> read_as(std::string_view body) {
  std::istringstream in{std::string(body)};
  return api::read_record<R>(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kwd_fuzz::Input input(data, size);
  const std::uint8_t pick = input.byte();
  const std::string_view body = input.rest();
  switch (pick % 8) {
    case 0:
      (void)read_as<api::UploadUrl>(body);
      break;
    case 1:
      (void)read_as<api::MultipartCreate>(body);
      break;
    case 2:
      (void)read_as<api::MultipartStatus>(body);
      break;
    case 3:
      (void)read_as<api::SignPartsResp>(body);
      break;
    case 4:
      (void)read_as<api::DownloadUrl>(body);
      break;
    case 5:
      (void)read_as<folders::FolderRec>(body);
      break;
    case 6:
      (void)read_as<folders::BrowseResp>(body);
      break;
    case 7: {
      std::istringstream in{std::string(body)};
      (void)api::read_free_id(in);
      break;
    }
  }
  return 0;
}
