#pragma once

class LogMgr;

// Makes the logger for the host's log file and registers it with registry; on failure nothing stays
// registered and nothing leaks. This is the one step of the attach set-up that a build variant
// replaces, by linking its own definition in place of host_logger.cpp.
void RegisterHostLogger(LogMgr& registry, const char* path);
