/*
 * Reads a broker's URL into host, port and TLS flag. The shared URL parser splits the text, then
 * this code narrows the result to the two MQTT schemes with nothing after the host and port; a
 * refusal leaves its reason in the error text.
 */
#include "app/sinks/mqtt_address.h"

#include "app/base/net_address.h"
#include "app/base/text_checks.h"

namespace kv::app {

std::optional<MqttAddress> parse_mqtt_url(const std::string& url, std::string& error) {
  const auto fail = [&error](std::string why) {
    error = std::move(why);
    return std::nullopt;
  };
  const std::string forms =
      "must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not " + quoted_text(url);
  UrlError fault;
  const std::optional<Url> read = parse_url(url, fault);
  if (!read) {
    switch (fault.fault) {
      case UrlFault::characters:
        return fail("must not hold a space, a control character or a byte beyond ASCII");
      case UrlFault::scheme:
        return fail(forms);
      case UrlFault::credentials:
        return fail(
            "must not hold a user or password: they go in the settings file as "
            "\"mqtt-username\" and \"mqtt-password\"");
      case UrlFault::port:
        return fail("must have a port of 1 to 65535, not " + quoted_text(url));
      case UrlFault::form:
        return fail("has no usable host in " + quoted_text(url));
    }
  }
  if (read->scheme != "mqtt" && read->scheme != "mqtts") return fail(forms);
  // A broker is a host and a port: nothing follows them but a closing slash.
  if (read->path != "/" || !read->query.empty() || read->fragment) return fail(forms);
  MqttAddress address;
  address.host = read->host;
  address.tls = read->scheme == "mqtts";
  address.port = read->port != 0 ? read->port : address.tls ? 8883 : 1883;
  return address;
}

}  // namespace kv::app
