#include "tests/app/app_fixture.h"

#include <signal.h>

#include <memory>
#include <sstream>

#include <jsoncpp/json/reader.h>

namespace kv::test {

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"simulate", "--pty"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  process = std::make_unique<Process>(kvhost(arguments));
  port = process->read_line(kStartTimeout).value_or("");
}

SimulatorProcess::~SimulatorProcess() {
  process->send_signal(SIGTERM);
  const ProcessResult result = process->wait(std::chrono::seconds(20));
  EXPECT_EQ(result.status, 0) << result.err;
}

TcpSimulatorProcess::TcpSimulatorProcess(const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"simulate", "--tcp", "127.0.0.1:0"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  process = std::make_unique<Process>(kvhost(arguments));
  address = process->read_line(kStartTimeout).value_or("");
  if (address.rfind("127.0.0.1:", 0) == 0) port = std::stoi(address.substr(10));
}

TcpSimulatorProcess::~TcpSimulatorProcess() {
  process->send_signal(SIGTERM);
  process->wait(std::chrono::seconds(20));
}

std::vector<std::string> with_plugin(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 1, {"--plugin", kPluginPath});
  return kvhost(arguments);
}

std::vector<std::string> as_nobody(const std::vector<std::string>& command) {
  const std::string id = std::to_string(kNobody);
  std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

namespace {

// Listens at argv[1]; says "listening", then "request: LINE" for each request it answers.
constexpr const char* kPretendPoller = R"(
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(8)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    client.settimeout(5)
    received = b""
    try:
        while b"\n" not in received:
            part = client.recv(4096)
            if not part:
                break
            received += part
    except OSError:
        pass
    if b"\n" in received:
        print("request: " + received.split(b"\n")[0].decode(errors="replace"), flush=True)
        client.sendall(b'{"outcome":"confirmed"}\n')
    client.close()
)";

}  // namespace

PretendPoller::PretendPoller(const std::string& path, bool nobody) {
  const std::vector<std::string> command{"/usr/bin/python3", "-c", kPretendPoller, path};
  process = std::make_unique<Process>(nobody ? as_nobody(command) : command);
  listening = process->read_line(kStartTimeout) == std::optional<std::string>("listening");
  if (!listening) failure = process->wait(kStartTimeout).err;
}

std::vector<std::string> PretendPoller::stop() {
  process->send_signal(SIGTERM);
  std::vector<std::string> requests;
  for (const std::string& line : lines_of(process->wait(std::chrono::seconds(10)).out)) {
    if (line.rfind("request: ", 0) == 0) requests.push_back(line.substr(9));
  }
  return requests;
}

Json::Value parse_view(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &view, &errors)) << errors;
  EXPECT_TRUE(view.isObject());
  return view;
}

Json::Value json_of(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
  return value;
}

std::vector<std::string> raised_alarms(const Json::Value& view) {
  std::vector<std::string> raised;
  const Json::Value& alerts = view["AlertArray"];
  for (const std::string& label : alerts.getMemberNames()) {
    if (alerts[label].asBool()) raised.push_back(label);
  }
  return raised;
}

}  // namespace kv::test
