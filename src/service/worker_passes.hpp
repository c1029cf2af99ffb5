#pragma once

#include <asio/io_context.hpp>

#include "service/connection_io.hpp"

namespace marblecove::service {

// A worker thread's loop, in passes. Each pass runs the handlers that are
// ready (waiting for the first when there are none), then writes the log
// lines they emitted in one write, then lets the connections whose replies
// waited for those lines send them (in the next pass). So a worker that
// serves many connections at once writes its log once per pass instead of
// once per connection, and every command's log line is still on standard
// error before its reply is sent.
//
// Runs `context` on the calling thread until the context is stopped; the
// context must be run by this thread alone.
void run_in_passes(asio::io_context& context);

// True when the calling thread is inside run_in_passes and holds log lines
// for the end of its pass: replies sent now could overtake them, so they
// wait for end_of_pass().
bool lines_held_until_end_of_pass();

// Completes once the current pass has written its log lines. Only on a
// thread inside run_in_passes.
ConnectionTask<void> end_of_pass();

}  // namespace marblecove::service
