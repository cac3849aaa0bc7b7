#pragma once
// What the server does with an alarm besides the log line: an HTTP POST to a
// webhook, and a command of the user's. Each runs on a thread of its own
// behind a bounded queue, so nothing the recorder does waits for a receiver
// that is down or hangs, or for a command that takes its time.

#include "recorder/AlarmCommand.h"
#include "recorder/AlarmPayload.h"
#include "recorder/AlarmWebhook.h"
