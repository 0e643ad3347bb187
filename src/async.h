#pragma once
// The async side's toolkit: coroutines (QCoro tasks) that always resume on
// the thread they started on, unbounded channels, a fair select over several
// sources, timers that go through an injectable clock, an async mutex, the
// runtime that owns the worker thread, and the thread of blocking calls
// beside it.
//
// How a coroutine waits and what happens to it when its thread stops: see
// async/executor.h.

#include "async/beside.h"
#include "async/channel.h"
#include "async/clock.h"
#include "async/executor.h"
#include "async/mutex.h"
#include "async/runtime.h"
#include "async/select.h"
#include "async/timer.h"
