// Links the installed client and makes one call that needs no daemon.
#include <marblecove/client.hpp>
#include <cstdio>

int main() {
  auto client = marblecove::Client::connect("127.0.0.1", 1);
  if (client || client.error().kind != marblecove::ClientError::Kind::CannotConnect) return 1;
  std::puts(marblecove::describe(client.error()).c_str());
  return 0;
}
