/*
 * Splits HOST:PORT texts and URLs into their parts, leaving the grammar to libcurl's URL API and
 * doing first the checks that libcurl would not make in the same way. Both parsers hand their text
 * to curl_parse, which owns the libcurl handle, and then take the parts out of it with part_of.
 * HOST:PORT is made into a URL of a scheme of its own so that the same reading serves for it. A
 * refusal is an empty optional; parse_url also says why through its error argument.
 */
#include "app/base/net_address.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace kv::app {
namespace {

using ParsedUrl = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One part of a URL that libcurl has parsed; nothing when the URL has none.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  // libcurl allocates this text and the caller must give it back with curl_free, so it is copied
  // into a string first.
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

// "[::1]" becomes "::1"; a host without both brackets, or with nothing between them, stays as it
// is.
std::string without_brackets(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// The cast matters: the <cctype> functions are undefined for a negative char, which a byte beyond
// ASCII can be.
bool is_scheme(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// libcurl's reading of `text`, which holds a scheme; nothing with libcurl's code in `rc`.
std::optional<ParsedUrl> curl_parse(const std::string& text, CURLUcode& rc) {
  // The flag lets through schemes that libcurl has no protocol for, such as "kvhost". A failed
  // allocation leaves a null handle, which is reported as out of memory without being used.
  ParsedUrl parsed(curl_url(), curl_url_cleanup);
  rc = parsed ? curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME)
              : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) return std::nullopt;
  return parsed;
}

}  // namespace

std::string HostPort::text() const {
  // Only an IPv6 address has a colon in it, and without brackets its last group could not be told
  // from the port: "::1" and 8080 give "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HostPort> parse_host_port(std::string_view text, const HostPortForm& form) {
  // A name, IPv4, or IPv6 in brackets, and a port: nothing else, so that no part of the text
  // is read as a path, a user or an escape.
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != '_' &&
        c != ':' && c != '[' && c != ']') {
      return std::nullopt;
    }
  }
  std::string host_port(text);
  // With "localhost" as the default host, "1883" and ":1883" both become "localhost:1883"; the
  // colon is added only where the text lacks it.
  const bool port_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (port_only || (!text.empty() && text.front() == ':')) {
    if (form.default_host == nullptr) return std::nullopt;
    host_port = std::string(form.default_host) + (port_only ? ":" : "") + host_port;
  }
  CURLUcode rc = CURLUE_OK;
  // libcurl knows no default port for this scheme, so a port that was left out stays missing and
  // is refused below.
  const std::optional<ParsedUrl> parsed = curl_parse("kvhost://" + host_port + "/", rc);
  if (!parsed) return std::nullopt;
  const std::optional<std::string> host = part_of(parsed->get(), CURLUPART_HOST);
  const std::optional<std::string> port = part_of(parsed->get(), CURLUPART_PORT);
  if (!host || host->empty() || !port) return std::nullopt;
  const int number = std::atoi(port->c_str());
  // Port 0 passes only where the form sets lowest_port to 0.
  if (number < form.lowest_port || number > 65535) return std::nullopt;
  return HostPort{without_brackets(*host), number};
}

std::optional<Url> parse_url(std::string_view text, UrlError& error) {
  // Fills the error and gives the empty result in one step, so that each refusal below is a single
  // return.
  const auto fail = [&error](UrlFault fault, std::string why = {}) {
    error = {fault, std::move(why)};
    return std::nullopt;
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return fail(UrlFault::characters);
  }
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || !is_scheme(text.substr(0, scheme_end))) {
    return fail(UrlFault::scheme);
  }
  // Looked for before libcurl reads it: a URL that holds a password is never shown.
  std::string_view authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return fail(UrlFault::credentials);
  if (!authority.empty() && authority.back() == ':') {
    return fail(UrlFault::port, "the port must be 1 to 65535");
  }
  CURLUcode rc = CURLUE_OK;
  const std::optional<ParsedUrl> parsed = curl_parse(std::string(text), rc);
  if (!parsed) {
    return fail(rc == CURLUE_BAD_PORT_NUMBER ? UrlFault::port : UrlFault::form,
                curl_url_strerror(rc));
  }
  CURLU* url = parsed->get();
  Url read;
  read.scheme = part_of(url, CURLUPART_SCHEME).value_or("");
  read.host = without_brackets(part_of(url, CURLUPART_HOST).value_or(""));
  if (read.host.empty()) return fail(UrlFault::form, "No host part in the URL");
  // A URL without a port leaves 0, and a written 0 is refused, so that 0 can only mean that none
  // was named.
  if (const std::optional<std::string> port = part_of(url, CURLUPART_PORT)) {
    read.port = std::atoi(port->c_str());
    if (read.port < 1) return fail(UrlFault::port, "the port must be 1 to 65535");
  }
  read.path = part_of(url, CURLUPART_PATH).value_or("/");
  read.query = part_of(url, CURLUPART_QUERY).value_or("");
  read.fragment = part_of(url, CURLUPART_FRAGMENT).has_value();
  read.text = part_of(url, CURLUPART_URL).value_or(std::string(text));
  return read;
}

}  // namespace kv::app
