#pragma once

#include <ctime>

#include "platform/http.h"

namespace platform {

// The wait an answer's "Retry-After" asks for, in whole seconds from `now`
// (Unix seconds): its number of seconds, or the time to its HTTP date (0 for
// a date already past); -1 when there is none or it cannot be read.
int RetryAfterSeconds(const Headers& headers, std::time_t now);

// Whether an answer asks the client to slow down: 429, or a 503 whose body
// says so ("slow down", "SlowDown"), as a service does when it is asked for
// more than it serves.
bool AsksToSlowDown(const Response& response);

}  // namespace platform
