// Asio's own definitions, compiled once instead of in every file that uses it.
#include <asio/impl/src.hpp>
