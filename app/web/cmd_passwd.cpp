/*
 * Turns a user name from the command line and a password from standard input into one JSON member,
 * the name and the password's hash, to paste into the settings file. The option parser fills the
 * name through add_options before run uses it; run then checks it, reads and hashes the password,
 * and writes the line last. Each refusal is thrown as a SetupError before that, so a refused run
 * prints no entry.
 */
#include "app/web/cmd_passwd.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <jsoncpp/json/writer.h>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/base/text_checks.h"
#include "app/web/passwords.h"

namespace kv::app {
namespace {

constexpr std::size_t kLongestPassword = 1024;

// The first line of standard input; typed at a terminal, it is asked for with `prompt` and
// not echoed.
bool read_password(const char* prompt, std::string& password) {
  // Echo is turned off only for a terminal whose settings could be read, since those are needed to
  // put it back; a pipe or a file is read without a prompt.
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << prompt << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, password));
  // Done even when no line came, or the shell would be left without echo. The Enter typed was not
  // shown either, hence the line break.
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << std::endl;
  }
  return got;
}

class PasswdCommand : public Subcommand {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("NAME", name, "the user's name, as it is typed at the login")->required();
    command.footer(
        "The password is read from standard input (its first line). The line printed goes into "
        "the settings file's \"web-users\" (or \"web-viewers\") object; the password itself is "
        "kept nowhere.");
  }
  int run(const Invocation& invocation) override {
    if (name.empty() || name.size() > 64 || name.find_first_of("\"\\") != std::string::npos ||
        has_control_character(name)) {
      throw SetupError(
          "passwd: a user's name is 1 to 64 characters without quotes, backslashes or control "
          "characters");
    }
    std::string password;
    const bool typed = read_password("password: ", password);
    if (!typed || password.empty()) throw SetupError("passwd: no password on standard input");
    // getline leaves the '\r' of a CRLF line in place; hashed with the rest, it would make a
    // different password from the one typed at the login.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // Typed unseen at a terminal: a slip of a finger would go unnoticed until the login.
    if (isatty(STDIN_FILENO)) {
      std::string again;
      if (!read_password("the same password again: ", again) || again != password) {
        throw SetupError("passwd: the two passwords differ; nothing was printed, try again");
      }
    }
    if (password.size() > kLongestPassword) throw SetupError("passwd: the password is too long");
    const std::optional<std::string> hash = hash_password(password);
    if (!hash) throw SetupError("passwd: cannot hash the password");
    // Both halves come back quoted and escaped for JSON: the name ann and a hash H give "ann":
    // "H".
    const std::string line =
        Json::valueToQuotedString(name.c_str()) + ": " + Json::valueToQuotedString(hash->c_str());
    return invocation.out.line(line) ? kSuccess : kNotConfirmedStatus;
  }

 private:
  std::string name;
};

}  // namespace

std::unique_ptr<Subcommand> passwd_subcommand() {
  return std::make_unique<PasswdCommand>();
}

}  // namespace kv::app
