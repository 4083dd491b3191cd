#pragma once

// The transport's one-time set-up: the E1.31 library's own loggers are silenced (we report through
// "dmx.sacn"), and a thread-error hook is installed that turns a dying library send thread into one
// warning; the DMX engine's health check then finds the sender dead and rebuilds it.

#include "dmx/sacn/thread_error_hook.h"

namespace bl::dmx::sacn {

// Once per process; every sender, receiver and network-change notification calls it first.
void _init_sacn_transport();

// For threads whose name contains "sACN": logs "sACN library thread '%s' raised %s: %s — sender will
// be recreated by health check" at warning level on dmx.sacn. Every other report goes to the hook
// that was in place before set-up.
void _sacn_thread_excepthook(const ThreadErrorReport& report);

// The hook that was in place when the transport was set up; replaceable for tests.
ThreadErrorHook _prev_thread_excepthook();
void _set_prev_thread_excepthook(ThreadErrorHook hook);

}  // namespace bl::dmx::sacn
