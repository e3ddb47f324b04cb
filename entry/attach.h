#pragma once

// The work of the process attach: names a log file after the host executable and registers a file
// logger for it with the module's registry. Never fails the load.
void SetUpHostLog();
