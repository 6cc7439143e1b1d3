#pragma once

// Everything of the concurrency toolkit in one include.
#include "sync/channel.h"
#include "sync/context.h"
#include "sync/semaphore.h"
#include "sync/signal.h"
#include "sync/stop.h"
#include "sync/thread.h"
#include "sync/wait.h"
