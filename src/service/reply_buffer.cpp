#include "service/reply_buffer.hpp"

#include <asio/write.hpp>

#include "protocol/encode_response.hpp"
#include "service/worker_passes.hpp"

namespace marblecove::service {

namespace {

// A buffer that grew for a burst of large replies is not kept while idle.
constexpr std::size_t retained_capacity = 16 * 1024;

}  // namespace

std::expected<void, ServeError> ReplyBuffer::add(const protocol::Response& response) {
  if (!protocol::encode_response(response, bytes_)) {
    return std::unexpected(ServeError::Unencodable);
  }
  bytes_.push_back('\n');
  return {};
}

ConnectionTask<std::expected<void, ServeError>> ReplyBuffer::flush(ConnectionSocket& socket) {
  if (bytes_.empty()) co_return std::expected<void, ServeError>{};
  // The log lines of the commands answered here go out first.
  if (must_wait_for_log_write()) {
    co_await async_wait_for_log_write(asio::use_awaitable_t<ConnectionExecutor>{});
  }
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes_),
                                                     use_nothrow_awaitable<ConnectionExecutor>);
  if (bytes_.capacity() > retained_capacity) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  if (error) co_return std::unexpected(ServeError::Io);
  co_return std::expected<void, ServeError>{};
}

}  // namespace marblecove::service
