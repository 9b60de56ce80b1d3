/*
 * Builds the HTML around every page and holds the text conversions that pages and requests need:
 * escaping for HTML, percent-encoding and its reverse, form fields and shown times. framed_page
 * and login_page both start with head, which leaves the document open at the body, and then close
 * it themselves. Values reach the script through data- attributes and a meta tag, because the
 * Content-Security-Policy sent by the server lets no inline script run. Plain text goes through
 * escaped on its way in; only `main` and the constant texts are inserted as HTML.
 */
#include "app/web/html.h"

#include "app/base/time_text.h"
#include "app/web/assets.h"
#include "app/web/time_zone.h"

namespace kv::app {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so a decoded character is never read again: "%2B" gives a plus even
// where "+" means a blank, and "%2541" gives "%41". When it returns false, `out` may hold the part
// decoded so far and must not be used.
bool decoded_into(std::string_view text, bool plus_is_blank, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be there: "%41" passes and gives 4 * 16 + 1 = 65, "A", while "%4" at the
      // end is refused.
      if (i + 2 >= text.size()) return false;
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

// To be applied exactly once: a second pass would turn "&lt;" into "&amp;lt;". UTF-8 passes
// through intact, since the bytes of its longer characters never equal these ASCII ones.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string url_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a negative char shifted right would index outside kHex. The byte 0xE4
    // gives 14 and 4, so "%E4"; a Chinese character becomes three such groups.
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

bool url_decoded(std::string_view text, std::string& decoded) {
  return decoded_into(text, false, decoded);
}

std::map<std::string, std::string> form_fields(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // The rest is cut off before the pair is decoded, so skipping a malformed pair still moves on
    // and the loop ends.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    std::string name;
    std::string value;
    if (!decoded_into(pair.substr(0, equals), true, name)) continue;
    // Split at the first "=" only: "a=b=c" gives a the value "b=c". A name without "=" gets an
    // empty value, and a pair with a bad %XX is left out while the others are kept.
    if (equals != std::string_view::npos && !decoded_into(pair.substr(equals + 1), true, value)) {
      continue;
    }
    // emplace does not overwrite, which is what keeps the first of a repeated name.
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

std::string shown_time(long long seconds) {
  if (seconds == 0) return "—";
  // The first 19 characters are the date and the time to the second; whatever follows is cut, and
  // the separator at index 10 becomes a blank.
  std::string text = local_time_text(static_cast<std::int64_t>(seconds)).substr(0, 19);
  if (text.size() > 10) text[10] = ' ';
  return text;
}

namespace {

// The version in the link changes with the file's body, so a browser does not go on using a stored
// older copy. A path not in kAssets is linked without one.
std::string asset_link(std::string_view path) {
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    if (path == kAssets[i].path) return std::string(path) + "?v=" + kAssets[i].version;
  }
  return std::string(path);
}

std::string head(const std::string& site, const std::string& title, const std::string& csrf,
                 const std::string& chart) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  if (!csrf.empty()) out += "<meta name=\"csrf-token\" content=\"" + escaped(csrf) + "\">\n";
  out += "<title>" + escaped(title) + " · " + escaped(site) + " · kvhost</title>\n";
  out += "<link rel=\"icon\" href=\"" + asset_link("/assets/icon.svg") +
         "\" type=\"image/svg+xml\">\n";
  out += "<link rel=\"stylesheet\" href=\"" + asset_link("/assets/site.css") + "\">\n";
  // Deferred scripts run in document order, so the charting library has to stand before site.js
  // for site.js to find it loaded.
  if (!chart.empty()) out += "<script src=\"" + escaped(chart) + "\" defer></script>\n";
  out += "<script src=\"" + asset_link("/assets/site.js") + "\" defer></script>\n</head>\n";
  return out;
}

// One row per page of the navigation: its path, its name, the page's word.
struct NavigationRow {
  const char* path;
  const char* name;
  const char* page;
};
// `page` is compared with PageFrame::page to mark the current link; a page with no row here, such
// as "unit", marks none. The names are inserted unescaped, so they must be valid HTML.
constexpr NavigationRow kNavigation[] = {
    {"/", "站点 Site", "site"},
    {"/alarms", "报警 Alarms", "alarms"},
    {"/trends", "趋势 Trends", "trends"},
};

}  // namespace

std::string framed_page(const PageFrame& frame, const std::string& main) {
  std::string out = head(frame.site, frame.title, frame.csrf, frame.chart);
  const ControllerZone zone = controller_zone();
  out += "<body data-page=\"" + escaped(frame.page) + "\"";
  if (!frame.stream.empty()) out += " data-stream=\"" + escaped(frame.stream) + "\"";
  out += " data-time-zone=\"" + escaped(zone.name) + "\" data-utc-offset=\"" +
         std::to_string(zone.offset_minutes) + "\">\n<header>\n<nav aria-label=\"页面 Pages\">\n";
  out += "<span class=\"brand\">kvhost <span class=\"site\" data-site>" + escaped(frame.site) +
         "</span></span>\n<span class=\"pages\">\n";
  for (const NavigationRow& row : kNavigation) {
    out += std::string("<a href=\"") + row.path + "\"" +
           (frame.page == row.page ? " aria-current=\"page\"" : "") + ">" + row.name + "</a>\n";
  }
  out += "</span>\n<span class=\"who\">\n";
  out += "<span class=\"live\" data-live role=\"status\">…</span>\n";
  out += "<span class=\"user\">" + escaped(frame.user) + "</span>\n";
  // A form that posts the token rather than a plain link, so that logging out is a request
  // carrying the CSRF token.
  out += "<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         escaped(frame.csrf) + "\"><button type=\"submit\">退出 Log out</button></form>\n";
  out += "</span>\n</nav>\n</header>\n";
  out += "<p class=\"connection\" data-connection role=\"alert\" hidden></p>\n";
  // Inserted as it is: whoever builds `main` must already have escaped the texts in it.
  out += "<main>\n" + main + "</main>\n</body>\n</html>\n";
  return out;
}

std::string login_page(const std::string& site, const std::string& message,
                       const std::string& next) {
  // No token and no chart before the login: head leaves both tags out when they are empty.
  std::string out = head(site, "登录 Log in", "", "");
  out +=
      "<body data-page=\"login\">\n<main class=\"login\">\n<h1>kvhost <span class=\"site\" "
      "data-site>" +
      escaped(site) + "</span></h1>\n";
  if (!message.empty())
    out += "<p class=\"message\" data-login-message role=\"alert\">" + escaped(message) + "</p>\n";
  out +=
      "<form method=\"post\" action=\"/login\">\n"
      "<label>用户 User <input name=\"username\" autocomplete=\"username\" required></label>\n"
      "<label>密码 Password <input name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" required></label>\n";
  // The field carries the place through the login's POST; it is left out for the start page, which
  // needs no mention.
  if (!next.empty() && next != "/") {
    out += "<input type=\"hidden\" name=\"next\" value=\"" + escaped(next) + "\">\n";
  }
  out += "<button type=\"submit\">登录 Log in</button>\n</form>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kv::app
