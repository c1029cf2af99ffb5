/*
 * Runs one parsed command against the daemon and turns its outcome into an exit status.
 * run_invocation opens put's input, connects, then hands the client to run_put or to run_verb,
 * which makes the simple calls itself and passes cat and orphans on. A failed client call ends in
 * report_failure, which words the message and picks the status, so the same failure reads alike
 * whichever command met it. Results go to `out` and failures to `err`; write errors on `out` are
 * left to the caller, which finishes it.
 */
#include "marblecove/run_invocation.hpp"

#include <optional>
#include <string>

#include "client/client.hpp"
#include "marblecove/shared_commands.hpp"

namespace marblecove::cli {

namespace {

// Verbs whose key comes from the command line, so that a message can quote it. Put is absent
// because its key comes from the daemon and invocation.key does not hold it.
bool takes_key(Verb verb) {
  return verb == Verb::Get || verb == Verb::Delete || verb == Verb::Cat;
}

}  // namespace

// Writes by length, so `text` needs no terminating zero, and a percent sign in a key or path is
// plain text, not a format.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The switch has no default: a kind without a case of its own would print nothing and end as
// exit_unreachable.
int report_failure(const ClientError& error, const Invocation& invocation, std::FILE* err) {
  using Kind = ClientError::Kind;
  switch (error.kind) {
    // A reason of "Key not found" for `delete abc` prints "key not found: abc"; the same reason
    // for ping is quoted as the daemon's answer. Both give status 1.
    case Kind::ErrorReply:
      // The same words for every command that names a key, the empty one too.
      if (error.reason == "Key not found" && takes_key(invocation.verb)) {
        print(err, "marblecove: key not found: " + invocation.key + "\n");
      } else {
        print(err, "marblecove: the daemon answered: " + error.reason + "\n");
      }
      return exit_error_reply;
    case Kind::InvalidKey:
      print(err, "marblecove: " + error.reason + ": " + invocation.key + "\n");
      return exit_usage;
    case Kind::CannotConnect:
      break;  // reported by the caller, which knows the address
    case Kind::Closed:
      print(err, "marblecove: the daemon closed the connection without a reply (" + error.reason +
                     ")\n");
      return exit_unreachable;
    case Kind::InvalidReply:
      print(err, "marblecove: the daemon sent an invalid reply: " + error.reason + "\n");
      return exit_unreachable;
    case Kind::CannotCreate:
      print(err, "marblecove: cannot create the reserved file " + error.reason + "\n");
      return exit_file_error;
    case Kind::CannotOpen:
      print(err, "marblecove: cannot open the shared file " + error.reason + "\n");
      return exit_file_error;
    case Kind::TimedOut:
      print(err, "marblecove: the daemon did not answer in time (" + error.reason + ")\n");
      return exit_unreachable;
    case Kind::ForeignDaemon:
      print(err, "marblecove: " + error.reason + ", not this user's daemon; nothing was sent\n");
      return exit_unreachable;
    case Kind::ForeignFile:
      print(err,
            "marblecove: not opening the shared file: " + error.reason + ", not to this user\n");
      return exit_file_error;
    case Kind::CannotSeal:
      print(err, "marblecove: cannot seal the shared file " + error.reason + "\n");
      return exit_file_error;
    case Kind::NotAnArray:
      print(err, "marblecove: not a shared array: " + error.reason + "\n");
      return exit_file_error;
    case Kind::NotReady:
      print(err, "marblecove: not sealed in time: " + error.reason + "\n");
      return exit_not_ready;
    // Shares status 1 with an error reply, so a script sees a key deleted during the wait as it
    // sees one that was missing from the start.
    case Kind::KeyDeleted:
      print(err, "marblecove: the key was deleted while waiting: " + error.reason + "\n");
      return exit_error_reply;
  }
  return exit_unreachable;
}

namespace {

// The reply line as sent, under --json.
void print_reply_line(Client& client, const Invocation& invocation, tools::CheckedOutput& out) {
  if (invocation.json) out.write(client.last_reply_line() + "\n");
}

// Each call's result is checked before anything goes to `out`, so a failed call leaves no partial
// result there. Under --json the reply line replaces the readable text.
int run_verb(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
             std::FILE* err) {
  const bool human = !invocation.json;
  switch (invocation.verb) {
    case Verb::Ping: {
      auto result = client.ping();
      if (!result) return report_failure(result.error(), invocation, err);
      print_reply_line(client, invocation, out);
      if (human) out.write("pong\n");
      return exit_success;
    }
    case Verb::Reserve: {
      if (invocation.create) {
        // The file is closed again when `result` goes; it stays on disk.
        auto result = client.create_reserved_file();
        if (!result) return report_failure(result.error(), invocation, err);
        print_reply_line(client, invocation, out);
        if (human) out.write(result->key() + "\t" + utf8_text(result->path()) + "\n");
        return exit_success;
      }
      auto result = client.request_path();
      if (!result) return report_failure(result.error(), invocation, err);
      print_reply_line(client, invocation, out);
      if (human) out.write(result->key + "\t" + utf8_text(result->path) + "\n");
      return exit_success;
    }
    case Verb::Get: {
      auto result = client.get_path(invocation.key);
      if (!result) return report_failure(result.error(), invocation, err);
      print_reply_line(client, invocation, out);
      // Two layers: the outer result is the call's failure, the inner one is empty when the daemon
      // has no such key. Under --json the reply line is already on `out` by now, and the message
      // still goes to `err`.
      if (!*result) {
        print(err, "marblecove: key not found: " + invocation.key + "\n");
        return exit_error_reply;
      }
      if (human) out.write(utf8_text(**result) + "\n");
      return exit_success;
    }
    case Verb::List: {
      auto result = client.list_keys();
      if (!result) return report_failure(result.error(), invocation, err);
      print_reply_line(client, invocation, out);
      if (human) {
        // With no keys nothing is printed, and the status is still success.
        for (const std::string& key : *result) out.write(key + "\n");
      }
      return exit_success;
    }
    case Verb::Delete: {
      auto result = client.delete_key(invocation.key);
      if (!result) return report_failure(result.error(), invocation, err);
      print_reply_line(client, invocation, out);
      return exit_success;
    }
    case Verb::Put:
      break;  // run_invocation opens the input first
    case Verb::Cat:
      return run_cat(client, invocation, out, err);
    case Verb::Orphans:
      return run_orphans(client, invocation, out, err);
    case Verb::Shutdown: {
      // The daemon answers by closing the connection; there is no line to print.
      auto result = client.shutdown();
      if (!result) return report_failure(result.error(), invocation, err);
      return exit_success;
    }
  }
  // Reached by Put, which run_invocation sends to run_put instead.
  return exit_usage;
}

}  // namespace

int run_invocation(const Invocation& invocation, std::string_view host, unsigned short port,
                   tools::CheckedOutput& out, std::FILE* err) {
  // put's input is checked before the daemon is asked for anything.
  std::optional<PutInput> put_input;
  // open_put_input also starts the recording of stop signals, so this precedes the reservation
  // that run_put must undo on a stop.
  if (invocation.verb == Verb::Put) {
    auto opened = open_put_input(invocation, err);
    // The message is already on `err`; the error is the exit status itself.
    if (!opened) return opened.error();
    put_input.emplace(std::move(*opened));
  }
  auto client = Client::connect(host, port, invocation.timeout);
  // CannotConnect is kept apart because report_failure prints nothing for it: only this function
  // has the host and port to name.
  if (!client && client.error().kind != ClientError::Kind::CannotConnect) {
    return report_failure(client.error(), invocation, err);
  }
  if (!client) {
    print(err, "marblecove: cannot connect to " + std::string(host) + ":" + std::to_string(port) +
                   ": " + client.error().reason + "\n");
    return exit_unreachable;
  }
  // Set only for Put, and it holds the opened input, so it has to outlive run_put's copy.
  if (put_input) return run_put(*client, *put_input, invocation, out, err);
  return run_verb(*client, invocation, out, err);
}

}  // namespace marblecove::cli
