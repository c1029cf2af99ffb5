#include "main/io_driver.hpp"

#include <asio/steady_timer.hpp>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/os_error.hpp"

namespace marblecove {

std::expected<void, std::string> start_io_driver(asio::io_context& context) {
  try {
    // A timer's service sets up the context's event queue as it is created;
    // the queue stays when the timer goes.
    asio::steady_timer first_timer(context);
  } catch (const std::system_error& failure) {
    return std::unexpected(platform::describe(failure.code()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(platform::describe(platform::OsError::c_library(ENOMEM)));
  }
  return {};
}

}  // namespace marblecove
