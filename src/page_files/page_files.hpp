#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnly::page_files {

// One compiled-in page file: its request path, content type and brotli bytes.
struct PageFile {
  std::string_view path;
  std::string_view content_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // after decompression
};

// The table the page build produced (generated at build time).
extern const std::span<const PageFile> page_file_table;

// The entry for a request on the page scheme, or nullopt (the caller answers 404).
// Only the app's own host is served, and only paths that are exactly a key of the
// table ("/" means "/index.html"): nothing is normalised, so "..", "//" and
// percent-encoded forms never reach a file.
const PageFile* find_page_file(std::span<const PageFile> table, std::string_view host, std::string_view path);

// The original bytes of a file, or nullopt if its compressed bytes are damaged.
std::optional<std::string> decompress(const PageFile& file);

}  // namespace tarnly::page_files
