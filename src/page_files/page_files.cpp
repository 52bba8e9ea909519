/*
 * Finds a compiled-in page file by host and exact path, and unpacks its brotli bytes into a
 * string.
 */
#include "page_files/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "shell_config.hpp"

namespace tarnly::page_files {

const PageFile* find_page_file(std::span<const PageFile> table, std::string_view host, std::string_view path) {
  if (host != config::page_host) return nullptr;
  if (path.empty() || path == "/") path = config::main_window.entry_path;
  const auto found = std::find_if(table.begin(), table.end(), [&](const PageFile& file) { return file.path == path; });
  return found == table.end() ? nullptr : &*found;
}

std::optional<std::string> decompress(const PageFile& file) {
  // The buffer has exactly the recorded size, so a stream that decodes to more fails in the
  // decoder.
  std::string bytes(file.size, '\0');
  std::size_t decoded_size = bytes.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A shorter stream decodes with success, and only the size comparison rejects it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) return std::nullopt;
  return bytes;
}

}  // namespace tarnly::page_files
