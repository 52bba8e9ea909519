/*
 * Maps a numeric status to a fixed English phrase through one switch without allocating; the
 * phrases are string literals, so the returned view stays valid for the life of the process, and a
 * caller may keep it without copying.
 */
#include "updater/http.hpp"

namespace tarnly::updater::http {

std::string_view standard_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace tarnly::updater::http
